#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace talvex::gui
{
// A button that draws no face at all but still takes clicks.
class InvisibleButtonLookAndFeel : public juce::LookAndFeel_V4
{
public:
    ~InvisibleButtonLookAndFeel() override;

    void drawButtonBackground(juce::Graphics& g, juce::Button& button, const juce::Colour& backgroundColour,
                              bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
};
} // namespace talvex::gui
