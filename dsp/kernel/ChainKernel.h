#pragma once

// The oversampled heart of SaturatorChain, for one chunk of base-rate samples of both channels: the
// interpolation filter, the saturating one-pole, the decimation filter and the DC blocker, fused into one
// loop. Three builds of the same source run it: portable C++, SSE2 (baseline x86-64) and AVX2 with FMA,
// chosen at run time (Dispatch.h).

#include <cstdint>

// Whether the program holds the x86-64 builds (SSE2, AVX2 with FMA): on x86-64, with a compiler that has
// GCC's target pragmas and processor checks (GCC, Clang, MinGW). Every guard of the builds is this one.
#if (defined(__x86_64__) || defined(_M_X64)) && (defined(__GNUC__) || defined(__clang__))
#define OMBREL_KERNEL_HAS_X86_BUILDS 1
#else
#define OMBREL_KERNEL_HAS_X86_BUILDS 0
#endif

namespace ombrel::kernel
{

// Most sections a cascade may have. The rate plan only ever asks for designs of 1, 6 or 7 sections.
constexpr int kMaxSections = 8;

// One value of a filter section for the four lanes the chain runs: interpolation filter channel 0 and 1,
// decimation filter channel 0 and 1. Coefficients hold the same value in every lane.
struct alignas(32) Lanes
{
    double lane[4] = {0.0, 0.0, 0.0, 0.0};
};

// An elliptic low-pass cascade with each section's numerator gain b0 moved out in front of the cascade:
// sections (1 + n1 z^-1 + z^-2) / (1 + a1 z^-1 + a2 z^-2), the zeros on the unit circle, and a first-order
// section (1 + n1 z^-1) / (1 + a1 z^-1) first when the order is odd. Both filters of the chain share it.
struct Cascade
{
    int sectionCount = 0;
    bool firstOrderFirst = false;
    double gain = 0.0; // product of the sections' b0
    Lanes n1[kMaxSections];
    Lanes a1[kMaxSections];
    Lanes a2[kMaxSections];
};

// Everything the kernel needs that depends only on the rate plan, in the form the loop uses it.
//
// The saturator is the design's trapezoidal one-pole with its new state pushed through a biased tanh:
//     v = (z - (k/2)·u) / d,   d = 1 + k/2
//     z' = (tanh(g·(2v - z) + bias) - tanh(bias)) / g
// Written in D = g·z = tanh(·) - tanh(bias), the tanh's argument is
//     a = A·(g/g_prev)·D_prev - C·g·u + bias,   A = 2/d - 1,   C = k/d,
// and tanh(a) = 1 - 2/(e^{2a} + 1) with e^{2a} = 2^{a·L}, L = 2/ln 2. The kernel carries D from one
// sub-step to the next; the argument is kept in units of L throughout ("...L" below).
struct Constants
{
    double stuffedGain = 0.0;      // oversampling × cascade gain: zero-stuffing's make-up gain, folded
    double feedbackL = 0.0;        // A·L
    double inputL = 0.0;           // C·L, times the drive
    double biasL = 0.0;            // bias·L
    double limitL = 0.0;           // the argument's clamp, ±limitL: tanh is ±1 in double precision beyond
    double stateOut = 0.0;         // cascade gain / d, times level / drive: v·h from D
    double inputOut = 0.0;         // -cascade gain · k / (2d), times level: v·h from u
    double oneMinusTanhBias = 0.0; // as the running build computes it: D = (1 - tanh(bias)) - (1 - tanh(a))
    float dcCoefficient = 0.0f;
    Cascade cascade;
};

// The running state the kernel carries from chunk to chunk.
struct State
{
    Lanes s1[kMaxSections]; // transposed direct form II states, per section, four lanes
    Lanes s2[kMaxSections];
    double saturator[2] = {0.0, 0.0}; // z per channel: (tanh(a) - tanh(bias)) / g
    float dcBlocker[2] = {0.0f, 0.0f};
};

// Runs `count` (1 .. 1024) base-rate samples of both channels in place. drive and level hold one value per
// base-rate sample, the same for both channels.
using ChunkFunction = void (*)(const Constants&, State&, const float* drive, const float* level,
                               float* channel0, float* channel1, int count) noexcept;

// One build of the kernel: a chunk function per oversampling factor 1 to 4 for any cascade, one for each
// shape the rate plan's designs have (unrolled for it), and 1 - tanh(bias) as the build's arithmetic gives it
// (Constants::oneMinusTanhBias).
struct Build
{
    ChunkFunction chunk[4];
    ChunkFunction planned[4]; // ×1: 1 section; ×2: 6; ×3 and ×4: a first-order and 6 second-order
    double (*oneMinusTanhBias)(const Constants&) noexcept;

    // The chunk function for a cascade of this shape at this oversampling factor (1 to 4).
    ChunkFunction chunkFor(int oversampling, const Cascade& cascade) const noexcept;
};

// The shapes the plan's designs have, by oversampling factor 1 to 4: sections, and a first-order one first.
constexpr int kPlannedSections[4] = {1, 6, 7, 7};
constexpr bool kPlannedFirstOrder[4] = {false, false, true, true};

inline ChunkFunction Build::chunkFor(int oversampling, const Cascade& cascade) const noexcept
{
    const int i = oversampling - 1;
    const bool isPlanned =
        cascade.sectionCount == kPlannedSections[i] && cascade.firstOrderFirst == kPlannedFirstOrder[i];
    return isPlanned ? planned[i] : chunk[i];
}

// The builds, each defined in its own unit; Dispatch.h chooses among them.
const Build& portableBuild() noexcept;
#if OMBREL_KERNEL_HAS_X86_BUILDS
const Build& sse2Build() noexcept;
const Build& avx2Build() noexcept; // only on processors with AVX2 and FMA
#endif

} // namespace ombrel::kernel
