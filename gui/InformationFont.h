#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace talvex::gui
{
// The information font: the embedded typeface at height 30 with a kerning factor of 0.04. When the font
// bytes cannot be made into a typeface, the default typeface at the same height and kerning stands in.
juce::Font createInformationFont(const void* fontData, int sizeInBytes);
} // namespace talvex::gui
