/*
 * The background draw is empty, so the button paints no face yet still receives clicks.
 */
#include "gui/InvisibleButtonLookAndFeel.h"

namespace talvex::gui
{
InvisibleButtonLookAndFeel::~InvisibleButtonLookAndFeel() = default;

void InvisibleButtonLookAndFeel::drawButtonBackground(juce::Graphics&, juce::Button&, const juce::Colour&,
                                                      bool, bool)
{
}
} // namespace talvex::gui
