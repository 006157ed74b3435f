#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace talvex::gui
{
// Draws a rotary slider as one picture turned to the slider's position, with a faint white disc over it
// while the pointer is over the knob or the knob is being dragged. Without a picture only the disc is
// drawn.
class DrawableKnobLookAndFeel : public juce::LookAndFeel_V4
{
public:
    explicit DrawableKnobLookAndFeel(std::unique_ptr<juce::Drawable> knobPicture);
    ~DrawableKnobLookAndFeel() override;

    void drawRotarySlider(juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                          float rotaryStartAngle, float rotaryEndAngle, juce::Slider& slider) override;
    juce::Font getSliderPopupFont(juce::Slider& slider) override;
    int getSliderPopupPlacement(juce::Slider& slider) override;

private:
    std::unique_ptr<juce::Drawable> knobDrawable;
    juce::Font popupFont{14.0f, juce::Font::plain};
};
} // namespace talvex::gui
