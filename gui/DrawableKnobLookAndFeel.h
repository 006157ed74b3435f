#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace talvex::gui
{
// Draws a rotary slider as one picture turned to the slider's position, with a faint white disc over it
// while the pointer is over the knob or the knob is being dragged.
class DrawableKnobLookAndFeel : public juce::LookAndFeel_V4
{
public:
    ~DrawableKnobLookAndFeel() override;

    void drawRotarySlider(juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                          float rotaryStartAngle, float rotaryEndAngle, juce::Slider& slider) override;
    juce::Font getSliderPopupFont(juce::Slider& slider) override;
    int getSliderPopupPlacement(juce::Slider& slider) override;

    std::unique_ptr<juce::Drawable> knobDrawable;
    float rotationOffset = 2.3561945f; // 3π/4: the minimum points 135° anticlockwise of straight up
    float rotationRange = 4.712389f;   // 3π/2: the whole range sweeps 270°
    juce::Font popupFont{14.0f, juce::Font::plain};
};
} // namespace talvex::gui
