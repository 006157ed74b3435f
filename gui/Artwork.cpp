#include "gui/Artwork.h"

namespace talvex::gui
{
// Our pictures are SVG documents, so only the SVG parser is asked. (The general image loader would also
// try the bitmap decoders, and the system PNG library that the framework links here crashes on some
// malformed PNG data instead of reporting it.)
std::unique_ptr<juce::Drawable> createDrawable(const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= 0)
        return {};

    const auto text = juce::String::fromUTF8(static_cast<const char*>(data), sizeInBytes);

    if (!text.trimStart().startsWithChar('<'))
        return {};

    if (const auto svg = juce::parseXMLIfTagMatches(text, "svg"))
        return juce::Drawable::createFromSVG(*svg);

    return {};
}
} // namespace talvex::gui
