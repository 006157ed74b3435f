/*
 * Paints the logo button from two pictures it owns: the mark at full strength, its white twin at
 * 0.2 over it on hover, and both shrunk to 90% about the centre while held.
 */
#include "gui/LogoButtonLookAndFeel.h"

namespace talvex::gui
{
LogoButtonLookAndFeel::LogoButtonLookAndFeel(std::unique_ptr<juce::Drawable> logo,
                                             std::unique_ptr<juce::Drawable> logoUnderMouse)
    : normalDrawable(std::move(logo)), hoverDrawable(std::move(logoUnderMouse))
{
}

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
    // Read once, so the scale and the overlay test agree on whether the button is held.
    const bool pressed = button.isMouseButtonDown();

    if (pressed)
    {
        // Uniform scale by 0.9 about the button's centre.
        constexpr float scale = 0.9f;
        const float c = 1.0f - scale;
        // For a 100-wide button the offset is 5, so x = 50 maps to 50.
        g.addTransform(juce::AffineTransform(scale, 0.0f, w * 0.5f * c, 0.0f, scale, h * 0.5f * c));
    }

    if (normalDrawable == nullptr || hoverDrawable == nullptr)
        return;

    normalDrawable->draw(g, 1.0f);

    if (button.isMouseOver(false) && !pressed)
        hoverDrawable->draw(g, 0.2f);
}
} // namespace talvex::gui
