#include "gui/Artwork.h"

namespace talvex::gui
{
std::unique_ptr<juce::Drawable> createDrawable(const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= 0)
        return {};

    return juce::Drawable::createFromImageData(data, static_cast<size_t>(sizeInBytes));
}

juce::Font createInformationFont(const void* fontData, int sizeInBytes)
{
    constexpr float height = 30.0f;
    constexpr float kerning = 0.04f;

    juce::Typeface::Ptr typeface;

    if (fontData != nullptr && sizeInBytes > 0)
        typeface = juce::Typeface::createSystemTypefaceFor(fontData, static_cast<size_t>(sizeInBytes));

    // A typeface whose name table could not be read has no family name; it cannot be found again by the
    // framework's font lookup, so the default typeface stands in.
    if (typeface != nullptr && typeface->getName().isNotEmpty())
        return juce::Font(typeface).withHeight(height).withExtraKerningFactor(kerning);

    return juce::Font(height).withExtraKerningFactor(kerning);
}
} // namespace talvex::gui
