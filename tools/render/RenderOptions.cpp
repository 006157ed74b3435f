/*
 * Turns the program's arguments into a CommandLine: an action, the Options read from them, or an
 * error saying what is wrong. parseCommandLine first answers --help or --version, then walks the
 * arguments once, taking each value after '=' or from the next argument and checking it against
 * its range, and collects the rest as positional arguments. The form, single or batch by
 * --out-dir, is settled only after the whole line is read. requestFor then turns the single form's
 * options into the engine's render request.
 */
#include "tools/render/RenderOptions.h"

#include "engine/OfflineEngine.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace ombrel::render
{
// The names and ranges quoted here are the ones parseCommandLine checks; a change to either needs
// the other.
const char* const usage =
    "usage: ombrel-render INPUT OUTPUT [--gain G] [--block N] [--format float32|int24|int16]\n"
    "                     [--no-latency-compensation] [--as-host]\n"
    "       ombrel-render --out-dir DIR [--jobs N] [--to wav|flac|aiff] [--skip-existing] [OPTIONS] "
    "INPUT...\n"
    "       ombrel-render --help | --version\n"
    "\n"
    "Renders INPUT (WAV, RF64, AIFF, FLAC, Ogg Vorbis, Opus or MP3; mono or stereo) through Ombrel and\n"
    "writes OUTPUT in the format its extension names: .wav, .flac, .aiff or .aif.\n"
    "  --gain G                   the Gain knob, 0 to 1 in steps of 0.01 (default 0.5); a value between\n"
    "                             two steps is taken to the nearer one, with a note\n"
    "  --block N                  host block size in samples, 1 to 1048576 (default 512)\n"
    "  --format F                 output sample format: float32, int24 or int16 (default float32;\n"
    "                             int24 for FLAC, which holds integer samples only)\n"
    "  --no-latency-compensation  keep the plug-in's latency, exactly as a host receives it\n"
    "  --as-host                  start as a freshly inserted plug-in does, with the knob fading in over\n"
    "                             the first half second, instead of at its setting from the first sample\n"
    "  --help                     show this text\n"
    "  --version                  show the program's version\n"
    "Options taking a value accept it as the next argument or after '=' (--gain=0.7); '--' ends the\n"
    "options.\n"
    "\n"
    "Batch form: renders every INPUT file, and every audio file in each INPUT folder and its subfolders, to\n"
    "DIR, mirroring their paths under the folder given (a file given itself goes to DIR/its name). Outputs\n"
    "keep the input's format where it is WAV, FLAC or AIFF, else become WAV. The options above apply to\n"
    "every file.\n"
    "  --out-dir DIR              where the outputs go (made when missing)\n"
    "  --jobs N                   files rendered at once, 1 to 1024 (default: one per core)\n"
    "  --to T                     write every output as wav, flac or aiff (the extension changes)\n"
    "  --skip-existing            leave outputs that are already there: every output there is complete\n"
    "A file that fails is reported and the others go on. Exit status: 0 every file rendered (or skipped),\n"
    "3 some failed (listed at the end), 1 none could be started (the output folder cannot be made), 2 a\n"
    "wrong command line; Ctrl-C stops the renders under way without output, keeps the finished ones and\n"
    "ends by the signal (130); run again with --skip-existing to render the rest.\n";

namespace
{
bool isSpace(char c)
{
    // Unlike std::isspace, this does not depend on the locale or need an unsigned char cast.
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

std::string trimmed(const std::string& text)
{
    auto begin = text.begin(), end = text.end();
    while (begin != end && isSpace(*begin))
        ++begin;
    // Stops at begin, so an all-space text gives an empty string rather than running past the
    // start.
    while (end != begin && isSpace(*(end - 1)))
        --end;
    return std::string(begin, end);
}

std::optional<double> finiteNumber(const std::string& text)
{
    const auto t = trimmed(text);
    if (t.empty())
        return std::nullopt;
    char* end = nullptr;
    const double value = std::strtod(t.c_str(), &end);
    // Rejects text with no number at all, trailing text such as '0.5x' or '0.5 1', and inf or nan,
    // which strtod accepts; ' 0.7 ' and '7e-1' both pass as 0.7.
    if (end == t.c_str() || *end != '\0' || !std::isfinite(value))
        return std::nullopt;
    return value;
}

// A whole number of up to nine digits; 0 for anything else.
long wholeNumber(const std::string& text)
{
    const auto digits = trimmed(text);
    // Nine digits keep the value below 10^9, inside even a 32-bit long; a sign, a point or a tenth
    // digit make it 0, which both callers refuse as below 1, so '+4', '4.0' and '1000000000' all
    // fail.
    const bool whole =
        !digits.empty() && digits.size() <= 9 && digits.find_first_not_of("0123456789") == std::string::npos;
    return whole ? std::strtol(digits.c_str(), nullptr, 10) : 0;
}

bool startsWith(const std::string& text, const char* prefix)
{
    // rfind starting at 0 can match only at the start, so this tests the prefix without searching
    // the rest.
    return text.rfind(prefix, 0) == 0;
}
} // namespace

CommandLine parseCommandLine(const std::vector<std::string>& args)
{
    CommandLine line;

    // --help and --version answer whatever else is there, unless they follow '--'.
    const auto end = std::find(args.begin(), args.end(), "--");
    // Only exact arguments count, so '--help=x' is not help; it falls through to the
    // unknown-option error.
    const auto given = [&](const char* option) { return std::find(args.begin(), end, option) != end; };
    if (given("--help") || given("-h"))
    {
        line.action = CommandLine::Action::help;
        return line;
    }
    if (given("--version"))
    {
        line.action = CommandLine::Action::version;
        return line;
    }

    auto& options = line.options;
    std::vector<std::string> positional;
    std::string batchOnly; // the first option given that only the batch form takes
    bool optionsEnded = false;
    // Stops at the first fault: the returned line carries the error and whatever options were read
    // before it.
    const auto refuse = [&](const std::string& error)
    {
        line.error = error;
        return line;
    };

    for (std::size_t i = 0; i < args.size(); ++i)
    {
        const auto& arg = args[i];

        // '-' alone and anything after '--' are positional, so a file named '-x' can be given as
        // '-- -x'.
        if (optionsEnded || arg == "-" || !startsWith(arg, "-"))
        {
            positional.push_back(arg);
            continue;
        }
        if (arg == "--")
        {
            optionsEnded = true;
            continue;
        }
        // Single-dash forms other than '-h', which is answered above, are refused, clusters such
        // as '-vh' included.
        if (!startsWith(arg, "--"))
            return refuse("unknown option " + arg);

        // --name=value or --name value
        const auto equals = arg.find('=');
        const bool inlineValue = equals != std::string::npos;
        const auto name = inlineValue ? arg.substr(0, equals) : arg;
        std::string value;
        // With no '=', the next argument is taken whatever it looks like: '--out-dir --jobs' sets
        // outDir to '--jobs'. An empty value, inline as in '--gain=' or as the next argument, or
        // no argument left, counts as missing.
        const auto takeValue = [&]
        {
            if (inlineValue)
                value = arg.substr(equals + 1);
            else if (i + 1 < args.size())
                value = args[++i];
            return !value.empty();
        };
        // Flags refuse any inline value, even one that agrees, such as '--skip-existing=yes'.
        const auto flag = [&](bool& setting, bool to)
        {
            if (inlineValue)
                return false;
            setting = to;
            return true;
        };

        if (name == "--gain")
        {
            if (!takeValue())
                return refuse(name + " needs a value");
            const auto gain = finiteNumber(value);
            if (!gain || *gain < 0.0 || *gain > 1.0)
                return refuse("--gain must be a number from 0 to 1, not '" + value + "'");
            options.gain = *gain;
            // Kept as typed but trimmed, e.g. '0.505', so a note on a gain between steps can quote
            // it; a later --gain replaces both this and the number.
            options.gainText = trimmed(value);
        }
        else if (name == "--block")
        {
            if (!takeValue())
                return refuse(name + " needs a value");
            const long size = wholeNumber(value);
            // A repeated option overrides: the last value given wins, here and for the other
            // options.
            if (size < 1 || size > engine::kMaxBlockSize)
                return refuse("--block must be a whole number of samples from 1 to " +
                              std::to_string(engine::kMaxBlockSize) + ", not '" + value + "'");
            options.blockSize = static_cast<int>(size);
        }
        else if (name == "--format")
        {
            if (!takeValue())
                return refuse(name + " needs a value");
            options.format = engine::sampleFormatNamed(value);
            if (!options.format)
                return refuse("--format must be float32, int24 or int16, not '" + value + "'");
        }
        else if (name == "--no-latency-compensation")
        {
            if (!flag(options.compensateLatency, false))
                return refuse(name + " takes no value");
        }
        else if (name == "--as-host")
        {
            if (!flag(options.settle, false))
                return refuse(name + " takes no value");
        }
        else if (name == "--out-dir")
        {
            if (!takeValue())
                return refuse(name + " needs a value");
            options.outDir = value;
        }
        else if (name == "--jobs")
        {
            if (!takeValue())
                return refuse(name + " needs a value");
            const long jobs = wholeNumber(value);
            if (jobs < 1 || jobs > kMaxJobs)
                return refuse("--jobs must be a whole number from 1 to " + std::to_string(kMaxJobs) +
                              ", not '" + value + "'");
            options.jobs = static_cast<int>(jobs);
            // Keeps only the first batch-only option, so the error names the one given first.
            batchOnly = batchOnly.empty() ? name : batchOnly;
        }
        else if (name == "--to")
        {
            if (!takeValue())
                return refuse(name + " needs a value");
            const auto type = engine::outputTypeNamed(value);
            if (!type)
                return refuse("--to must be wav, flac or aiff, not '" + value + "'");
            options.outputType = *type;
            batchOnly = batchOnly.empty() ? name : batchOnly;
        }
        else if (name == "--skip-existing")
        {
            if (!flag(options.skipExisting, true))
                return refuse(name + " takes no value");
            batchOnly = batchOnly.empty() ? name : batchOnly;
        }
        else
            return refuse("unknown option " + name);
    }

    // The form is chosen after the loop, so --out-dir may come after the batch-only options or the
    // inputs.
    if (options.isBatch())
    {
        if (positional.empty())
            return refuse("--out-dir needs at least one INPUT file or folder");
        // A format never given leaves the optional empty, which compares unequal to float32, so
        // '--to flac' alone passes; only an explicit float32 is refused.
        if (options.outputType == engine::OutputType::flac && options.format == engine::SampleFormat::float32)
            return refuse("FLAC holds integer samples only: use --format int24 or int16 with --to flac");
        // In the batch form input and output stay empty; every positional argument is an input.
        options.inputs = positional;
        return line;
    }
    if (!batchOnly.empty())
        return refuse(batchOnly + " is for the batch form: give --out-dir DIR too");
    // Example: 'a.wav' alone gives the first message, 'a.wav b.wav c.wav' the second.
    if (positional.size() != 2)
        return refuse(positional.size() < 2 ? "INPUT and OUTPUT are required" : "too many arguments");
    options.input = positional[0];
    options.output = positional[1];
    return line;
}

engine::RenderRequest requestFor(const Options& options)
{
    engine::RenderRequest request;
    // Copies only the single form's fields; outDir, inputs, jobs, outputType and skipExisting do
    // not reach the request.
    request.input = options.input;
    request.output = options.output;
    request.gain = options.gain;
    request.gainLabel = "--gain";
    request.gainText = options.gainText;
    request.blockSize = options.blockSize;
    request.format = options.format;
    request.formatLabel = "--format";
    request.settle = options.settle;
    request.compensateLatency = options.compensateLatency;
    return request;
}
} // namespace ombrel::render
