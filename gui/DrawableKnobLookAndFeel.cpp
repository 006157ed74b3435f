#include "gui/DrawableKnobLookAndFeel.h"

namespace talvex::gui
{
namespace
{
// The picture points straight up as drawn. The range's start turns it 3π/4 anticlockwise (135°) and the
// whole range sweeps 3π/2 (270°).
constexpr float rotationAtStart = -2.3561945f;
constexpr float rotationRange = 4.712389f;
} // namespace

DrawableKnobLookAndFeel::DrawableKnobLookAndFeel(std::unique_ptr<juce::Drawable> knobPicture)
    : knobDrawable(std::move(knobPicture))
{
}

DrawableKnobLookAndFeel::~DrawableKnobLookAndFeel() = default;

void DrawableKnobLookAndFeel::drawRotarySlider(juce::Graphics& g, int, int, int width, int height,
                                               float sliderPos, float, float, juce::Slider& slider)
{
    const auto w = static_cast<float>(width);
    const auto h = static_cast<float>(height);

    if (knobDrawable != nullptr)
    {
        // Positive angles turn the picture clockwise. It keeps its own units and turns about the centre of
        // the knob's area.
        const float angle = sliderPos * rotationRange + rotationAtStart;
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
