#include "dsp/KnobLaw.h"
#include "dsp/SaturatorChain.h"
#include "DspTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

namespace ombrel::test
{
namespace
{
using test::kHostRates;
using test::processInBlocks;
using test::sine;

double maxAbs(const float* signal, std::size_t length)
{
    double peak = 0.0;
    for (std::size_t n = 0; n < length; ++n)
        peak = std::max(peak, std::fabs(static_cast<double>(signal[n])));
    return peak;
}

TEST(Sound, SilenceInGivesExactSilenceOut)
{
    // Block sizes that cut across the chunks in various ways; 40 blocks is over half a second at 8 kHz.
    // Exactness rests on each build's arithmetic at rest, so every build is checked.
    const int blockSizes[] = {512, 1, 333, 4096, 64};
    for (const SaturatorChain::CodePath path : test::supportedCodePaths())
        for (const double rate : kHostRates)
            for (const float gain : {0.0f, 0.3f, 0.53f, 1.0f})
            {
                SCOPED_TRACE(::testing::Message()
                             << test::nameOf(path) << ", " << rate << " Hz, gain " << gain);
                SaturatorChain chain;
                ASSERT_TRUE(chain.useCodePath(path));
                chain.prepare(rate);
                std::vector<float> left, right;
                for (int block = 0; block < 40; ++block)
                {
                    const int size = blockSizes[block % 5];
                    left.assign(static_cast<std::size_t>(size), 0.0f);
                    right.assign(static_cast<std::size_t>(size), 0.0f);
                    processInBlocks(chain, gain, left, &right, size);
                    for (int n = 0; n < size; ++n)
                    {
                        const std::size_t i = static_cast<std::size_t>(n);
                        ASSERT_EQ(left[i], 0.0f) << "block " << block << ", sample " << n;
                        ASSERT_EQ(right[i], 0.0f) << "block " << block << ", sample " << n;
                    }
                }
            }
}

TEST(Sound, ConstantInputDecaysThroughTheDcBlocker)
{
    for (const double rate : {44100.0, 16000.0, 96000.0})
    {
        SCOPED_TRACE(::testing::Message() << rate << " Hz");
        SaturatorChain chain;
        chain.prepare(rate);
        const std::size_t length = static_cast<std::size_t>(2.0 * rate);
        std::vector<float> signal(length, 0.5f);
        processInBlocks(chain, 0.5f, signal, nullptr, 512);

        const std::size_t tenthOfASecond = static_cast<std::size_t>(0.1 * rate);
        const double onset = maxAbs(signal.data(), tenthOfASecond);
        const double tail = maxAbs(signal.data() + length - tenthOfASecond, tenthOfASecond);
        // Measured: onset 0.096 to 0.131, tail 1.0e-5 to 2.3e-5. The tail is not 0: the blocker's one-pole
        // stops moving once its step falls below half an ulp of its state, a few 1e-5 short, like the
        // smoothers.
        EXPECT_GT(onset, 0.05);
        EXPECT_LT(tail, 1e-4);
    }
}

TEST(Sound, PolarityIsKept)
{
    // A positive half-wave of 50 Hz, then silence: the output's largest excursion is positive.
    for (const double rate : {48000.0, 22050.0, 192000.0})
        for (const float gain : {0.0f, 0.5f, 1.0f})
        {
            SCOPED_TRACE(::testing::Message() << rate << " Hz, gain " << gain);
            const std::size_t halfWave = static_cast<std::size_t>(rate / 100.0);
            std::vector<float> signal(4 * halfWave, 0.0f);
            const std::vector<float> wave = sine(50.0, rate, 0.8, halfWave);
            std::copy(wave.begin(), wave.end(), signal.begin());

            SaturatorChain chain;
            chain.prepare(rate);
            processInBlocks(chain, gain, signal, nullptr, 256);
            const auto peak = std::max_element(signal.begin(), signal.end(),
                                               [](float a, float b) { return std::fabs(a) < std::fabs(b); });
            EXPECT_GT(*peak, 0.0f) << "at sample " << (peak - signal.begin());
        }
}

// Total harmonic distortion of a steady 1 kHz sine at 48 kHz: harmonics 2 to 23 over the fundamental.
double harmonicDistortion(float gain, double amplitude)
{
    constexpr double kRate = 48000.0;
    constexpr double kFundamental = 1000.0;
    const std::size_t second = 48000;
    std::vector<float> signal = sine(kFundamental, kRate, amplitude, 2 * second);
    SaturatorChain chain;
    chain.prepare(kRate);
    processInBlocks(chain, gain, signal, nullptr, 512);

    // The second second: the smoothers have settled and it holds a whole number of periods.
    const float* steady = signal.data() + second;
    const double fundamental = test::amplitudeAt(steady, second, kFundamental, kRate);
    double harmonics = 0.0;
    for (int k = 2; k <= 23; ++k)
    {
        const double a = test::amplitudeAt(steady, second, k * kFundamental, kRate);
        harmonics += a * a;
    }
    return std::sqrt(harmonics) / fundamental;
}

TEST(Sound, HarmonicsGrowWithGain)
{
    // The saturator pins its state ever closer to 0 as the drive rises, and what passes then is mostly the
    // low-pass's direct, linear path: distortion peaks near 18 % and falls again. At -26 dBFS the peak lies
    // beyond the end of the knob, so distortion grows over the whole turn; at -6 dBFS it peaks mid-knob.
    // Measured at -26 dBFS: 0.03 % at Gain 0 rising to 17 % at Gain 1; at -6 dBFS 0.3 % to 17.8 % at Gain
    // 0.5.
    struct Case
    {
        double amplitude;
        int lastStep; // the knob in steps of 0.1, from 0 up to this step
    };
    const Case cases[] = {{0.05, 10}, {0.5, 5}};
    for (const Case& c : cases)
    {
        double previous = -1.0;
        for (int step = 0; step <= c.lastStep; ++step)
        {
            const float gain = 0.1f * static_cast<float>(step);
            const double thd = harmonicDistortion(gain, c.amplitude);
            EXPECT_GT(thd, previous) << "amplitude " << c.amplitude << ", gain " << gain;
            if (step == 0)
            {
                EXPECT_LT(thd, 0.005) << "amplitude " << c.amplitude << ": Gain 0 is nearly clean";
            }
            previous = thd;
        }
        EXPECT_GT(previous, 0.1) << "amplitude " << c.amplitude;
    }
}

// The same saturator and smoothers run directly at the host rate: no repetition, no oversampling, no
// filters. Written out here so that the oversampled chain has something to be compared with.
class HostRateSaturator
{
public:
    explicit HostRateSaturator(float hostRate) : rate(hostRate), k(37699.113f / hostRate)
    {
        drive.prepare(rate);
        level.prepare(rate);
        volatile float b = bias;
        biasOffset = std::tanh(static_cast<float>(b));
        dcCoefficient = 1.0f - std::exp(-62.831856f / rate);
    }

    void process(float gain, std::vector<float>& signal)
    {
        const KnobPoint point = knobLaw(gain);
        drive.setTarget((rate / 44100.0f) * point.drive);
        level.setTarget(point.level);
        for (std::size_t pos = 0; pos < signal.size(); pos += 1024)
        {
            const std::size_t count = std::min<std::size_t>(1024, signal.size() - pos);
            drive.process(static_cast<int>(count));
            level.process(static_cast<int>(count));
            for (std::size_t i = 0; i < count; ++i)
            {
                const float u = signal[pos + i];
                const float g = drive.values[i];
                const float v = ((-k * u) * 0.5f + z) / (k * 0.5f + 1.0f);
                const float w = (v + v) - z;
                z = (std::tanh(w * g + bias) - biasOffset) / g;
                const float y = -(v * level.values[i]);
                dc = (y - dc) * dcCoefficient + dc;
                signal[pos + i] = y - dc;
            }
        }
    }

private:
    float rate;
    float k;
    float bias = 0.06f;
    float biasOffset = 0.0f;
    float dcCoefficient = 0.0f;
    float z = 0.0f;
    float dc = 0.0f;
    ParameterSmoother drive;
    ParameterSmoother level;
};

// Energy at frequencies that are neither the fundamental nor its harmonics (all harmonics of a tone in
// the top quarter of the band lie above half the rate) nor DC, relative to the fundamental, in dB.
double aliasLevelDb(const std::vector<float>& signal, std::size_t start, std::size_t length, std::size_t bin)
{
    const std::vector<double> power = test::windowedPowerSpectrum(signal.data() + start, length);
    constexpr std::size_t kMainLobe = 6; // bins either side of a line (the window's main lobe is four)
    double fundamental = 0.0;
    double alias = 0.0;
    for (std::size_t k = 0; k < power.size(); ++k)
    {
        if (k + kMainLobe >= bin && k <= bin + kMainLobe)
            fundamental += power[k];
        else if (k > kMainLobe)
            alias += power[k];
    }
    return 10.0 * std::log10(alias / fundamental);
}

// A -12 dBFS tone near the top of the band at high Gain. Measured margins (alias energy of the host-rate
// saturator minus that of the chain, 16384-point Blackman-Harris spectra): Gain 0.8 from 44.8 to 56.0 dB,
// Gain 1 from 28.9 to 40.1 dB (the lowest at 18.7 kHz and 44.1 kHz). The margin shrinks with drive and level
// because the state's near-hard clipping makes harmonics above the 4x internal rate's half, which fold into
// the band before the decimation filter; at full scale and Gain 1 the margin is only 10 to 17 dB.
TEST(Sound, OversamplingKeepsAliasesFarBelowAHostRateSaturator)
{
    struct Case
    {
        double rate;
        std::size_t bin; // tone frequency in bins of the analysis length
    };
    constexpr std::size_t kLength = 16384;
    constexpr double kAmplitude = 0.25;
    const Case cases[] = {
        {44100.0, 6320}, // 17011.2 Hz
        {44100.0, 6960}, // 18733.9 Hz
        {48000.0, 5802}, // 16998.0 Hz
        {48000.0, 5120}, // 15000.0 Hz
    };
    struct Setting
    {
        float gain;
        double marginDb;
    };
    const Setting settings[] = {{0.8f, 35.0}, {1.0f, 20.0}};
    for (const Case& c : cases)
        for (const Setting& setting : settings)
        {
            const double frequency = static_cast<double>(c.bin) * c.rate / static_cast<double>(kLength);
            SCOPED_TRACE(::testing::Message()
                         << frequency << " Hz at " << c.rate << " Hz, gain " << setting.gain);
            const std::size_t settle = static_cast<std::size_t>(c.rate);
            const std::vector<float> input = sine(frequency, c.rate, kAmplitude, settle + kLength);

            std::vector<float> oversampled = input;
            SaturatorChain chain;
            chain.prepare(c.rate);
            processInBlocks(chain, setting.gain, oversampled, nullptr, 512);

            std::vector<float> direct = input;
            {
                const test::ScopedFlushToZero ftz;
                HostRateSaturator reference(static_cast<float>(c.rate));
                reference.process(setting.gain, direct);
            }

            const double chainDb = aliasLevelDb(oversampled, settle, kLength, c.bin);
            const double referenceDb = aliasLevelDb(direct, settle, kLength, c.bin);
            EXPECT_LT(chainDb, referenceDb - setting.marginDb)
                << "alias energy over the fundamental: chain " << chainDb << " dB, host-rate saturator "
                << referenceDb << " dB";
        }
}

// With Gain held, the only thing a host block size changes is when a smoother that gets within 1e-4 of its
// target snaps to it: the distance is tested once per call, so a long block ramps on a little past the
// point where a short one snaps. Only small targets get that close in single precision (the drive at low
// Gain); larger ones stall short of the threshold and never snap, so block size makes no difference at
// all. Measured: at most 1.2e-5 while the drive at Gain 0 settles, exactly 0 in the second second and at
// Gain 0.5 and 1 throughout.
TEST(Sound, OutputDoesNotDependOnTheHostBlockSize)
{
    for (const double rate : {44100.0, 16000.0})
        for (const float gain : {0.0f, 0.5f, 1.0f})
        {
            SCOPED_TRACE(::testing::Message() << rate << " Hz, gain " << gain);
            const std::size_t length = static_cast<std::size_t>(2.0 * rate);
            const std::size_t settled = length / 2;
            const std::vector<float> input = test::noise(length, 0.7f, 11u);

            auto run = [&](int blockSize)
            {
                std::vector<float> left = input;
                std::vector<float> right = sine(100.0, rate, 0.5, length);
                SaturatorChain chain;
                chain.prepare(rate);
                processInBlocks(chain, gain, left, &right, blockSize);
                return left;
            };
            const std::vector<float> reference = run(512);
            for (const int blockSize : {1, 7, 64, 4096})
            {
                const std::vector<float> output = run(blockSize);
                for (std::size_t n = 0; n < length; ++n)
                {
                    const double tolerance = n < settled ? 5e-5 : 1e-6;
                    ASSERT_NEAR(output[n], reference[n], tolerance)
                        << "block size " << blockSize << ", sample " << n;
                }
            }
        }
}

} // namespace
} // namespace ombrel::test
