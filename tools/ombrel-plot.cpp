// ombrel-plot: draws what the saturator does to a sine, one period each at several "Gain" settings, and
// writes the picture as PNG (the README's plot is made with it).

#include "plugin/OmbrelAudioProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>
#include <cstdio>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr double frequency = 100.0; // one period is 480 samples
constexpr int period = 480;

// One period of the processor's output for a 100 Hz sine of the given amplitude, taken after two
// seconds, when the smoothers and the DC blocker have settled.
std::vector<float> onePeriod(float gain, float amplitude)
{
    ombrel::OmbrelAudioProcessor processor;
    auto* parameter = &processor.gainParameter();
    parameter->setValueNotifyingHost(parameter->convertTo0to1(gain));
    processor.setRateAndBufferSizeDetails(sampleRate, period);
    processor.prepareToPlay(sampleRate, period);
    const int latency = processor.getLatencySamples();

    juce::AudioBuffer<float> buffer(2, period);
    juce::MidiBuffer midi;
    std::vector<float> out(static_cast<size_t>(period) * 2);
    const int blocks = static_cast<int>(2.0 * sampleRate) / period + 2;

    for (int b = 0; b < blocks; ++b)
    {
        for (int i = 0; i < period; ++i)
        {
            const auto x =
                amplitude * static_cast<float>(std::sin(2.0 * juce::MathConstants<double>::pi * frequency *
                                                        (b * period + i) / sampleRate));
            buffer.setSample(0, i, x);
            buffer.setSample(1, i, x);
        }
        processor.processBlock(buffer, midi);
        if (b >= blocks - 2)
            for (int i = 0; i < period; ++i)
                out[static_cast<size_t>((b - (blocks - 2)) * period + i)] = buffer.getSample(0, i);
    }

    // Line the period up with the input by skipping the reported latency.
    return std::vector<float>(out.begin() + latency, out.begin() + latency + period);
}
} // namespace

int main(int argc, char* argv[])
{
    if (argc != 2 || juce::String(argv[1]).startsWith("-"))
    {
        std::fprintf(stderr, "usage: ombrel-plot OUTPUT.png\n");
        return 2;
    }

    juce::ScopedJuceInitialiser_GUI framework;

    const int width = 800, height = 300;
    const float left = 40.0f, right = 780.0f, top = 24.0f, bottom = 276.0f;
    juce::Image image(juce::Image::RGB, width, height, true);
    juce::Graphics g(image);

    // The editor's palette: plate, grid, the dry sine in grey, the saturated traces from ivory to amber.
    g.fillAll(juce::Colour(32, 26, 32));
    g.setColour(juce::Colour(47, 39, 45));
    for (int i = 0; i <= 8; ++i)
    {
        const float x = left + (right - left) * static_cast<float>(i) / 8.0f;
        g.drawVerticalLine(static_cast<int>(x), top, bottom);
    }
    for (int i = 0; i <= 4; ++i)
    {
        const float y = top + (bottom - top) * static_cast<float>(i) / 4.0f;
        g.drawHorizontalLine(static_cast<int>(y), left, right);
    }

    const float amplitude = 0.5f;
    auto trace = [&](const std::vector<float>& samples, float scale)
    {
        juce::Path p;
        for (size_t i = 0; i < samples.size(); ++i)
        {
            const float x =
                left + (right - left) * static_cast<float>(i) / static_cast<float>(samples.size() - 1);
            const float y = (top + bottom) * 0.5f - samples[i] * scale * (bottom - top) * 0.5f;
            if (i == 0)
                p.startNewSubPath(x, y);
            else
                p.lineTo(x, y);
        }
        return p;
    };

    std::vector<float> dry(period);
    for (int i = 0; i < period; ++i)
        dry[static_cast<size_t>(i)] =
            amplitude * static_cast<float>(std::sin(2.0 * juce::MathConstants<double>::pi * i / period));

    // Every trace is scaled to its own peak so the shapes compare; the level follows the knob anyway.
    auto normalised = [](std::vector<float> v)
    {
        float peak = 0.0f;
        for (auto s : v)
            peak = std::max(peak, std::abs(s));
        for (auto& s : v)
            s = peak > 0.0f ? s / peak * 0.9f : s;
        return v;
    };

    g.setColour(juce::Colour(112, 99, 106));
    g.strokePath(trace(normalised(dry), 1.0f), juce::PathStrokeType(1.5f));

    const struct
    {
        float gain;
        juce::Colour colour;
    } settings[] = {{0.3f, juce::Colour(238, 228, 215)},
                    {0.6f, juce::Colour(240, 190, 130)},
                    {1.0f, juce::Colour(228, 148, 80)}};

    for (const auto& s : settings)
    {
        g.setColour(s.colour);
        g.strokePath(trace(normalised(onePeriod(s.gain, amplitude)), 1.0f), juce::PathStrokeType(2.0f));
    }

    g.setFont(14.0f);
    g.setColour(juce::Colour(178, 164, 160));
    g.drawText("one period of a 100 Hz sine at -6 dBFS, each trace scaled to its peak: dry (grey), Gain 0.3, "
               "0.6, 1.0",
               juce::Rectangle<int>(40, 2, 740, 20), juce::Justification::centredLeft, false);

    const auto file = juce::File::getCurrentWorkingDirectory().getChildFile(juce::String::fromUTF8(argv[1]));
    file.deleteFile();
    auto stream = file.createOutputStream();
    if (stream == nullptr || !juce::PNGImageFormat().writeImageToStream(image, *stream))
    {
        std::fprintf(stderr, "ombrel-plot: cannot write '%s'\n", file.getFullPathName().toRawUTF8());
        return 1;
    }
    return 0;
}
