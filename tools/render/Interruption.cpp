/*
 * Removes a render's temporary output when SIGINT, SIGTERM or SIGHUP arrives, then ends the
 * program by that signal. The Watch handed to the engine copies the file's path into a fixed
 * buffer and flag that the handler reads, and its hold and release block the signals around each
 * change. A batch instead blocks the signals with blockSignals and calls endBy itself.
 */
#include "tools/render/Interruption.h"

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <pthread.h>
#include <unistd.h>

namespace ombrel::render::interruption
{
namespace
{
constexpr int signalsHandled[] = {SIGINT, SIGTERM, SIGHUP};

char temporaryPath[4096];
volatile std::sig_atomic_t haveTemporary = 0;

extern "C" void onSignal(int signalNumber)
{
    // Only unlink touches the path here, a call that may be made inside a signal handler; track
    // sets the flag only after the path is copied.
    if (haveTemporary != 0)
        unlink(temporaryPath);
    haveTemporary = 0;
    std::signal(signalNumber, SIG_DFL);
    // With no SA_NODEFER the signal stays blocked inside the handler, so this one is delivered on
    // return, now with its default action.
    std::raise(signalNumber);
}

sigset_t handledSet()
{
    sigset_t set;
    sigemptyset(&set);
    for (const int s : signalsHandled)
        sigaddset(&set, s);
    return set;
}

class Watch final : public engine::TemporaryFileWatch
{
public:
    void hold() noexcept override
    {
        // Only the outermost hold saves the mask and only the matching last release restores it,
        // so nested holds keep the signals blocked until the outer release.
        if (depth++ == 0)
        {
            const auto set = handledSet();
            pthread_sigmask(SIG_BLOCK, &set, &previous);
        }
    }

    void release() noexcept override
    {
        if (--depth == 0)
            pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    }

    // A path too long for the handler's buffer is not tracked; the render still removes it on failure.
    void track(const std::string& path) noexcept override
    {
        if (path.size() >= sizeof temporaryPath)
            return;
        std::memcpy(temporaryPath, path.c_str(), path.size() + 1);
        haveTemporary = 1;
    }

    void untrack() noexcept override { haveTemporary = 0; }

private:
    int depth = 0;
    sigset_t previous{};
};
} // namespace

void install()
{
    for (const int s : signalsHandled)
    {
        struct sigaction previous
        {
        };
        if (sigaction(s, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN)
            continue;
        struct sigaction action
        {
        };
        action.sa_handler = onSignal;
        // Blocking all three during the handler keeps a second signal from breaking into the
        // unlink.
        action.sa_mask = handledSet();
        action.sa_flags = 0;
        sigaction(s, &action, nullptr);
    }
}

engine::TemporaryFileWatch& temporaryFiles()
{
    static Watch watch;
    return watch;
}

sigset_t blockSignals()
{
    sigset_t set;
    sigemptyset(&set);
    for (const int s : signalsHandled)
    {
        struct sigaction current
        {
        };
        if (sigaction(s, nullptr, &current) == 0 && current.sa_handler != SIG_IGN)
            sigaddset(&set, s);
    }
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    return set;
}

void endBy(int signalNumber)
{
    std::signal(signalNumber, SIG_DFL);
    std::raise(signalNumber);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signalNumber);
    // The raise above stays pending while the signal is blocked, as blockSignals leaves it;
    // unblocking delivers it with the default action just set.
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    // Not reached when the signal ends the program, as its default action does.
    std::_Exit(128 + signalNumber);
}
} // namespace ombrel::render::interruption
