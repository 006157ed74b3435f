#pragma once

// ombrel-render's command line: what it asks for, or what is wrong with it. No files are touched here.

#include "engine/Corpus.h"
#include "engine/FileRender.h"

#include <optional>
#include <string>
#include <vector>

namespace ombrel::render
{
extern const char* const usage;

struct Options
{
    std::string input;
    std::string output;
    double gain = 0.5;
    std::string gainText; // as given, trimmed: the note on a gain between steps quotes it
    int blockSize = 512;
    std::optional<engine::SampleFormat> format;
    bool compensateLatency = true;
    bool settle = true; // --as-host turns it off

    // The batch form (--out-dir): many inputs, files or folders, each file to its own output under outDir.
    std::string outDir; // not empty: the batch form, and `inputs` instead of `input` and `output`
    std::vector<std::string> inputs;
    int jobs = 0; // renders at once; 0: one per core
    engine::OutputType outputType = engine::OutputType::keep;
    bool skipExisting = false;

    bool isBatch() const { return !outDir.empty(); }
};

// The most renders a batch runs at once.
constexpr int kMaxJobs = 1024;

struct CommandLine
{
    enum class Action
    {
        render,
        help,
        version
    };
    Action action = Action::render;
    Options options;
    std::string error; // not empty: the command line is wrong, and this says how
};

// The arguments after the program's name.
CommandLine parseCommandLine(const std::vector<std::string>& args);

// The render the options ask for, with the options' own names in its messages.
engine::RenderRequest requestFor(const Options& options);
} // namespace ombrel::render
