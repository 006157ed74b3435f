// Runs the built ombrel-render on generated files and compares its output with the processor run
// in-process, block by block, as a host would run it.

#include "plugin/Identity.h"
#include "plugin/OmbrelAudioProcessor.h"
#include "tests/support/ProcessorHelpers.h"
#include "tests/support/TemporaryFolder.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <cmath>

namespace ombrel::test
{
namespace
{
struct Result
{
    int exitCode = -1;
    juce::String out, err;
};

Result run(const juce::StringArray& args)
{
    juce::ChildProcess process;
    juce::StringArray command{OMBREL_RENDER_PATH};
    command.addArray(args);

    // Collect stderr separately from stdout by running through a shell redirection.
    const auto errFile = juce::File::createTempFile(".stderr");
    juce::String line;
    for (const auto& a : command)
        line << a.quoted('\'') << " ";
    line << "2>" << errFile.getFullPathName().quoted('\'');

    Result r;
    if (!process.start(juce::StringArray{"/bin/sh", "-c", line}, juce::ChildProcess::wantStdOut))
        return r;
    r.out = process.readAllProcessOutput();
    process.waitForProcessToFinish(120000);
    r.exitCode = static_cast<int>(process.getExitCode());
    r.err = errFile.loadFileAsString();
    errFile.deleteFile();
    return r;
}

// A chord of two sines per channel, different on each channel.
juce::AudioBuffer<float> testSignal(int channels, int length, double rate)
{
    juce::AudioBuffer<float> b(channels, length);
    const auto count = static_cast<std::size_t>(length);
    for (int ch = 0; ch < channels; ++ch)
    {
        const auto low = sine(220.0 + 110.0 * ch, rate, 0.6, count);
        const auto high = sine(3100.0, rate, 0.2, count);
        for (int i = 0; i < length; ++i)
            b.setSample(ch, i, low[static_cast<std::size_t>(i)] + high[static_cast<std::size_t>(i)]);
    }
    return b;
}

bool writeFile(const juce::File& file, juce::AudioFormat& format, const juce::AudioBuffer<float>& data,
               double rate, int bits)
{
    file.deleteFile();
    std::unique_ptr<juce::OutputStream> stream(file.createOutputStream().release());
    if (stream == nullptr)
        return false;
    std::unique_ptr<juce::AudioFormatWriter> writer(format.createWriterFor(
        stream.get(), rate, static_cast<unsigned int>(data.getNumChannels()), bits, {}, 0));
    if (writer == nullptr)
        return false;
    stream.release();
    return writer->writeFromAudioSampleBuffer(data, 0, data.getNumSamples());
}

struct Audio
{
    juce::AudioBuffer<float> data;
    double rate = 0;
    int bits = 0;
    bool floatingPoint = false;
};

Audio readFile(const juce::File& file)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader(formats.createReaderFor(file));
    Audio a;
    if (reader == nullptr)
        return a;
    a.data.setSize(static_cast<int>(reader->numChannels), static_cast<int>(reader->lengthInSamples));
    reader->read(&a.data, 0, a.data.getNumSamples(), 0, true, true);
    a.rate = reader->sampleRate;
    a.bits = static_cast<int>(reader->bitsPerSample);
    a.floatingPoint = reader->usesFloatingPointData;
    return a;
}

// The processor run in-process as a host runs it: fixed block size, latency kept.
juce::AudioBuffer<float> processDirectly(const juce::AudioBuffer<float>& input, double rate, float gain,
                                         int block, int extraSamples, int& latency)
{
    OmbrelAudioProcessor p;
    useChannels(p, input.getNumChannels());
    setGain(p, gain);
    p.setRateAndBufferSizeDetails(rate, block);
    p.prepareToPlay(rate, block);
    latency = p.getLatencySamples();

    const int total = input.getNumSamples() + extraSamples;
    juce::AudioBuffer<float> output(input.getNumChannels(), total);
    output.clear();
    for (int ch = 0; ch < input.getNumChannels(); ++ch)
        output.copyFrom(ch, 0, input, ch, 0, input.getNumSamples());

    juce::MidiBuffer midi;
    for (int pos = 0; pos < total; pos += block)
    {
        const int n = std::min(block, total - pos);
        juce::AudioBuffer<float> view(output.getArrayOfWritePointers(), output.getNumChannels(), pos, n);
        p.processBlock(view, midi);
    }
    return output;
}

class RenderTest : public ::testing::Test
{
protected:
    TemporaryFolder folder{"ombrel-render-test"};

    juce::File file(const juce::String& name) const { return folder / name; }

    // Every file in the folder, so a test can see that nothing was left behind.
    juce::StringArray listing() const
    {
        juce::StringArray names;
        for (const auto& f : folder.get().findChildFiles(juce::File::findFilesAndDirectories, false))
            names.add(f.getFileName());
        names.sort(false);
        return names;
    }
};

void expectSame(const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b, int offsetInB,
                float tolerance, const std::string& what)
{
    ASSERT_EQ(a.getNumChannels(), b.getNumChannels()) << what;
    for (int ch = 0; ch < a.getNumChannels(); ++ch)
        for (int i = 0; i < a.getNumSamples(); ++i)
        {
            const float x = a.getSample(ch, i), y = b.getSample(ch, i + offsetInB);
            if (std::abs(x - y) > tolerance)
            {
                FAIL() << what << ": channel " << ch << " sample " << i << " rendered " << x << ", expected "
                       << y;
            }
        }
}
} // namespace

TEST_F(RenderTest, StereoFloatFileMatchesTheProcessorWithLatencyCompensated)
{
    const double rate = 48000.0;
    const auto input = testSignal(2, 30000, rate);
    juce::WavAudioFormat wav;
    ASSERT_TRUE(writeFile(file("in.wav"), wav, input, rate, 32));

    const auto r =
        run({file("in.wav").getFullPathName(), file("out.wav").getFullPathName(), "--gain", "0.7"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(r.err.isEmpty()) << r.err;

    const auto out = readFile(file("out.wav"));
    EXPECT_EQ(out.rate, rate);
    EXPECT_EQ(out.bits, 32);
    EXPECT_TRUE(out.floatingPoint);
    ASSERT_EQ(out.data.getNumChannels(), 2);
    ASSERT_EQ(out.data.getNumSamples(), input.getNumSamples());

    int latency = 0;
    const auto expected = processDirectly(input, rate, 0.7f, 512, 64, latency);
    expectSame(out.data, expected, latency, 0.0f, "compensated render");
    EXPECT_EQ(listing(), juce::StringArray({"in.wav", "out.wav"}));
}

TEST_F(RenderTest, WithoutCompensationGivesExactlyWhatAHostReceives)
{
    const double rate = 44100.0;
    const auto input = testSignal(1, 7000, rate);
    juce::WavAudioFormat wav;
    ASSERT_TRUE(writeFile(file("mono.wav"), wav, input, rate, 32));

    const auto r = run({file("mono.wav").getFullPathName(), file("out.wav").getFullPathName(), "--block",
                        "100", "--gain", "0.33", "--no-latency-compensation"});
    ASSERT_EQ(r.exitCode, 0) << r.err;

    const auto out = readFile(file("out.wav"));
    ASSERT_EQ(out.data.getNumChannels(), 1);
    ASSERT_EQ(out.data.getNumSamples(), input.getNumSamples());

    int latency = 0;
    const auto expected = processDirectly(input, rate, 0.33f, 100, 0, latency);
    expectSame(out.data, expected, 0, 0.0f, "uncompensated render");
}

TEST_F(RenderTest, ReadsAiffAndFlacAndWritesIntegerFormats)
{
    struct Case
    {
        const char* inputName;
        std::function<std::unique_ptr<juce::AudioFormat>()> format;
        int inputBits;
        const char* outputFormat;
        int outputBits;
    };
    const Case cases[] = {
        {"in.aiff", [] { return std::make_unique<juce::AiffAudioFormat>(); }, 24, "int24", 24},
        {"in.flac", [] { return std::make_unique<juce::FlacAudioFormat>(); }, 16, "int16", 16},
        {"in16.wav", [] { return std::make_unique<juce::WavAudioFormat>(); }, 16, "float32", 32},
    };

    for (const auto& c : cases)
    {
        const auto input = testSignal(2, 4000, 96000.0);
        auto format = c.format();
        ASSERT_TRUE(writeFile(file(c.inputName), *format, input, 96000.0, c.inputBits)) << c.inputName;

        const auto output = file(juce::String(c.inputName) + ".out.wav");
        const auto r =
            run({file(c.inputName).getFullPathName(), output.getFullPathName(), "--format", c.outputFormat});
        ASSERT_EQ(r.exitCode, 0) << c.inputName << ": " << r.err;

        const auto out = readFile(output);
        EXPECT_EQ(out.bits, c.outputBits) << c.inputName;
        EXPECT_EQ(out.rate, 96000.0) << c.inputName;
        EXPECT_EQ(out.data.getNumSamples(), 4000) << c.inputName;

        // The rendered file holds the processor's output, within the output format's resolution.
        const auto decoded = readFile(file(c.inputName));
        int latency = 0;
        const auto expected = processDirectly(decoded.data, 96000.0, 0.5f, 512, 64, latency);
        const float tolerance = c.outputBits == 16   ? 1.0f / 16384.0f
                                : c.outputBits == 24 ? 1.0f / 4194304.0f
                                                     : 0.0f;
        expectSame(out.data, expected, latency, tolerance, c.inputName);
    }
}

TEST_F(RenderTest, BadInputFailsWithOneLineAndLeavesNoOutput)
{
    juce::WavAudioFormat wav;
    ASSERT_TRUE(writeFile(file("good.wav"), wav, testSignal(2, 1000, 48000.0), 48000.0, 16));
    ASSERT_TRUE(writeFile(file("three.wav"), wav, testSignal(3, 1000, 48000.0), 48000.0, 16));
    ASSERT_TRUE(file("text.wav").replaceWithText("this is not audio\n"));
    ASSERT_TRUE(file("empty.wav").create());
    ASSERT_TRUE(file("sub").createDirectory());
    ASSERT_TRUE(file("good.wav").createSymbolicLink(file("link.wav"), true));

    const auto good = file("good.wav").getFullPathName();
    const auto out = file("out.wav").getFullPathName();

    struct Case
    {
        const char* what;
        juce::StringArray args;
        const char* messagePart;
    };
    const Case cases[] = {
        {"missing input", {file("missing.wav").getFullPathName(), out}, "no such file"},
        {"input is a folder", {file("sub").getFullPathName(), out}, "folder"},
        {"not audio", {file("text.wav").getFullPathName(), out}, "not a WAV, AIFF or FLAC"},
        {"empty file", {file("empty.wav").getFullPathName(), out}, "not a WAV, AIFF or FLAC"},
        {"three channels", {file("three.wav").getFullPathName(), out}, "3 channels"},
        {"output folder missing", {good, file("nowhere/out.wav").getFullPathName()}, "cannot write output"},
        {"output is a folder", {good, file("sub").getFullPathName()}, "folder"},
        {"output is the input", {good, good}, "is the input"},
        {"output is the input, other spelling",
         {good, file("sub/../good.wav").getFullPathName()},
         "is the input"},
        {"output is a link to the input", {good, file("link.wav").getFullPathName()}, "is the input"},
        {"gain not a number", {good, out, "--gain", "loud"}, "--gain"},
        {"gain above 1", {good, out, "--gain", "1.01"}, "--gain"},
        {"gain below 0", {good, out, "--gain", "-0.1"}, "--gain"},
        {"gain nan", {good, out, "--gain", "nan"}, "--gain"},
        {"gain missing value", {good, out, "--gain"}, "--gain"},
        {"block zero", {good, out, "--block", "0"}, "--block"},
        {"block negative", {good, out, "--block", "-64"}, "--block"},
        {"block fractional", {good, out, "--block", "1.5"}, "--block"},
        {"block not a number", {good, out, "--block", "big"}, "--block"},
        {"block too large", {good, out, "--block", "99999999999"}, "--block"},
        {"format unknown", {good, out, "--format", "mp3"}, "--format"},
        {"unknown option", {good, out, "--wet"}, "--wet"},
        {"output missing", {good}, "required"},
        {"too many files", {good, out, file("third.wav").getFullPathName()}, "too many"},
    };

    const auto before = listing();
    for (const auto& c : cases)
    {
        const auto r = run(c.args);
        EXPECT_NE(r.exitCode, 0) << c.what;
        const auto lines = juce::StringArray::fromLines(r.err.trimEnd());
        EXPECT_EQ(lines.size(), 1) << c.what << ":\n" << r.err;
        EXPECT_TRUE(r.err.startsWith("ombrel-render: ")) << c.what << ": " << r.err;
        EXPECT_TRUE(r.err.contains(c.messagePart)) << c.what << ": " << r.err;
        EXPECT_EQ(listing(), before) << c.what << " left files behind";
    }

    // The input itself is untouched by the refused "output is the input" runs.
    EXPECT_EQ(readFile(file("good.wav")).data.getNumSamples(), 1000);
}

TEST_F(RenderTest, AFailedRenderKeepsAnExistingOutputFile)
{
    ASSERT_TRUE(file("text.wav").replaceWithText("not audio"));
    ASSERT_TRUE(file("out.wav").replaceWithText("the user's earlier render"));

    const auto r = run({file("text.wav").getFullPathName(), file("out.wav").getFullPathName()});
    EXPECT_NE(r.exitCode, 0);
    EXPECT_EQ(file("out.wav").loadFileAsString(), "the user's earlier render");
    EXPECT_EQ(listing(), juce::StringArray({"out.wav", "text.wav"}));
}

TEST_F(RenderTest, HelpAndVersion)
{
    const auto help = run({"--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_TRUE(help.out.contains("usage: ombrel-render INPUT OUTPUT"));

    const auto version = run({"--version"});
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.out.trim(), juce::String("ombrel-render ") + identity::versionString);
}
} // namespace ombrel::test
