#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace talvex::gui
{
// The logo button: the logo mark, lightened by its white twin at one fifth strength under the mouse and
// shrunk to 90 % about its centre while pressed. Draws nothing unless it has both pictures.
class LogoButtonLookAndFeel : public juce::LookAndFeel_V4
{
public:
    LogoButtonLookAndFeel(std::unique_ptr<juce::Drawable> logo,
                          std::unique_ptr<juce::Drawable> logoUnderMouse);
    ~LogoButtonLookAndFeel() override;

    void drawButtonBackground(juce::Graphics& g, juce::Button& button, const juce::Colour& backgroundColour,
                              bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

private:
    std::unique_ptr<juce::Drawable> normalDrawable;
    std::unique_ptr<juce::Drawable> hoverDrawable;
};
} // namespace talvex::gui
