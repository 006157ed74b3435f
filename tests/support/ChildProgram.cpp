/*
 * Starts a program with posix_spawn, with stdin from /dev/null, stdout and stderr in files, an
 * edited environment and default signal handling. isRunning() polls without blocking, and finish()
 * loops on it until the program ends or a deadline passes. Both paths end in reap(), which records
 * the status and peak memory and sets pid to -1, so signal() and the destructor leave the ended
 * process alone. The destructor removes only the output files the object created.
 */
#include "tests/support/ChildProgram.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace ombrel::test
{
namespace
{
std::string temporaryFile(const char* suffix)
{
    // Falls back to /tmp when TMPDIR is unset; the six X characters are what mkstemps replaces,
    // with the suffix kept after them.
    std::string path = (std::getenv("TMPDIR") != nullptr ? std::string(std::getenv("TMPDIR")) : "/tmp") +
                       "/ombrel-child-XXXXXX" + suffix;
    std::vector<char> name(path.begin(), path.end());
    name.push_back(0);
    // The file is created to reserve a unique name and closed at once; the child reopens it by
    // path.
    const int fd = ::mkstemps(name.data(), static_cast<int>(std::strlen(suffix)));
    if (fd >= 0)
        ::close(fd);
    return name.data();
}

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The environment with the changes applied.
std::vector<std::string> environmentWith(const std::vector<std::string>& changes)
{
    // An entry without '=' is a name on its own, so a bare change names the variable to remove.
    const auto nameOf = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
    std::vector<std::string> variables;
    for (char** e = environ; *e != nullptr; ++e)
    {
        const std::string variable = *e;
        if (std::none_of(changes.begin(), changes.end(),
                         [&](const std::string& change) { return nameOf(change) == nameOf(variable); }))
            variables.push_back(variable);
    }
    // Only NAME=value changes are added back, which is what makes a bare NAME a removal.
    for (const auto& change : changes)
        if (change.find('=') != std::string::npos)
            variables.push_back(change);
    return variables;
}
} // namespace

std::string ProgramResult::describe() const
{
    if (!started)
        return "did not start";
    if (timedOut)
        return "did not end in time and was killed";
    if (exitCode > 128)
        return "was killed by signal " + std::string(::strsignal(exitCode - 128));
    return "exited with status " + std::to_string(exitCode);
}

ChildProgram::ChildProgram(const std::string& program, const std::vector<std::string>& args, Options options)
{
    ownsOut = options.outputFile.empty();
    ownsErr = options.errorFile.empty();
    outFile = ownsOut ? temporaryFile(".stdout") : options.outputFile;
    errFile = ownsErr ? temporaryFile(".stderr") : options.errorFile;

    std::vector<std::string> strings{program};
    strings.insert(strings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // The pointers point into strings, which must stay alive until the spawn call has copied them.
    for (auto& s : strings)
        argv.push_back(s.data());
    argv.push_back(nullptr);

    auto variables = environmentWith(options.environment);
    std::vector<char*> envp;
    for (auto& v : variables)
        envp.push_back(v.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&files, STDOUT_FILENO, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    // One descriptor shared by both streams keeps their writes in order in a single file, instead
    // of two separate opens overwriting each other.
    if (errFile == outFile)
        posix_spawn_file_actions_adddup2(&files, STDOUT_FILENO, STDERR_FILENO);
    else
        posix_spawn_file_actions_addopen(&files, STDERR_FILENO, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);

    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults, none;
    sigemptyset(&defaults);
    // These four get their default action in the child, and the mask is emptied, whatever the test
    // runner ignores or blocks.
    for (const int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE})
        sigaddset(&defaults, s);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    std::fflush(nullptr);
    // A bare name is looked up on PATH, as a shell would.
    const auto spawn = program.find('/') == std::string::npos ? posix_spawnp : posix_spawn;
    if (spawn(&pid, program.c_str(), &files, &attributes, argv.data(), envp.data()) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&files);
    posix_spawnattr_destroy(&attributes);
    result.started = pid > 0;
}

ChildProgram::~ChildProgram()
{
    if (pid > 0)
    {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    if (ownsOut)
        std::remove(outFile.c_str());
    if (ownsErr && errFile != outFile)
        std::remove(errFile.c_str());
}

void ChildProgram::reap(int status, long maxResidentKiB)
{
    pid = -1;
    ended = true;
    // A signal death is folded into the shell's convention: being killed by SIGKILL (9) gives 137.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.maxResidentKiB = maxResidentKiB;
}

bool ChildProgram::isRunning()
{
    if (pid <= 0)
        return false;
    int status = 0;
    rusage usage{};
    // With WNOHANG, wait4 returns 0 while the child runs, so only an actual end reaches reap().
    if (::wait4(pid, &status, WNOHANG, &usage) == pid)
        reap(status, usage.ru_maxrss);
    return pid > 0;
}

void ChildProgram::signal(int number) const
{
    if (pid > 0)
        ::kill(pid, number);
}

ProgramResult ChildProgram::finish(std::chrono::milliseconds limit, const std::function<void()>& whileWaiting)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (isRunning())
    {
        // Past the deadline the wait blocks after the kill, so the status and usage recorded are
        // those of the killed process.
        if (std::chrono::steady_clock::now() > deadline)
        {
            int status = 0;
            rusage usage{};
            ::kill(pid, SIGKILL);
            ::wait4(pid, &status, 0, &usage);
            reap(status, usage.ru_maxrss);
            result.timedOut = true;
            break;
        }
        // The callback replaces the 2 ms sleep, so it alone sets how often the program is polled.
        if (whileWaiting)
            whileWaiting();
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    result.out = readFile(outFile);
    // When both streams share a file, its text goes into out only and err stays empty.
    result.err = errFile == outFile ? std::string() : readFile(errFile);
    return result;
}

ProgramResult runProgram(const std::string& program, const std::vector<std::string>& args,
                         std::chrono::milliseconds limit, ChildProgram::Options options)
{
    ChildProgram child(program, args, std::move(options));
    return child.finish(limit);
}
} // namespace ombrel::test
