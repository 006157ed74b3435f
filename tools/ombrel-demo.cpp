// ombrel-demo: writes a short generated demo signal (a plucked bass line under a soft chord, stereo,
// 48 kHz, 32-bit float WAV) for hearing what the saturator does.

#include "plugin/Identity.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace
{
// Printed to stdout for --help or -h; the error messages below point the user here.
constexpr const char* usage =
    "usage: ombrel-demo OUTPUT.wav\n"
    "       ombrel-demo --help | --version\n"
    "\n"
    "Writes a 6-second demo signal (a plucked bass line under a soft chord, stereo,\n"
    "48 kHz, 32-bit float WAV) to OUTPUT.wav, for rendering through ombrel-render.\n"
    "  --help     show this text\n"
    "  --version  show the program's version\n";

constexpr double sampleRate = 48000.0;
constexpr double seconds = 6.0;
constexpr double twoPi = 2.0 * juce::MathConstants<double>::pi;

double noteFrequency(int midiNote)
{
    // Equal temperament with note 69 at 440 Hz, so note 33 gives 440 · 2^(-3) = 55 Hz.
    return 440.0 * std::pow(2.0, (midiNote - 69) / 12.0);
}

// A plucked tone: a few harmonics with a fast attack and an exponential decay.
double pluck(double t, double frequency)
{
    // Silence before the note's onset; main only ever passes a time measured from the current
    // note's start.
    if (t < 0.0)
        return 0.0;
    // The envelope rises with a 2.5 ms time constant and decays by e³ per second. After one 0.75 s
    // note it is down to about exp(-2.25) ≈ 0.11.
    const double envelope = (1.0 - std::exp(-t * 400.0)) * std::exp(-t * 3.0);
    double s = 0.0;
    // Harmonic h is weighted 1/h², so the fourth harmonic sits at 1/16 of the fundamental.
    for (int h = 1; h <= 4; ++h)
        s += std::sin(twoPi * frequency * h * t) / (h * h);
    return envelope * s;
}
} // namespace

int main(int argc, char* argv[])
{
    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add(juce::String::fromUTF8(argv[i]));

    // Help and version are found anywhere among the arguments and win over any error below.
    if (args.contains("--help") || args.contains("-h"))
    {
        std::fputs(usage, stdout);
        return 0;
    }

    if (args.contains("--version"))
    {
        std::printf("ombrel-demo %s\n", ombrel::identity::versionString);
        return 0;
    }

    // A lone "-" does not count as an option and is taken as a file name.
    const auto option = std::find_if(args.begin(), args.end(),
                                     [](const juce::String& a) { return a.startsWith("-") && a != "-"; });
    // An unknown option is reported first, then a wrong argument count.
    const juce::String error =
        option != args.end() ? "unknown option " + *option
        : args.size() != 1   ? juce::String(args.isEmpty() ? "OUTPUT is required" : "too many arguments")
                             : juce::String();
    if (error.isNotEmpty())
    {
        std::fprintf(stderr, "ombrel-demo: %s (see ombrel-demo --help)\n", error.toRawUTF8());
        // Exit status 2 is used for usage errors, and 1 for output failures.
        return 2;
    }

    const auto file = juce::File::getCurrentWorkingDirectory().getChildFile(args[0]);
    const int length = static_cast<int>(sampleRate * seconds);
    juce::AudioBuffer<float> audio(2, length);

    const int bassLine[] = {33, 33, 40, 36, 31, 31, 38, 40}; // A1 A1 E2 C2 G1 G1 D2 E2
    const int chord[] = {57, 60, 64};                        // A3 C4 E4
    // Each note lasts 0.75 s, so the eight notes fill the six seconds.
    const double noteLength = seconds / 8.0;

    for (int i = 0; i < length; ++i)
    {
        const double t = i / sampleRate;
        // The clamp keeps the index inside bassLine even if rounding reaches t = 6 s.
        const int note = juce::jlimit(0, 7, static_cast<int>(t / noteLength));
        const double bass = 0.45 * pluck(t - note * noteLength, noteFrequency(bassLine[note]));

        double pad = 0.0;
        for (int c = 0; c < 3; ++c)
            pad += std::sin(twoPi * noteFrequency(chord[c]) * t + c);
        // The pad swells from 0 up to 0.12 at 3 s, then back to 0 at the end.
        const double swell = 0.06 * (1.0 - std::cos(twoPi * t / seconds));

        // The fades are 50 ms long: at t = 25 ms the gain is 0.5, and from 50 ms to 5.95 s it is
        // 1.
        const double fade = std::min(1.0, std::min(t, seconds - t) * 20.0);
        // The pad is weighted 1.1 on the left and 0.9 on the right, which gives slightly different
        // channels.
        audio.setSample(0, i, static_cast<float>(fade * (bass + swell * pad * 1.1)));
        audio.setSample(1, i, static_cast<float>(fade * (bass + swell * pad * 0.9)));
    }

    // The old file is removed so the stream writes a fresh file rather than appending to existing
    // contents.
    file.deleteFile();
    std::unique_ptr<juce::OutputStream> stream(file.createOutputStream().release());
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer(
        stream != nullptr ? wav.createWriterFor(stream.get(), sampleRate, 2, 32, {}, 0) : nullptr);

    if (writer == nullptr)
    {
        std::fprintf(stderr, "ombrel-demo: cannot write '%s'\n", file.getFullPathName().toRawUTF8());
        return 1;
    }

    // The writer now owns and deletes the stream, so the unique_ptr must let go of it.
    stream.release();
    return writer->writeFromAudioSampleBuffer(audio, 0, length) ? 0 : 1;
}
