#include "gui/InformationFont.h"

#if JUCE_LINUX || JUCE_BSD
#include <ft2build.h>
#include FT_FREETYPE_H
#endif

namespace talvex::gui
{
namespace
{
#if JUCE_LINUX || JUCE_BSD
// The framework's font loader on Linux dereferences a null face when FreeType cannot open the bytes, so
// they are tried with FreeType first.
bool fontServicesCanOpen(const void* data, int sizeInBytes)
{
    FT_Library library = nullptr;

    if (FT_Init_FreeType(&library) != 0)
        return false;

    FT_Face face = nullptr;
    const bool opened = FT_New_Memory_Face(library, static_cast<const FT_Byte*>(data),
                                           static_cast<FT_Long>(sizeInBytes), 0, &face) == 0;
    const bool usable = opened && face->num_charmaps > 0 && face->family_name != nullptr;

    if (opened)
        FT_Done_Face(face);

    FT_Done_FreeType(library);
    return usable;
}
#else
// Elsewhere the framework hands the bytes to the platform's font services (on Windows GDI's
// AddFontMemResourceEx) and reads the typeface's name from them itself; bytes it cannot read give a
// typeface without a name, which the check below replaces.
bool fontServicesCanOpen(const void*, int)
{
    return true;
}
#endif
} // namespace

juce::Font createInformationFont(const void* fontData, int sizeInBytes)
{
    constexpr float height = 30.0f;
    constexpr float kerning = 0.04f;

    juce::Typeface::Ptr typeface;

    if (fontData != nullptr && sizeInBytes > 0 && fontServicesCanOpen(fontData, sizeInBytes))
        typeface = juce::Typeface::createSystemTypefaceFor(fontData, static_cast<size_t>(sizeInBytes));

    // A typeface whose name table could not be read has no family name; it cannot be found again by the
    // framework's font lookup, so the default typeface stands in.
    if (typeface != nullptr && typeface->getName().isNotEmpty())
        return juce::Font(typeface).withHeight(height).withExtraKerningFactor(kerning);

    return juce::Font(height).withExtraKerningFactor(kerning);
}
} // namespace talvex::gui
