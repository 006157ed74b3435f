#pragma once

// Running the framework's message loop from a test that is not a framework application, on Linux.

#include <juce_events/juce_events.h>

#include <X11/Xlib.h>

#include <functional>

namespace juce
{
// The framework's own step of its message loop on Linux (what MessageManager::runDispatchLoopUntil runs,
// which is only compiled in when modal loops are permitted).
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
} // namespace juce

namespace ombrel::test
{
// Runs this process's message loop for about `ms` milliseconds. Windows of this process (and a hosted
// plug-in's editor) get their events and timers through it.
inline void pump(int ms)
{
    const auto end = juce::Time::getMillisecondCounter() + static_cast<juce::uint32>(ms);
    do
    {
        if (!juce::dispatchNextMessageOnSystemQueue(true))
            juce::Thread::sleep(1);
    } while (juce::Time::getMillisecondCounter() < end);
}

// Runs the message loop until the condition holds or the time is up; says whether it held.
inline bool pumpUntil(const std::function<bool()>& condition, int timeoutMs = 5000)
{
    const auto end = juce::Time::getMillisecondCounter() + static_cast<juce::uint32>(timeoutMs);
    while (!condition())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;
        pump(10);
    }
    return true;
}

// A host process keeps its own X error handler; the framework installs one only inside its own
// applications. Without one, Xlib's default handler ends the test program on the first harmless error (the
// framework sets a few window properties that a bare X server without a window manager rejects).
inline void installLenientXErrorHandler()
{
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
}
} // namespace ombrel::test
