#pragma once

#include <array>

namespace ombrel
{

// The Gain knob in 101 steps (index = 100 × gain): the saturator's drive at a 44.1 kHz processing rate,
// and the output level that keeps loudness roughly even as the drive rises.
inline constexpr std::array<float, 101> driveTable = {
    0.01f,   0.01f,   0.011f,  0.012f,  0.013f,  0.016f,  0.02f,   0.025f,  0.032f,  0.04f,   // 0..9
    0.05f,   0.062f,  0.075f,  0.091f,  0.109f,  0.129f,  0.152f,  0.177f,  0.205f,  0.236f,  // 10..19
    0.269f,  0.306f,  0.345f,  0.388f,  0.434f,  0.483f,  0.536f,  0.593f,  0.653f,  0.717f,  // 20..29
    0.785f,  0.856f,  0.932f,  1.012f,  1.096f,  1.184f,  1.277f,  1.374f,  1.476f,  1.583f,  // 30..39
    1.694f,  1.81f,   1.931f,  2.057f,  2.188f,  2.325f,  2.466f,  2.613f,  2.765f,  2.923f,  // 40..49
    3.086f,  3.255f,  3.43f,   3.61f,   3.797f,  3.989f,  4.188f,  4.392f,  4.603f,  4.82f,   // 50..59
    5.043f,  5.273f,  5.509f,  5.752f,  6.001f,  6.257f,  6.52f,   6.79f,   7.066f,  7.35f,   // 60..69
    7.641f,  7.939f,  8.244f,  8.556f,  8.876f,  9.203f,  9.538f,  9.88f,   10.23f,  10.588f, // 70..79
    10.953f, 11.327f, 11.708f, 12.097f, 12.494f, 12.9f,   13.313f, 13.735f, 14.165f, 14.604f, // 80..89
    15.051f, 15.506f, 15.97f,  16.443f, 16.924f, 17.415f, 17.914f, 18.422f, 18.939f, 19.465f, // 90..99
    20.0f};

inline constexpr std::array<float, 101> levelTable = {
    1.012f, 1.047f, 1.067f, 1.074f, 1.072f, 1.064f, 1.052f, 1.037f, 1.023f, 1.011f, // 0..9
    1.0f,   0.993f, 0.99f,  0.99f,  0.996f, 1.006f, 1.021f, 1.041f, 1.067f, 1.098f, // 10..19
    1.134f, 1.176f, 1.224f, 1.277f, 1.336f, 1.4f,   1.47f,  1.545f, 1.626f, 1.712f, // 20..29
    1.802f, 1.897f, 1.996f, 2.099f, 2.204f, 2.313f, 2.423f, 2.535f, 2.648f, 2.761f, // 30..39
    2.874f, 2.988f, 3.1f,   3.211f, 3.321f, 3.43f,  3.537f, 3.643f, 3.747f, 3.85f,  // 40..49
    3.951f, 4.052f, 4.151f, 4.25f,  4.348f, 4.446f, 4.544f, 4.643f, 4.741f, 4.839f, // 50..59
    4.938f, 5.037f, 5.136f, 5.235f, 5.334f, 5.432f, 5.529f, 5.624f, 5.718f, 5.81f,  // 60..69
    5.9f,   5.986f, 6.069f, 6.148f, 6.224f, 6.296f, 6.364f, 6.428f, 6.489f, 6.547f, // 70..79
    6.602f, 6.656f, 6.71f,  6.764f, 6.82f,  6.878f, 6.941f, 7.008f, 7.081f, 7.16f,  // 80..89
    7.246f, 7.337f, 7.432f, 7.53f,  7.625f, 7.713f, 7.785f, 7.832f, 7.839f, 7.792f, // 90..99
    7.673f};

struct KnobPoint
{
    float drive = 0.0f; // at a 44.1 kHz processing rate; the chain scales it to its own rate
    float level = 0.0f; // linear gain
};

// Linear interpolation between the two table entries around 100 × gain. Gains outside [0, 1] are held
// at the ends of the tables and a NaN gain counts as 0, so the tables are never read out of range and
// never extrapolated (which could bring the drive to 0 or the level below 0).
KnobPoint knobLaw(float gain) noexcept;

} // namespace ombrel
