// ombrel-plot: draws the README's pictures of the saturator from the real chain, and writes them as PNG:
//  - waveform: one period of a sine at several "Gain" settings;
//  - spectrum: the harmonics of a 1 kHz sine at several "Gain" settings;
//  - filter: the magnitude response of the anti-aliasing low-pass the chain designs at 44.1 kHz;
//  - aliasing: a 15 kHz sine through the oversampled chain, and through the same saturator run without
//    oversampling, whose harmonics above half the rate fold back into the audio band.

#include "dsp/KnobLaw.h"
#include "dsp/RatePlan.h"
#include "dsp/SaturatorDesign.h"
#include "engine/KnobSteps.h"
#include "engine/OfflineEngine.h"
#include "filters/EllipticDesign.h"
#include "tools/plot/Axes.h"
#include "tools/plot/WindowedDft.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <functional>
#include <vector>

namespace
{
using namespace ombrel::plot;

constexpr double pi = juce::MathConstants<double>::pi;
constexpr double sampleRate = 48000.0;

// Samples per analysed block at 48 kHz: 200 periods of 1 kHz, 625 of 15 kHz, so both fall on a bin of the
// DFT (5 Hz apart).
constexpr int analysisLength = 9600;
constexpr double binWidth = sampleRate / analysisLength;

// Seconds the chain runs before the part that is kept: the DC blocker and the filters settle (the knob is
// settled before the first sample).
constexpr double settleSeconds = 2.0;

double sine(float amplitude, double frequency, long index, double rate)
{
    return amplitude * std::sin(2.0 * pi * frequency * static_cast<double>(index) / rate);
}

// `count` samples of the chain's output for a sine of the given amplitude, rendered offline as
// ombrel-render renders (lined up with the input), starting settleSeconds in.
std::vector<float> chainOutput(float gain, double frequency, float amplitude, int count)
{
    ombrel::engine::Settings settings;
    settings.sampleRate = sampleRate;
    settings.channels = 1;
    settings.knobStep = ombrel::engine::knobStepFor(gain)->index;
    settings.blockSize = 480;

    const long first = static_cast<long>(settleSeconds * sampleRate);
    std::vector<float> signal(static_cast<size_t>(first + count));
    for (size_t i = 0; i < signal.size(); ++i)
        signal[i] = static_cast<float>(sine(amplitude, frequency, static_cast<long>(i), sampleRate));
    float* channel = signal.data();
    ombrel::engine::renderSignal(settings, &channel, &channel, signal.size());
    return std::vector<float>(signal.begin() + first, signal.end());
}

// The chain's saturator alone at the host rate, without oversampling and without the anti-aliasing
// filters: the design's saturator step (dsp/SaturatorDesign.h) in double precision, with the drive and
// output level from the knob law, the corner and the drive scaled to the host rate as the chain scales them
// to its internal rate, and the same 10 Hz DC blocker. `count` samples after settleSeconds.
std::vector<float> unoversampledOutput(float gain, double frequency, float amplitude, int count)
{
    constexpr auto bias = static_cast<double>(ombrel::design::kBias);
    constexpr auto referenceRate = static_cast<double>(ombrel::design::kReferenceRate);
    const ombrel::RatePlan plan = ombrel::planFor(sampleRate);
    const ombrel::KnobPoint point = ombrel::knobLaw(gain);
    const double k = static_cast<double>(plan.cutoffCoefficient) * static_cast<double>(plan.internalRate) /
                     static_cast<double>(plan.hostRate);
    const double g = static_cast<double>(plan.hostRate) / referenceRate * static_cast<double>(point.drive);
    const double h = static_cast<double>(point.level);
    const double dc = static_cast<double>(plan.dcCoefficient);
    const double biasOffset = std::tanh(bias);

    const long first = static_cast<long>(settleSeconds * sampleRate);
    std::vector<float> out;
    out.reserve(static_cast<size_t>(count));
    double z = 0.0, dcState = 0.0;
    for (long n = 0; n < first + count; ++n)
    {
        const double u = sine(amplitude, frequency, n, sampleRate);
        const double v = ombrel::design::saturatorStep(u, z, k, g, bias, biasOffset);
        const double y = -(v * h);
        dcState = (y - dcState) * dc + dcState;
        if (n >= first)
            out.push_back(static_cast<float>(y - dcState));
    }
    return out;
}

const juce::Rectangle<float> plotArea(66.0f, 52.0f, 708.0f, 256.0f); // in an 800 × 360 picture

juce::Image blankPicture(int width = 800, int height = 360)
{
    juce::Image image(juce::Image::RGB, width, height, true);
    juce::Graphics g(image);
    g.fillAll(colours::plate);
    return image;
}

juce::String kiloHertz(double hz)
{
    return number(hz / 1000.0, std::fmod(hz, 1000.0) == 0.0 ? 0 : 1);
}

// One period of a 100 Hz sine at several Gain settings, each trace scaled to its peak.
juce::Image waveformPicture()
{
    constexpr double frequency = 100.0;
    constexpr int period = 480;
    const int width = 800, height = 300;
    const float left = 40.0f, right = 780.0f, top = 24.0f, bottom = 276.0f;
    juce::Image image(juce::Image::RGB, width, height, true);
    juce::Graphics g(image);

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
    auto trace = [&](const std::vector<float>& samples)
    {
        juce::Path p;
        for (size_t i = 0; i < samples.size(); ++i)
        {
            const float x =
                left + (right - left) * static_cast<float>(i) / static_cast<float>(samples.size() - 1);
            const float y = (top + bottom) * 0.5f - samples[i] * (bottom - top) * 0.5f;
            if (i == 0)
                p.startNewSubPath(x, y);
            else
                p.lineTo(x, y);
        }
        return p;
    };

    std::vector<float> dry(period);
    for (int i = 0; i < period; ++i)
        dry[static_cast<size_t>(i)] = static_cast<float>(sine(amplitude, frequency, i, sampleRate));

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

    g.setColour(colours::dry);
    g.strokePath(trace(normalised(dry)), juce::PathStrokeType(1.5f));

    const struct
    {
        float gain;
        juce::Colour colour;
    } settings[] = {{0.3f, colours::ivory}, {0.6f, colours::lightAmber}, {1.0f, colours::amber}};

    for (const auto& s : settings)
    {
        g.setColour(s.colour);
        g.strokePath(trace(normalised(chainOutput(s.gain, frequency, amplitude, period))),
                     juce::PathStrokeType(2.0f));
    }

    g.setFont(14.0f);
    g.setColour(colours::text);
    g.drawText("one period of a 100 Hz sine at -6 dBFS, each trace scaled to its peak: dry (grey), Gain 0.3, "
               "0.6, 1.0",
               juce::Rectangle<int>(40, 2, 740, 20), juce::Justification::centredLeft, false);
    return image;
}

// The levels of the harmonics of a 1 kHz sine at -6 dBFS for three Gain settings, 0 to 24 kHz, read from
// the output's spectrum: one stem per setting at each harmonic, side by side.
juce::Image spectrumPicture()
{
    constexpr double frequency = 1000.0;
    juce::Image image = blankPicture();
    juce::Graphics g(image);
    drawTitle(g, {22.0f, 8.0f, 760.0f, 36.0f}, "Harmonics of a 1 kHz sine",
              "Output spectrum at 48 kHz, input at " + number(-6.0) +
                  " dBFS; the steady output repeats every period, so there is nothing between the harmonics");

    const Axes axes(plotArea, {0.0, 24000.0}, {-160.0, 0.0});
    axes.drawGrid(g, ticks(0.0, 24000.0, 2000.0), ticks(-160.0, 0.0, 20.0));
    axes.drawXTicks(g, ticks(0.0, 24000.0, 2000.0), kiloHertz);
    axes.drawYTicks(g, ticks(-160.0, 0.0, 20.0), [](double v) { return number(v); });
    axes.drawXLabel(g, "frequency (kHz)");
    axes.drawYLabel(g, "level (dBFS)", 46.0f);

    const struct
    {
        float gain;
        juce::Colour colour;
    } settings[] = {{0.3f, colours::ivory}, {0.6f, colours::lightAmber}, {1.0f, colours::amber}};
    constexpr float stemSpacing = 7.0f; // pixels between the stems of one harmonic

    std::vector<LegendEntry> legend;
    for (int j = 0; j < 3; ++j)
    {
        const auto& s = settings[j];
        const auto db = spectrumDb(chainOutput(s.gain, frequency, 0.5f, analysisLength));
        juce::Graphics::ScopedSaveState saved(g);
        g.reduceClipRegion(plotArea.toNearestIntEdges());
        for (int n = 1; n * frequency < 24000.0; ++n)
        {
            const double level = db[static_cast<size_t>(std::lround(n * frequency / binWidth))];
            const float x = axes.x(n * frequency) + stemSpacing * static_cast<float>(j - 1);
            const float top = axes.y(level);
            g.setColour(s.colour.withAlpha(0.75f));
            g.fillRect(juce::Rectangle<float>(x - 1.0f, top, 2.0f, plotArea.getBottom() - top));
            g.setColour(s.colour);
            g.fillEllipse(x - 3.0f, top - 3.0f, 6.0f, 6.0f);
        }
        legend.push_back({s.colour, "Gain " + juce::String(s.gain, 1)});
    }
    drawLegend(g, legend, {plotArea.getRight() - 10.0f, plotArea.getY() + 10.0f});
    return image;
}

// |H(e^{iω})| of a cascade in dB at a frequency (Hz) for a sample rate.
double responseDb(const std::vector<ombrel::BiquadSection>& sections, double frequency, double rate)
{
    const std::complex<double> z1 = std::polar(1.0, -2.0 * pi * frequency / rate); // z^-1
    const std::complex<double> z2 = z1 * z1;
    std::complex<double> h(1.0, 0.0);
    for (const auto& s : sections)
        h *= (s.b0 + s.b1 * z1 + s.b2 * z2) / (1.0 + s.a1 * z1 + s.a2 * z2);
    return 20.0 * std::log10(std::max(std::abs(h), 1.0e-15));
}

// The anti-aliasing low-pass as the chain designs it for a 44.1 kHz host (internal rate 176.4 kHz): the
// whole band, and an inset zoomed on the passband ripple.
juce::Image filterPicture()
{
    const ombrel::RatePlan plan = ombrel::planFor(44100.0);
    const auto spec = ombrel::design::antiAliasSpec(plan.internalRate, plan.passbandEdge, plan.stopbandEdge);
    const std::vector<ombrel::BiquadSection> sections = ombrel::designLowpass(spec);
    const double rate = spec.sampleRate;
    const double nyquist = rate * 0.5;

    int order = 0;
    for (const auto& section : sections)
        order += (section.b2 == 0.0 && section.a2 == 0.0) ? 1 : 2;

    juce::Image image = blankPicture();
    juce::Graphics g(image);
    drawTitle(g, {22.0f, 8.0f, 760.0f, 36.0f}, "Anti-aliasing filter",
              "Elliptic low-pass of order " + juce::String(order) + " at " + kiloHertz(rate) +
                  " kHz, as the chain designs it for a 44.1 kHz host (the edges scale with the rate)");

    const Axes axes(plotArea, {0.0, nyquist}, {-140.0, 10.0});
    const auto xTicks = ticks(0.0, nyquist, 10000.0);
    axes.drawGrid(g, xTicks, ticks(-140.0, 0.0, 20.0));
    axes.drawXTicks(g, xTicks, kiloHertz);
    axes.drawYTicks(g, ticks(-140.0, 0.0, 20.0), [](double v) { return number(v); });
    axes.drawXLabel(g, "frequency (kHz)");
    axes.drawYLabel(g, "gain (dB)", 46.0f);

    axes.drawHorizontalMarker(g, -90.0, colours::text.withAlpha(0.7f), number(-90.0) + " dB");
    axes.drawVerticalMarker(g, spec.stopbandFrequency, colours::text.withAlpha(0.7f),
                            "stopband from " + number(spec.stopbandFrequency / 1000.0, 2) + " kHz", false);

    // Several points per pixel, so that the narrow notches of the stopband show their depth.
    std::vector<double> xs, ys;
    const int points = 8 * static_cast<int>(plotArea.getWidth());
    for (int i = 0; i <= points; ++i)
    {
        const double f = nyquist * i / points;
        xs.push_back(f);
        ys.push_back(responseDb(sections, f, rate));
    }
    axes.drawFilledTrace(g, axes.polyline(xs, ys), colours::amber, 0.12f, 1.4f);

    // The inset: the passband, 0 to its edge, in thousandths of a dB.
    const juce::Rectangle<float> insetArea(plotArea.getRight() - 330.0f, plotArea.getY() + 34.0f, 300.0f,
                                           96.0f);
    const juce::Rectangle<float> insetBox(insetArea.getX() - 58.0f, insetArea.getY() - 24.0f,
                                          insetArea.getWidth() + 70.0f, insetArea.getHeight() + 46.0f);
    g.setColour(colours::panel);
    g.fillRoundedRectangle(insetBox, 4.0f);
    g.setColour(colours::frame);
    g.drawRoundedRectangle(insetBox.reduced(0.5f), 4.0f, 1.0f);
    const double edge = spec.passbandFrequency;
    const Axes inset(insetArea, {0.0, edge}, {-0.014, 0.004});
    inset.drawGrid(g, ticks(0.0, edge, 5000.0), ticks(-0.01, 0.0, 0.005));
    inset.drawXTicks(g, ticks(0.0, edge, 5000.0), kiloHertz, 10.5f);
    inset.drawYTicks(
        g, ticks(-0.01, 0.0, 0.005), [](double v) { return number(v, 3); }, 10.5f);
    inset.drawHorizontalMarker(g, spec.passbandGainDb, colours::text.withAlpha(0.6f), "");
    std::vector<double> pxs, pys;
    for (int i = 0; i <= 1200; ++i)
    {
        const double f = edge * i / 1200;
        pxs.push_back(f);
        pys.push_back(responseDb(sections, f, rate));
    }
    inset.drawFilledTrace(g, inset.polyline(pxs, pys), colours::amber, 0.0f, 1.4f);
    g.setColour(colours::text);
    g.setFont(font(11.5f));
    g.drawText(
        "passband ripple up to " + kiloHertz(std::round(edge)) + " kHz (dB)",
        juce::Rectangle<float>(insetArea.getX(), insetArea.getY() - 18.0f, insetArea.getWidth(), 14.0f),
        juce::Justification::centredLeft, false);
    return image;
}

// A 15 kHz sine through the oversampled chain, and through the same saturator run at 48 kHz, at a middle
// and at the highest Gain setting.
juce::Image aliasingPicture()
{
    constexpr double frequency = 15000.0;
    constexpr float amplitude = 0.5f;
    const int oversampling = ombrel::planFor(sampleRate).oversamplingFactor;
    juce::Image image = blankPicture();
    juce::Graphics g(image);
    drawTitle(g, {22.0f, 8.0f, 760.0f, 36.0f}, "Aliasing of a 15 kHz sine",
              "Output spectrum at 48 kHz, input at " + number(-6.0) +
                  " dBFS: the same saturator with and without oversampling");

    const float gains[] = {0.6f, 1.0f};
    for (int p = 0; p < 2; ++p)
    {
        const float gain = gains[p];
        const juce::Rectangle<float> area(66.0f + 384.0f * static_cast<float>(p), 72.0f, 324.0f, 224.0f);
        const Axes axes(area, {0.0, 24000.0}, {-160.0, 0.0});
        axes.drawGrid(g, ticks(0.0, 24000.0, 3000.0), ticks(-160.0, 0.0, 20.0));
        axes.drawXTicks(g, ticks(0.0, 24000.0, 3000.0), kiloHertz);
        axes.drawYTicks(g, ticks(-160.0, 0.0, 40.0), [](double v) { return number(v); });
        axes.drawXLabel(g, "frequency (kHz)", 19.0f);
        if (p == 0)
            axes.drawYLabel(g, "level (dBFS)", 46.0f);
        g.setColour(colours::title);
        g.setFont(font(12.5f, true));
        g.drawText("Gain " + juce::String(gain, 1), area.withY(area.getY() - 18.0f).withHeight(15.0f),
                   juce::Justification::centredLeft, false);

        const auto naive = spectrumDb(unoversampledOutput(gain, frequency, amplitude, analysisLength));
        const auto chain = spectrumDb(chainOutput(gain, frequency, amplitude, analysisLength));
        axes.drawFilledTrace(g, axes.peakEnvelope(naive, binWidth), colours::rose, 0.12f, 1.3f);
        axes.drawFilledTrace(g, axes.peakEnvelope(chain, binWidth), colours::amber, 0.16f, 1.5f);
        axes.drawPeaks(g, naive, binWidth, colours::rose);
        axes.drawPeaks(g, chain, binWidth, colours::amber);

        // Name the folded harmonics: the n-th lands at |n·f - m·48 kHz| for the nearest m.
        g.setFont(font(10.5f));
        g.setColour(colours::rose);
        for (int n = 2; n <= 8; ++n)
        {
            const double harmonic = n * frequency;
            const double folded = std::abs(harmonic - sampleRate * std::round(harmonic / sampleRate));
            const double level = naive[static_cast<size_t>(std::lround(folded / binWidth))];
            g.drawText("H" + juce::String(n),
                       juce::Rectangle<float>(axes.x(folded) - 15.0f, axes.y(level) - 15.0f, 30.0f, 12.0f),
                       juce::Justification::centred, false);
        }
    }

    drawLegendRow(g,
                  {{colours::rose, "without oversampling (Hn: the n-th harmonic, folded back)"},
                   {colours::amber, "Ombrel, oversampled " + juce::String::charToString(0x00d7) +
                                        juce::String(oversampling) + " between anti-aliasing filters"}},
                  {400.0f, 346.0f});
    return image;
}

struct Kind
{
    const char* name;
    const char* fileName; // in an output folder
    std::function<juce::Image()> draw;
};

const Kind kinds[] = {{"waveform", "saturation.png", waveformPicture},
                      {"harmonics", "harmonics.png", spectrumPicture},
                      {"filter", "filter.png", filterPicture},
                      {"aliasing", "aliasing.png", aliasingPicture}};

void printUsage(std::FILE* to)
{
    std::fprintf(
        to, "usage: ombrel-plot OUTPUT_FOLDER\n"
            "       ombrel-plot --kind waveform|harmonics|filter|aliasing OUTPUT.png\n"
            "       ombrel-plot OUTPUT.png\n"
            "\n"
            "Draws pictures of the saturator from the plug-in's processor and signal chain, as PNG.\n"
            "With a folder, writes all of them into it (created if missing): saturation.png (waveform),\n"
            "harmonics.png, filter.png, aliasing.png. With --kind, writes one; a single .png file name\n"
            "alone gets the waveform picture.\n"
            "\n"
            "  waveform  one period of a 100 Hz sine at Gain 0.3, 0.6, 1.0, each trace scaled to its peak\n"
            "  spectrum  the harmonics of a 1 kHz sine at Gain 0.3, 0.6, 1.0, at 48 kHz\n"
            "  filter    the anti-aliasing low-pass's magnitude response, as designed for 44.1 kHz\n"
            "  aliasing  a 15 kHz sine at Gain 0.6 and 1 through the chain, and through the same\n"
            "            saturator without oversampling, at 48 kHz\n");
}

bool write(const Kind& kind, const juce::File& file)
{
    if (!writePng(kind.draw(), file))
    {
        std::fprintf(stderr, "ombrel-plot: cannot write '%s'\n", file.getFullPathName().toRawUTF8());
        return false;
    }
    std::printf("%s\n", file.getFullPathName().toRawUTF8());
    return true;
}

juce::File resolve(const char* path)
{
    return juce::File::getCurrentWorkingDirectory().getChildFile(juce::String::fromUTF8(path));
}
} // namespace

int main(int argc, char* argv[])
{
    const std::vector<juce::String> args(argv + 1, argv + argc);
    if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h"))
    {
        printUsage(stdout);
        return 0;
    }

    const Kind* single = nullptr;
    juce::String output;
    if (args.size() == 3 && args[0] == "--kind")
    {
        for (const auto& kind : kinds)
            if (args[1] == kind.name)
                single = &kind;
        output = args[2];
        if (single == nullptr)
        {
            std::fprintf(stderr, "ombrel-plot: unknown kind '%s'\n", args[1].toRawUTF8());
            printUsage(stderr);
            return 2;
        }
    }
    else if (args.size() == 1 && !args[0].startsWith("-"))
    {
        output = args[0];
        if (output.endsWithIgnoreCase(".png"))
            single = &kinds[0];
    }
    else
    {
        printUsage(stderr);
        return 2;
    }

    juce::ScopedJuceInitialiser_GUI framework;

    const juce::File target = resolve(output.toRawUTF8());
    if (single != nullptr)
        return write(*single, target) ? 0 : 1;

    if (!target.isDirectory() && !target.createDirectory())
    {
        std::fprintf(stderr, "ombrel-plot: cannot create the folder '%s'\n",
                     target.getFullPathName().toRawUTF8());
        return 1;
    }
    for (const auto& kind : kinds)
        if (!write(kind, target.getChildFile(kind.fileName)))
            return 1;
    return 0;
}
