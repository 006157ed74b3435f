#pragma once

// Helpers for the tests that show the editor in real windows on an X server (Xvfb in the test run): running
// the command-line X tools (xdotool, ImageMagick's import), grabbing the screen, and comparing screen grabs
// with the editor's own off-screen renders.

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include "tests/support/MessageLoop.h"
#include "tests/support/Snapshots.h"
#include "tests/support/XTools.h"

#include <cmath>
#include <functional>
#include <optional>

namespace ombrel::test
{
using ombrel::test::installLenientXErrorHandler;
using ombrel::test::pump;
using ombrel::test::pumpUntil;

// ---- Comparing screen pixels with the editor's off-screen render ----

// How far two colours are apart: the largest difference of the red, green and blue parts.
inline int distance(juce::Colour a, juce::Colour b)
{
    return juce::jmax(std::abs(a.getRed() - b.getRed()), std::abs(a.getGreen() - b.getGreen()),
                      std::abs(a.getBlue() - b.getBlue()));
}

// Pixels of `reference` whose colour differs by more than `tolerance` from the screen grab's pixel under
// it, with the reference's top-left corner at `offset` in the grab. Counting stops after `stopAfter`.
inline int differingPixelsAt(const juce::Image& grabbed, juce::Point<int> offset,
                             const juce::Image& reference, int tolerance, int stopAfter, int step = 1)
{
    int differences = 0;
    for (int y = 0; y < reference.getHeight(); y += step)
        for (int x = 0; x < reference.getWidth(); x += step)
            if (distance(grabbed.getPixelAt(offset.x + x, offset.y + y), reference.getPixelAt(x, y)) >
                    tolerance &&
                ++differences > stopAfter)
                return differences;
    return differences;
}

// Colour tolerance of a screen pixel against the off-screen render: the same renderer paints both, so they
// differ by rounding at most.
constexpr int colourTolerance = 8;
// Share of the editor's pixels that may still differ (anti-aliased edges where a position rounds the other
// way).
constexpr double differingShareAllowed = 0.005;

struct Placement
{
    juce::Point<int> offset;
    int differences = 0;
    int pixels = 0;

    double share() const { return pixels > 0 ? static_cast<double>(differences) / pixels : 1.0; }
};

// Where in the screen grab the reference picture appears: tries every position at which it fits, first on a
// sparse grid of pixels, then checks the best candidate pixel by pixel. Nothing when no position comes close.
inline std::optional<Placement> locate(const juce::Image& grabbed, const juce::Image& reference)
{
    if (!grabbed.isValid() || !reference.isValid() || grabbed.getWidth() < reference.getWidth() ||
        grabbed.getHeight() < reference.getHeight())
        return std::nullopt;

    constexpr int step = 6;
    const int samples =
        ((reference.getWidth() + step - 1) / step) * ((reference.getHeight() + step - 1) / step);
    const int sampleLimit = samples / 20;

    std::optional<Placement> best;
    for (int oy = 0; oy + reference.getHeight() <= grabbed.getHeight(); ++oy)
        for (int ox = 0; ox + reference.getWidth() <= grabbed.getWidth(); ++ox)
        {
            const auto d = differingPixelsAt(grabbed, {ox, oy}, reference, colourTolerance,
                                             best.has_value() ? best->differences : sampleLimit, step);
            if (d <= sampleLimit && (!best.has_value() || d < best->differences))
                best = Placement{{ox, oy}, d, samples};
        }

    if (!best.has_value())
        return std::nullopt;

    const int pixels = reference.getWidth() * reference.getHeight();
    best->differences = differingPixelsAt(grabbed, best->offset, reference, colourTolerance, pixels);
    best->pixels = pixels;
    return best;
}

// Whether the grab shows the reference at exactly `offset`, pixel by pixel.
inline ::testing::AssertionResult showsAt(const juce::Image& grabbed, juce::Point<int> offset,
                                          const juce::Image& reference, const juce::String& what)
{
    if (!grabbed.isValid())
        return ::testing::AssertionFailure() << "no screen grab of " << what;
    if (!grabbed.getBounds().contains(reference.getBounds() + offset))
        return ::testing::AssertionFailure()
               << what << ": the grab (" << grabbed.getWidth() << "x" << grabbed.getHeight()
               << ") cannot hold the " << reference.getWidth() << "x" << reference.getHeight()
               << " editor at " << offset.toString() << "";
    const int pixels = reference.getWidth() * reference.getHeight();
    const int differences = differingPixelsAt(grabbed, offset, reference, colourTolerance, pixels);
    if (differences <= static_cast<int>(pixels * differingShareAllowed))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << what << ": " << differences << " of " << pixels
           << " pixels differ from the off-screen render by more than " << colourTolerance << " (at most "
           << static_cast<int>(pixels * differingShareAllowed) << " may)";
}

// Mean brightness (0..255) of an area of an image.
inline double meanBrightness(const juce::Image& image, juce::Rectangle<int> area)
{
    area = area.getIntersection(image.getBounds());
    if (area.isEmpty())
        return 0.0;
    double sum = 0.0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
        {
            const auto c = image.getPixelAt(x, y);
            sum += 0.2126 * c.getRed() + 0.7152 * c.getGreen() + 0.0722 * c.getBlue();
        }
    return sum / (static_cast<double>(area.getWidth()) * area.getHeight());
}

// Polls screen grabs until `check` accepts one or the time is up; returns the last grab.
inline juce::Image grabUntil(const std::function<juce::Image()>& grabber,
                             const std::function<bool(const juce::Image&)>& check, int timeoutMs = 10000)
{
    const auto end = juce::Time::getMillisecondCounter() + static_cast<juce::uint32>(timeoutMs);
    juce::Image image;
    for (;;)
    {
        image = grabber();
        if (image.isValid() && check(image))
            return image;
        if (juce::Time::getMillisecondCounter() > end)
            return image;
        pump(100);
    }
}

// ---- The reference renders ----

struct References
{
    juce::Image editor, panel;
};

// Renders the editor off-screen at the given scale ("0.6" or "1.0") with the plug-in's own code, in a child
// process (window_reference_renders), so that a test process which hosts the plug-in through VST3 never
// links the plug-in's code itself.
inline References renderReferences(const juce::String& scale)
{
    struct Folder
    {
        juce::File dir = juce::File::createTempFile(".ombrel-references");
        ~Folder() { dir.deleteRecursively(); }
    };
    static Folder folder;
    const auto& dir = folder.dir;
    if (!dir.getChildFile("editor-" + scale + ".png").existsAsFile())
    {
        const juce::StringArray command{OMBREL_REFERENCE_RENDERER, dir.getFullPathName()};
        const auto r = runCommand(command, 60000);
        EXPECT_TRUE(r.ok()) << describe(command, r);
    }
    return {juce::ImageFileFormat::loadFrom(dir.getChildFile("editor-" + scale + ".png")),
            juce::ImageFileFormat::loadFrom(dir.getChildFile("panel-" + scale + ".png"))};
}

// ---- The editor's design, for pointing at its parts ----

constexpr int designWidth = 800;
constexpr int designHeight = 380;
// The logo button's centre and a point of the information panel with no text line on it.
const juce::Point<float> logoCentre{729.0f + 25.0f, 27.0f + 20.0f};
const juce::Point<float> emptyPanelPoint{200.0f, 300.0f};

inline juce::Point<int> scaled(juce::Point<float> design, double scale)
{
    return (design * static_cast<float>(scale)).roundToInt();
}

inline juce::File settingsFileIn(const juce::File& folder)
{
    return folder.getChildFile("Ombrel.talvexsettings");
}

inline bool writeStoredScale(const juce::File& folder, const juce::String& value)
{
    return settingsFileIn(folder).replaceWithText(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>\n  <VALUE name=\"scaleFactor\" val=\"" +
        value + "\"/>\n</PROPERTIES>\n");
}

// The stored text of "scaleFactor", or an empty string when there is none.
inline juce::String storedScaleText(const juce::File& folder)
{
    if (auto xml = juce::parseXML(settingsFileIn(folder)))
        if (auto* value = xml->getChildByAttribute("name", "scaleFactor"))
            return value->getStringAttribute("val");
    return {};
}
} // namespace ombrel::test
