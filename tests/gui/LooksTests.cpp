#include "GuiTestSupport.h"

#include "gui/Artwork.h"
#include "gui/ButtonLooks.h"
#include "gui/DrawableKnobLookAndFeel.h"
#include "gui/InfoPanel.h"
#include "resources/EmbeddedResources.h"

#include <cmath>

namespace res = ombrel::resources;

namespace
{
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
    {
        if (withPicture)
            lookAndFeel.knobDrawable = talvex::gui::createDrawable(res::knobArtwork, res::knobArtworkSize);
        slider.setRange(0.0, 1.0, 0.01);
        slider.setLookAndFeel(&lookAndFeel);
        slider.setSize(w, h);
    }
    ~Knob() { slider.setLookAndFeel(nullptr); }
};

// How the hover disc must look on its own: white at alpha 0x33 filling the ellipse of the whole area.
juce::Image discOnly(int w, int h)
{
    auto image = guitest::blank(w, h);
    juce::Graphics g(image);
    g.setColour(juce::Colours::white.withAlpha(static_cast<juce::uint8>(0x33)));
    g.fillEllipse(0.0f, 0.0f, static_cast<float>(w), static_cast<float>(h));
    return image;
}

struct Logo
{
    talvex::gui::LogoButtonLookAndFeel lookAndFeel;
    juce::TextButton button;

    explicit Logo(bool normal = true, bool hover = true)
    {
        if (normal)
            lookAndFeel.normalDrawable = talvex::gui::createDrawable(res::logoArtwork, res::logoArtworkSize);
        if (hover)
            lookAndFeel.hoverDrawable =
                talvex::gui::createDrawable(res::logoHoverArtwork, res::logoHoverArtworkSize);
        button.setLookAndFeel(&lookAndFeel);
        button.setSize(50, 40);
    }
    ~Logo() { button.setLookAndFeel(nullptr); }

    // The three looks, drawn directly from the pictures.
    juce::Image expected(bool hovered, bool pressed)
    {
        auto image = guitest::blank(50, 40);
        juce::Graphics g(image);
        if (pressed)
            g.addTransform(
                juce::AffineTransform(0.9f, 0.0f, 25.0f * (1.0f - 0.9f), 0.0f, 0.9f, 20.0f * (1.0f - 0.9f)));
        lookAndFeel.normalDrawable->draw(g, 1.0f);
        if (hovered && !pressed)
            lookAndFeel.hoverDrawable->draw(g, 0.2f);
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
        const auto image = guitest::render(knob.slider);
        guitest::saveSnapshot(image, c.name);
        EXPECT_NEAR(pointerAngleDegrees(image), c.expectedDegrees, 3.0) << "value " << c.value;
    }
}

TEST(KnobLook, MiddlePositionDrawsThePictureUnrotated)
{
    Knob knob;
    knob.slider.setValue(0.5, juce::dontSendNotification);

    auto expected = guitest::blank(230, 230);
    {
        juce::Graphics g(expected);
        auto picture = talvex::gui::createDrawable(res::knobArtwork, res::knobArtworkSize);
        picture->draw(g, 1.0f);
    }
    // Equal up to antialiasing noise in a handful of edge pixels; one degree of rotation would change
    // hundreds of pixels by far more.
    const auto actual = guitest::render(knob.slider);
    EXPECT_EQ(guitest::countDifferences(actual, expected, 8), 0);

    auto turned = guitest::blank(230, 230);
    {
        juce::Graphics g(turned);
        auto picture = talvex::gui::createDrawable(res::knobArtwork, res::knobArtworkSize);
        picture->setTransform(juce::AffineTransform::rotation(juce::degreesToRadians(1.0f), 115.0f, 115.0f));
        picture->draw(g, 1.0f);
    }
    EXPECT_GT(guitest::countDifferences(actual, turned, 8), 200);
}

TEST(KnobLook, WithoutPictureAndWithoutPointerNothingIsDrawn)
{
    Knob knob(false);
    EXPECT_TRUE(guitest::isFullyTransparent(guitest::render(knob.slider)));
}

TEST(KnobLook, PopupAnswers)
{
    talvex::gui::DrawableKnobLookAndFeel lookAndFeel;
    juce::Slider slider;
    EXPECT_EQ(lookAndFeel.getSliderPopupPlacement(slider), 12);
    EXPECT_FLOAT_EQ(lookAndFeel.getSliderPopupFont(slider).getHeight(), 14.0f);
    EXPECT_FALSE(lookAndFeel.getSliderPopupFont(slider).isBold());
    EXPECT_FLOAT_EQ(lookAndFeel.rotationOffset, 2.3561945f);
    EXPECT_FLOAT_EQ(lookAndFeel.rotationRange, 4.712389f);
}

TEST(LogoLook, AtRestDrawsTheMarkAlone)
{
    Logo logo;
    const auto image = guitest::render(logo.button);
    guitest::saveSnapshot(image, "logo-rest");
    EXPECT_EQ(guitest::countDifferences(image, logo.expected(false, false)), 0);
}

TEST(LogoLook, DrawsNothingWhenEitherPictureIsMissing)
{
    for (auto [normal, hover] : {std::pair{true, false}, {false, true}, {false, false}})
    {
        Logo logo(normal, hover);
        EXPECT_TRUE(guitest::isFullyTransparent(guitest::render(logo.button))) << normal << hover;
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
    label.setText("support@talvex.example", juce::dontSendNotification);
    label.setSize(120, 30);

    const auto image = guitest::render(label);
    guitest::saveSnapshot(image, "label-cut");

    // The same text drawn where it has room to spare.
    auto wide = guitest::blank(600, 30);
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
    label.setText("1.1.0", juce::dontSendNotification);
    label.setSize(100, 30);

    const auto enabled = guitest::render(label);
    label.setEnabled(false);
    const auto disabled = guitest::render(label);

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
    EXPECT_TRUE(guitest::isFullyTransparent(guitest::render(button)));
    button.setLookAndFeel(nullptr);
}

namespace
{
struct Panel
{
    talvex::gui::InfoPanelLookAndFeel lookAndFeel;
    talvex::gui::InfoPanel panel;

    Panel()
    {
        panel.setUpContent({"www.talvex.example", "support@talvex.example", "Ombrel", "1.1.0", "2effb0f"},
                           talvex::gui::createInformationFont(res::embeddedFont, res::embeddedFontSize),
                           talvex::gui::createDrawable(res::infoArtwork, res::infoArtworkSize));
        panel.setLookAndFeel(&lookAndFeel);
        panel.setBounds(0, 0, 800, 380);
    }
    ~Panel() { panel.setLookAndFeel(nullptr); }
};
} // namespace

TEST(InfoPanel, LaysOutItsLinesFromTheirWidths)
{
    Panel p;
    auto& panel = p.panel;
    ASSERT_NE(panel.infoFont, nullptr);
    EXPECT_EQ(static_cast<int>(panel.infoFont->getHeight()), 30);

    auto t = [&](const juce::Label& l)
    { return static_cast<int>(std::ceil(panel.infoFont->getStringWidthFloat(l.getText()))); };

    EXPECT_EQ(panel.closeButton.getBounds(), juce::Rectangle<int>(0, 0, 800, 380));
    EXPECT_EQ(panel.productLabel.getBounds(), juce::Rectangle<int>(58, 28, 2 * t(panel.productLabel), 30));
    EXPECT_EQ(panel.websiteLabel.getBounds(),
              juce::Rectangle<int>(734 - t(panel.websiteLabel), 28, 2 * t(panel.websiteLabel), 30));
    EXPECT_EQ(panel.emailLabel.getBounds(),
              juce::Rectangle<int>(734 - t(panel.emailLabel), 58, 2 * t(panel.emailLabel), 30));
    EXPECT_EQ(panel.versionLabel.getBounds(),
              juce::Rectangle<int>(734 - t(panel.versionLabel), 292, 2 * t(panel.versionLabel), 30));
    EXPECT_EQ(panel.buildLabel.getBounds(),
              juce::Rectangle<int>(734 - t(panel.buildLabel), 322, 2 * t(panel.buildLabel), 30));

    // Texts, colours and stacking: the button lies beneath all five lines.
    EXPECT_EQ(panel.websiteLabel.getText(), "www.talvex.example");
    EXPECT_EQ(panel.emailLabel.getText(), "support@talvex.example");
    EXPECT_EQ(panel.productLabel.getText(), "Ombrel");
    EXPECT_EQ(panel.versionLabel.getText(), "1.1.0");
    EXPECT_EQ(panel.buildLabel.getText(), "2effb0f");
    EXPECT_EQ(panel.getIndexOfChildComponent(&panel.closeButton), 0);
    for (auto* l : {&panel.websiteLabel, &panel.emailLabel, &panel.productLabel, &panel.versionLabel,
                    &panel.buildLabel})
    {
        EXPECT_EQ(l->findColour(juce::Label::textColourId), juce::Colour(0xffa3a3a3));
        EXPECT_EQ(l->getFont().getTypefaceName(), "Quicksand");
        EXPECT_GT(panel.getIndexOfChildComponent(l), 0);
    }

    // Hiding and showing again keeps the layout.
    const auto before = panel.emailLabel.getBounds();
    panel.setVisible(false);
    panel.setVisible(true);
    EXPECT_EQ(panel.emailLabel.getBounds(), before);
}

TEST(InfoPanel, DarkensWhatLiesBelowAndShowsTheEmblemFaintly)
{
    Panel p;
    p.panel.setVisible(true);
    const auto image = guitest::render(p.panel);
    guitest::saveSnapshot(image, "info-panel-alone");

    // A corner far from text and emblem: the dark fill alone.
    EXPECT_EQ(image.getPixelAt(5, 200), juce::Colour(0xe6000000));

    // Without the emblem only the fill is painted.
    Panel bare;
    bare.panel.artwork.reset();
    bare.panel.setVisible(true);
    for (auto* l : {&bare.panel.websiteLabel, &bare.panel.emailLabel, &bare.panel.productLabel,
                    &bare.panel.versionLabel, &bare.panel.buildLabel})
        l->setVisible(false);
    const auto fillOnly = guitest::render(bare.panel);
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
        if (!guitest::hasDisplay())
            GTEST_SKIP() << "no X display";
    }
};

TEST_F(RealInput, KnobShowsTheDiscWhileHoveredOrDragged)
{
    Knob knob;
    knob.slider.setValue(0.5, juce::dontSendNotification);
    const auto rest = guitest::render(knob.slider);

    juce::Component host;
    host.setSize(460, 300);
    host.addAndMakeVisible(knob.slider);
    knob.slider.setTopLeftPosition(20, 20);
    guitest::DesktopWindow window(host);
    ASSERT_TRUE(window.ready);

    window.moveTo(knob.slider, {115, 115});
    ASSERT_TRUE(guitest::pumpUntil([&] { return knob.slider.isMouseOver(); }));
    auto hovered = guitest::render(knob.slider);
    guitest::saveSnapshot(hovered, "knob-hover");

    // The hovered knob is the resting picture with the disc over it.
    auto expected = rest.createCopy();
    {
        juce::Graphics g(expected);
        g.drawImageAt(discOnly(230, 230), 0, 0);
    }
    EXPECT_LE(guitest::countDifferences(hovered, expected, 1), 0);

    // Pressed and dragged out of the knob: the disc stays until the button is released.
    window.press();
    ASSERT_TRUE(guitest::pumpUntil([&] { return knob.slider.isMouseButtonDown(); }));
    window.moveTo(knob.slider, {400, 270});
    // Wait until the drag has caught up with the pointer: it has left the knob, and the value stops
    // changing.
    ASSERT_TRUE(guitest::pumpUntil([&] { return !knob.slider.isMouseOver(); }));
    double lastValue = -1.0;
    guitest::pumpUntil(
        [&]
        {
            guitest::pump(100);
            const bool settled = knob.slider.getValue() == lastValue;
            lastValue = knob.slider.getValue();
            return settled;
        });
    const auto draggedValue = knob.slider.getValue();
    const auto dragged = guitest::render(knob.slider);

    window.release();
    ASSERT_TRUE(guitest::pumpUntil([&] { return !knob.slider.isMouseButtonDown(); }));
    const auto released = guitest::render(knob.slider);
    guitest::saveSnapshot(dragged, "knob-dragged");

    // While dragged outside: the picture at the knob's position then, with the disc over it. Once
    // released outside: the picture alone. (A second knob, never under the pointer, gives the pictures.)
    auto restingLook = [](double value)
    {
        Knob reference;
        reference.slider.setValue(value, juce::dontSendNotification);
        return guitest::render(reference.slider);
    };
    auto draggedExpected = restingLook(draggedValue);
    {
        juce::Graphics g(draggedExpected);
        g.drawImageAt(discOnly(230, 230), 0, 0);
    }
    EXPECT_LE(guitest::countDifferences(dragged, draggedExpected, 1), 0)
        << "value while dragged " << draggedValue;
    EXPECT_LE(guitest::countDifferences(released, restingLook(knob.slider.getValue()), 1), 0)
        << "the disc is gone once released outside";
    EXPECT_NE(draggedValue, 0.5) << "the drag turned the knob";
}

TEST_F(RealInput, KnobDiscFillsANonSquareAreaEvenWithoutPicture)
{
    Knob knob(false, 300, 150);
    juce::Component host;
    host.setSize(340, 190);
    host.addAndMakeVisible(knob.slider);
    knob.slider.setTopLeftPosition(20, 20);
    guitest::DesktopWindow window(host);
    ASSERT_TRUE(window.ready);

    window.moveTo(knob.slider, {150, 75});
    ASSERT_TRUE(guitest::pumpUntil([&] { return knob.slider.isMouseOver(); }));
    const auto image = guitest::render(knob.slider);
    guitest::saveSnapshot(image, "knob-disc-no-picture");
    EXPECT_EQ(guitest::countDifferences(image, discOnly(300, 150), 0), 0);
}

TEST_F(RealInput, LogoHasItsThreeLooks)
{
    Logo logo;
    juce::Component host;
    host.setSize(200, 120);
    host.addAndMakeVisible(logo.button);
    logo.button.setTopLeftPosition(30, 30);
    guitest::DesktopWindow window(host);
    ASSERT_TRUE(window.ready);

    window.moveTo(logo.button, {25, 20});
    ASSERT_TRUE(guitest::pumpUntil([&] { return logo.button.isMouseOver(); }));
    const auto hover = guitest::render(logo.button);
    guitest::saveSnapshot(hover, "logo-hover");
    EXPECT_EQ(guitest::countDifferences(hover, logo.expected(true, false)), 0);
    EXPECT_GT(guitest::countDifferences(hover, logo.expected(false, false)), 0)
        << "hover must lighten the mark";

    window.press();
    ASSERT_TRUE(guitest::pumpUntil([&] { return logo.button.isMouseButtonDown(); }));
    const auto pressed = guitest::render(logo.button);
    guitest::saveSnapshot(pressed, "logo-pressed");
    EXPECT_EQ(guitest::countDifferences(pressed, logo.expected(false, true)), 0);

    window.release();
    ASSERT_TRUE(guitest::pumpUntil([&] { return !logo.button.isMouseButtonDown(); }));
    EXPECT_EQ(guitest::countDifferences(guitest::render(logo.button), logo.expected(true, false)), 0)
        << "on release under the mouse the overlay returns at full size";

    window.moveTo(logo.button, {150, 100});
    ASSERT_TRUE(guitest::pumpUntil([&] { return !logo.button.isMouseOver(); }));
    EXPECT_EQ(guitest::countDifferences(guitest::render(logo.button), logo.expected(false, false)), 0);
}

TEST_F(RealInput, InfoPanelHidesOnAClickOutsideItsLinesOnly)
{
    Panel p;
    p.panel.setVisible(true);
    juce::Component host;
    host.setSize(800, 380);
    host.addAndMakeVisible(p.panel);
    guitest::DesktopWindow window(host);
    ASSERT_TRUE(window.ready);

    // Clicks inside each of the five label boxes do nothing.
    for (auto* label : {&p.panel.productLabel, &p.panel.websiteLabel, &p.panel.emailLabel,
                        &p.panel.versionLabel, &p.panel.buildLabel})
    {
        window.moveTo(*label, {label->getWidth() - 3, label->getHeight() / 2});
        window.click();
        guitest::pump(100);
        EXPECT_TRUE(p.panel.isVisible()) << "click on " << label->getText();
    }

    // Keys do not hide it.
    for (auto key : {"Escape", "Return", "space"})
    {
        window.key(key);
        guitest::pump(50);
        EXPECT_TRUE(p.panel.isVisible()) << key;
    }

    // A click on an empty part does.
    window.moveTo(p.panel, {400, 200});
    window.click();
    EXPECT_TRUE(guitest::pumpUntil([&] { return !p.panel.isVisible(); }));
}
