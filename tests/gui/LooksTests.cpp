// The looks of the knob, the logo and the information panel's lines, and the panel itself: rendered
// off-screen and compared pixel by pixel with pictures drawn directly, and under real pointer and keys.

#include "GuiTestSupport.h"

#include "gui/Artwork.h"
#include "gui/DrawableKnobLookAndFeel.h"
#include "gui/InfoPanel.h"
#include "gui/InfoPanelLookAndFeel.h"
#include "gui/InformationFont.h"
#include "gui/InvisibleButtonLookAndFeel.h"
#include "gui/LogoButtonLookAndFeel.h"
#include "plugin/Identity.h"
#include "resources/EmbeddedResources.h"

#include <cmath>
#include <stdexcept>

namespace ombrel::test
{
namespace
{
namespace res = ombrel::resources;

std::unique_ptr<juce::Drawable> picture(const unsigned char* data, int size)
{
    return talvex::gui::createDrawable(data, size);
}

// The knob's pointer is the only strongly amber part of the knob picture; its centroid tells where the
// pointer points.
double pointerAngleDegrees(const juce::Image& image)
{
    double sx = 0, sy = 0, n = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
        {
            const auto p = image.getPixelAt(x, y);
            if (p.getAlpha() > 200 && p.getRed() > 170 && p.getGreen() > 90 && p.getGreen() < 190 &&
                p.getBlue() < 130)
            {
                sx += x;
                sy += y;
                n += 1;
            }
        }
    if (n == 0)
        return std::nan("");
    const double cx = sx / n - image.getWidth() * 0.5, cy = sy / n - image.getHeight() * 0.5;
    // Clockwise from straight up, as on screen.
    return std::atan2(cx, -cy) * 180.0 / juce::MathConstants<double>::pi;
}

struct Knob
{
    talvex::gui::DrawableKnobLookAndFeel lookAndFeel;
    juce::Slider slider{juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::NoTextBox};

    explicit Knob(bool withPicture = true, int w = 230, int h = 230)
        : lookAndFeel(withPicture ? picture(res::knobArtwork, res::knobArtworkSize) : nullptr)
    {
        slider.setRange(0.0, 1.0, 0.01);
        slider.setLookAndFeel(&lookAndFeel);
        slider.setSize(w, h);
    }
    ~Knob() { slider.setLookAndFeel(nullptr); }
};

// How the hover disc must look on its own: white at alpha 0x33 filling the ellipse of the whole area.
juce::Image discOnly(int w, int h)
{
    auto image = blank(w, h);
    juce::Graphics g(image);
    g.setColour(juce::Colours::white.withAlpha(static_cast<juce::uint8>(0x33)));
    g.fillEllipse(0.0f, 0.0f, static_cast<float>(w), static_cast<float>(h));
    return image;
}

struct Logo
{
    talvex::gui::LogoButtonLookAndFeel lookAndFeel;
    juce::TextButton button;
    std::unique_ptr<juce::Drawable> mark = picture(res::logoArtwork, res::logoArtworkSize);
    std::unique_ptr<juce::Drawable> whiteMark = picture(res::logoHoverArtwork, res::logoHoverArtworkSize);

    explicit Logo(bool normal = true, bool hover = true)
        : lookAndFeel(normal ? picture(res::logoArtwork, res::logoArtworkSize) : nullptr,
                      hover ? picture(res::logoHoverArtwork, res::logoHoverArtworkSize) : nullptr)
    {
        button.setLookAndFeel(&lookAndFeel);
        button.setSize(50, 40);
    }
    ~Logo() { button.setLookAndFeel(nullptr); }

    // The three looks, drawn directly from the pictures.
    juce::Image expected(bool hovered, bool pressed)
    {
        auto image = blank(50, 40);
        juce::Graphics g(image);
        if (pressed)
            g.addTransform(
                juce::AffineTransform(0.9f, 0.0f, 25.0f * (1.0f - 0.9f), 0.0f, 0.9f, 20.0f * (1.0f - 0.9f)));
        mark->draw(g, 1.0f);
        if (hovered && !pressed)
            whiteMark->draw(g, 0.2f);
        return image;
    }
};
} // namespace

TEST(KnobLook, TurnsThePictureWithThePosition)
{
    struct Case
    {
        double value;
        double expectedDegrees;
        const char* name;
    };
    const Case cases[] = {{0.0, -135.0, "knob-min"},
                          {0.25, -67.5, "knob-quarter"},
                          {0.5, 0.0, "knob-middle"},
                          {1.0, 135.0, "knob-max"}};

    for (const auto& c : cases)
    {
        Knob knob;
        knob.slider.setValue(c.value, juce::dontSendNotification);
        const auto image = render(knob.slider);
        saveSnapshot(image, c.name);
        EXPECT_NEAR(pointerAngleDegrees(image), c.expectedDegrees, 3.0) << "value " << c.value;
    }
}

TEST(KnobLook, MiddlePositionDrawsThePictureUnrotated)
{
    Knob knob;
    knob.slider.setValue(0.5, juce::dontSendNotification);

    auto expected = blank(230, 230);
    {
        juce::Graphics g(expected);
        picture(res::knobArtwork, res::knobArtworkSize)->draw(g, 1.0f);
    }
    // Equal up to antialiasing noise in a handful of edge pixels; one degree of rotation would change
    // hundreds of pixels by far more.
    const auto actual = render(knob.slider);
    EXPECT_EQ(differingPixels(actual, expected, 8), 0);

    auto turned = blank(230, 230);
    {
        juce::Graphics g(turned);
        auto turnedPicture = picture(res::knobArtwork, res::knobArtworkSize);
        turnedPicture->setTransform(
            juce::AffineTransform::rotation(juce::degreesToRadians(1.0f), 115.0f, 115.0f));
        turnedPicture->draw(g, 1.0f);
    }
    EXPECT_GT(differingPixels(actual, turned, 8), 200);
}

TEST(KnobLook, WithoutPictureAndWithoutPointerNothingIsDrawn)
{
    Knob knob(false);
    EXPECT_TRUE(isFullyTransparent(render(knob.slider)));
}

TEST(KnobLook, PopupAnswers)
{
    talvex::gui::DrawableKnobLookAndFeel lookAndFeel(nullptr);
    juce::Slider slider;
    EXPECT_EQ(lookAndFeel.getSliderPopupPlacement(slider),
              juce::BubbleComponent::left | juce::BubbleComponent::right);
    EXPECT_FLOAT_EQ(lookAndFeel.getSliderPopupFont(slider).getHeight(), 14.0f);
    EXPECT_FALSE(lookAndFeel.getSliderPopupFont(slider).isBold());
}

TEST(LogoLook, AtRestDrawsTheMarkAlone)
{
    Logo logo;
    const auto image = render(logo.button);
    saveSnapshot(image, "logo-rest");
    EXPECT_EQ(differingPixels(image, logo.expected(false, false)), 0);
}

TEST(LogoLook, DrawsNothingWhenEitherPictureIsMissing)
{
    for (auto [normal, hover] : {std::pair{true, false}, {false, true}, {false, false}})
    {
        Logo logo(normal, hover);
        EXPECT_TRUE(isFullyTransparent(render(logo.button))) << normal << hover;
    }
}

TEST(LabelLook, CutsTextThatIsTooWideInsteadOfSqueezingIt)
{
    talvex::gui::InfoPanelLookAndFeel lookAndFeel;
    juce::Label label;
    label.setLookAndFeel(&lookAndFeel);
    label.setBorderSize({});
    label.setColour(juce::Label::textColourId, juce::Colours::white);
    const auto font = talvex::gui::createInformationFont(res::embeddedFont, res::embeddedFontSize);
    label.setFont(font);
    label.setText(identity::vendorEmail, juce::dontSendNotification);
    label.setSize(120, 30);

    const auto image = render(label);
    saveSnapshot(image, "label-cut");

    // The same text drawn where it has room to spare.
    auto wide = blank(600, 30);
    {
        juce::Graphics g(wide);
        g.setColour(juce::Colours::white);
        g.setFont(font);
        g.drawText(label.getText(), juce::Rectangle<float>(0, 0, 600, 30), label.getJustificationType(),
                   false);
    }

    // Up to the glyph where the text is cut, the label shows exactly the unsqueezed text; after it, nothing
    // (no ellipsis).
    int cut = 120;
    for (int x = 0; x < 120 && cut == 120; ++x)
        for (int y = 0; y < 30; ++y)
            if (image.getPixelAt(x, y) != wide.getPixelAt(x, y))
            {
                cut = x;
                break;
            }
    for (int x = cut; x < 120; ++x)
        for (int y = 0; y < 30; ++y)
            ASSERT_EQ(image.getPixelAt(x, y).getAlpha(), 0) << "ink after the cut at column " << x;
    EXPECT_GT(cut, 90) << "the visible text fills the box up to its last whole glyph";
    label.setLookAndFeel(nullptr);
}

TEST(LabelLook, DisabledLabelDrawsAtHalfAlpha)
{
    talvex::gui::InfoPanelLookAndFeel lookAndFeel;
    juce::Label label;
    label.setLookAndFeel(&lookAndFeel);
    label.setColour(juce::Label::textColourId, juce::Colours::white);
    label.setColour(juce::Label::outlineColourId, juce::Colours::red);
    label.setText(identity::versionString, juce::dontSendNotification);
    label.setSize(100, 30);

    const auto enabled = render(label);
    label.setEnabled(false);
    const auto disabled = render(label);

    // Outline pixel (top-left corner) and the strongest text pixel, at half their enabled alpha.
    EXPECT_EQ(enabled.getPixelAt(0, 0).getAlpha(), 255);
    EXPECT_NEAR(disabled.getPixelAt(0, 0).getAlpha(), 128, 1);
    int maxTextAlpha = 0;
    for (int y = 3; y < 27; ++y)
        for (int x = 3; x < 97; ++x)
            maxTextAlpha = std::max(maxTextAlpha, static_cast<int>(disabled.getPixelAt(x, y).getAlpha()));
    EXPECT_NEAR(maxTextAlpha, 128, 2);
    label.setLookAndFeel(nullptr);
}

TEST(InvisibleButtonLook, DrawsNothing)
{
    talvex::gui::InvisibleButtonLookAndFeel lookAndFeel;
    juce::TextButton button;
    button.setLookAndFeel(&lookAndFeel);
    button.setSize(100, 40);
    EXPECT_TRUE(isFullyTransparent(render(button)));
    button.setLookAndFeel(nullptr);
}

namespace
{
const talvex::gui::InfoPanel::Texts kTexts{identity::vendorWebsiteLabel, identity::vendorEmail,
                                           identity::productName, identity::versionString,
                                           identity::buildLabel};

struct Panel
{
    talvex::gui::InfoPanelLookAndFeel lookAndFeel;
    talvex::gui::InfoPanel panel;

    explicit Panel(bool withEmblem = true)
        : panel(kTexts, talvex::gui::createInformationFont(res::embeddedFont, res::embeddedFontSize),
                withEmblem ? picture(res::infoArtwork, res::infoArtworkSize) : nullptr)
    {
        panel.setLookAndFeel(&lookAndFeel);
        panel.setBounds(0, 0, 800, 380);
    }
    ~Panel() { panel.setLookAndFeel(nullptr); }

    juce::Label& line(const juce::String& text)
    {
        auto* label = findLabel(panel, text);
        if (label == nullptr)
            throw std::logic_error(("no line shows " + text).toStdString());
        return *label;
    }
};

// Where a line's text ends: its box's left edge plus the text's width in the box's font.
int textRight(juce::Label& label)
{
    return label.getX() + static_cast<int>(std::ceil(label.getFont().getStringWidthFloat(label.getText())));
}
} // namespace

// The product's name at the top left; the web address and e-mail at the top right, the version and build at
// the bottom right, their texts ending at one right margin (66 units in from the edge); all five in grey in
// the information font, over the panel's click-catching button. Their boxes are as high as the font.
TEST(InfoPanel, PlacesItsLinesInTheCorners)
{
    Panel p;
    auto& product = p.line(identity::productName);
    auto& website = p.line(identity::vendorWebsiteLabel);
    auto& email = p.line(identity::vendorEmail);
    auto& version = p.line(identity::versionString);
    auto& build = p.line(identity::buildLabel);

    EXPECT_EQ(product.getPosition(), juce::Point<int>(58, 28));
    EXPECT_EQ(website.getY(), 28);
    EXPECT_EQ(email.getY(), 58);
    EXPECT_EQ(version.getY(), 292);
    EXPECT_EQ(build.getY(), 322);
    for (auto* right : {&website, &email, &version, &build})
        EXPECT_EQ(textRight(*right), 734) << right->getText();

    auto* closeButton = findComponent<juce::TextButton>(p.panel);
    ASSERT_NE(closeButton, nullptr);
    EXPECT_EQ(closeButton->getBounds(), p.panel.getLocalBounds());
    for (auto* l : {&product, &website, &email, &version, &build})
    {
        EXPECT_EQ(l->getHeight(), 30) << l->getText();
        EXPECT_GE(l->getWidth(), textRight(*l) - l->getX())
            << l->getText() << ": the whole text fits its box";
        EXPECT_EQ(l->findColour(juce::Label::textColourId), juce::Colour(0xffa3a3a3));
        EXPECT_EQ(l->getFont().getTypefaceName(), "Quicksand");
        EXPECT_GT(p.panel.getIndexOfChildComponent(l), p.panel.getIndexOfChildComponent(closeButton));
    }

    // Hiding and showing again keeps the layout.
    const auto before = email.getBounds();
    p.panel.setVisible(false);
    p.panel.setVisible(true);
    EXPECT_EQ(email.getBounds(), before);
}

TEST(InfoPanel, DarkensWhatLiesBelowAndShowsTheEmblemFaintly)
{
    Panel p;
    p.panel.setVisible(true);
    const auto image = render(p.panel);
    saveSnapshot(image, "info-panel-alone");

    // A corner far from text and emblem: the dark fill alone.
    EXPECT_EQ(image.getPixelAt(5, 200), juce::Colour(0xe6000000));

    // Without the emblem only the fill is painted.
    Panel bare(false);
    bare.panel.setVisible(true);
    for (const juce::String& text :
         {kTexts.website, kTexts.email, kTexts.product, kTexts.version, kTexts.build})
        bare.line(text).setVisible(false);
    const auto fillOnly = render(bare.panel);
    for (int y = 0; y < 380; y += 7)
        for (int x = 0; x < 800; x += 7)
            ASSERT_EQ(fillOnly.getPixelAt(x, y), juce::Colour(0xe6000000)) << x << "," << y;

    // The emblem is drawn at half its size, centred, at one third opacity: its middle differs from the fill.
    int emblemPixels = 0;
    for (int y = 132; y < 248; ++y)
        for (int x = 208; x < 592; ++x)
            emblemPixels += image.getPixelAt(x, y) != juce::Colour(0xe6000000);
    EXPECT_GT(emblemPixels, 1000);
    for (int y = 0; y < 380; y += 3)
    {
        EXPECT_EQ(image.getPixelAt(204, y), juce::Colour(0xe6000000)) << "left of the emblem, row " << y;
        EXPECT_EQ(image.getPixelAt(596, y), juce::Colour(0xe6000000)) << "right of the emblem, row " << y;
    }
}

// ---- Real pointer and keyboard through the X server ----

class RealInput : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!hasDisplay())
            GTEST_SKIP() << "no X display";
    }
};

TEST_F(RealInput, KnobShowsTheDiscWhileHoveredOrDragged)
{
    Knob knob;
    knob.slider.setValue(0.5, juce::dontSendNotification);
    const auto rest = render(knob.slider);

    juce::Component host;
    host.setSize(460, 300);
    host.addAndMakeVisible(knob.slider);
    knob.slider.setTopLeftPosition(20, 20);
    DesktopWindow window(host);
    ASSERT_TRUE(window.ready);

    window.moveTo(knob.slider, {115, 115});
    ASSERT_TRUE(pumpUntil([&] { return knob.slider.isMouseOver(); }));
    auto hovered = render(knob.slider);
    saveSnapshot(hovered, "knob-hover");

    // The hovered knob is the resting picture with the disc over it.
    auto expected = rest.createCopy();
    {
        juce::Graphics g(expected);
        g.drawImageAt(discOnly(230, 230), 0, 0);
    }
    EXPECT_LE(differingPixels(hovered, expected, 1), 0);

    // Pressed and dragged out of the knob, in steps as a hand drags: the disc stays until the button is
    // released. Each step waits for the knob to have seen it, so a loaded machine cannot reorder them.
    window.press();
    ASSERT_TRUE(pumpUntil([&] { return knob.slider.isMouseButtonDown(); }));
    for (const auto point : {juce::Point<int>{200, 150}, {300, 210}, {400, 270}})
    {
        window.moveTo(knob.slider, point);
        pump(50);
    }
    ASSERT_TRUE(pumpUntil([&] { return knob.slider.getValue() != 0.5 && !knob.slider.isMouseOver(); }))
        << "the drag turned the knob and left it";
    double lastValue = -1.0;
    pumpUntil(
        [&]
        {
            pump(100);
            const bool settled = knob.slider.getValue() == lastValue;
            lastValue = knob.slider.getValue();
            return settled;
        });
    const auto draggedValue = knob.slider.getValue();
    const auto dragged = render(knob.slider);

    window.release();
    ASSERT_TRUE(pumpUntil([&] { return !knob.slider.isMouseButtonDown(); }));
    const auto released = render(knob.slider);
    saveSnapshot(dragged, "knob-dragged");

    // While dragged outside: the picture at the knob's position then, with the disc over it. Once
    // released outside: the picture alone. (A second knob, never under the pointer, gives the pictures.)
    auto restingLook = [](double value)
    {
        Knob reference;
        reference.slider.setValue(value, juce::dontSendNotification);
        return render(reference.slider);
    };
    auto draggedExpected = restingLook(draggedValue);
    {
        juce::Graphics g(draggedExpected);
        g.drawImageAt(discOnly(230, 230), 0, 0);
    }
    EXPECT_LE(differingPixels(dragged, draggedExpected, 1), 0) << "value while dragged " << draggedValue;
    EXPECT_LE(differingPixels(released, restingLook(knob.slider.getValue()), 1), 0)
        << "the disc is gone once released outside";
}

TEST_F(RealInput, KnobDiscFillsANonSquareAreaEvenWithoutPicture)
{
    Knob knob(false, 300, 150);
    juce::Component host;
    host.setSize(340, 190);
    host.addAndMakeVisible(knob.slider);
    knob.slider.setTopLeftPosition(20, 20);
    DesktopWindow window(host);
    ASSERT_TRUE(window.ready);

    window.moveTo(knob.slider, {150, 75});
    ASSERT_TRUE(pumpUntil([&] { return knob.slider.isMouseOver(); }));
    const auto image = render(knob.slider);
    saveSnapshot(image, "knob-disc-no-picture");
    EXPECT_EQ(differingPixels(image, discOnly(300, 150), 0), 0);
}

TEST_F(RealInput, LogoHasItsThreeLooks)
{
    Logo logo;
    juce::Component host;
    host.setSize(200, 120);
    host.addAndMakeVisible(logo.button);
    logo.button.setTopLeftPosition(30, 30);
    DesktopWindow window(host);
    ASSERT_TRUE(window.ready);

    window.moveTo(logo.button, {25, 20});
    ASSERT_TRUE(pumpUntil([&] { return logo.button.isMouseOver(); }));
    const auto hover = render(logo.button);
    saveSnapshot(hover, "logo-hover");
    EXPECT_EQ(differingPixels(hover, logo.expected(true, false)), 0);
    EXPECT_GT(differingPixels(hover, logo.expected(false, false)), 0) << "hover must lighten the mark";

    window.press();
    ASSERT_TRUE(pumpUntil([&] { return logo.button.isMouseButtonDown(); }));
    const auto pressed = render(logo.button);
    saveSnapshot(pressed, "logo-pressed");
    EXPECT_EQ(differingPixels(pressed, logo.expected(false, true)), 0);

    window.release();
    ASSERT_TRUE(pumpUntil([&] { return !logo.button.isMouseButtonDown(); }));
    EXPECT_EQ(differingPixels(render(logo.button), logo.expected(true, false)), 0)
        << "on release under the mouse the overlay returns at full size";

    window.moveTo(logo.button, {150, 100});
    ASSERT_TRUE(pumpUntil([&] { return !logo.button.isMouseOver(); }));
    EXPECT_EQ(differingPixels(render(logo.button), logo.expected(false, false)), 0);
}

TEST_F(RealInput, InfoPanelHidesOnAClickOutsideItsLinesOnly)
{
    Panel p;
    p.panel.setVisible(true);
    juce::Component host;
    host.setSize(800, 380);
    host.addAndMakeVisible(p.panel);
    DesktopWindow window(host);
    ASSERT_TRUE(window.ready);

    // Clicks inside each of the five label boxes do nothing.
    for (const juce::String& text :
         {kTexts.product, kTexts.website, kTexts.email, kTexts.version, kTexts.build})
    {
        auto* label = &p.line(text);
        window.moveTo(*label, {label->getWidth() - 3, label->getHeight() / 2});
        window.click();
        pump(100);
        EXPECT_TRUE(p.panel.isVisible()) << "click on " << label->getText();
    }

    // Keys do not hide it.
    for (auto key : {"Escape", "Return", "space"})
    {
        window.key(key);
        pump(50);
        EXPECT_TRUE(p.panel.isVisible()) << key;
    }

    // A click on an empty part does.
    window.moveTo(p.panel, {400, 200});
    window.click();
    EXPECT_TRUE(pumpUntil([&] { return !p.panel.isVisible(); }));
}
} // namespace ombrel::test
