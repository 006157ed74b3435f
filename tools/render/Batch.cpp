#include "tools/render/Batch.h"

#include "engine/Corpus.h"
#include "engine/FileRender.h"
#include "tools/render/Interruption.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <memory>
#include <mutex>
#include <new>
#include <sched.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace ombrel::render
{
namespace
{
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

int coreCount()
{
    cpu_set_t cores;
    if (sched_getaffinity(0, sizeof cores, &cores) == 0)
        return std::max(1, CPU_COUNT(&cores));
    return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

std::string inQuotes(const std::string& path)
{
    return "'" + path + "'";
}

// A message about a file, naming it when it does not already.
std::string about(const std::string& input, const std::string& text)
{
    return text.find(inQuotes(input)) != std::string::npos ? text : inQuotes(input) + ": " + text;
}

// "1:02:03" or "2:03".
std::string clockTime(double seconds)
{
    const auto s = static_cast<long>(std::max(0.0, seconds) + 0.5);
    char text[32];
    if (s >= 3600)
        std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
    else
        std::snprintf(text, sizeof text, "%ld:%02ld", s / 60, s % 60);
    return text;
}

//==============================================================================
// One worker's render: its temporary file, watched so that the main thread can remove it when a second
// signal ends the program at once, and how far the render has come, for the progress line.
class Slot final : public engine::TemporaryFileWatch
{
public:
    void hold() noexcept override { mutex.lock(); }
    void release() noexcept override { mutex.unlock(); }

    void track(const std::string& temporary) noexcept override
    {
        try
        {
            path = temporary;
        }
        catch (const std::bad_alloc&)
        {
            path.clear(); // not removed at a second signal; a render that fails still removes it
        }
    }

    void untrack() noexcept override { path.clear(); }

    // On the main thread, at a second signal: waits until the render is between two steps of its file's
    // life, removes the temporary file, and keeps the lock, so that the render goes no further before the
    // program ends.
    void removeAndStop()
    {
        mutex.lock();
        if (!path.empty())
            unlink(path.c_str());
    }

    std::atomic<std::uint64_t> bytes{0}; // the input's size, while a render is under way
    std::atomic<double> fraction{0.0};   // of it rendered

private:
    std::recursive_mutex mutex;
    std::string path;
};

// The one line on a terminal that says how far the batch has come; nothing when stderr is not a terminal.
class ProgressLine
{
public:
    bool enabled() const { return onTerminal; }

    void show(const std::string& text)
    {
        if (!onTerminal || text == shown)
            return;
        std::fprintf(stderr, "\r%s\033[K", text.c_str());
        std::fflush(stderr);
        shown = text;
    }

    // Clears it, so that the next message has the line to itself.
    void clear()
    {
        if (!shown.empty())
            std::fprintf(stderr, "\r\033[K");
        shown.clear();
    }

private:
    bool onTerminal = isatty(STDERR_FILENO) != 0;
    std::string shown; // the text on the line, if any
};

//==============================================================================
class Batch
{
public:
    // `refused`: the inputs found not to be rendered (an output that two inputs map to, a folder that cannot
    // be read), with why; they count as failed.
    Batch(const Options& batchOptions, std::vector<engine::CorpusFile> toRender,
          const std::vector<std::pair<std::string, std::string>>& refused)
        : options(batchOptions), files(std::move(toRender)), failedBeforeStart(refused.size())
    {
        for (const auto& f : files)
            totalBytes += f.bytes;
        for (const auto& [input, message] : refused)
            failed(input, message);
    }

    // Renders the files on `jobs` threads; returns the signal that stopped it, or 0.
    int run(int jobs, const sigset_t& signals)
    {
        const auto count = static_cast<std::size_t>(std::max(1, jobs));
        std::vector<std::unique_ptr<Slot>> slots;
        std::vector<std::thread> threads;
        for (std::size_t i = 0; i < std::min(count, files.size()); ++i)
        {
            slots.push_back(std::make_unique<Slot>());
            threads.emplace_back([this, slot = slots.back().get()] { work(*slot); });
        }

        // Waits for the workers, looking for signals every 50 ms and showing progress every 200 ms.
        int received = 0;
        auto shown = Clock::now();
        for (bool allDone = false; !allDone;)
        {
            {
                std::unique_lock<std::mutex> lock(doneMutex);
                allDone = workerFinished.wait_for(lock, std::chrono::milliseconds(50),
                                                  [&] { return workersDone == threads.size(); });
            }
            timespec now{0, 0};
            siginfo_t info{};
            const int signalNumber = sigtimedwait(&signals, &info, &now);
            if (signalNumber > 0 && received != 0)
            {
                // A second signal: stop at once, as a single render does.
                for (auto& slot : slots)
                    slot->removeAndStop();
                interruption::endBy(received);
            }
            if (signalNumber > 0)
            {
                received = signalNumber;
                stopping = true;
                say("stopping: the renders under way end without output (again to stop at once)");
            }
            if (Clock::now() - shown >= std::chrono::milliseconds(200))
            {
                showProgress(slots);
                shown = Clock::now();
            }
        }
        for (auto& t : threads)
            t.join();
        progress.clear();
        return received;
    }

    std::size_t renderedCount() const { return rendered; }
    double renderedSeconds() const { return seconds; }
    const std::vector<std::string>& failureList() const { return failures; }
    // Files that were to be rendered and were not, because the batch was stopped.
    std::size_t notRenderedCount() const
    {
        return files.size() - rendered - (failures.size() - failedBeforeStart);
    }

private:
    void work(Slot& slot)
    {
        for (;;)
        {
            const auto index = next++;
            if (stopping || index >= files.size())
                break;
            renderOne(files[index], slot);
        }
        {
            const std::lock_guard<std::mutex> lock(doneMutex);
            ++workersDone;
        }
        workerFinished.notify_one();
    }

    void renderOne(const engine::CorpusFile& file, Slot& slot)
    {
        auto request = requestFor(options);
        request.input = file.input;
        request.output = file.output;

        engine::RenderHooks hooks;
        hooks.warning = [&](const std::string& text, bool isNote) { warn(file, text, isNote); };
        hooks.progress = [&](std::uint64_t done, std::int64_t declared, double)
        {
            if (declared > 0)
                slot.fraction = std::min(1.0, static_cast<double>(done) / static_cast<double>(declared));
        };
        hooks.cancelled = [this] { return stopping.load(); };
        hooks.temporaryFiles = &slot;

        slot.fraction = 0.0;
        slot.bytes = file.bytes;
        try
        {
            std::error_code error;
            const auto folder = fs::path(file.output).parent_path();
            fs::create_directories(folder, error);
            if (error)
                throw engine::RenderError("cannot write output " + inQuotes(file.output) +
                                          ": cannot make its folder (" + error.message() + ")");
            const auto summary = engine::renderFile(request, hooks);
            const std::lock_guard<std::mutex> lock(mutex);
            ++rendered;
            seconds +=
                summary.sampleRate > 0.0 ? static_cast<double>(summary.frames) / summary.sampleRate : 0.0;
            bytesDone += file.bytes;
        }
        catch (const engine::RenderCancelled&)
        {
        }
        catch (const engine::RenderError& e)
        {
            failed(file.input, e.what(), file.bytes);
        }
        catch (const std::bad_alloc&)
        {
            failed(file.input, "out of memory rendering " + inQuotes(file.input), file.bytes);
        }
        catch (const std::exception& e)
        {
            failed(file.input, e.what(), file.bytes);
        }
        slot.bytes = 0;
        slot.fraction = 0.0;
    }

    void failed(const std::string& input, const std::string& message, std::uint64_t bytes = 0)
    {
        const std::lock_guard<std::mutex> lock(mutex);
        bytesDone += bytes;
        failures.push_back(about(input, message));
        sayLocked(failures.back());
    }

    // A note on the request (a gain between steps) is the same for every file: said once.
    void warn(const engine::CorpusFile& file, const std::string& text, bool isNote)
    {
        const std::lock_guard<std::mutex> lock(mutex);
        if (isNote)
        {
            if (!noteGiven)
                sayLocked(text);
            noteGiven = true;
            return;
        }
        sayLocked("warning: " + about(file.input, text));
    }

    void say(const std::string& text)
    {
        const std::lock_guard<std::mutex> lock(mutex);
        sayLocked(text);
    }

    void sayLocked(const std::string& text)
    {
        progress.clear();
        std::fprintf(stderr, "ombrel-render: %s\n", text.c_str());
    }

    void showProgress(const std::vector<std::unique_ptr<Slot>>& slots)
    {
        if (!progress.enabled())
            return;
        const std::lock_guard<std::mutex> lock(mutex);
        double done = static_cast<double>(bytesDone);
        for (const auto& slot : slots)
            done += slot->fraction.load() * static_cast<double>(slot->bytes.load());

        char text[256];
        const auto finished = rendered + failures.size() - failedBeforeStart;
        std::snprintf(text, sizeof text, "%zu of %zu files, %.2f h of audio", finished, files.size(),
                      seconds / 3600.0);
        std::string line = text;
        if (failures.size() > 0)
            line += ", " + std::to_string(failures.size()) + " failed";
        const double elapsed = std::chrono::duration<double>(Clock::now() - started).count();
        if (elapsed > 1.0 && done > 0.0 && !stopping)
            line +=
                ", about " + clockTime(elapsed * (static_cast<double>(totalBytes) - done) / done) + " left";
        progress.show(line);
    }

    const Options& options;
    const std::vector<engine::CorpusFile> files;
    const std::size_t failedBeforeStart;
    std::uint64_t totalBytes = 0;
    const Clock::time_point started = Clock::now();

    std::atomic<std::size_t> next{0};
    std::atomic<bool> stopping{false};
    std::mutex doneMutex;
    std::condition_variable workerFinished;
    std::size_t workersDone = 0;

    std::mutex mutex; // what follows, and stderr
    ProgressLine progress;
    std::size_t rendered = 0;
    double seconds = 0.0;
    std::uint64_t bytesDone = 0;
    std::vector<std::string> failures;
    bool noteGiven = false;
};
} // namespace

int renderBatch(const Options& options)
{
    std::error_code error;
    fs::create_directories(options.outDir, error);
    if (error || !fs::is_directory(options.outDir, error))
    {
        std::fprintf(stderr, "ombrel-render: cannot make the output folder %s: %s\n",
                     inQuotes(engine::fullPath(options.outDir)).c_str(),
                     error ? error.message().c_str() : "something else of that name is there");
        return kNothingStarted;
    }

    // The corpus: what is to be rendered, what is already there, and what cannot be.
    std::vector<engine::CorpusFile> toRender;
    std::vector<std::pair<std::string, std::string>> refused;
    std::size_t skipped = 0, leftoversRemoved = 0;
    ProgressLine searching;
    auto shown = Clock::now();
    try
    {
        engine::CorpusWalk walk(options.inputs, options.outDir, options.outputType);
        for (std::size_t found = 1; auto file = walk.next(); ++found)
        {
            if (Clock::now() - shown >= std::chrono::milliseconds(200))
            {
                searching.show("finding the files: " + std::to_string(found) + " so far");
                shown = Clock::now();
            }
            for (const auto& leftover : file->leftovers)
                if (unlink(leftover.c_str()) == 0)
                    ++leftoversRemoved;
            if (!file->error.empty())
                refused.emplace_back(file->input, file->error);
            else if (options.skipExisting && fs::is_regular_file(file->output, error))
                ++skipped;
            else
                toRender.push_back(std::move(*file));
        }
    }
    catch (const std::invalid_argument& e)
    {
        std::fprintf(stderr, "ombrel-render: %s (see ombrel-render --help)\n", e.what());
        return kWrongCommandLine;
    }
    searching.clear();
    if (leftoversRemoved > 0)
        std::fprintf(stderr,
                     "ombrel-render: removed %zu unfinished temporary file%s that a killed render left\n",
                     leftoversRemoved, leftoversRemoved == 1 ? "" : "s");

    Batch batch(options, std::move(toRender), refused);

    const auto signals = interruption::blockSignals();
    const int interrupted = batch.run(options.jobs > 0 ? options.jobs : coreCount(), signals);

    const auto& failures = batch.failureList();
    if (!failures.empty())
    {
        std::fprintf(stderr, "ombrel-render: %zu file%s failed:\n", failures.size(),
                     failures.size() == 1 ? "" : "s");
        for (const auto& f : failures)
            std::fprintf(stderr, "  %s\n", f.c_str());
    }

    std::string line = engine::fullPath(options.outDir) + ": " + std::to_string(batch.renderedCount()) +
                       " file" + (batch.renderedCount() == 1 ? "" : "s") + " rendered";
    char hours[64];
    std::snprintf(hours, sizeof hours, " (%.2f h of audio)", batch.renderedSeconds() / 3600.0);
    line += hours;
    if (skipped > 0)
        line += ", " + std::to_string(skipped) + " skipped (already there)";
    if (!failures.empty())
        line += ", " + std::to_string(failures.size()) + " failed";
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);

    if (interrupted != 0)
    {
        const auto left = batch.notRenderedCount();
        std::fprintf(stderr,
                     "ombrel-render: interrupted with %zu file%s not rendered; run the same command with "
                     "--skip-existing to render the rest\n",
                     left, left == 1 ? "" : "s");
        interruption::endBy(interrupted);
    }
    return failures.empty() ? kAllRendered : kSomeFailed;
}
} // namespace ombrel::render
