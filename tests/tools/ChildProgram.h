#pragma once

// A program run by a test with its own stdout and stderr files and the default action for every signal
// the renderer handles (whatever the test runner was started with), and what became of it.

#include <juce_core/juce_core.h>

#include <csignal>
#include <string>
#include <vector>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace ombrel::test
{
struct Result
{
    int exitCode = -1; // the conventional status: the exit code, or 128 + the signal that ended it
    bool timedOut = false;
    long maxResidentKiB = 0;
    juce::String out, err;

    juce::StringArray errLines() const { return juce::StringArray::fromLines(err.trimEnd()); }
    juce::StringArray outLines() const { return juce::StringArray::fromLines(out.trimEnd()); }
};

class Child
{
public:
    Child(const char* program, const juce::StringArray& args)
    {
        std::vector<std::string> strings{program};
        for (const auto& a : args)
            strings.push_back(a.toStdString());
        std::vector<char*> argv;
        for (auto& s : strings)
            argv.push_back(s.data());
        argv.push_back(nullptr);

        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init(&files);
        posix_spawn_file_actions_addopen(&files, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&files, STDOUT_FILENO, outFile.getFullPathName().toRawUTF8(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&files, STDERR_FILENO, errFile.getFullPathName().toRawUTF8(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);

        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        sigset_t defaults, none;
        sigemptyset(&defaults);
        for (const int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE})
            sigaddset(&defaults, s);
        sigemptyset(&none);
        posix_spawnattr_setsigdefault(&attributes, &defaults);
        posix_spawnattr_setsigmask(&attributes, &none);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

        if (posix_spawn(&pid, program, &files, &attributes, argv.data(), environ) != 0)
            pid = -1;
        posix_spawn_file_actions_destroy(&files);
        posix_spawnattr_destroy(&attributes);
    }

    ~Child()
    {
        if (pid > 0)
        {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        outFile.deleteFile();
        errFile.deleteFile();
    }

    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    bool started() const { return pid > 0; }
    void signal(int number) const { kill(pid, number); }

    // Waits for the program to end; one still running after `seconds` is killed and reported as timed
    // out (a guard against hangs, not a measure of speed).
    Result finish(double seconds)
    {
        Result r;
        if (pid <= 0)
            return r;
        const auto deadline = juce::Time::getMillisecondCounterHiRes() + seconds * 1000.0;
        int status = 0;
        rusage usage{};
        for (;;)
        {
            if (wait4(pid, &status, WNOHANG, &usage) == pid)
                break;
            if (juce::Time::getMillisecondCounterHiRes() > deadline)
            {
                kill(pid, SIGKILL);
                wait4(pid, &status, 0, &usage);
                r.timedOut = true;
                break;
            }
            juce::Thread::sleep(2);
        }
        pid = -1;
        r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        r.maxResidentKiB = usage.ru_maxrss;
        r.out = outFile.loadFileAsString();
        r.err = errFile.loadFileAsString();
        return r;
    }

private:
    juce::File outFile = juce::File::createTempFile(".stdout");
    juce::File errFile = juce::File::createTempFile(".stderr");
    pid_t pid = -1;
};

// Runs a program to its end (killed after `seconds`, as a guard against hangs).
inline Result runProgram(const char* program, const juce::StringArray& args, double seconds)
{
    Child child(program, args);
    return child.finish(seconds);
}
} // namespace ombrel::test
