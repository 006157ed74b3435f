// The offline engine on its own: the knob's steps, settling, the blocks it runs and latency compensation.
// Its agreement with the plug-in's processor is tested with the processor (tests/plugin).

#include "engine/KnobSteps.h"
#include "dsp/ScopedFlushToZero.h"
#include "engine/OfflineEngine.h"
#include "tests/support/Signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace ombrel::test
{
namespace
{
using engine::Settings;

struct Stereo
{
    std::vector<float> left, right;
    float* data[2] = {nullptr, nullptr};

    Stereo(std::vector<float> l, std::vector<float> r) : left(std::move(l)), right(std::move(r))
    {
        data[0] = left.data();
        data[1] = right.data();
    }
    Stereo(const Stereo& other) : Stereo(other.left, other.right) {}
    Stereo& operator=(const Stereo&) = delete;
};

Stereo testSignal(double rate, std::size_t frames)
{
    return Stereo(sine(440.0, rate, 0.5, frames), noise(frames, 0.3f, 7u));
}

Stereo rendered(const Settings& settings, const Stereo& input)
{
    Stereo output(input);
    engine::renderSignal(settings, output.data, output.data, output.left.size());
    return output;
}

Settings settingsAt(double rate, int step, bool settle, bool compensate = true, int block = 512)
{
    Settings s;
    s.sampleRate = rate;
    s.channels = 2;
    s.knobStep = step;
    s.blockSize = block;
    s.settle = settle;
    s.compensateLatency = compensate;
    return s;
}

void expectIdentical(const Stereo& a, const Stereo& b, std::size_t offsetInB, const std::string& what)
{
    ASSERT_LE(a.left.size() + offsetInB, b.left.size() + offsetInB);
    for (std::size_t i = 0; i + offsetInB < b.left.size() && i < a.left.size(); ++i)
    {
        ASSERT_EQ(a.left[i], b.left[i + offsetInB]) << what << ": left, sample " << i;
        ASSERT_EQ(a.right[i], b.right[i + offsetInB]) << what << ": right, sample " << i;
    }
}

double rms(const std::vector<float>& x, std::size_t from, std::size_t count)
{
    double sum = 0.0;
    for (std::size_t i = from; i < from + count; ++i)
        sum += static_cast<double>(x[i]) * static_cast<double>(x[i]);
    return std::sqrt(sum / static_cast<double>(count));
}

TEST(KnobSteps, AGainGoesToTheNearerStepHalfWayUp)
{
    struct Case
    {
        double gain;
        int step;
        bool between;
    };
    const Case cases[] = {{0.0, 0, false},   {1.0, 100, false},  {0.7, 70, false},   {0.33, 33, false},
                          {0.705, 71, true}, {0.7049, 70, true}, {0.995, 100, true}, {0.004, 0, true},
                          {0.125, 13, true}, {0.01, 1, false},   {0.29, 29, false},  {0.57, 57, false}};
    for (const auto& c : cases)
    {
        const auto step = engine::knobStepFor(c.gain);
        ASSERT_TRUE(step.has_value()) << c.gain;
        EXPECT_EQ(step->index, c.step) << c.gain;
        EXPECT_EQ(step->between, c.between) << c.gain;
    }
    for (const double refused : {-0.01, 1.0000001, std::nan(""), HUGE_VAL, -HUGE_VAL})
        EXPECT_FALSE(engine::knobStepFor(refused).has_value()) << refused;

    EXPECT_EQ(engine::betweenStepsNote("--gain", "0.705", 71),
              "--gain 0.705 is between the knob's steps of 0.01; using 0.71");
}

// The fault settling removes: a freshly prepared chain fades in over about half a second. Settled, the
// first 10 ms are as loud as the signal a second in; as a host runs it, they are far quieter.
TEST(Settling, TheFirstSampleAlreadyHasTheSetLevel)
{
    for (const double rate : {8000.0, 44100.0, 48000.0, 96000.0, 192000.0})
        for (const int step : {0, 30, 50, 100})
        {
            SCOPED_TRACE(::testing::Message() << rate << " Hz, step " << step);
            const auto frames = static_cast<std::size_t>(rate * 1.2);
            const auto window = static_cast<std::size_t>(rate * 0.01);
            const Stereo input(sine(440.0, rate, 0.5, frames), sine(440.0, rate, 0.5, frames));
            const auto settled = rendered(settingsAt(rate, step, true), input);
            const auto asHost = rendered(settingsAt(rate, step, false), input);

            const double steady = rms(settled.left, frames - window, window);
            const double startDb = 20.0 * std::log10(rms(settled.left, 0, window) / steady);
            const double hostStartDb = 20.0 * std::log10(rms(asHost.left, 0, window) / steady);
            EXPECT_NEAR(startDb, 0.0, 0.5) << "settled: the first 10 ms against the last";
            EXPECT_LT(hostStartDb, -3.0) << "as a host: the fixture no longer shows the fade-in";
        }
}

// Settling ends where the knob can move no further: more silence first changes nothing, to the bit.
TEST(Settling, EndsAtRestSoMoreSilenceChangesNothing)
{
    for (const double rate : {11025.0, 48000.0, 176400.0})
        for (const int step : {1, 50, 100})
        {
            SCOPED_TRACE(::testing::Message() << rate << " Hz, step " << step);
            const auto input = testSignal(rate, 4096);
            engine::Instance once(rate, 2, step, true);
            engine::Instance twice(once);
            EXPECT_GT(twice.settle(), 0);

            Stereo a(input), b(input);
            once.process(a.data, 4096);
            twice.process(b.data, 4096);
            expectIdentical(a, b, 0, "settled once and settled again");
        }
}

// A settled render comes out the same on every processor: it runs the portable build's arithmetic (SSE2 on
// x86-64 is the same to the bit), whichever build this processor would run fastest. The chain written here
// on the portable build, settled by hand (silence until the knob stops moving), gives the same bits.
TEST(Settling, RendersWithTheArithmeticEveryProcessorShares)
{
    for (const double rate : {22050.0, 48000.0, 96000.0})
    {
        SCOPED_TRACE(::testing::Message() << rate << " Hz");
        const auto input = testSignal(rate, 8192);
        const auto engineOutput = rendered(settingsAt(rate, 63, true, false, 256), input);

        SaturatorChain chain;
        ASSERT_TRUE(chain.useCodePath(SaturatorChain::CodePath::portable));
        chain.prepare(rate);
        const float gain = engine::knobValue(63);
        std::vector<float> silence[2] = {std::vector<float>(256), std::vector<float>(256)};
        float* silent[2] = {silence[0].data(), silence[1].data()};
        for (;;)
        {
            const KnobPoint before = chain.smoothedKnob();
            std::fill(silence[0].begin(), silence[0].end(), 0.0f);
            std::fill(silence[1].begin(), silence[1].end(), 0.0f);
            const ScopedFlushToZero ftz;
            chain.process(gain, silent, 2, 256);
            if (chain.smoothedKnob().drive == before.drive && chain.smoothedKnob().level == before.level)
                break;
        }
        Stereo byHand(input);
        for (std::size_t pos = 0; pos < byHand.left.size(); pos += 256)
        {
            float* block[2] = {byHand.data[0] + pos, byHand.data[1] + pos};
            const ScopedFlushToZero ftz;
            chain.process(gain, block, 2, 256);
        }
        expectIdentical(engineOutput, byHand, 0,
                        "the engine, settled, against the portable build settled by hand");
    }
}

// A settled knob no longer depends on when the smoothers are run: any host block size gives the same output.
TEST(Settling, MakesTheOutputIndependentOfTheBlockSize)
{
    for (const double rate : {8000.0, 44100.0, 96000.0})
    {
        const auto input = testSignal(rate, 20000);
        const auto reference = rendered(settingsAt(rate, 70, true, true, 512), input);
        for (const int block : {1, 63, 4096})
            expectIdentical(rendered(settingsAt(rate, 70, true, true, block), input), reference, 0,
                            std::to_string(rate) + " Hz, blocks of " + std::to_string(block));
    }
}

// However the input arrives, the engine runs the same host blocks: full ones, then what is left, then the
// latency's silence.
TEST(SignalRender, PiecesOfAnyLengthGiveTheWholeSignalsRender)
{
    std::mt19937 random(5);
    for (const bool settle : {true, false})
        for (const bool compensate : {true, false})
        {
            const auto settings = settingsAt(44100.0, 37, settle, compensate, 300);
            const auto input = testSignal(44100.0, 9001);
            const auto whole = rendered(settings, input);

            engine::SignalRender render(settings);
            Stereo output(input);
            std::size_t read = 0, written = 0;
            const engine::SignalRender::Sink sink = [&](const float* const* data, int frames)
            {
                for (int i = 0; i < frames; ++i, ++written)
                {
                    output.left[written] = data[0][i];
                    output.right[written] = data[1][i];
                }
            };
            while (read < input.left.size())
            {
                const auto n = std::min<std::size_t>(random() % 700, input.left.size() - read);
                const float* piece[2] = {input.left.data() + read, input.right.data() + read};
                render.push(piece, n, sink);
                read += n;
            }
            render.finish(sink);
            EXPECT_EQ(written, input.left.size());
            expectIdentical(output, whole, 0,
                            std::string(settle ? "settled" : "as a host") +
                                (compensate ? ", compensated" : ""));
        }
}

// Compensation drops the first `latency` samples and adds as many at the end: the output is the
// uncompensated render of the input followed by silence, moved forward by the latency.
TEST(SignalRender, CompensationAlignsTheOutputWithTheInput)
{
    for (const double rate : {16000.0, 48000.0, 192000.0})
    {
        const std::size_t frames = 5000;
        const auto input = testSignal(rate, frames);
        const engine::Instance probe(rate, 2, 50, false);
        const auto latency = static_cast<std::size_t>(probe.latency());
        EXPECT_EQ(latency, rate < 176400.0 ? 4u : 0u);

        Stereo padded(input);
        padded.left.resize(frames + latency, 0.0f);
        padded.right.resize(frames + latency, 0.0f);
        padded.data[0] = padded.left.data();
        padded.data[1] = padded.right.data();

        const auto compensated = rendered(settingsAt(rate, 50, true, true), input);
        const auto kept = rendered(settingsAt(rate, 50, true, false), padded);
        ASSERT_EQ(compensated.left.size(), frames);
        expectIdentical(compensated, kept, latency, std::to_string(rate) + " Hz");
    }
}
} // namespace
} // namespace ombrel::test
