#pragma once

// The tools' tests run the programs through the suite's child-program helper (tests/support/ChildProgram.h)
// and read what they wrote as the framework's strings, which the checks compare line by line.

#include "tests/support/ChildProgram.h"

#include <juce_core/juce_core.h>

#include <chrono>
#include <string>
#include <vector>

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

inline std::vector<std::string> toStrings(const juce::StringArray& args)
{
    std::vector<std::string> strings;
    for (const auto& a : args)
        strings.push_back(a.toStdString());
    return strings;
}

inline Result fromProgram(const ProgramResult& r)
{
    return {r.exitCode, r.timedOut, r.maxResidentKiB, juce::String::fromUTF8(r.out.data(), (int)r.out.size()),
            juce::String::fromUTF8(r.err.data(), (int)r.err.size())};
}

// A program running in the background, to be signalled and then finished.
class Child
{
public:
    Child(const char* program, const juce::StringArray& args) : child(program, toStrings(args)) {}

    bool started() const { return child.started(); }
    void signal(int number) const { child.signal(number); }
    // Waits for the end; one still running after `seconds` is killed and reported as timed out.
    Result finish(double seconds)
    {
        return fromProgram(child.finish(std::chrono::milliseconds(static_cast<long>(seconds * 1000.0))));
    }

private:
    ChildProgram child;
};

// Runs a program to its end (killed after `seconds`, as a guard against hangs).
inline Result runProgram(const char* program, const juce::StringArray& args, double seconds)
{
    return fromProgram(ombrel::test::runProgram(
        program, toStrings(args), std::chrono::milliseconds(static_cast<long>(seconds * 1000.0))));
}
} // namespace ombrel::test
