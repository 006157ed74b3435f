#pragma once

// A program run by a test: its own environment changes, stdin from /dev/null, stdout and stderr into files,
// the default action for the signals a program under test handles (whatever the test runner was started
// with), and a time limit. It can run to its end, or in the background while the test works (a window
// program), and be signalled or killed. Framework-free; the crash-isolating runner of test code in a child
// (tests/host/ChildProcess) is a different tool.

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace ombrel::test
{
struct ProgramResult
{
    bool started = false;
    bool timedOut = false;   // still running at the time limit: killed
    int exitCode = -1;       // the conventional status: the exit code, or 128 + the signal that ended it
    long maxResidentKiB = 0; // the program's peak memory
    std::string out, err;

    // "exited with status 1", "was killed by signal Segmentation fault", "did not start", ...
    std::string describe() const;
};

class ChildProgram
{
public:
    struct Options
    {
        // "NAME=value" sets a variable, a bare "NAME" removes it; everything else is inherited.
        std::vector<std::string> environment;
        // Where stdout and stderr go (both into the same file when they name the same one); empty: a
        // temporary file of the program's own, read by finish() and removed.
        std::string outputFile, errorFile;
    };

    ChildProgram(const std::string& program, const std::vector<std::string>& args, Options options);
    ChildProgram(const std::string& program, const std::vector<std::string>& args)
        : ChildProgram(program, args, Options())
    {
    }
    // Kills the program if it is still running.
    ~ChildProgram();

    ChildProgram(const ChildProgram&) = delete;
    ChildProgram& operator=(const ChildProgram&) = delete;

    bool started() const { return pid > 0 || ended; }
    pid_t processId() const { return pid; }
    bool isRunning();
    void signal(int number) const;

    // Waits for the program to end, calling whileWaiting (a test's message loop, say) in between; one still
    // running after `limit` is killed and reported as timed out (a guard against hangs, not a measure of
    // speed). Reads what it wrote.
    ProgramResult finish(std::chrono::milliseconds limit = std::chrono::seconds(120),
                         const std::function<void()>& whileWaiting = {});

private:
    void reap(int status, long maxResidentKiB);

    pid_t pid = -1;
    bool ended = false;
    ProgramResult result;
    std::string outFile, errFile;
    bool ownsOut = false, ownsErr = false;
};

// Runs a program to its end (killed after `limit`).
ProgramResult runProgram(const std::string& program, const std::vector<std::string>& args,
                         std::chrono::milliseconds limit = std::chrono::seconds(120),
                         ChildProgram::Options options = {});
} // namespace ombrel::test
