#pragma once

// Shared helpers for the GUI tests: rendering components into images, and a real top-level window under
// the X server (Xvfb in the test run) driven by real pointer and key events from xdotool.

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <functional>

#include "tests/support/Components.h"
#include "tests/support/MessageLoop.h"
#include "tests/support/Snapshots.h"
#include "tests/support/XTools.h"

namespace ombrel::test
{
// Paints a component and its children into a transparent ARGB image of the component's size.
inline juce::Image render(juce::Component& c)
{
    juce::Image image(juce::Image::ARGB, juce::jmax(1, c.getWidth()), juce::jmax(1, c.getHeight()), true);
    juce::Graphics g(image);
    c.paintEntireComponent(g, false);
    return image;
}

// An empty transparent image the size of w by h into which a test draws its reference picture.
inline juce::Image blank(int w, int h)
{
    return juce::Image(juce::Image::ARGB, w, h, true);
}

// Number of pixels of two images of the same size that differ by more than `tolerance` in any channel (alpha
// too); images of different sizes differ in every pixel and one more.
inline int differingPixels(const juce::Image& a, const juce::Image& b, int tolerance = 0)
{
    if (a.getBounds() != b.getBounds())
        return a.getWidth() * a.getHeight() + 1;
    int differences = 0;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
        {
            const auto p = a.getPixelAt(x, y), q = b.getPixelAt(x, y);
            if (std::abs(p.getAlpha() - q.getAlpha()) > tolerance ||
                std::abs(p.getRed() - q.getRed()) > tolerance ||
                std::abs(p.getGreen() - q.getGreen()) > tolerance ||
                std::abs(p.getBlue() - q.getBlue()) > tolerance)
                ++differences;
        }
    return differences;
}

inline bool isFullyTransparent(const juce::Image& image)
{
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (image.getPixelAt(x, y).getAlpha() != 0)
                return false;
    return true;
}

inline bool hasDisplay()
{
    return juce::SystemStats::getEnvironmentVariable("DISPLAY", {}).isNotEmpty();
}

// A top-level window on the X server holding one content component at its top-left corner.
class DesktopWindow
{
public:
    explicit DesktopWindow(juce::Component& content, juce::Point<int> screenPosition = {40, 40})
    {
        installLenientXErrorHandler();
        holder.setBounds(screenPosition.x, screenPosition.y, content.getWidth(), content.getHeight());
        holder.addAndMakeVisible(content);
        holder.addToDesktop(juce::ComponentPeer::windowIsTemporary);
        holder.setVisible(true);
        holder.toFront(true);
        ready = pumpUntil([this] { return holder.isShowing() && holder.getPeer() != nullptr; }, 5000);
        pump(200);
    }

    ~DesktopWindow()
    {
        holder.removeFromDesktop();
        holder.removeAllChildren();
    }

    // Moves the real pointer onto a point of a component inside the window.
    void moveTo(juce::Component& c, juce::Point<int> local)
    {
        const auto screen = c.localPointToGlobal(local);
        xdotool({"mousemove", "--sync", juce::String(screen.x), juce::String(screen.y)});
        pump(30);
    }

    void moveToScreen(juce::Point<int> screen)
    {
        xdotool({"mousemove", "--sync", juce::String(screen.x), juce::String(screen.y)});
        pump(30);
    }

    void press() { xdotool({"mousedown", "1"}); }
    // Releases the button, then moves the pointer one pixel and back: on a loaded machine the framework has
    // been seen to miss a lone release event, and the motion events carry the buttons' state with them.
    void release()
    {
        xdotool({"mouseup", "1"});
        pump(30);
        xdotool({"mousemove_relative", "--sync", "1", "0"});
        xdotool({"mousemove_relative", "--sync", "--", "-1", "0"});
        pump(30);
    }
    void click(int repeat = 1)
    {
        xdotool({"click", "--repeat", juce::String(repeat), "--delay", "60", "1"});
        pump(50);
    }
    void key(const juce::String& name) { xdotool({"key", name}); }

    juce::Component holder;
    bool ready = false;
};
} // namespace ombrel::test
