#pragma once

// The command-line X tools the GUI and window tests drive the X server with (Xvfb in the test run): real
// pointer and key events from xdotool, screen grabs from ImageMagick's import. Every tool runs with a time
// limit while this process's message loop keeps running, so that its own windows answer the X server while
// the tool works.

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include "tests/support/ChildProgram.h"
#include "tests/support/MessageLoop.h"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace ombrel::test
{
struct CommandResult
{
    bool started = false;
    bool finished = false;
    int exitCode = -1;
    juce::String output;

    bool ok() const { return started && finished && exitCode == 0; }
};

// Runs a command (its program looked up on PATH) to its end, or until `timeoutMs` has passed (then it is
// killed).
inline CommandResult runCommand(const juce::StringArray& command, int timeoutMs = 30000)
{
    std::vector<std::string> args;
    for (int i = 1; i < command.size(); ++i)
        args.push_back(command[i].toStdString());
    ChildProgram child(command[0].toStdString(), args);
    const auto r = child.finish(std::chrono::milliseconds(timeoutMs), [] { pump(5); });

    CommandResult result;
    result.started = r.started;
    result.finished = r.started && !r.timedOut;
    result.exitCode = r.exitCode;
    result.output =
        juce::String::fromUTF8((r.out + r.err).data(), static_cast<int>(r.out.size() + r.err.size()));
    return result;
}

inline juce::String describe(const juce::StringArray& command, const CommandResult& r)
{
    return "`" + command.joinIntoString(" ") + "` " +
           (!r.started    ? juce::String("did not start")
            : !r.finished ? juce::String("did not finish in time")
                          : "exited with " + juce::String(r.exitCode)) +
           (r.output.trim().isNotEmpty() ? ": " + r.output.trim() : juce::String());
}

// Real input events through the X server; a tool that fails or hangs fails the calling test's check.
inline ::testing::AssertionResult xdotool(const juce::StringArray& args)
{
    juce::StringArray command{"xdotool"};
    command.addArray(args);
    const auto r = runCommand(command);
    if (r.ok())
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << describe(command, r);
}

inline ::testing::AssertionResult clickAt(juce::Point<int> screen)
{
    return xdotool({"mousemove", "--sync", juce::String(screen.x), juce::String(screen.y), "click", "1"});
}

// Grabs a screen area (or a whole X window when `windowId` is given) with ImageMagick's import.
inline juce::Image grab(const juce::String& windowId, std::optional<juce::Rectangle<int>> area = {})
{
    const auto file = juce::File::createTempFile(".png");
    juce::StringArray command{"import", "-window", windowId};
    if (area.has_value())
        command.addArray({"-crop",
                          juce::String(area->getWidth()) + "x" + juce::String(area->getHeight()) + "+" +
                              juce::String(area->getX()) + "+" + juce::String(area->getY()),
                          "+repage"});
    command.add("png:" + file.getFullPathName());

    juce::Image image;
    if (runCommand(command).ok())
        image = juce::ImageFileFormat::loadFrom(file);
    file.deleteFile();
    return image;
}

inline juce::Image grabScreen(juce::Rectangle<int> area)
{
    return grab("root", area);
}
} // namespace ombrel::test
