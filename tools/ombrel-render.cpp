// ombrel-render: renders an audio file through Ombrel's signal chain, block by block at the file's own
// sample rate, as a host would (engine/FileRender.h does the work; this is its command line); in its batch
// form, many files on several threads (tools/render/Batch.h).

#include "engine/FileRender.h"
#include "plugin/Identity.h"
#include "tools/render/Batch.h"
#include "tools/render/Interruption.h"
#include "tools/render/RenderOptions.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <new>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{
// Shows a one-line progress bar on a terminal for inputs longer than a few seconds; prints nothing when
// stderr is redirected or the length is not known.
class ProgressBar
{
public:
    void update(std::uint64_t done, std::int64_t expected, double sampleRate)
    {
        if (!enabled)
            enabled = isatty(STDERR_FILENO) != 0 && expected > sampleRate * 5.0 &&
                      expected < std::numeric_limits<std::int64_t>::max();
        if (!*enabled)
            return;
        const int percent = static_cast<int>(
            std::min<std::uint64_t>(100, (100 * done) / static_cast<std::uint64_t>(expected)));
        if (percent == lastPercent)
            return;
        lastPercent = percent;
        constexpr int width = 40;
        const int filled = percent * width / 100;
        std::fprintf(stderr, "\rrendering [%s%s] %3d%%",
                     std::string(static_cast<size_t>(filled), '#').c_str(),
                     std::string(static_cast<size_t>(width - filled), ' ').c_str(), percent);
        std::fflush(stderr);
    }

    // Ends the bar's line, so that what is printed next starts on a line of its own.
    void endLine()
    {
        if (lastPercent >= 0)
            std::fprintf(stderr, "\n");
        lastPercent = -1;
    }

private:
    std::optional<bool> enabled;
    int lastPercent = -1;
};
} // namespace

int main(int argc, char* argv[])
{
    using namespace ombrel;
    render::interruption::install();

    const auto command = render::parseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
    switch (command.action)
    {
        case render::CommandLine::Action::help:
            std::fputs(render::usage, stdout);
            return 0;
        case render::CommandLine::Action::version:
            std::printf("ombrel-render %s\n", identity::versionString);
            return 0;
        case render::CommandLine::Action::render:
            break;
    }
    if (!command.error.empty())
    {
        std::fprintf(stderr, "ombrel-render: %s (see ombrel-render --help)\n", command.error.c_str());
        return 2;
    }
    if (command.options.isBatch())
        return render::renderBatch(command.options);

    ProgressBar progress;
    engine::RenderHooks hooks;
    hooks.warning = [&](const std::string& text, bool isNote)
    {
        progress.endLine();
        std::fprintf(stderr, "ombrel-render: %s%s\n", isNote ? "" : "warning: ", text.c_str());
    };
    hooks.progress = [&](std::uint64_t done, std::int64_t expected, double sampleRate)
    { progress.update(done, expected, sampleRate); };
    hooks.temporaryFiles = &render::interruption::temporaryFiles();

    try
    {
        const auto summary = engine::renderFile(render::requestFor(command.options), hooks);
        progress.endLine();
        std::printf("%s\n", summary.line().c_str());
        return 0;
    }
    catch (const engine::RenderError& e)
    {
        progress.endLine();
        std::fprintf(stderr, "ombrel-render: %s\n", e.what());
        return 1;
    }
    catch (const std::bad_alloc&)
    {
        progress.endLine();
        std::fprintf(stderr, "ombrel-render: out of memory\n");
        return 1;
    }
}
