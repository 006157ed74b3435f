// ombrel-render's command line, parsed in process: what each form of it asks for, and how a wrong one is
// refused. Running the program itself is tested in RenderTests.cpp.

#include "engine/KnobSteps.h"
#include "tools/render/RenderOptions.h"

#include <gtest/gtest.h>

namespace ombrel::test
{
namespace
{
using render::CommandLine;
using render::parseCommandLine;

::testing::AssertionResult asksForARender(const CommandLine& line)
{
    // A parse error is checked before the action, so a refused line fails with the parser's own
    // message; a line that parsed but asked for help or the version fails with a message of its
    // own.
    if (!line.error.empty())
        return ::testing::AssertionFailure() << "refused: " << line.error;
    if (line.action != CommandLine::Action::render)
        return ::testing::AssertionFailure() << "asks for help or the version";
    return ::testing::AssertionSuccess();
}

// How a failure names the command line.
std::string joined(const std::vector<std::string>& args)
{
    // Each argument is followed by one space, so the text ends in a trailing space; it only labels
    // failure messages, so its exact form does not matter.
    std::string text;
    for (const auto& a : args)
        text += a + " ";
    return text;
}

// Each case gives the arguments and the values the parser must produce from them; options may come
// before, between or after the two file names, with a value either as the next argument or after
// '='.
TEST(RenderOptions, EachFormOfTheCommandLineAsksForItsRender)
{
    struct Case
    {
        std::vector<std::string> args;
        std::string input, output;
        // The expected gain is a knob step index rather than a float, so that parsed gains are
        // compared through engine::knobStepFor; for example, 0.7 gives step 70 and 0.33 gives step
        // 33.
        int knobStep;
        int blockSize;
        // Empty when no --format was given, as in most rows.
        std::optional<engine::SampleFormat> format;
        // compensate mirrors compensateLatency; in the table, --no-latency-compensation clears it,
        // and --as-host clears settle in both rows that use it.
        bool compensate, settle;
    };
    using engine::SampleFormat;
    // Worked cases: " 0.705 " is accepted with its spaces and lands on step 71, "1e-2" lands on
    // step 1, "--" makes the following "-in.wav" and "--out.wav" file names, and a lone "-" is
    // taken as an input name.
    const Case cases[] = {
        {{"in.wav", "out.wav"}, "in.wav", "out.wav", 50, 512, std::nullopt, true, true},
        {{"in.wav", "out.flac", "--gain", "0.7", "--block", "100"},
         "in.wav",
         "out.flac",
         70,
         100,
         std::nullopt,
         true,
         true},
        {{"--gain=0.33", "--block=64", "--format=int16", "a.wav", "b.aiff"},
         "a.wav",
         "b.aiff",
         33,
         64,
         SampleFormat::int16,
         true,
         true},
        {{"a.wav", "b.wav", "--no-latency-compensation", "--as-host"},
         "a.wav",
         "b.wav",
         50,
         512,
         std::nullopt,
         false,
         false},
        {{"a.wav", "b.wav", "--as-host", "--format", "int24"},
         "a.wav",
         "b.wav",
         50,
         512,
         SampleFormat::int24,
         true,
         false},
        {{"--gain", " 0.705 ", "a.wav", "b.wav"}, "a.wav", "b.wav", 71, 512, std::nullopt, true, true},
        {{"--gain", "1e-2", "--block", "1048576", "a", "b"}, "a", "b", 1, 1048576, std::nullopt, true, true},
        {{"--gain=0.7", "--", "-in.wav", "--out.wav"},
         "-in.wav",
         "--out.wav",
         70,
         512,
         std::nullopt,
         true,
         true},
        {{"-", "out.wav"}, "-", "out.wav", 50, 512, std::nullopt, true, true},
    };
    for (const auto& c : cases)
    {
        const auto what = joined(c.args);
        // The arguments are given without a program name: the first one in each row is already a
        // file name or an option.
        const auto line = parseCommandLine(c.args);
        ASSERT_TRUE(asksForARender(line)) << what;
        const auto& o = line.options;
        EXPECT_EQ(o.input, c.input) << what;
        EXPECT_EQ(o.output, c.output) << what;
        // The parsed gain is mapped to its step index before comparing, so a gain between steps
        // passes when it falls on the expected step, as 0.705 does on 71.
        EXPECT_EQ(engine::knobStepFor(o.gain)->index, c.knobStep) << what;
        EXPECT_EQ(o.blockSize, c.blockSize) << what;
        EXPECT_EQ(o.format, c.format) << what;
        EXPECT_EQ(o.compensateLatency, c.compensate) << what;
        EXPECT_EQ(o.settle, c.settle) << what;

        // The render request built from the options is checked too: it labels its gain "--gain"
        // and carries settle through unchanged.
        const auto request = render::requestFor(o);
        EXPECT_EQ(request.gainLabel, "--gain");
        EXPECT_EQ(request.settle, c.settle);
    }

    // The note on a gain between steps quotes it as given.
    EXPECT_EQ(parseCommandLine({"--gain", " 0.705 ", "a", "b"}).options.gainText, "0.705");
}

// --out-dir selects the batch form: every remaining plain argument becomes an input, in order, and
// the expected jobs value is 0 in each case that gives no --jobs.
TEST(RenderOptions, TheBatchFormTakesInputsAndAnOutputFolder)
{
    struct Case
    {
        std::vector<std::string> args;
        std::vector<std::string> inputs;
        std::string outDir;
        int jobs;
        // The expected type is keep in the one case without --to.
        engine::OutputType type;
        bool skipExisting;
        int knobStep;
    };
    using engine::OutputType;
    const Case cases[] = {
        {{"--out-dir", "out", "in"}, {"in"}, "out", 0, OutputType::keep, false, 50},
        {{"a", "--out-dir=out", "b.wav", "--jobs", "2", "--to", "flac", "--skip-existing", "--gain", "0.3"},
         {"a", "b.wav"},
         "out",
         2,
         OutputType::flac,
         true,
         30},
        {{"--jobs=1024", "--to=aiff", "--out-dir", "o", "--", "-a", "--b"},
         {"-a", "--b"},
         "o",
         1024,
         OutputType::aiff,
         false,
         50},
        {{"--to", "wav", "--out-dir", "o", "x", "y", "z"},
         {"x", "y", "z"},
         "o",
         0,
         OutputType::wav,
         false,
         50},
    };
    for (const auto& c : cases)
    {
        const auto what = joined(c.args);
        const auto line = parseCommandLine(c.args);
        ASSERT_TRUE(asksForARender(line)) << what;
        const auto& o = line.options;
        EXPECT_TRUE(o.isBatch()) << what;
        EXPECT_EQ(o.inputs, c.inputs) << what;
        EXPECT_EQ(o.outDir, c.outDir) << what;
        EXPECT_EQ(o.jobs, c.jobs) << what;
        EXPECT_EQ(o.outputType, c.type) << what;
        EXPECT_EQ(o.skipExisting, c.skipExisting) << what;
        EXPECT_EQ(engine::knobStepFor(o.gain)->index, c.knobStep) << what;
    }
    // Two plain file names without --out-dir parse to the single-file form.
    EXPECT_FALSE(parseCommandLine({"a", "b"}).options.isBatch());
}

TEST(RenderOptions, HelpAndVersionAnswerWhateverElseIsThere)
{
    // Help or version wins over whatever else is on the line, even a gain like "loud" that is
    // refused when it stands alone.
    EXPECT_EQ(parseCommandLine({"--help"}).action, CommandLine::Action::help);
    EXPECT_EQ(parseCommandLine({"a", "--gain", "loud", "-h"}).action, CommandLine::Action::help);
    EXPECT_EQ(parseCommandLine({"--version", "x"}).action, CommandLine::Action::version);
    // After '--' they are file names.
    EXPECT_EQ(parseCommandLine({"--", "--help", "out.wav"}).action, CommandLine::Action::render);
}

// Each error string is compared exactly, so any change to the parser's wording must be made here
// too; the cases cover ranges (gain 0 to 1, block 1 to 1048576, jobs 1 to 1024), malformed
// numbers, values given to flags that take none, unknown options, wrong counts of file names,
// batch-only options in the single-file form, and float32 with FLAC.
TEST(RenderOptions, AWrongCommandLineIsRefusedWithWhatIsWrong)
{
    struct Case
    {
        std::vector<std::string> args;
        const char* error;
    };
    // "99999999999" does not fit a 32-bit int; the case checks that it is refused and quoted
    // exactly as typed.
    const Case cases[] = {
        {{"a", "b", "--gain", "loud"}, "--gain must be a number from 0 to 1, not 'loud'"},
        {{"a", "b", "--gain", "1.01"}, "--gain must be a number from 0 to 1, not '1.01'"},
        {{"a", "b", "--gain", "-0.1"}, "--gain must be a number from 0 to 1, not '-0.1'"},
        {{"a", "b", "--gain", "nan"}, "--gain must be a number from 0 to 1, not 'nan'"},
        {{"a", "b", "--gain", "inf"}, "--gain must be a number from 0 to 1, not 'inf'"},
        {{"a", "b", "--gain", "0.5x"}, "--gain must be a number from 0 to 1, not '0.5x'"},
        {{"a", "b", "--gain"}, "--gain needs a value"},
        {{"a", "b", "--gain="}, "--gain needs a value"},
        {{"a", "b", "--block", "0"}, "--block must be a whole number of samples from 1 to 1048576, not '0'"},
        {{"a", "b", "--block", "-64"},
         "--block must be a whole number of samples from 1 to 1048576, not '-64'"},
        {{"a", "b", "--block", "1.5"},
         "--block must be a whole number of samples from 1 to 1048576, not '1.5'"},
        {{"a", "b", "--block=1048577"},
         "--block must be a whole number of samples from 1 to 1048576, not '1048577'"},
        {{"a", "b", "--block", "99999999999"},
         "--block must be a whole number of samples from 1 to 1048576, not '99999999999'"},
        {{"a", "b", "--format", "mp3"}, "--format must be float32, int24 or int16, not 'mp3'"},
        {{"a", "b", "--no-latency-compensation=yes"}, "--no-latency-compensation takes no value"},
        {{"a", "b", "--as-host=1"}, "--as-host takes no value"},
        {{"a", "b", "--wet"}, "unknown option --wet"},
        {{"a", "b", "--wet=1"}, "unknown option --wet"},
        {{"a", "b", "-x"}, "unknown option -x"},
        {{"a"}, "INPUT and OUTPUT are required"},
        {{}, "INPUT and OUTPUT are required"},
        {{"a", "b", "c"}, "too many arguments"},
        {{"--out-dir", "o"}, "--out-dir needs at least one INPUT file or folder"},
        {{"a", "--out-dir"}, "--out-dir needs a value"},
        {{"a", "--out-dir="}, "--out-dir needs a value"},
        {{"--out-dir", "o", "a", "--jobs", "0"}, "--jobs must be a whole number from 1 to 1024, not '0'"},
        {{"--out-dir", "o", "a", "--jobs", "1025"},
         "--jobs must be a whole number from 1 to 1024, not '1025'"},
        {{"--out-dir", "o", "a", "--jobs", "two"}, "--jobs must be a whole number from 1 to 1024, not 'two'"},
        {{"--out-dir", "o", "a", "--to", "mp3"}, "--to must be wav, flac or aiff, not 'mp3'"},
        {{"--out-dir", "o", "a", "--skip-existing=yes"}, "--skip-existing takes no value"},
        {{"--out-dir", "o", "a", "--to", "flac", "--format", "float32"},
         "FLAC holds integer samples only: use --format int24 or int16 with --to flac"},
        {{"a", "b", "--jobs", "2"}, "--jobs is for the batch form: give --out-dir DIR too"},
        {{"a", "b", "--skip-existing", "--to", "wav"},
         "--skip-existing is for the batch form: give --out-dir DIR too"},
    };
    // The expected message doubles as the failure label, since it names the case.
    for (const auto& c : cases)
        EXPECT_EQ(parseCommandLine(c.args).error, c.error) << c.error;
}
} // namespace
} // namespace ombrel::test
