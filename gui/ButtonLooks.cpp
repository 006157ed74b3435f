/*
 * Three drawing looks: the logo button painted from its two pictures and shrunk while held, label
 * text cut off rather than shortened, and a button face that draws nothing. Each overrides one
 * framework drawing call, and only the logo look keeps state, its two pictures.
 */
#include "gui/ButtonLooks.h"

namespace talvex::gui
{
LogoButtonLookAndFeel::~LogoButtonLookAndFeel()
{
    hoverDrawable.reset();
    normalDrawable.reset();
}

void LogoButtonLookAndFeel::drawButtonBackground(juce::Graphics& g, juce::Button& button, const juce::Colour&,
                                                 bool, bool)
{
    const auto w = static_cast<float>(button.getWidth());
    const auto h = static_cast<float>(button.getHeight());
    const bool pressed = button.isMouseButtonDown();

    if (pressed)
    {
        // Uniform scale by 0.9 about the button's centre.
        constexpr float scale = 0.9f;
        const float c = 1.0f - scale;
        // The offset is half the size times 0.1. For a 100 by 40 button it is (5, 2), so the
        // centre (50, 20) stays put and the edges move inward.
        g.addTransform(juce::AffineTransform(scale, 0.0f, w * 0.5f * c, 0.0f, scale, h * 0.5f * c));
    }

    if (normalDrawable == nullptr || hoverDrawable == nullptr)
        return;

    normalDrawable->draw(g, 1.0f);

    // The white twin is laid over at 0.2 opacity only while hovered and not held, so a press shows
    // the plain mark, shrunk.
    if (button.isMouseOver(false) && !pressed)
        hoverDrawable->draw(g, 0.2f);
}

InfoPanelLookAndFeel::~InfoPanelLookAndFeel() = default;

void InfoPanelLookAndFeel::drawLabel(juce::Graphics& g, juce::Label& label)
{
    g.fillAll(label.findColour(juce::Label::backgroundColourId));

    if (!label.isBeingEdited())
    {
        const float alpha = label.isEnabled() ? 1.0f : 0.5f;
        const juce::Font font(getLabelFont(label));

        g.setColour(label.findColour(juce::Label::textColourId).withMultipliedAlpha(alpha));
        g.setFont(font);

        const auto textArea = getLabelBorderSize(label).subtractedFrom(label.getLocalBounds()).toFloat();
        // Passing false turns off the ellipsis, so text wider than the area is clipped on one
        // line.
        g.drawText(label.getText(), textArea, label.getJustificationType(), false);

        g.setColour(label.findColour(juce::Label::outlineColourId).withMultipliedAlpha(alpha));
    }
    else if (label.isEnabled())
    {
        g.setColour(label.findColour(juce::Label::outlineColourId));
    }

    g.drawRect(label.getLocalBounds().toFloat(), 1.0f);
}

InvisibleButtonLookAndFeel::~InvisibleButtonLookAndFeel() = default;

void InvisibleButtonLookAndFeel::drawButtonBackground(juce::Graphics&, juce::Button&, const juce::Colour&,
                                                      bool, bool)
{
}
} // namespace talvex::gui
