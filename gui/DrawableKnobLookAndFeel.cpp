#include "gui/DrawableKnobLookAndFeel.h"

namespace talvex::gui
{
DrawableKnobLookAndFeel::~DrawableKnobLookAndFeel() = default;

void DrawableKnobLookAndFeel::drawRotarySlider(juce::Graphics& g, int, int, int width, int height,
                                               float sliderPos, float, float, juce::Slider& slider)
{
    const auto w = static_cast<float>(width);
    const auto h = static_cast<float>(height);

    if (knobDrawable != nullptr)
    {
        // Angle 0 leaves the picture as drawn (pointer up); positive angles turn it clockwise. The picture
        // keeps its own units and turns about the centre of the knob's area.
        const float angle = sliderPos * rotationRange - rotationOffset;
        knobDrawable->setTransform(juce::AffineTransform::rotation(angle, w * 0.5f, h * 0.5f));
        knobDrawable->draw(g, 1.0f);
    }

    if (slider.isMouseOver(false) || slider.isMouseButtonDown(false))
    {
        g.setColour(juce::Colours::white.withAlpha(static_cast<juce::uint8>(0x33)));
        g.fillEllipse(0.0f, 0.0f, w, h);
    }
}

juce::Font DrawableKnobLookAndFeel::getSliderPopupFont(juce::Slider&)
{
    return popupFont;
}

int DrawableKnobLookAndFeel::getSliderPopupPlacement(juce::Slider&)
{
    return juce::BubbleComponent::left | juce::BubbleComponent::right;
}
} // namespace talvex::gui
