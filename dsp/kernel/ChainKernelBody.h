#pragma once

// The kernel loop, written once over an instruction-set layer (PortableIsa, Sse2Isa, Avx2Isa). Each build
// includes this after its layer, inside its own translation unit; everything here is a template of the
// layer, so every build gets its own copy.
//
// The design computes, per channel and sub-step, the interpolation filter, the saturator and the
// decimation filter one after the other, and the saturator's tanh and division make a long chain from
// each sub-step to the next. Here:
//  - the saturator carries D = tanh(a) - tanh(bias) and evaluates tanh(a) = 1 - 2/(2^{aL} + 1) with
//    2^{aL} = 2^n·2^f, n the nearest integer and 2^f a polynomial; from one D to the next runs one
//    multiply-add, the rounding to n, the polynomial, one division and one subtraction. Everything that
//    depends only on the input and the knob (the argument's input term, v·h's input term) is computed
//    ahead, off that chain;
//  - each filter runs section by section over a base-rate sample's sub-steps, its states in registers
//    meanwhile. While the saturator works through base-rate sample i, the filters work on samples that do
//    not depend on it: the decimation of i - 1 and the interpolation of i + 1, in one pass (both filters'
//    sections as one four-lane operation), its sections spread between the saturator's sub-steps so
//    that they fill the time the saturator's chain leaves idle;
//  - a zero-stuffed input of the interpolation filter, and its make-up gain, are one multiplication of
//    the input; the sections' numerator gains are one factor in front of each filter;
//  - the DC blocker runs per base-rate sample inside the same loop, in single precision as designed.
// At rest (no input, D = 0) the argument is exactly bias·L and the step returns exactly
// oneMinusTanhBias - that value minus itself - so silence stays exactly silent, on either channel, whatever
// the other carries.

#include "dsp/kernel/ChainKernel.h"

#include <algorithm>
#include <cstddef>
#include <type_traits>

// Loops over the sub-steps and sections are short and fixed; unrolled, their bounds become constants and
// the sections of the filters' pass can be scheduled between the saturator's steps.
#define OMBREL_UNROLLED _Pragma("GCC unroll 16")

namespace ombrel::kernel
{
namespace
{
// Sections > 0 fixes the cascade's shape at compile time (Sections sections, a first-order one first when
// FirstOrder), so that the whole pass unrolls; 0 reads it from the Cascade.
template <class Isa, int Oversampling, int Sections = 0, bool FirstOrder = false> struct ChainKernel
{
    using Pair = typename Isa::Pair;
    using Quad = typename Isa::Quad;

    // 2^f on [-1/2, 1/2], degree 7, minimax in relative error (at most 4.0e-11), evaluated in Estrin's
    // form so that the chain through it is three multiply-adds long.
    static constexpr double kPow2[8] = {0.999999999961682,     0.6931471807284456,    0.24022651198157208,
                                        0.055504103534532084,  0.009618027253711369,  0.0013333922559077525,
                                        0.0001546929113080106, 1.5201922641975562e-05};
    // 1.5·2^52: adding it rounds a double of magnitude below 2^51 to an integer, kept in the low bits.
    static constexpr double kRoundingShift = 6755399441055744.0;
    static constexpr std::size_t kSubSteps = static_cast<std::size_t>(Oversampling);

    // One saturator sub-step for both channels: from D and the argument's terms (...L) to the next D.
    static Pair tanhStep(Pair d, Pair feedback, Pair argument, Pair oneMinusTanhBias) noexcept
    {
        const Pair shift = Isa::pair(kRoundingShift);
        const Pair x = Isa::mulAdd(feedback, d, argument); // a·L
        const Pair t = Isa::add(x, shift);
        const Pair f = Isa::sub(x, Isa::sub(t, shift)); // a·L - n, in [-1/2, 1/2]
        const Pair twoToMinusN = Isa::twoToMinusN(t);
        // (2^{aL} + 1) / 2^n = 2^f + 2^-n
        const Pair f2 = Isa::mul(f, f);
        const Pair l0 = Isa::mulAdd(Isa::pair(kPow2[1]), f, Isa::add(twoToMinusN, Isa::pair(kPow2[0])));
        const Pair l1 = Isa::mulAdd(Isa::pair(kPow2[3]), f, Isa::pair(kPow2[2]));
        const Pair l2 = Isa::mulAdd(Isa::pair(kPow2[5]), f, Isa::pair(kPow2[4]));
        const Pair l3 = Isa::mulAdd(Isa::pair(kPow2[7]), f, Isa::pair(kPow2[6]));
        const Pair f4 = Isa::mul(f2, f2);
        const Pair denominator = Isa::mulAdd(Isa::mulAdd(l3, f2, l2), f4, Isa::mulAdd(l1, f2, l0));
        // 1 - tanh(a) = 2 / (2^{aL} + 1)
        const Pair oneMinusTanh = Isa::div(Isa::add(twoToMinusN, twoToMinusN), denominator);
        return Isa::sub(oneMinusTanhBias, oneMinusTanh);
    }

    // 1 - tanh(bias) in this build's arithmetic: what the step gives at rest, negated.
    static double oneMinusTanhBias(const Constants& constants) noexcept
    {
        const Pair zero = Isa::pair(0.0);
        return -Isa::lane0(tanhStep(zero, zero, Isa::pair(constants.biasL), zero));
    }

    // Sections [from, to) of a cascade over a base-rate sample's sub-steps, section after section, each
    // section's states held in registers over the sub-steps. V is a Pair (one filter: lanes 0-1
    // interpolation or 2-3 decimation, chosen by `lane`) or a Quad (both filters).
    static int sectionCount(const Cascade& c) noexcept { return Sections > 0 ? Sections : c.sectionCount; }
    static bool firstOrderFirst(const Cascade& c) noexcept
    {
        return Sections > 0 ? FirstOrder : c.firstOrderFirst;
    }

    template <class V>
    static void sections(const Cascade& c, State& state, int lane, V (&v)[kSubSteps], int from,
                         int to) noexcept
    {
        OMBREL_UNROLLED
        for (int j = from; j < to && j < kMaxSections; ++j)
        {
            double* s1 = &state.s1[j].lane[lane];
            const V n1 = Isa::load(c.n1[j].lane, V{});
            const V a1 = Isa::load(c.a1[j].lane, V{});
            V z1 = Isa::load(s1, V{});
            if (j == 0 && firstOrderFirst(c))
            {
                OMBREL_UNROLLED
                for (std::size_t n = 0; n < kSubSteps; ++n)
                {
                    const V y = Isa::add(v[n], z1);
                    z1 = Isa::negMulAdd(a1, y, Isa::mul(n1, v[n]));
                    v[n] = y;
                }
                Isa::store(s1, z1);
                continue;
            }
            double* s2 = &state.s2[j].lane[lane];
            const V a2 = Isa::load(c.a2[j].lane, V{});
            V z2 = Isa::load(s2, V{});
            OMBREL_UNROLLED
            for (std::size_t n = 0; n < kSubSteps; ++n)
            {
                const V y = Isa::add(v[n], z1);
                z1 = Isa::negMulAdd(a1, y, Isa::mulAdd(n1, v[n], z2));
                z2 = Isa::negMulAdd(a2, y, v[n]);
                v[n] = y;
            }
            Isa::store(s1, z1);
            Isa::store(s2, z2);
        }
    }

    // The sections a pass runs after sub-step r of the saturator: an even share of them after each.
    static int sectionsBefore(const Cascade& c, std::size_t r) noexcept
    {
        return static_cast<int>((static_cast<std::size_t>(sectionCount(c)) * r) / kSubSteps);
    }

    // The terms of base-rate sample j that depend only on its interpolated input u: the tanh argument's
    // (bias - C·g·u)·L, clamped, and v·h's -k/(2d)·h·u (both times the decimation filter's gain).
    static void inputTerms(const Constants& constants, const Pair (&u)[kSubSteps], double drive, double level,
                           Pair (&argument)[kSubSteps], Pair (&inputOut)[kSubSteps]) noexcept
    {
        const Pair scale = Isa::pair(-constants.inputL * drive);
        const Pair bias = Isa::pair(constants.biasL);
        const Pair upper = Isa::pair(constants.limitL);
        const Pair lower = Isa::pair(-constants.limitL);
        const Pair out = Isa::pair(constants.inputOut * level);
        OMBREL_UNROLLED
        for (int r = 0; r < Oversampling; ++r)
        {
            argument[r] = Isa::max(Isa::min(Isa::mulAdd(scale, u[r], bias), upper), lower);
            inputOut[r] = Isa::mul(out, u[r]);
        }
    }

    // Runs the chunk: base-rate sample i's saturator with the filters' pass over the decimation of i - 1
    // and the interpolation of i + 1, from the interpolation of sample 0 alone before the loop to the
    // decimation of the last sample alone after it.
    static void run(const Constants& constants, State& state, const float* drive, const float* level,
                    float* x0, float* x1, int count) noexcept
    {
        if (count <= 0)
            return;

        const Pair zero = Isa::pair(0.0);
        const Pair oneMinusTanhBias = Isa::pair(constants.oneMinusTanhBias);
        const Pair feedback = Isa::pair(constants.feedbackL);
        const Cascade& c = constants.cascade;

        // The terms the saturator reads for the sample it works on, and those of the next one.
        Pair argument[2][kSubSteps];
        Pair inputOut[2][kSubSteps];
        int current = 0;
        // The decimation filter's input from the sample the saturator finished last.
        Pair vhPrevious[kSubSteps]{};

        auto interpolationInput = [&](int j, Pair(&u)[kSubSteps]) noexcept
        {
            u[0] = Isa::pair(constants.stuffedGain * static_cast<double>(x0[j]),
                             constants.stuffedGain * static_cast<double>(x1[j]));
            OMBREL_UNROLLED
            for (std::size_t r = 1; r < kSubSteps; ++r)
                u[r] = zero;
        };

        {
            Pair u[kSubSteps];
            interpolationInput(0, u);
            sections(c, state, 0, u, 0, sectionCount(c));
            inputTerms(constants, u, drive[0], level[0], argument[0], inputOut[0]);
        }

        // The chunk starts from the stored z = D / g_prev: the first sub-step's argument takes A·g·z
        // directly (clamped, as the drive may have jumped when the host prepared again), and v·h reads z.
        Pair d = Isa::load(state.saturator, Pair{});
        argument[0][0] =
            Isa::max(Isa::min(Isa::mulAdd(Isa::pair(constants.feedbackL * static_cast<double>(drive[0])), d,
                                          argument[0][0]),
                              Isa::pair(constants.limitL)),
                     Isa::pair(-constants.limitL));
        double feedbackRatio = 0.0; // g / g_prev for the first sub-step
        double outputRatio = 1.0;   // 1 / g_prev for v·h's state term
        float dc0 = state.dcBlocker[0];
        float dc1 = state.dcBlocker[1];
        const float dcCoefficient = constants.dcCoefficient;
        double inverseDrive = 1.0;

        // The first sub-sample of a decimated sample, its sign inverted back, in single precision through
        // the DC blocker.
        auto output = [&](int i, Pair y) noexcept
        {
            const float out0 = -static_cast<float>(Isa::lane0(y));
            const float out1 = -static_cast<float>(Isa::lane1(y));
            dc0 = (out0 - dc0) * dcCoefficient + dc0;
            dc1 = (out1 - dc1) * dcCoefficient + dc1;
            x0[i] = out0 - dc0;
            x1[i] = out1 - dc1;
        };

        auto step = [&](int i, auto interpolate, auto decimate) noexcept
        {
            constexpr bool kInterpolate = decltype(interpolate)::value;
            constexpr bool kDecimate = decltype(decimate)::value;
            constexpr bool kBoth = kInterpolate && kDecimate;

            // The filters' pass, filled with its inputs now; its sections run between the sub-steps below.
            Quad both[kSubSteps]{};
            Pair single[kSubSteps]{};
            if constexpr (kInterpolate)
                interpolationInput(i + 1, single);
            if constexpr (kBoth)
            {
                OMBREL_UNROLLED
                for (std::size_t r = 0; r < kSubSteps; ++r)
                    both[r] = Isa::combine(single[r], vhPrevious[r]);
            }
            else if constexpr (kDecimate)
            {
                OMBREL_UNROLLED
                for (std::size_t r = 0; r < kSubSteps; ++r)
                    single[r] = vhPrevious[r];
            }
            const int lane = kInterpolate ? 0 : 2;

            const double g = static_cast<double>(drive[i]);
            const double h = static_cast<double>(level[i]);
            inverseDrive = 1.0 / g;
            // Between base-rate samples the drive may move: a = A·(g/g_prev)·D + ... . The ratio is
            // clamped only as a guard; the smoothers never move it beyond about 2.
            const Pair firstFeedback = Isa::pair(constants.feedbackL * std::min(g * feedbackRatio, 4.0));
            const Pair firstOut = Isa::pair(constants.stateOut * h * outputRatio);
            const Pair out = Isa::pair(constants.stateOut * h * inverseDrive);

            OMBREL_UNROLLED
            for (std::size_t r = 0; r < kSubSteps; ++r)
            {
                vhPrevious[r] = Isa::mulAdd(d, r == 0 ? firstOut : out, inputOut[current][r]);
                d = tanhStep(d, r == 0 ? firstFeedback : feedback, argument[current][r], oneMinusTanhBias);
                if constexpr (kBoth)
                    sections(c, state, 0, both, sectionsBefore(c, r), sectionsBefore(c, r + 1));
                else if constexpr (kInterpolate || kDecimate)
                    sections(c, state, lane, single, sectionsBefore(c, r), sectionsBefore(c, r + 1));
            }

            if constexpr (kBoth)
            {
                OMBREL_UNROLLED
                for (std::size_t r = 0; r < kSubSteps; ++r)
                    single[r] = Isa::low(both[r]);
                output(i - 1, Isa::high(both[0]));
            }
            else if constexpr (kDecimate)
                output(i - 1, single[0]);
            if constexpr (kInterpolate)
                inputTerms(constants, single, drive[i + 1], level[i + 1], argument[1 - current],
                           inputOut[1 - current]);

            feedbackRatio = inverseDrive;
            outputRatio = inverseDrive;
            current = 1 - current;
        };

        // Which filters run beside the saturator at a step: the interpolation of the next sample, the
        // decimation of the previous one.
        const std::true_type interpolateNext{}, decimatePrevious{};
        const std::false_type noInterpolation{}, noDecimation{};
        if (count == 1)
            step(0, noInterpolation, noDecimation);
        else
        {
            step(0, interpolateNext, noDecimation);
            int i = 1;
            for (; i + 1 < count; ++i)
                step(i, interpolateNext, decimatePrevious);
            step(i, noInterpolation, decimatePrevious);
        }
        sections(c, state, 2, vhPrevious, 0, sectionCount(c));
        output(count - 1, vhPrevious[0]);

        Isa::store(state.saturator, Isa::mul(d, Isa::pair(inverseDrive)));
        state.dcBlocker[0] = dc0;
        state.dcBlocker[1] = dc1;
    }
};

} // namespace
} // namespace ombrel::kernel

#undef OMBREL_UNROLLED
