// Runs the built ombrel-render (and ombrel-demo) as programs on files the tests make, and compares the
// renders with the processor run in-process, block by block, as a host would run it. Rendered files are
// read back through libsndfile, the library the renderer writes them with, and their format is checked
// from the file itself.

#include "plugin/Identity.h"
#include "plugin/OmbrelAudioProcessor.h"
#include "tests/support/ProcessorHelpers.h"
#include "tests/support/SoundFiles.h"
#include "tests/support/TemporaryFolder.h"
#include "tests/tools/ChildProgram.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <csignal>
#include <cstdint>
#include <functional>
#include <optional>
#include <unistd.h>

namespace ombrel::test
{
namespace
{
//==============================================================================
// Running the programs

Result run(const juce::StringArray& args, double seconds = 120.0)
{
    // Every renderer run in this file goes through here. `seconds` is passed on as the run's time
    // limit; the hostile-file test lowers it to 20 and then checks `timedOut`.
    return runProgram(OMBREL_RENDER_PATH, args, seconds);
}

//==============================================================================
// Audio files

// A chord of two sines per channel, different on each channel.
juce::AudioBuffer<float> testSignal(int channels, int length, double rate)
{
    // Channel ch's low tone is 220 + 110·ch Hz (220, 330 and 440 Hz for three channels). The 3100
    // Hz tone is shared by every channel, so the channels differ only in their low tone.
    juce::AudioBuffer<float> b(channels, length);
    // `sine` takes its length as a size_t; the buffer and the loop below use int.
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

// Writes with the framework's own writers, so that the renderer reads files another implementation made.
bool writeFile(const juce::File& file, juce::AudioFormat& format, const juce::AudioBuffer<float>& data,
               double rate, int bits)
{
    // JUCE's file output stream starts writing at the end of an existing file. Deleting the old
    // file first keeps the new data from being appended after it.
    file.deleteFile();
    std::unique_ptr<juce::OutputStream> stream(file.createOutputStream().release());
    if (stream == nullptr)
        return false;
    // On success the writer takes ownership of the stream and deletes it when done. On failure it
    // does not, so the unique_ptr keeps ownership until a writer exists. An empty metadata set and
    // quality index 0 are passed.
    std::unique_ptr<juce::AudioFormatWriter> writer(format.createWriterFor(
        stream.get(), rate, static_cast<unsigned int>(data.getNumChannels()), bits, {}, 0));
    // If no writer was made, returning here lets `stream` delete the still-owned output stream.
    if (writer == nullptr)
        return false;
    // The writer now owns the stream; releasing it here keeps it from being deleted twice.
    stream.release();
    // The writer's destructor runs as `writer` leaves scope at this return, and finishes the file
    // there. Only after that is the file on disk complete.
    return writer->writeFromAudioSampleBuffer(data, 0, data.getNumSamples());
}

// Writes through libsndfile in any format it can write.
bool writeWithLibsndfile(const juce::File& file, int format, const juce::AudioBuffer<float>& data, int rate)
{
    // Samples are laid out frame by frame, at index i·channels + ch. For stereo, frame 3's second
    // channel sits at 3·2 + 1 = 7.
    std::vector<float> interleaved(static_cast<std::size_t>(data.getNumSamples() * data.getNumChannels()));
    for (int i = 0; i < data.getNumSamples(); ++i)
        for (int ch = 0; ch < data.getNumChannels(); ++ch)
            interleaved[static_cast<std::size_t>(i * data.getNumChannels() + ch)] = data.getSample(ch, i);
    // `rate` is an int here because libsndfile stores whole-hertz rates.
    return writeSoundFile(file.getFullPathName().toStdString(), format, data.getNumChannels(), rate,
                          interleaved);
}

// A file as read back by libsndfile. When reading fails, `opened` stays false, `data` is empty and
// `rate` and `format` are 0, so callers check `opened` before anything else.
struct Audio
{
    juce::AudioBuffer<float> data;
    int rate = 0;
    int format = 0; // libsndfile's container | encoding, as the file itself says
    bool opened = false;
};

// Reads a whole file through libsndfile, frame by frame until it has no more.
Audio readFile(const juce::File& file)
{
    Audio a;
    // An empty result means libsndfile could not open or decode the file; the default Audio is
    // returned as is.
    const auto decoded = readSoundFile(file.getFullPathName().toStdString());
    if (!decoded)
        return a;
    // The frame count is narrowed to int because the framework's buffers are sized in int.
    const auto frames = static_cast<int>(decoded->frames());
    a.data.setSize(decoded->channels, frames);
    // The decoded samples are interleaved; `sample(frame, channel)` picks each one out into the
    // buffer's separate channels.
    for (int i = 0; i < frames; ++i)
        for (int ch = 0; ch < decoded->channels; ++ch)
            a.data.setSample(ch, i, decoded->sample(static_cast<std::size_t>(i), ch));
    a.rate = decoded->rate;
    a.format = decoded->format;
    a.opened = true;
    return a;
}

// Seconds of silence that bring a freshly prepared processor's knob to rest: the smoothers stop within
// about one second.
constexpr double settlingLeadIn = 2.0;

// The processor run in-process as a host runs it: fixed block size, latency kept. With `settled`, the host
// first plays it two seconds of silence (in blocks of the same size), after which its knob has stopped
// moving and its signal state is still at rest: what ombrel-render starts from by default.
juce::AudioBuffer<float> processDirectly(const juce::AudioBuffer<float>& input, double rate, float gain,
                                         int block, int extraSamples, int& latency, bool settled = false)
{
    // A new processor on each call, so no smoother or filter state carries over from an earlier
    // comparison.
    OmbrelAudioProcessor p;
    useChannels(p, input.getNumChannels());
    setGain(p, gain);
    // The rate and block size are set before `prepareToPlay`, in the order a host uses.
    p.setRateAndBufferSizeDetails(rate, block);
    p.prepareToPlay(rate, block);
    // The latency is read after `prepareToPlay`, as a host would read it. Callers use it as the
    // offset at which the output lines up with the input.
    latency = p.getLatencySamples();
    juce::MidiBuffer midi;

    if (settled)
    {
        // The same silent buffer serves every lead-in block. It is cleared each time because
        // `processBlock` writes its output into it in place.
        juce::AudioBuffer<float> silence(input.getNumChannels(), block);
        // The loop runs until at least settlingLeadIn·rate samples have gone through, in whole
        // blocks. At 48 kHz with 512-sample blocks that is 96000 samples, and ceil(96000 / 512) =
        // 188 blocks, slightly more than two seconds.
        for (int done = 0; done < static_cast<int>(settlingLeadIn * rate); done += block)
        {
            silence.clear();
            p.processBlock(silence, midi);
        }
    }

    // `extraSamples` zeros follow the input so the processor can push out its delayed tail.
    // `expectSame` asserts the padding covers the latency, because it reads up to `latency`
    // samples past the input's length.
    const int total = input.getNumSamples() + extraSamples;
    juce::AudioBuffer<float> output(input.getNumChannels(), total);
    // Clearing the buffer makes the padding after the copied input silent.
    output.clear();
    for (int ch = 0; ch < input.getNumChannels(); ++ch)
        output.copyFrom(ch, 0, input, ch, 0, input.getNumSamples());

    // Processing is in place on `output`, in fixed blocks with a shorter final block. For 30000 +
    // 64 samples in blocks of 512, there are 58 full blocks (29696 samples) and a last block of
    // 368.
    for (int pos = 0; pos < total; pos += block)
    {
        const int n = std::min(block, total - pos);
        // The view points into `output`'s own channel memory, starting at `pos` and running `n`
        // samples. The processor therefore writes its result straight into `output`.
        juce::AudioBuffer<float> view(output.getArrayOfWritePointers(), output.getNumChannels(), pos, n);
        p.processBlock(view, midi);
    }
    return output;
}

// Compares every sample of `a` with the sample of `b` that sits `offsetInB` later, within an
// absolute tolerance. The length assertion guarantees that `b` holds every sample that is read.
void expectSame(const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b, int offsetInB,
                float tolerance, const std::string& what)
{
    ASSERT_EQ(a.getNumChannels(), b.getNumChannels()) << what;
    ASSERT_LE(a.getNumSamples() + offsetInB, b.getNumSamples()) << what;
    for (int ch = 0; ch < a.getNumChannels(); ++ch)
        for (int i = 0; i < a.getNumSamples(); ++i)
        {
            const float x = a.getSample(ch, i), y = b.getSample(ch, i + offsetInB);
            if (std::abs(x - y) > tolerance)
            {
                // `FAIL()` returns from this function, so only the first mismatching sample is
                // reported.
                FAIL() << what << ": channel " << ch << " sample " << i << " rendered " << x << ", expected "
                       << y;
            }
        }
}

// The rendered file holds exactly the processor's output for `input` with the latency compensated: with
// the knob settled before the first sample (ombrel-render's default; to the bit where both run the same
// build of the chain's loop), or as a freshly inserted plug-in (--as-host).
void expectRenderOf(const juce::AudioBuffer<float>& input, const Audio& rendered, double rate, float gain,
                    float tolerance, const std::string& what, bool settled = true)
{
    // An unreadable render stops the check here, before any of its empty fields are compared.
    ASSERT_TRUE(rendered.opened) << what;
    EXPECT_EQ(rendered.rate, static_cast<int>(rate)) << what;
    // A compensated render has exactly the input's frame count: the processor's delay is taken off
    // the front and the tail is not added to the end.
    ASSERT_EQ(rendered.data.getNumSamples(), input.getNumSamples()) << what;
    int latency = 0;
    // The reference always uses 512-sample blocks and 64 padding samples. It is read from
    // `latency` onward, so the processor's delay is skipped.
    const auto expected = processDirectly(input, rate, gain, 512, 64, latency, settled);
    // Settled renders may differ by up to `settledRenderTolerance()` even when the caller passes
    // 0. As-host renders use the caller's tolerance unchanged.
    expectSame(rendered.data, expected, latency,
               settled ? std::max(tolerance, settledRenderTolerance()) : tolerance, what);
}

//==============================================================================
// Hostile files, byte by byte

using namespace bytes;

// The byte-built fixtures' pattern as the framework's buffer.
juce::AudioBuffer<float> patternAudio(int frames)
{
    // The fixtures' samples are 16-bit integers. Dividing by 32768 matches the scaling libsndfile
    // applies when it reads 16-bit PCM as float, so the two compare exactly.
    juce::AudioBuffer<float> b(2, frames);
    for (int i = 0; i < frames; ++i)
        for (int ch = 0; ch < 2; ++ch)
            b.setSample(ch, i, patternSample(i, ch) / 32768.0f);
    return b;
}

bool writeBytes(const juce::File& file, const Bytes& b)
{
    return bytes::writeBytes(file.getFullPathName().toStdString(), b);
}

// Silence at 8 kHz, mono, 16-bit, that takes no disk space: a WAV header, then a hole of dataBytes.
bool writeSilence(const juce::File& file, std::uint64_t dataBytes)
{
    // The RIFF size of dataBytes + 36 counts 'WAVE' (4 bytes), a 24-byte fmt chunk and the data
    // chunk's 8-byte header. This is the canonical 44-byte WAV header minus the first 8 bytes.
    const auto header =
        id("RIFF") + le(dataBytes + 36, 4) + id("WAVE") + fmt(1, 8000) + id("data") + le(dataBytes, 4);
    // `truncate` extends the file to the header plus `dataBytes`. The extension reads back as
    // zeros, which is silence, and on file systems with sparse files it takes no blocks. For 2^30
    // bytes that is 2^29 mono 16-bit frames, about 18.6 hours at 8 kHz.
    return writeBytes(file, header) &&
           truncate(file.getFullPathName().toRawUTF8(), static_cast<off_t>(header.size() + dataBytes)) == 0;
}

// How many frames libsndfile gets out of a file, reading until it has no more.
int framesDecoded(const juce::File& file)
{
    // Unreadable files give an empty buffer, so 0 frames.
    return readFile(file).data.getNumSamples();
}

//==============================================================================
class RenderTest : public ::testing::Test
{
protected:
    // Google Test makes a new fixture for each test, so each test works in its own folder.
    TemporaryFolder folder{"ombrel-render-test"};

    // The file is only named, not created.
    juce::File file(const juce::String& name) const { return folder / name; }

    // Every file in the folder, so a test can see that nothing was left behind.
    juce::StringArray listing() const
    {
        juce::StringArray names;
        // Only the folder's own entries are listed, not those inside subfolders. Folders are
        // listed too, so a stray subfolder would also show.
        for (const auto& f : folder.get().findChildFiles(juce::File::findFilesAndDirectories, false))
            names.add(f.getFileName());
        // A case-sensitive sort gives a stable order, so listings can be compared whole.
        names.sort(false);
        return names;
    }
};
} // namespace

// The framework's 32-bit WAV writer produces float samples. The comparison below is therefore
// exact (tolerance 0), with the settled start the renderer uses by default.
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
    // 30000 frames at 48000 Hz is 0.625 s, which the summary line shows to three decimals.
    EXPECT_EQ(r.outLines(), juce::StringArray(file("out.wav").getFullPathName() +
                                              ": 0.625 s (30000 frames), 48000 Hz, 2 channels, WAV float32"));

    const auto out = readFile(file("out.wav"));
    EXPECT_EQ(out.format, SF_FORMAT_WAVEX | SF_FORMAT_FLOAT);
    expectRenderOf(input, out, rate, 0.7f, 0.0f, "compensated render");
    // Only the input and the output remain, so no temporary file was left behind.
    EXPECT_EQ(listing(), juce::StringArray({"in.wav", "out.wav"}));
}

// Without compensation and without the settling lead-in, the render has to equal the processor's
// raw in-place output. Both sides use the same 100-sample blocks, and there is no padding and no
// offset.
TEST_F(RenderTest, AsAHostWithoutCompensationGivesExactlyWhatAHostReceives)
{
    const double rate = 44100.0;
    const auto input = testSignal(1, 7000, rate);
    juce::WavAudioFormat wav;
    ASSERT_TRUE(writeFile(file("mono.wav"), wav, input, rate, 32));

    const auto r = run({file("mono.wav").getFullPathName(), file("out.wav").getFullPathName(), "--block",
                        "100", "--gain", "0.33", "--no-latency-compensation", "--as-host"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // 7000 / 44100 is 0.1587 s, which the summary shows rounded to 0.159.
    EXPECT_EQ(r.outLines(), juce::StringArray(file("out.wav").getFullPathName() +
                                              ": 0.159 s (7000 frames), 44100 Hz, 1 channel, WAV float32"));

    const auto out = readFile(file("out.wav"));
    ASSERT_EQ(out.data.getNumChannels(), 1);
    ASSERT_EQ(out.data.getNumSamples(), input.getNumSamples());

    int latency = 0;
    // `latency` is filled in but not used, because the comparison offset is 0.
    const auto expected = processDirectly(input, rate, 0.33f, 100, 0, latency);
    expectSame(out.data, expected, 0, 0.0f, "uncompensated render");
}

TEST_F(RenderTest, AsAHostTheKnobFadesInAsInAFreshlyInsertedPlugIn)
{
    const double rate = 48000.0;
    const auto input = testSignal(2, 24000, rate);
    juce::WavAudioFormat wav;
    ASSERT_TRUE(writeFile(file("in.wav"), wav, input, rate, 32));

    // No `--gain` is given, so both renders are compared with the processor at 0.5.
    const auto settled = run({file("in.wav").getFullPathName(), file("settled.wav").getFullPathName()});
    const auto asHost =
        run({file("in.wav").getFullPathName(), file("host.wav").getFullPathName(), "--as-host"});
    ASSERT_EQ(settled.exitCode, 0) << settled.err;
    ASSERT_EQ(asHost.exitCode, 0) << asHost.err;

    // The two references differ only in the lead-in: two seconds of silence for the default
    // render, and none for `--as-host`.
    expectRenderOf(input, readFile(file("settled.wav")), rate, 0.5f, 0.0f, "settled", true);
    expectRenderOf(input, readFile(file("host.wav")), rate, 0.5f, 0.0f, "as a host", false);
}

TEST_F(RenderTest, OptionsTakeTheirValueAfterAnEqualsSignToo)
{
    juce::WavAudioFormat wav;
    ASSERT_TRUE(writeFile(file("in.wav"), wav, testSignal(2, 5000, 48000.0), 48000.0, 24));
    const auto in = file("in.wav").getFullPathName();

    // The same options given in both spellings must give identical files, compared with tolerance
    // 0.
    const auto spaced = run({in, file("spaced.wav").getFullPathName(), "--gain", "0.33", "--block", "100",
                             "--format", "int16", "--no-latency-compensation"});
    const auto joined = run({in, file("joined.wav").getFullPathName(), "--gain=0.33", "--block=100",
                             "--format=int16", "--no-latency-compensation"});
    ASSERT_EQ(spaced.exitCode, 0) << spaced.err;
    ASSERT_EQ(joined.exitCode, 0) << joined.err;

    const auto a = readFile(file("spaced.wav")), b = readFile(file("joined.wav"));
    // `--format=int16` has to take effect in the joined form, not only be accepted.
    EXPECT_EQ(b.format, SF_FORMAT_WAVEX | SF_FORMAT_PCM_16);
    ASSERT_EQ(b.data.getNumSamples(), 5000);
    expectSame(b.data, a.data, 0, 0.0f, "--opt=value against --opt value");

    // A file whose name starts with a dash follows '--'.
    ASSERT_TRUE(file("in.wav").copyFileTo(file("-in.wav")));
    // After `--`, arguments that start with a dash are taken as file names.
    const auto dashed =
        run({"--gain=0.33", "--", file("-in.wav").getFullPathName(), file("-out.wav").getFullPathName()});
    ASSERT_EQ(dashed.exitCode, 0) << dashed.err;
    EXPECT_EQ(readFile(file("-out.wav")).data.getNumSamples(), 5000);
}

TEST_F(RenderTest, AGainBetweenTheKnobsStepsIsTakenToTheNearerStepWithANote)
{
    juce::WavAudioFormat wav;
    const auto input = testSignal(2, 3000, 48000.0);
    ASSERT_TRUE(writeFile(file("in.wav"), wav, input, 48000.0, 32));

    struct Case
    {
        const char* given;
        const char* used;
    };
    // The gain knob moves in steps of 0.01. A value exactly half a step above a step goes up
    // (0.705 becomes 0.71), while 0.7049 goes down to 0.70. The ends work the same way: 0.995
    // becomes 1.00 and 0.004 becomes 0.00.
    for (const auto& c :
         {Case{"0.705", "0.71"}, Case{"0.7049", "0.70"}, Case{"0.995", "1.00"}, Case{"0.004", "0.00"}})
    {
        const auto r =
            run({file("in.wav").getFullPathName(), file("out.wav").getFullPathName(), "--gain", c.given});
        ASSERT_EQ(r.exitCode, 0) << c.given << ": " << r.err;
        // The rounding note is the only line on stderr, and it names both the value given and the
        // value used.
        ASSERT_EQ(r.errLines().size(), 1) << c.given << ":\n" << r.err;
        EXPECT_TRUE(r.err.contains(c.given) && r.err.contains(juce::String("using ") + c.used))
            << c.given << ": " << r.err;
        // The reference runs at the gain that was used, so this also shows that the rounded value
        // was applied.
        expectRenderOf(input, readFile(file("out.wav")), 48000.0, juce::String(c.used).getFloatValue(), 0.0f,
                       c.given);
    }
}

TEST_F(RenderTest, ReadsEveryInputFormatAndLinesUpWithTheDecodedInput)
{
    // Files made by the framework's writers and by libsndfile's, in each format the renderer reads.
    struct Case
    {
        const char* name;
        std::function<bool(const juce::File&, const juce::AudioBuffer<float>&)> write;
    };
    // Builds a writer for one libsndfile format. It first asks `sf_format_check` whether this
    // libsndfile can write that format at 48000 Hz in stereo; if not, the write reports failure.
    const auto libsndfile = [](int format)
    {
        return [format](const juce::File& f, const juce::AudioBuffer<float>& data)
        {
            // SF_INFO's fields in order: frames, samplerate, channels, format, sections, seekable.
            SF_INFO info{0, 48000, 2, format, 0, 0};
            return sf_format_check(&info) != 0 && writeWithLibsndfile(f, format, data, 48000);
        };
    };
    // The first three inputs come from the framework's writers; the rest come from libsndfile,
    // with the container and encoding named by each flag pair.
    const Case cases[] = {
        {"in16.wav",
         [](const juce::File& f, const juce::AudioBuffer<float>& data)
         {
             juce::WavAudioFormat format;
             return writeFile(f, format, data, 48000.0, 16);
         }},
        {"in.aiff",
         [](const juce::File& f, const juce::AudioBuffer<float>& data)
         {
             juce::AiffAudioFormat format;
             return writeFile(f, format, data, 48000.0, 24);
         }},
        {"in.flac",
         [](const juce::File& f, const juce::AudioBuffer<float>& data)
         {
             juce::FlacAudioFormat format;
             return writeFile(f, format, data, 48000.0, 16);
         }},
        {"rf64.wav", libsndfile(SF_FORMAT_RF64 | SF_FORMAT_PCM_24)},
        {"in.aifc", libsndfile(SF_FORMAT_AIFF | SF_FORMAT_FLOAT)},
        {"in.ogg", libsndfile(SF_FORMAT_OGG | SF_FORMAT_VORBIS)},
        {"in.opus", libsndfile(SF_FORMAT_OGG | SF_FORMAT_OPUS)},
        {"in.mp3", libsndfile(SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III)},
    };

    for (const auto& c : cases)
    {
        const auto in = file(c.name);
        // A failed write skips the case. That is allowed only for the two formats whose support
        // depends on how libsndfile was built.
        if (!c.write(in, testSignal(2, 9600, 48000.0)))
        {
            // MP3 and Opus only where the installed libsndfile has them.
            EXPECT_TRUE(juce::String(c.name).endsWith(".mp3") || juce::String(c.name).endsWith(".opus"))
                << c.name;
            continue;
        }
        // Each output is named after its input, for example `in.flac.out.wav`, so every case
        // writes its own file.
        const auto output = file(juce::String(c.name) + ".out.wav");
        const auto r = run({in.getFullPathName(), output.getFullPathName()});
        ASSERT_EQ(r.exitCode, 0) << c.name << ": " << r.err;
        EXPECT_TRUE(r.err.isEmpty()) << c.name << ": " << r.err;

        // Lossy codecs change the samples and, for MP3, the length: the render follows the decoded input.
        const auto decoded = readFile(in);
        // The reference input is the input file as libsndfile decodes it, and it must hold audio.
        ASSERT_GT(decoded.data.getNumSamples(), 0) << c.name;
        expectRenderOf(decoded.data, readFile(output), 48000.0, 0.5f, 0.0f, c.name);
    }
}

TEST_F(RenderTest, TheOutputsExtensionChoosesItsFormat)
{
    const auto input = testSignal(2, 4000, 96000.0);
    // The input is plain WAV float, not WAVE_FORMAT_EXTENSIBLE, so each output's format comes from
    // the renderer and not from the input.
    ASSERT_TRUE(writeWithLibsndfile(file("in.wav"), SF_FORMAT_WAV | SF_FORMAT_FLOAT, input, 96000));

    struct Case
    {
        const char* output;
        const char* formatOption; // empty for the default
        int format;               // WAV comes as WAVE_FORMAT_EXTENSIBLE (RF64 past 4 GB)
        const char* named;
    };
    const Case cases[] = {
        {"out.wav", "", SF_FORMAT_WAVEX | SF_FORMAT_FLOAT, "WAV float32"},
        {"out16.WAV", "int16", SF_FORMAT_WAVEX | SF_FORMAT_PCM_16, "WAV int16"},
        {"out.flac", "", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, "FLAC int24"},
        {"out16.flac", "int16", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, "FLAC int16"},
        {"out.aiff", "int24", SF_FORMAT_AIFF | SF_FORMAT_PCM_24, "AIFF int24"},
        {"out.aif", "", SF_FORMAT_AIFF | SF_FORMAT_FLOAT, "AIFF float32"},
    };

    for (const auto& c : cases)
    {
        juce::StringArray args{file("in.wav").getFullPathName(), file(c.output).getFullPathName()};
        // An empty `formatOption` string means no `--format` is passed.
        if (*c.formatOption != 0)
            args.addArray({"--format", c.formatOption});
        const auto r = run(args);
        ASSERT_EQ(r.exitCode, 0) << c.output << ": " << r.err;
        // The end of the summary line names the chosen container and encoding.
        EXPECT_TRUE(r.out.trim().endsWith(juce::String(", 96000 Hz, 2 channels, ") + c.named)) << r.out;

        const auto out = readFile(file(c.output));
        EXPECT_EQ(out.format, c.format) << c.output;
        const auto subtype = c.format & SF_FORMAT_SUBMASK;
        // Integer outputs may differ from the float reference by one least step: 1/32768 for
        // 16-bit and 1/8388608 (2^-23) for 24-bit. Float outputs must match exactly.
        const float tolerance = subtype == SF_FORMAT_PCM_16   ? 1.0f / 32768.0f
                                : subtype == SF_FORMAT_PCM_24 ? 1.0f / 8388608.0f
                                                              : 0.0f;
        expectRenderOf(input, out, 96000.0, 0.5f, tolerance, c.output);
    }
}

TEST_F(RenderTest, ClippedSamplesAreCountedAndHeldAtFullScale)
{
    // A 10 Hz square at 0 dBFS, Gain 0: the overshoot after each edge goes beyond full scale.
    const int length = 24000;
    // The sign flips every 2400 samples, so one period is 4800 samples, which is 10 Hz at 48 kHz.
    // 24000 samples make five periods.
    juce::AudioBuffer<float> square(2, length);
    for (int i = 0; i < length; ++i)
        for (int ch = 0; ch < 2; ++ch)
            square.setSample(ch, i, (i / 2400) % 2 == 0 ? 1.0f : -1.0f);
    ASSERT_TRUE(writeWithLibsndfile(file("square.wav"), SF_FORMAT_WAV | SF_FORMAT_FLOAT, square, 48000));

    int latency = 0;
    const auto expected = processDirectly(square, 48000.0, 0.0f, 512, 64, latency, true);
    int beyond = 0;
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < length; ++i)
        {
            // Counts the samples that would fall outside int16's range once rounded to 16-bit
            // steps. For example, 0.99999 · 32768 rounds to 32768 and counts, while −1.0 gives
            // exactly −32768 and does not.
            const double q = std::nearbyint(expected.getSample(ch, i + latency) * 32768.0);
            beyond += q > 32767.0 || q < -32768.0 ? 1 : 0;
        }
    // Without any out-of-range samples, the warning and clipping checks below would have nothing
    // to test.
    ASSERT_GT(beyond, 0) << "the fixture no longer goes beyond full scale";

    const auto r = run({file("square.wav").getFullPathName(), file("out.wav").getFullPathName(), "--gain",
                        "0", "--format", "int16"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    ASSERT_EQ(r.errLines().size(), 1) << r.err;
    // The warning must give the same count as computed above.
    EXPECT_TRUE(r.err.contains("warning: " + juce::String(beyond) + " samples")) << r.err;

    // Clipped, not wrapped: every sample beyond full scale is at the format's largest value of its sign.
    const auto out = readFile(file("out.wav"));
    ASSERT_EQ(out.data.getNumSamples(), length);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < length; ++i)
        {
            // The reference is read past its latency, to line up with the compensated render.
            const float x = expected.getSample(ch, i + latency);
            const float y = out.data.getSample(ch, i);
            if (x >= 1.0f)
                ASSERT_EQ(y, 32767.0f / 32768.0f) << "sample " << i;
            else if (x <= -1.0f)
                ASSERT_EQ(y, -1.0f) << "sample " << i;
            else
                ASSERT_NEAR(y, x, 1.0f / 32768.0f) << "sample " << i;
        }

    // Float output keeps them, and says nothing.
    const auto asFloat =
        run({file("square.wav").getFullPathName(), file("float.wav").getFullPathName(), "--gain", "0"});
    ASSERT_EQ(asFloat.exitCode, 0) << asFloat.err;
    EXPECT_TRUE(asFloat.err.isEmpty()) << asFloat.err;
}

TEST_F(RenderTest, HostileFilesAreRefusedOrRenderedAsFarAsTheyGo)
{
    // `flacStream` is a FLAC stream of 10000 frames, the count that the FLAC cases below expect a
    // render to hold.
    const auto flacStream = flac(10000);
    ASSERT_GT(flacStream.size(), 100u);

    struct Case
    {
        const char* what;
        const char* name;
        Bytes bytes;
        int framesPresent;        // what a render holds; 0 when the file must be refused
        bool shorterThanDeclared; // a render warns about it
        const char* refusal;      // part of the refusal's message
    };
    // Just under 2^32, the largest value a 32-bit chunk size can hold, rounded down to a multiple
    // of 16.
    const std::uint32_t fourGB = 0xfffffff0u;
    // 44 header bytes plus 600 stereo 16-bit frames of 4 bytes each, plus 2 bytes: the file ends
    // in the middle of frame 600, so only 600 whole frames are there.
    const auto wavCut = firstBytes(wav(fmt() + chunk("data", pcm(1000))), 44 + 600 * 4 + 2);
    // The AIFF header here is 54 bytes, and the 3 extra bytes fall short of a whole 4-byte frame,
    // leaving 600 frames.
    const auto aiffCut = firstBytes(aiff(2, 1000, 48000, pcm(1000, true)), 54 + 600 * 4 + 3);
    // Cutting the FLAC stream at half its bytes leaves a number of frames that only decoding can
    // tell. Its `framesPresent` of −1 sends it to `framesDecoded`.
    const auto flacCut = firstBytes(flacStream, flacStream.size() / 2);

    // A declared 4 MB of stereo 16-bit data is 4194304 / 4 = 1048576 frames, which the refusal
    // quotes. In the AIFF cases the declared size is frames·4 + 8, for example 1000000 frames and
    // 4000008 bytes, the 8 bytes being the sound chunk's offset and block-size fields. A FLAC
    // length of 0xfffffffff is the largest value STREAMINFO's 36-bit total-samples field can hold.
    const Case cases[] = {
        {"WAV header declaring 4 MB, no data", "h4m.wav", wav(fmt() + chunk("data", {}, 4u << 20)), 0, false,
         "holds no audio: its header declares 1048576 frames"},
        {"WAV header declaring 4 GB, no data", "h4g.wav", wav(fmt() + chunk("data", {}, fourGB)), 0, false,
         "holds no audio"},
        {"WAV declaring 4 GB, 100 frames there", "d4g.wav", wav(fmt() + chunk("data", pcm(100), fourGB)), 100,
         true, nullptr},
        {"WAV cut in the middle of its data", "cut.wav", wavCut, 600, true, nullptr},
        {"RF64 declaring 4 GB", "r4g.wav", rf64(1ull << 32, pcm(100)), 100, true, nullptr},
        {"RF64 declaring nearly 2^63 bytes", "r63.wav", rf64(0x7fffffffffffff00ull, pcm(100)), 100, true,
         nullptr},
        {"RF64 declaring nearly 2^64 bytes", "r64.wav", rf64(0xffffffffffffff00ull, pcm(100)), 100, true,
         nullptr},
        {"FLAC storing a length of 4 M frames", "f4m.flac", withFlacLength(flacStream, 4u << 20), 10000, true,
         nullptr},
        {"FLAC storing a length of 4 G frames", "f4g.flac", withFlacLength(flacStream, 0xffffffffull), 10000,
         true, nullptr},
        {"FLAC storing the largest length", "fmax.flac", withFlacLength(flacStream, 0xfffffffffull), 10000,
         true, nullptr},
        {"FLAC cut in the middle", "fcut.flac", flacCut, -1, true, nullptr},
        {"FLAC with its header alone", "fhead.flac", firstBytes(flacStream, 42), 0, false, "holds no audio"},
        {"AIFF declaring 4 MB of sound", "a4m.aiff", aiff(2, 1000000, 48000, pcm(100, true), 4000008), 100,
         true, nullptr},
        {"AIFF declaring 4 GB of sound", "a4g.aiff", aiff(2, 0x3fffffff, 48000, pcm(100, true), fourGB), 100,
         true, nullptr},
        {"AIFF cut in the middle of its sound", "acut.aiff", aiffCut, 600, true, nullptr},
        {"LIST chunk running past the end before the data", "list1.wav",
         wav(fmt() + chunk("LIST", id("adtl") + id("labl"), 0x7ffffff0u) + chunk("data", pcm(100))), 0, false,
         "is not a readable audio file"},
        {"adtl label declaring 4 GB, then the data", "list2.wav",
         wav(fmt() + chunk("LIST", id("adtl") + id("labl") + le(0xffffff00u, 4) + le(1, 4)) +
             chunk("data", pcm(100))),
         100, false, nullptr},
        {"LIST chunk running past the end after the data", "list3.wav",
         wav(fmt() + chunk("data", pcm(100)) + chunk("LIST", id("adtl") + id("labl"), 0x7ffffff0u)), 100,
         false, nullptr},
        {"bext declaring 4 GB before the data", "bext1.wav",
         wav(fmt() + chunk("bext", Bytes(10, 'x'), 0xffffff00u) + chunk("data", pcm(100))), 0, false,
         "is not a readable audio file"},
        {"bext declaring 15 MB after the data", "bext2.wav",
         wav(fmt() + chunk("data", pcm(100)) + chunk("bext", Bytes(700, 'x'), 15u << 20)), 100, false,
         nullptr},
        {"smpl declaring 2^31 loops", "smpl1.wav",
         wav(fmt() + chunk("smpl", le(0, 28) + le(0x7fffffffu, 4) + le(0, 4)) + chunk("data", pcm(100))), 100,
         false, nullptr},
        {"smpl declaring 4 GB", "smpl2.wav",
         wav(fmt() + chunk("smpl", le(0, 28) + le(0x7fffffffu, 4) + le(0, 4), fourGB) +
             chunk("data", pcm(100))),
         0, false, "is not a readable audio file"},
        {"fmt declaring 4 GB", "fmt.wav", wav(chunk("fmt ", fmtBody(), fourGB) + chunk("data", pcm(100))), 0,
         false, "is not a readable audio file"},
        {"WAV with 65535 channels", "c65535.wav", wav(fmt(65535) + chunk("data", pcm(100))), 0, false,
         "has 65535 channels; only mono and stereo"},
        {"AIFF with 65535 channels", "c65535.aiff", aiff(65535, 100, 48000, pcm(100, true)), 0, false,
         "has 65535 channels; only mono and stereo"},
        {"WAV at 0 Hz", "r0.wav", wav(fmt(2, 0) + chunk("data", pcm(100))), 0, false, "sample rate of 0 Hz"},
        {"AIFF at 0 Hz", "r0.aiff", aiff(2, 100, 0, pcm(100, true)), 0, false, "sample rate of 0 Hz"},
        {"FLAC at 0 Hz", "r0.flac", withFlacRateZero(flacStream), 0, false, "sample rate of 0 Hz"},
        {"WAV with no data", "none.wav", wav(fmt() + chunk("data", {})), 0, false, "holds no audio"},
        {"RIFF header alone", "riff.wav", firstBytes(wav(fmt()), 12), 0, false,
         "is not a readable audio file"},
        {"garbage", "garbage.wav", Bytes(3000, 0x5a), 0, false, "is not a readable audio file"},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        const auto in = file(c.name);
        // Every case writes its own file, so its name appears in any failure message.
        ASSERT_TRUE(writeBytes(in, c.bytes));
        // A FLAC stream cut short holds the frames libsndfile still decodes from it.
        const int present = c.framesPresent >= 0 ? c.framesPresent : framesDecoded(in);
        if (c.framesPresent < 0)
        {
            ASSERT_GT(present, 0);
            ASSERT_LT(present, 10000);
        }
        // The listing now includes the input, so a later match means the run left nothing of its
        // own behind.
        const auto before = listing();

        // The 20-second limit and the memory check below catch a reader that works from the
        // declared size instead of the bytes present.
        const auto r = run({in.getFullPathName(), file("out.wav").getFullPathName()}, 20.0);
        ASSERT_FALSE(r.timedOut);
        // The limit is 512 MiB. A reader that allocated for a declared 4 GB would exceed it.
        EXPECT_LT(r.maxResidentKiB, 512 * 1024) << "memory in use grew with a declared size";

        // A refusal gives exit code 1, one stderr line naming the input in quotes, nothing on
        // stdout, and no output or temporary file.
        if (present == 0)
        {
            EXPECT_EQ(r.exitCode, 1) << r.out;
            EXPECT_EQ(r.errLines().size(), 1) << r.err;
            EXPECT_TRUE(r.err.startsWith("ombrel-render: '" + in.getFullPathName() + "'")) << r.err;
            EXPECT_TRUE(r.err.contains(c.refusal)) << r.err;
            EXPECT_TRUE(r.out.isEmpty()) << r.out;
            EXPECT_EQ(listing(), before) << "left files behind";
        }
        else
        {
            ASSERT_EQ(r.exitCode, 0) << r.err;
            // Only a file with fewer frames than its header declares gets a warning, and the
            // warning gives the number of frames that were rendered.
            if (c.shorterThanDeclared)
            {
                EXPECT_EQ(r.errLines().size(), 1) << r.err;
                EXPECT_TRUE(r.err.startsWith("ombrel-render: warning: '" + in.getFullPathName() +
                                             "' is shorter than its header declares"))
                    << r.err;
                EXPECT_TRUE(r.err.contains("rendered the " + juce::String(present) + " frames it holds"))
                    << r.err;
            }
            else
                EXPECT_TRUE(r.err.isEmpty()) << r.err;
            EXPECT_EQ(r.outLines().size(), 1) << r.out;

            // The render holds the file's real audio, all of it and no more.
            const auto out = readFile(file("out.wav"));
            // Every fixture's audio is the pattern, so the render must equal the processor's
            // output for exactly `present` frames of it.
            expectRenderOf(patternAudio(present), out, 48000.0, 0.5f, 0.0f, c.what);
            // Removing the output lets the next case start with no `out.wav` and compare listings
            // again.
            EXPECT_TRUE(file("out.wav").deleteFile());
            EXPECT_EQ(listing(), before) << "left files behind";
        }
        // Each case removes its input, so the next case's listing starts from the same files.
        EXPECT_TRUE(in.deleteFile());
    }
}

TEST_F(RenderTest, BadInputFailsWithOneLineAndLeavesNoOutput)
{
    juce::WavAudioFormat wav;
    ASSERT_TRUE(writeFile(file("good.wav"), wav, testSignal(2, 1000, 48000.0), 48000.0, 16));
    ASSERT_TRUE(writeFile(file("three.wav"), wav, testSignal(3, 1000, 48000.0), 48000.0, 16));
    ASSERT_TRUE(writeFile(file("low.wav"), wav, testSignal(1, 1000, 4000.0), 4000.0, 16));
    ASSERT_TRUE(file("text.wav").replaceWithText("this is not audio\n"));
    ASSERT_TRUE(file("empty.wav").create());
    ASSERT_TRUE(file("sub").createDirectory());
    // This creates `link.wav` as a symbolic link to `good.wav`, replacing any existing link.
    ASSERT_TRUE(file("good.wav").createSymbolicLink(file("link.wav"), true));

    const auto good = file("good.wav").getFullPathName();
    const auto out = file("out.wav").getFullPathName();

    struct Case
    {
        const char* what;
        juce::StringArray args;
        const char* messagePart;
    };
    // Three cases write to `good.wav` under other names: directly, through `sub/..`, and through
    // the link. The renderer must recognise each one as its own input.
    const Case cases[] = {
        {"missing input", {file("missing.wav").getFullPathName(), out}, "no such file"},
        {"input is a folder", {file("sub").getFullPathName(), out}, "folder"},
        {"input is a device", {"/dev/zero", out}, "not a regular file"},
        {"not audio", {file("text.wav").getFullPathName(), out}, "is not a readable audio file"},
        {"empty file", {file("empty.wav").getFullPathName(), out}, "is not a readable audio file"},
        {"three channels", {file("three.wav").getFullPathName(), out}, "has 3 channels"},
        {"rate below 8 kHz", {file("low.wav").getFullPathName(), out}, "sample rate of 4000 Hz"},
        {"output folder missing", {good, file("nowhere/out.wav").getFullPathName()}, "cannot write output"},
        {"output is a folder", {good, file("sub").getFullPathName()}, "folder"},
        {"output is the input", {good, good}, "is the input"},
        {"output is the input, other spelling",
         {good, file("sub/../good.wav").getFullPathName()},
         "is the input"},
        {"output is a link to the input", {good, file("link.wav").getFullPathName()}, "is the input"},
        {"output format unknown", {good, file("out.mp3").getFullPathName()}, ".wav, .flac, .aiff or .aif"},
        {"output without extension", {good, file("out").getFullPathName()}, ".wav, .flac, .aiff or .aif"},
        {"float FLAC",
         {good, file("out.flac").getFullPathName(), "--format", "float32"},
         "--format int24 or int16"},
        {"gain not a number", {good, out, "--gain", "loud"}, "--gain"},
        {"gain above 1", {good, out, "--gain", "1.01"}, "--gain"},
        {"gain below 0", {good, out, "--gain", "-0.1"}, "--gain"},
        {"gain nan", {good, out, "--gain", "nan"}, "--gain"},
        {"gain missing value", {good, out, "--gain"}, "--gain needs a value"},
        {"gain empty after =", {good, out, "--gain="}, "--gain needs a value"},
        {"gain not a number after =", {good, out, "--gain=loud"}, "--gain must be a number"},
        {"block zero", {good, out, "--block", "0"}, "--block"},
        {"block negative", {good, out, "--block", "-64"}, "--block"},
        {"block fractional", {good, out, "--block", "1.5"}, "--block"},
        {"block not a number", {good, out, "--block", "big"}, "--block"},
        {"block too large", {good, out, "--block", "99999999999"}, "--block"},
        {"block larger than any host's", {good, out, "--block=2000000"}, "--block"},
        {"format unknown", {good, out, "--format", "mp3"}, "--format"},
        {"flag given a value", {good, out, "--no-latency-compensation=yes"}, "takes no value"},
        {"unknown option", {good, out, "--wet"}, "unknown option --wet"},
        {"unknown option with a value", {good, out, "--wet=1"}, "unknown option --wet"},
        {"unknown short option", {good, out, "-x"}, "unknown option -x"},
        {"output missing", {good}, "required"},
        {"too many files", {good, out, file("third.wav").getFullPathName()}, "too many"},
    };

    // The listing is taken once, before all cases, so every refused run has to leave the folder
    // exactly as it was.
    const auto before = listing();
    for (const auto& c : cases)
    {
        const auto r = run(c.args);
        EXPECT_NE(r.exitCode, 0) << c.what;
        const auto lines = r.errLines();
        // Every refusal is a single stderr line starting with the program's name.
        EXPECT_EQ(lines.size(), 1) << c.what << ":\n" << r.err;
        EXPECT_TRUE(r.err.startsWith("ombrel-render: ")) << c.what << ": " << r.err;
        EXPECT_TRUE(r.err.contains(c.messagePart)) << c.what << ": " << r.err;
        EXPECT_TRUE(r.out.isEmpty()) << c.what << ": " << r.out;
        EXPECT_EQ(listing(), before) << c.what << " left files behind";
    }

    // The input itself is untouched by the refused "output is the input" runs.
    EXPECT_EQ(readFile(file("good.wav")).data.getNumSamples(), 1000);
}

TEST_F(RenderTest, AFailedRenderKeepsAnExistingOutputFile)
{
    ASSERT_TRUE(file("text.wav").replaceWithText("not audio"));
    // A file with this name already exists before the run, so the check below shows it was neither
    // replaced nor truncated.
    ASSERT_TRUE(file("out.wav").replaceWithText("the user's earlier render"));

    const auto r = run({file("text.wav").getFullPathName(), file("out.wav").getFullPathName()});
    EXPECT_NE(r.exitCode, 0);
    EXPECT_EQ(file("out.wav").loadFileAsString(), "the user's earlier render");
    // Only the two starting files remain, so no temporary file is left either.
    EXPECT_EQ(listing(), juce::StringArray({"out.wav", "text.wav"}));
}

TEST_F(RenderTest, AnInterruptedRenderRemovesItsTemporaryFileAndEndsByTheSignal)
{
    // 2^30 bytes of 8 kHz mono 16-bit audio is about 18.6 hours, far longer than any test waits.
    ASSERT_TRUE(writeSilence(file("long.wav"), 1ull << 30)); // hours

    struct Case
    {
        int signalNumber;
        bool earlierOutput; // an output from an earlier render is there, and must stay as it was
    };
    for (const auto& c : {Case{SIGTERM, false}, Case{SIGINT, true}, Case{SIGHUP, false}})
    {
        SCOPED_TRACE(c.signalNumber);
        // Each case starts without `out.wav`; the SIGINT case then puts an earlier render in its
        // place.
        file("out.wav").deleteFile();
        if (c.earlierOutput)
        {
            ASSERT_TRUE(file("out.wav").replaceWithText("the user's earlier render"));
        }
        const auto before = listing();

        Child child(OMBREL_RENDER_PATH,
                    {file("long.wav").getFullPathName(), file("out.wav").getFullPathName()});
        ASSERT_TRUE(child.started());

        // Mid-render: the temporary file is there and growing.
        const auto deadline = juce::Time::getMillisecondCounterHiRes() + 20000.0;
        auto temporaryHasAudio = [&]
        {
            for (const auto& f : folder.get().findChildFiles(juce::File::findFiles, false, "*_temp*"))
                if (f.getSize() > 100000)
                    return true;
            return false;
        };
        while (!temporaryHasAudio() && juce::Time::getMillisecondCounterHiRes() < deadline)
            juce::Thread::sleep(5);
        ASSERT_TRUE(temporaryHasAudio()) << "the render never got going";

        child.signal(c.signalNumber);
        const auto r = child.finish(20.0);
        ASSERT_FALSE(r.timedOut);
        // The expected code is 128 plus the signal number: 143 for SIGTERM (15), 130 for SIGINT
        // (2) and 129 for SIGHUP (1).
        EXPECT_EQ(r.exitCode, 128 + c.signalNumber) << r.err;
        EXPECT_TRUE(r.out.isEmpty()) << r.out;
        // The same listing as before the run: the temporary file is gone and no output was made in
        // its place.
        EXPECT_EQ(listing(), before);
        if (c.earlierOutput)
        {
            EXPECT_EQ(file("out.wav").loadFileAsString(), "the user's earlier render");
        }
    }
}

TEST_F(RenderTest, TheBatchFormRendersEachFileAsTheSingleFormDoesAndFinishesAStoppedBatchWhenRunAgain)
{
    // A small corpus in nested folders at several rates, a damaged file, and minutes of silence at 8 kHz
    // (a header, then a hole) that the batch is stopped in.
    juce::WavAudioFormat wavFormat;
    const juce::StringArray names{"a/one.wav", "a/b/two.wav", "three.wav", "a/b/four.wav"};
    const double rates[] = {22050.0, 44100.0, 48000.0, 96000.0};
    // The input at index i gets 1 + i % 2 channels, so one.wav and three.wav are mono while
    // two.wav and four.wav are stereo, each at its own rate.
    for (int i = 0; i < names.size(); ++i)
    {
        const auto f = file("in/" + names[i]);
        ASSERT_TRUE(f.getParentDirectory().createDirectory());
        ASSERT_TRUE(writeFile(f, wavFormat, testSignal(1 + i % 2, 4000, rates[i]), rates[i], 24));
    }
    ASSERT_TRUE(file("in/a/damaged.wav").replaceWithText("not audio"));
    // 2^23 bytes of 16-bit mono audio is 4194304 frames, about 524 s at 8 kHz.
    const std::uint64_t dataBytes = 1ull << 23;
    ASSERT_TRUE(writeSilence(file("in/0 long.wav"), dataBytes));

    const juce::StringArray batch{"--out-dir", file("out").getFullPathName(), "--jobs", "2",
                                  file("in").getFullPathName()};
    // Temporary files are named after their output with `_temp` and eight more characters. The
    // search covers all subfolders of the output folder.
    const auto temporaries = [&]
    { return file("out").findChildFiles(juce::File::findFiles, true, "*_temp????????.wav"); };
    {
        Child child(OMBREL_RENDER_PATH, batch);
        ASSERT_TRUE(child.started());
        const auto deadline = juce::Time::getMillisecondCounterHiRes() + 60000.0;
        auto renderingTheLongFile = [&]
        {
            for (const auto& f : temporaries())
                if (f.getFileName().startsWith("0 long_temp") && f.getSize() > 100000)
                    return true;
            return false;
        };
        // The batch is stopped only once the long file's temporary output has grown past 100000
        // bytes, so the stop lands in the middle of that file.
        while (!renderingTheLongFile() && juce::Time::getMillisecondCounterHiRes() < deadline)
            juce::Thread::sleep(2);
        ASSERT_TRUE(renderingTheLongFile()) << "the batch never got to the long file";
        child.signal(SIGTERM);
        const auto stopped = child.finish(60.0);
        ASSERT_FALSE(stopped.timedOut);
        EXPECT_EQ(stopped.exitCode, 128 + SIGTERM) << stopped.err;
        EXPECT_TRUE(stopped.err.contains("interrupted with")) << stopped.err;
        // After the stop, no temporary files remain and the long file has no finished output, so a
        // second run must render it again.
        EXPECT_TRUE(temporaries().isEmpty());
        EXPECT_FALSE(file("out/0 long.wav").exists());
    }

    auto again = batch;
    again.add("--skip-existing");
    // The rerun skips outputs that already exist. It gets 300 seconds, because it still has to
    // render the long file in full.
    const auto finished = run(again, 300.0);
    // Exit code 3 here comes from the one damaged input; all other files render.
    EXPECT_EQ(finished.exitCode, 3) << finished.err; // the damaged file
    EXPECT_TRUE(finished.err.contains("1 file failed:\n  '" + file("in/a/damaged.wav").getFullPathName() +
                                      "' is not a readable audio file"))
        << finished.err;
    EXPECT_TRUE(finished.out.contains("skipped (already there), 1 failed")) << finished.out;
    EXPECT_TRUE(temporaries().isEmpty());
    // The long file's output has to hold all of its frames: 2^23 bytes / 2 bytes per frame =
    // 4194304.
    EXPECT_EQ(framesDecoded(file("out/0 long.wav")), static_cast<int>(dataBytes / 2));

    for (const auto& name : names)
    {
        SCOPED_TRACE(name);
        // Each single render mirrors the input's subfolders under `single/`.
        ASSERT_TRUE(file("single/" + name).getParentDirectory().createDirectory());
        ASSERT_EQ(
            run({file("in/" + name).getFullPathName(), file("single/" + name).getFullPathName()}).exitCode,
            0);
        juce::MemoryBlock fromBatch, single;
        ASSERT_TRUE(file("out/" + name).loadFileAsData(fromBatch));
        ASSERT_TRUE(file("single/" + name).loadFileAsData(single));
        // Byte equality shows the batch writes each file exactly as a single render does,
        // including the header.
        EXPECT_TRUE(fromBatch == single);
    }
}

TEST_F(RenderTest, HelpAndVersion)
{
    const auto help = run({"--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_TRUE(help.out.contains("usage: ombrel-render INPUT OUTPUT"));
    EXPECT_TRUE(help.out.contains("--version"));

    const auto version = run({"--version"});
    EXPECT_EQ(version.exitCode, 0);
    // The version line is the program's name followed by the shared version string.
    EXPECT_EQ(version.out.trim(), juce::String("ombrel-render ") + identity::versionString);
}

TEST_F(RenderTest, TheDemoProgramAnswersLikeTheRendererAndItsSignalRenders)
{
    // The demo program runs as a child process with a 120-second limit. Only its result is kept.
    auto demo = [](const juce::StringArray& args)
    {
        Child child(OMBREL_DEMO_PATH, args);
        return child.finish(120.0);
    };

    const auto help = demo({"--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_TRUE(help.out.contains("usage: ombrel-demo OUTPUT.wav")) << help.out;
    EXPECT_TRUE(help.out.contains("--version")) << help.out;

    const auto version = demo({"--version"});
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.out.trim(), juce::String("ombrel-demo ") + identity::versionString);

    const auto unknown = demo({"-x"});
    // An unknown option gives exit code 2 and one line that points to `--help`.
    EXPECT_EQ(unknown.exitCode, 2);
    EXPECT_EQ(unknown.err.trim(), "ombrel-demo: unknown option -x (see ombrel-demo --help)");

    // What scripts/install.sh does with the two programs.
    ASSERT_EQ(demo({file("demo-dry.wav").getFullPathName()}).exitCode, 0);
    const auto r = run(
        {file("demo-dry.wav").getFullPathName(), file("demo-ombrel.wav").getFullPathName(), "--gain", "0.7"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // 6 s at 48000 Hz is 288000 frames.
    EXPECT_EQ(r.outLines(),
              juce::StringArray(file("demo-ombrel.wav").getFullPathName() +
                                ": 6.000 s (288000 frames), 48000 Hz, 2 channels, WAV float32"));
    // The demo's own output is the reference input, read back the same way as the render.
    expectRenderOf(readFile(file("demo-dry.wav")).data, readFile(file("demo-ombrel.wav")), 48000.0, 0.7f,
                   0.0f, "demo");
}
} // namespace ombrel::test
