#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace talvex::gui
{
// The information panel's text lines: the framework's label drawing, except that text too wide for its
// box is cut off on one line instead of being squeezed or shortened with an ellipsis.
class InfoPanelLookAndFeel : public juce::LookAndFeel_V4
{
public:
    ~InfoPanelLookAndFeel() override;

    void drawLabel(juce::Graphics& g, juce::Label& label) override;
};
} // namespace talvex::gui
