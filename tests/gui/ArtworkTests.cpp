/*
 * Checks the embedded artwork and the information font. Each SVG resource must be zero-terminated
 * XML that draws its lettering as paths, parse through createDrawable to its viewBox bounds, and
 * paint at least one pixel. The background must be opaque when stretched to 800×380, and the hover
 * logo must have the normal logo's coverage, drawn in pure white. Data that is not a picture must
 * give no drawable. createInformationFont must give the embedded typeface at height 30 with
 * kerning 0.04, and fall back to the default sans-serif face with the same metrics when its data
 * is unusable.
 */
#include "GuiTestSupport.h"

#include "gui/Artwork.h"
#include "gui/InformationFont.h"
#include "resources/EmbeddedResources.h"

namespace res = ombrel::resources;

namespace ombrel::test
{
TEST(Artwork, EverySvgParsesWithItsViewBoxAsBounds)
{
    struct Case
    {
        const char* name;
        const unsigned char* data;
        int size;
        // The expected drawable bounds, which the parsed SVG's viewBox must reproduce exactly.
        juce::Rectangle<float> viewBox;
    };
    const Case cases[] = {
        {"background", res::backgroundArtwork, res::backgroundArtworkSize, {0, 0, 800, 380}},
        {"knob", res::knobArtwork, res::knobArtworkSize, {0, 0, 230, 230}},
        {"logo", res::logoArtwork, res::logoArtworkSize, {0, 0, 46, 39}},
        {"logo hover", res::logoHoverArtwork, res::logoHoverArtworkSize, {0, 0, 46, 39}},
        {"info", res::infoArtwork, res::infoArtworkSize, {0, 0, 770, 531}},
    };

    for (const auto& c : cases)
    {
        ASSERT_GT(c.size, 0) << c.name;
        // Reads the byte just past the counted size, so each resource must carry a terminating
        // zero beyond its stated length.
        EXPECT_EQ(c.data[c.size], 0) << c.name << " is not followed by a zero byte";

        // Converts exactly `size` bytes, so the trailing zero never becomes part of the text that
        // is searched.
        const auto text = juce::String::fromUTF8(reinterpret_cast<const char*>(c.data), c.size);
        EXPECT_TRUE(text.startsWith("<?xml")) << c.name;
        EXPECT_TRUE(text.contains("<!DOCTYPE svg")) << c.name;
        EXPECT_FALSE(text.contains("<text")) << c.name << " must draw its lettering as paths";

        const auto drawable = talvex::gui::createDrawable(c.data, c.size);
        ASSERT_NE(drawable, nullptr) << c.name;
        EXPECT_EQ(drawable->getDrawableBounds(), c.viewBox) << c.name;

        // The picture actually draws something.
        auto image = blank(static_cast<int>(c.viewBox.getWidth()), static_cast<int>(c.viewBox.getHeight()));
        {
            juce::Graphics g(image);
            drawable->draw(g, 1.0f);
        }
        EXPECT_FALSE(isFullyTransparent(image)) << c.name;
        saveSnapshot(image, juce::String("artwork-") + juce::String(c.name).replace(" ", "-"));
    }
}

TEST(Artwork, BackgroundCoversItsWholeArea)
{
    const auto drawable = talvex::gui::createDrawable(res::backgroundArtwork, res::backgroundArtworkSize);
    ASSERT_NE(drawable, nullptr);
    auto image = blank(800, 380);
    {
        juce::Graphics g(image);
        // The viewBox is already 800×380, so stretchToFit should leave the scale at 1, and every
        // pixel of the canvas must then be covered.
        drawable->setTransformToFit({0.0f, 0.0f, 800.0f, 380.0f}, juce::RectanglePlacement::stretchToFit);
        drawable->draw(g, 1.0f);
    }
    // Opaque everywhere (the rasteriser may leave the outermost pixel a hair short of full coverage).
    for (int y = 0; y < 380; ++y)
        for (int x = 0; x < 800; ++x)
            ASSERT_GE(image.getPixelAt(x, y).getAlpha(), 250) << x << "," << y;
}

TEST(Artwork, HoverLogoIsTheSameMarkInWhite)
{
    const auto normal = talvex::gui::createDrawable(res::logoArtwork, res::logoArtworkSize);
    const auto hover = talvex::gui::createDrawable(res::logoHoverArtwork, res::logoHoverArtworkSize);
    ASSERT_NE(normal, nullptr);
    ASSERT_NE(hover, nullptr);

    auto a = blank(46, 39), b = blank(46, 39);
    {
        juce::Graphics g(a);
        normal->draw(g, 1.0f);
    }
    {
        juce::Graphics g(b);
        hover->draw(g, 1.0f);
    }

    for (int y = 0; y < 39; ++y)
        for (int x = 0; x < 46; ++x)
        {
            // Same coverage everywhere; every covered pixel of the hover mark is white.
            ASSERT_EQ(a.getPixelAt(x, y).getAlpha(), b.getPixelAt(x, y).getAlpha()) << x << "," << y;
            const auto p = b.getPixelAt(x, y);
            if (p.getAlpha() > 0)
            {
                ASSERT_TRUE(p.getRed() == 255 && p.getGreen() == 255 && p.getBlue() == 255) << x << "," << y;
            }
        }
}

TEST(Artwork, DataThatIsNotAPictureGivesNoDrawable)
{
    const std::string svg(reinterpret_cast<const char*>(res::knobArtwork),
                          static_cast<size_t>(res::knobArtworkSize));
    // Empty input, plain text, non-SVG markup, bytes that begin like a PNG, and a long run of 0xff
    // bytes; each must give nullptr.
    const std::string cases[] = {
        "",
        "hello",
        "<html><body>not a picture</body></html>",
        std::string("\x89PNG\r\n\x1a\n\0\0\0\0", 12),
        std::string(5000, '\xff'),
    };

    for (const auto& c : cases)
        EXPECT_EQ(talvex::gui::createDrawable(c.data(), static_cast<int>(c.size())), nullptr)
            << c.substr(0, 20);

    // A null pointer with a non-zero size, then a real pointer with zero size; both must be
    // rejected rather than read.
    EXPECT_EQ(talvex::gui::createDrawable(nullptr, 100), nullptr);
    EXPECT_EQ(talvex::gui::createDrawable(svg.data(), 0), nullptr);

    // A document cut in half must not crash whatever the parser makes of it.
    const auto half = talvex::gui::createDrawable(svg.data(), static_cast<int>(svg.size() / 2));
    // The parser may accept the truncated document; drawing whatever it produced must still not
    // crash.
    if (half != nullptr)
    {
        auto image = blank(230, 230);
        juce::Graphics g(image);
        half->draw(g, 1.0f);
    }
}

TEST(Artwork, InformationFontUsesTheEmbeddedTypeface)
{
    const auto font = talvex::gui::createInformationFont(res::embeddedFont, res::embeddedFontSize);
    EXPECT_EQ(font.getTypefaceName(), "Quicksand");
    EXPECT_EQ(font.getTypefaceStyle(), "Bold");
    EXPECT_FLOAT_EQ(font.getHeight(), 30.0f);
    EXPECT_FLOAT_EQ(font.getExtraKerningFactor(), 0.04f);
    // A width above 50 for a six-letter word shows that the typeface really measures glyphs.
    EXPECT_GT(font.getStringWidthFloat("Ombrel"), 50.0f);
}

TEST(Artwork, InformationFontFallsBackToTheDefaultTypeface)
{
    const std::string junk(4000, 'x');
    // Three unusable inputs: 4000 bytes of 'x', null with size zero, and only the first 12 bytes
    // of the real font.
    for (auto [data, size] :
         {std::pair<const void*, int>{junk.data(), 4000}, {nullptr, 0}, {res::embeddedFont, 12}})
    {
        const auto font = talvex::gui::createInformationFont(data, size);
        EXPECT_EQ(font.getTypefaceName(), juce::Font::getDefaultSansSerifFontName());
        EXPECT_FLOAT_EQ(font.getHeight(), 30.0f);
        EXPECT_FLOAT_EQ(font.getExtraKerningFactor(), 0.04f);
    }
}
} // namespace ombrel::test
