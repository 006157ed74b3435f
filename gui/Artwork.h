#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace talvex::gui
{
// A vector drawable made from embedded SVG bytes, or nothing when the bytes are not a picture.
std::unique_ptr<juce::Drawable> createDrawable(const void* data, int sizeInBytes);
} // namespace talvex::gui
