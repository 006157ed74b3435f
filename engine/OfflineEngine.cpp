#include "engine/OfflineEngine.h"

#include "dsp/ScopedFlushToZero.h"
#include "engine/KnobSteps.h"

#include <algorithm>
#include <cassert>
#include <map>
#include <mutex>
#include <tuple>

namespace ombrel::engine
{
namespace
{
// Settling stops here at the latest, in seconds of silence; the smoothers come to rest within about one.
constexpr double kLongestSettling = 60.0;

// Settled chains by rate and knob step, shared by every instance in the program: settling takes as long as
// rendering about half a second of audio, more than a short clip itself, and always ends in the same state
// for the same rate and step. Bounded: past kMostSettled entries it starts afresh.
class SettledChains
{
public:
    bool find(double rate, int step, SaturatorChain& chain)
    {
        const std::lock_guard<std::mutex> lock(mutex);
        const auto found = chains.find({rate, step});
        if (found == chains.end())
            return false;
        chain = found->second;
        return true;
    }

    void keep(double rate, int step, const SaturatorChain& chain)
    {
        const std::lock_guard<std::mutex> lock(mutex);
        if (chains.size() >= kMostSettled)
            chains.clear();
        chains.emplace(std::make_tuple(rate, step), chain);
    }

private:
    static constexpr std::size_t kMostSettled = 512;
    std::mutex mutex;
    std::map<std::tuple<double, int>, SaturatorChain> chains;
};

SettledChains& settledChains()
{
    static SettledChains cache;
    return cache;
}
} // namespace

bool isRenderableRate(double sampleRate) noexcept
{
    return sampleRate >= kLowestRate && sampleRate <= kHighestRate;
}

//==============================================================================
Instance::Instance(double sampleRate, int channels, int knobStep, bool settleKnob)
    : rate(sampleRate), channelCount(std::clamp(channels, 1, kMaxChannels)), step(knobStep),
      gain(knobValue(knobStep))
{
    if (settleKnob && settledChains().find(sampleRate, knobStep, chain))
        return;
    if (settleKnob)
        chain.useCodePath(SaturatorChain::supports(SaturatorChain::CodePath::sse2)
                              ? SaturatorChain::CodePath::sse2
                              : SaturatorChain::CodePath::portable);
    chain.prepare(sampleRate);
    if (settleKnob)
    {
        settle();
        settledChains().keep(sampleRate, knobStep, chain);
    }
}

void Instance::setKnobStep(int knobStep) noexcept
{
    step = knobStep;
    gain = knobValue(knobStep);
}

void Instance::process(float* const* channelData, int frames) noexcept
{
    const ScopedFlushToZero ftz;
    chain.process(gain, channelData, channelCount, frames);
}

long Instance::settle() noexcept
{
    // One of the chain's own chunks per call, so that the smoothers are watched at every step they take.
    const int frames = SaturatorChain::kChunkCapacity / std::max(1, chain.ratePlan().baseFactor);
    float silence[kMaxChannels][SaturatorChain::kChunkCapacity];
    float* channelData[kMaxChannels] = {silence[0], silence[1]};
    const auto longest = static_cast<long>(kLongestSettling * rate);

    long done = 0;
    while (done < longest)
    {
        for (auto& channel : silence)
            std::fill(channel, channel + frames, 0.0f);
        const KnobPoint before = chain.smoothedKnob();
        process(channelData, frames);
        done += frames;
        const KnobPoint after = chain.smoothedKnob();
        if (after.drive == before.drive && after.level == before.level)
            break;
    }
    return done;
}

//==============================================================================
SignalRender::SignalRender(const Settings& settings)
    : SignalRender(Instance(settings.sampleRate, settings.channels, settings.knobStep, settings.settle),
                   settings)
{
}

SignalRender::SignalRender(const Instance& prepared, const Settings& settings)
    : instance(prepared), blockSize(std::clamp(settings.blockSize, 1, kMaxBlockSize))
{
    for (int ch = 0; ch < instance.channels(); ++ch)
        block[ch].assign(static_cast<std::size_t>(blockSize), 0.0f);
    // With compensation the input is followed by `latency` samples of silence and the first `latency`
    // samples of output are dropped, so that the output lines up with the input.
    const int compensated = settings.compensateLatency ? instance.latency() : 0;
    toSkip = compensated;
    tailLeft = compensated;
}

void SignalRender::push(const float* const* channelData, std::size_t frames, const Sink& sink)
{
    std::size_t position = 0;
    while (position < frames)
    {
        const auto count =
            static_cast<int>(std::min(frames - position, static_cast<std::size_t>(blockSize - filled)));
        for (int ch = 0; ch < instance.channels(); ++ch)
            std::copy(channelData[ch] + position, channelData[ch] + position + count,
                      block[ch].begin() + filled);
        filled += count;
        position += static_cast<std::size_t>(count);
        if (filled == blockSize)
            runBlock(blockSize, sink);
    }
}

void SignalRender::finish(const Sink& sink)
{
    // The last block holds what is left of the input and as much of the latency's silence as fits; the
    // rest of the silence follows in blocks of its own.
    while (filled > 0 || tailLeft > 0)
    {
        const int silent = std::min(blockSize - filled, tailLeft);
        for (int ch = 0; ch < instance.channels(); ++ch)
            std::fill(block[ch].begin() + filled, block[ch].begin() + filled + silent, 0.0f);
        tailLeft -= silent;
        runBlock(filled + silent, sink);
    }
}

void SignalRender::runBlock(int frames, const Sink& sink)
{
    float* channelData[kMaxChannels] = {block[0].data(), block[1].data()};
    instance.process(channelData, frames);
    filled = 0;

    const int skip = std::min(toSkip, frames);
    toSkip -= skip;
    if (frames > skip)
    {
        const float* output[kMaxChannels] = {channelData[0] + skip,
                                             channelData[1] == nullptr ? nullptr : channelData[1] + skip};
        sink(output, frames - skip);
    }
}

//==============================================================================
void renderSignal(const Settings& settings, const float* const* input, float* const* output,
                  std::size_t frames, const Instance* prepared)
{
    SignalRender render = prepared != nullptr ? SignalRender(*prepared, settings) : SignalRender(settings);
    std::size_t written = 0;
    const int channels = std::clamp(settings.channels, 1, kMaxChannels);
    const SignalRender::Sink sink = [&](const float* const* channelData, int count)
    {
        const auto n = std::min(static_cast<std::size_t>(count), frames - written);
        for (int ch = 0; ch < channels; ++ch)
            std::copy(channelData[ch], channelData[ch] + n, output[ch] + written);
        written += n;
    };
    render.push(input, frames, sink);
    render.finish(sink);
    assert(written == frames);
}
} // namespace ombrel::engine
