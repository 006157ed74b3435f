#pragma once

// A corpus of audio files as a batch renders it: the inputs (files, and folders searched recursively for the
// files libsndfile reads) in a fixed order, each with the output that mirrors its path under an output
// folder. ombrel-render's batch form and the Python module's ombrel.corpus both walk corpora through here,
// so that they find the same files and name the same outputs.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ombrel::engine
{
// Extensions (lower case, without the dot) that a folder search takes: those of the formats the installed
// libsndfile reads, and their usual other names (aif, ogg, opus, mp3, ...). Header-less raw files are not
// among them: nothing in them says how to read them.
const std::vector<std::string>& readableExtensions();

// The output that a temporary file of renderFile() stands for: "take 1_temp0a1b2c3d.wav" gives "take 1.wav"
// (the output's name, "_temp", eight hexadecimal digits, the output's extension). Any other name gives
// nothing. A file of such a name is what a render that was killed left behind, never a finished output.
std::optional<std::string> outputOfTemporary(const std::string& fileName);

// What the outputs are written as: each input's own format where the renderer writes it (WAV, FLAC, AIFF)
// and WAV otherwise, or the one named.
enum class OutputType
{
    keep,
    wav,
    flac,
    aiff
};

std::optional<OutputType> outputTypeNamed(const std::string& name) noexcept; // "wav", "flac" or "aiff"

struct CorpusFile
{
    std::string input; // the full path
    std::string
        relative;       // under the folder given ('/' between folders), or the file's name when given itself
    std::string output; // the full path: the relative path under the output folder, with the type's extension
    std::uint64_t bytes = 0;            // the input's size
    std::vector<std::string> leftovers; // temporary files of the output that a killed render left beside it
    std::string error; // not empty: this input is not to be rendered, and why (a folder that cannot be read
                       // comes as an input of its own with this set)
};

class CorpusWalk
{
public:
    // Throws std::invalid_argument when the output folder is one of the input folders: the outputs would
    // land among the inputs and be taken for inputs by the next walk.
    CorpusWalk(const std::vector<std::string>& inputs, const std::string& outputFolder, OutputType type);
    ~CorpusWalk();
    CorpusWalk(const CorpusWalk&) = delete;
    CorpusWalk& operator=(const CorpusWalk&) = delete;

    // The next file, or nothing at the end. The inputs come in the order given; a folder's files in the byte
    // order of their names, each subfolder's in its place. The output folder is not searched when it lies
    // inside an input folder, and links to folders are not followed. A file reached twice (given itself and
    // found in a folder) comes once; one whose output an earlier file already has comes with an error
    // naming that file, so that no output is ever written twice in one walk.
    std::optional<CorpusFile> next();

private:
    struct State;
    std::unique_ptr<State> state;
};
} // namespace ombrel::engine
