#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace talvex::gui
{
// The logo button: the logo mark, lightened by its white twin at one fifth strength under the mouse and
// shrunk to 90 % about its centre while pressed.
class LogoButtonLookAndFeel : public juce::LookAndFeel_V4
{
public:
    ~LogoButtonLookAndFeel() override;

    void drawButtonBackground(juce::Graphics& g, juce::Button& button, const juce::Colour& backgroundColour,
                              bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

    std::unique_ptr<juce::Drawable> normalDrawable;
    std::unique_ptr<juce::Drawable> hoverDrawable;
};

// The information panel's text lines: the framework's label drawing, except that text too wide for its
// box is cut off on one line instead of being squeezed or shortened with an ellipsis.
class InfoPanelLookAndFeel : public juce::LookAndFeel_V4
{
public:
    ~InfoPanelLookAndFeel() override;

    void drawLabel(juce::Graphics& g, juce::Label& label) override;
};

// A button that draws no face at all but still takes clicks.
class InvisibleButtonLookAndFeel : public juce::LookAndFeel_V4
{
public:
    ~InvisibleButtonLookAndFeel() override;

    void drawButtonBackground(juce::Graphics& g, juce::Button& button, const juce::Colour& backgroundColour,
                              bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
};
} // namespace talvex::gui
