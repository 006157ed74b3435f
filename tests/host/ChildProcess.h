#pragma once

// Runs part of a test in a child process made with fork(), so that a crash or a hang inside the
// plug-in is counted against the case that caused it instead of ending the whole test run.
//
// The child reports back through a pipe, one line at a time. The parent kills a child that stays
// silent for longer than the allowed quiet time and reports it as hung; a child that keeps
// reporting progress may run as long as it needs.
//
// Nothing that starts threads (the plug-in, the framework) may be loaded in the parent before
// forking: only the forking thread lives on in the child.

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace ombrel::hosttest
{
class ChildChannel
{
public:
    explicit ChildChannel(int fileDescriptor) : fd(fileDescriptor) {}

    // Sends one line; newlines inside it are replaced so that it stays one line.
    void send(const std::string& line);

private:
    int fd;
};

struct ChildResult
{
    enum class End
    {
        exited,
        signalled,
        hung,
        notStarted
    };

    End end = End::notStarted;
    int exitCode = 0;
    int signal = 0;
    std::vector<std::string> lines;

    bool succeeded() const { return end == End::exited && exitCode == 0; }

    // "exited with code 3", "killed by signal 11 (Segmentation fault)", ...
    std::string describe() const;
};

// Runs body in a child process; what it returns becomes the child's exit code (an exception
// escaping it gives exit code 120 and a line "exception: <what>"). The child leaves with _exit, so
// no destructors or exit handlers of the parent run in it, and it dumps no core when it crashes.
ChildResult runInChild(const std::function<int(ChildChannel&)>& body,
                       std::chrono::milliseconds quietLimit = std::chrono::seconds(10));

// The lines a child sent, each on a line of its own and indented, for a failure message.
std::string indentedLines(const std::vector<std::string>& lines);

// Runs cases 0 to count - 1 in child processes, `batchSize` cases to a child. In each child, `open` runs
// once (loading the plug-in, say) and gives the function that runs one case: it returns an empty string
// when the case passed, otherwise what went wrong; a null function means the child could not be set up
// (`open` sends the reason). A child that crashes or hangs is charged to the case it was on: that case
// runs again alone, and when it passes alone, each case that ran before it in the same child runs alone
// too, so that the message names a culprit. Returns one message per failed case, by case index; failures
// outside any case (the bundle failed to open) come under `outsideAnyCase`.
using CaseRunner = std::function<std::string(std::size_t)>;
constexpr std::size_t outsideAnyCase = static_cast<std::size_t>(-1);

std::map<std::size_t, std::string>
runCasesInChildren(std::size_t count, const std::function<CaseRunner(ChildChannel&)>& open,
                   std::size_t batchSize = 50,
                   std::chrono::milliseconds quietLimit = std::chrono::seconds(10));

} // namespace ombrel::hosttest
