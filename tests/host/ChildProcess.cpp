/*
 * Runs test code in forked children and turns what they report back into per-case results. A child
 * writes newline-ended lines to a pipe through ChildChannel, while the parent's collect reads
 * them, restarting a quiet deadline on every read, then reaps the child or kills it once that
 * deadline passes. runBatch has one child run a range of cases, announcing each with begin, pass
 * and fail lines, and parses those lines back into a BatchOutcome. runCasesInChildren walks all
 * cases batch by batch; when a child dies inside a case, it reruns that case alone, and earlier
 * cases alone, to name a culprit.
 */
#include "ChildProcess.h"

#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <optional>
#include <sstream>
#include <thread>

namespace ombrel::hosttest
{
// Writes the whole line in a loop because write may take only part of it.
void ChildChannel::send(const std::string& line)
{
    std::string text = line;
    for (auto& c : text)
        if (c == '\n' || c == '\r')
            c = ' ';
    text += '\n';

    const char* data = text.data();
    std::size_t remaining = text.size();

    while (remaining > 0)
    {
        const auto written = ::write(fd, data, remaining);
        if (written < 0 && errno == EINTR)
            continue;
        // A zero or failed write, such as on a closed pipe, drops the rest of the line and reports
        // nothing.
        if (written <= 0)
            return;
        data += written;
        remaining -= static_cast<std::size_t>(written);
    }
}

// Any End value not handled in the switch, notStarted included, reaches the final return.
std::string ChildResult::describe() const
{
    switch (end)
    {
        case End::exited:
            return "exited with code " + std::to_string(exitCode);
        case End::signalled:
            return "killed by signal " + std::to_string(signal) + " (" + strsignal(signal) + ")";
        case End::hung:
            return "hung: sent nothing for the allowed quiet time and was killed";
        case End::notStarted:
            break;
    }
    return "could not be started";
}

namespace
{
// Moves each complete line out of pending and keeps the unfinished tail: pending "a\nb\nc" yields
// lines "a" and "b" and leaves "c".
void splitLines(std::string& pending, std::vector<std::string>& lines)
{
    std::size_t start = 0;
    for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n', start))
    {
        lines.push_back(pending.substr(start, end - start));
        start = end + 1;
    }
    pending.erase(0, start);
}

// Reads until end of file, a read or poll error, or a quiet period longer than quietLimit, and
// only then looks at how the child ended.
ChildResult collect(pid_t pid, int fd, std::chrono::milliseconds quietLimit)
{
    using Clock = std::chrono::steady_clock;

    ChildResult result;
    std::string pending;
    auto deadline = Clock::now() + quietLimit;
    bool hung = false;

    for (;;)
    {
        // Recomputed each pass, so poll never waits past the deadline even after EINTR or a
        // timeout.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0)
        {
            hung = true;
            break;
        }

        pollfd watched{fd, POLLIN, 0};
        const auto ready = ::poll(&watched, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0)
            break;
        if (ready == 0)
            continue; // the deadline check above decides

        char buffer[4096];
        const auto count = ::read(fd, buffer, sizeof(buffer));
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            break; // the child closed its end: it is leaving

        pending.append(buffer, static_cast<std::size_t>(count));
        splitLines(pending, result.lines);
        // Only arriving bytes push the deadline back, so a child that keeps sending may run for
        // any length of time.
        deadline = Clock::now() + quietLimit;
    }

    // A last line without a trailing newline is still kept.
    if (!pending.empty())
        result.lines.push_back(pending);

    int status = 0;
    // After end of file the child gets up to another quietLimit to be reaped, polled once per
    // millisecond.
    if (!hung)
    {
        // The pipe is closed only as the child exits; give it the same quiet time to finish.
        const auto exitDeadline = Clock::now() + quietLimit;
        for (;;)
        {
            const auto waited = ::waitpid(pid, &status, WNOHANG);
            if (waited == pid)
                break;
            // A waitpid failure other than EINTR returns with end still notStarted.
            if (waited < 0 && errno != EINTR)
                return result;
            if (Clock::now() > exitDeadline)
            {
                hung = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    // The blocking waitpid after SIGKILL reaps the child, so no zombie is left.
    if (hung)
    {
        ::kill(pid, SIGKILL);
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR)
        {
        }
        result.end = ChildResult::End::hung;
        return result;
    }

    // A status that is neither an exit nor a signal leaves end at notStarted.
    if (WIFEXITED(status))
    {
        result.end = ChildResult::End::exited;
        result.exitCode = WEXITSTATUS(status);
    }
    else if (WIFSIGNALED(status))
    {
        result.end = ChildResult::End::signalled;
        result.signal = WTERMSIG(status);
    }
    return result;
}
} // namespace

// Returns a default ChildResult, whose end is notStarted, when pipe or fork fails.
ChildResult runInChild(const std::function<int(ChildChannel&)>& body, std::chrono::milliseconds quietLimit)
{
    int fds[2];
    if (::pipe(fds) != 0)
        return {};

    // Whatever the parent has buffered would otherwise be written twice.
    std::fflush(nullptr);

    const auto pid = ::fork();
    if (pid < 0)
    {
        ::close(fds[0]);
        ::close(fds[1]);
        return {};
    }

    if (pid == 0)
    {
        ::close(fds[0]);

        // A crash is an expected outcome here; writing a core for each would only cost time.
        rlimit noCore{0, 0};
        ::setrlimit(RLIMIT_CORE, &noCore);

        ChildChannel channel(fds[1]);
        // Stays 120 when body throws.
        int code = 120;
        try
        {
            code = body(channel);
        }
        catch (const std::exception& e)
        {
            channel.send(std::string("exception: ") + e.what());
        }
        catch (...)
        {
            channel.send("exception of an unknown type");
        }

        // _exit skips stdio flushing, so the child's buffered output is flushed here first.
        std::fflush(nullptr);
        ::_exit(code);
    }

    ::close(fds[1]);
    // The parent's copy of the write end is already closed, so read reports end of file once the
    // child closes its end.
    auto result = collect(pid, fds[0], quietLimit);
    ::close(fds[0]);
    return result;
}

namespace
{
struct BatchOutcome
{
    ChildResult child;
    std::map<std::size_t, std::string> results; // case index -> "" (passed) or the failure
    std::optional<std::size_t> unfinished;      // the case the child was on when it died
    std::vector<std::string> otherLines;
};

BatchOutcome runBatch(std::size_t first, std::size_t last,
                      const std::function<CaseRunner(ChildChannel&)>& open,
                      std::chrono::milliseconds quietLimit)
{
    BatchOutcome outcome;
    outcome.child = runInChild(
        [&](ChildChannel& channel)
        {
            const auto runCase = open(channel);
            // Exit code 2 with no begin line, so the parent sees a failure outside any case.
            if (!runCase)
                return 2;

            for (auto i = first; i < last; ++i)
            {
                // Sent before the case runs, so a child that dies mid-case leaves this index as
                // unfinished.
                channel.send("begin " + std::to_string(i));
                const auto problem = runCase(i);
                channel.send((problem.empty() ? "pass " : "fail ") + std::to_string(i) + " " + problem);
            }
            return 0;
        },
        quietLimit);

    for (const auto& line : outcome.child.lines)
    {
        std::istringstream words(line);
        std::string word;
        std::size_t index = 0;
        // For "begin 7", word is "begin" and index is 7; if no number follows, the stream fails
        // and the line goes to otherLines.
        words >> word >> index;

        if (word == "begin" && words)
            outcome.unfinished = index;
        else if ((word == "pass" || word == "fail") && words)
        {
            std::string rest;
            std::getline(words, rest);
            // rest keeps the separating space: "fail 3 bad value" gives " bad value", stored as
            // "bad value".
            outcome.results[index] = word == "pass" ? "" : rest.substr(rest.empty() ? 0 : 1);
            // A finished case clears unfinished, so only a begin with no matching pass or fail
            // line remains.
            outcome.unfinished.reset();
        }
        else
            outcome.otherLines.push_back(line);
    }
    return outcome;
}

} // namespace

// Each line is prefixed with a newline and four spaces; an empty vector gives an empty string.
std::string indentedLines(const std::vector<std::string>& lines)
{
    std::string text;
    for (const auto& line : lines)
        text += "\n    " + line;
    return text;
}

std::map<std::size_t, std::string> runCasesInChildren(std::size_t count,
                                                      const std::function<CaseRunner(ChildChannel&)>& open,
                                                      std::size_t batchSize,
                                                      std::chrono::milliseconds quietLimit)
{
    std::map<std::size_t, std::string> failures;
    // Several messages for one index are joined with "; ".
    const auto fail = [&](std::size_t i, const std::string& what)
    { failures[i] += (failures[i].empty() ? "" : "; ") + what; };

    std::size_t first = 0;
    while (first < count)
    {
        // A batchSize of 0 counts as 1; with count 120 and batchSize 50, the batches are 0–50,
        // 50–100 and 100–120.
        const auto last = std::min(count, first + std::max<std::size_t>(1, batchSize));
        const auto batch = runBatch(first, last, open, quietLimit);

        // Results that arrived before a child died are kept.
        for (const auto& [index, problem] : batch.results)
            if (!problem.empty())
                fail(index, problem);

        if (batch.child.succeeded())
        {
            first = last;
            continue;
        }

        if (!batch.unfinished)
        {
            // Dead before the first case or after the last one: setting up or leaving.
            fail(outsideAnyCase, "a child running cases " + std::to_string(first) + " to " +
                                     std::to_string(last - 1) + " " + batch.child.describe() +
                                     " outside any case; it said:" + indentedLines(batch.otherLines));
            // Resumes after the last case reported; if results hold cases up to 9 from first 0,
            // the next batch starts at 10, and if nothing was reported the whole batch is skipped.
            first = batch.results.empty() ? last : std::max(first + 1, batch.results.rbegin()->first + 1);
            continue;
        }

        // Name the culprit: the case alone, and if it survives alone, each case that ran before it in
        // the same child, alone.
        const auto culprit = *batch.unfinished;
        const auto alone = runBatch(culprit, culprit + 1, open, quietLimit);

        // Dying alone inside the case charges it directly, with the lone run's output.
        if (!alone.child.succeeded() && alone.unfinished)
        {
            fail(culprit, "the child " + alone.child.describe() + indentedLines(alone.otherLines));
        }
        else
        {
            bool earlierFailAlone = false;
            // Each earlier case of the batch runs in its own child; only those that fail alone get
            // a message.
            for (auto i = first; i < culprit; ++i)
            {
                const auto earlier = runBatch(i, i + 1, open, quietLimit);
                if (!earlier.child.succeeded())
                {
                    earlierFailAlone = true;
                    fail(i, "the child " + earlier.child.describe() + " (found while naming a culprit)");
                }
            }

            fail(culprit, "the child " + batch.child.describe() + " on this case after cases " +
                              std::to_string(first) + " to " + std::to_string(culprit) +
                              " ran in the same process; alone it " +
                              (alone.child.succeeded() ? "passes" : alone.child.describe()) +
                              (earlierFailAlone ? ", earlier cases that fail alone are listed"
                                                : ", and so does each earlier case") +
                              indentedLines(batch.otherLines));
        }

        // Cases after the culprit in the dead batch never finished, so the next batch starts right
        // after it.
        first = culprit + 1;
    }

    return failures;
}

} // namespace ombrel::hosttest
