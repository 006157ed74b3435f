#pragma once

#include <array>
#include <complex>
#include <cstdint>
#include <vector>

namespace ombrel
{

// What a low-pass design must meet. Frequencies in Hz, gains in dB (both negative).
struct FilterSpec
{
    double sampleRate = 0.0;
    double passbandFrequency = 0.0;
    double stopbandFrequency = 0.0;
    double passbandGainDb = 0.0;
    double stopbandGainDb = 0.0;
};

// One section of a cascade: (b0 + b1 z^-1 + b2 z^-2) / (1 + a1 z^-1 + a2 z^-2).
// A first-order section has b2 == a2 == 0.
struct BiquadSection
{
    double b0 = 0.0;
    double b1 = 0.0;
    double b2 = 0.0;
    double a1 = 0.0;
    double a2 = 0.0;
};

// Elliptic (Cauer) low-pass through the bilinear transform. Returns the cascade, first-order section
// first for an odd order, then second-order sections from the passband edge inwards. Returns an empty
// list when the spec cannot be met or makes no sense (see detail::designIntermediates). Pure: a new
// list on each call, no shared state.
std::vector<BiquadSection> designLowpass(const FilterSpec& spec);

namespace detail
{

using Complex = std::complex<double>;

constexpr double kPi = 3.141592653589793;
constexpr double kHalfPi = 1.5707963267948966;
constexpr double kTwoOverPi = 0.6366197723675814;

// dB-to-amplitude factor, deliberately the single-precision 0.05 widened to double.
constexpr double kDbToExponent = static_cast<double>(0.05f);

// Highest order designLowpass will return; anything above is treated as an unmeetable spec.
constexpr unsigned kMaxOrder = 128;

// Descending Landen transformation of modulus m: exactly four terms lambda_1..lambda_4.
std::array<double, 4> landenSequence(double m);

// Complete elliptic integral of the first kind of modulus m, from the four Landen terms.
double completeEllipticK(double m);

// Jacobi cd and sn of u * K(m) (u in units of the quarter period), by descending Landen steps.
Complex ellipticCd(Complex u, double m);
Complex ellipticSn(Complex u, double m);

// Inverse of ellipticSn: the u (in units of K(m)) with sn(u K, m) == w.
Complex ellipticArcSn(Complex w, double m);

// Every quantity of the design that comes before the sections, for inspection by tests.
struct DesignIntermediates
{
    bool valid = false; // false: the spec is rejected and the rest is meaningless
    double wp = 0.0;    // pre-warped passband edge
    double ws = 0.0;    // pre-warped stopband edge
    double gp = 0.0;    // passband gain, linear
    double gs = 0.0;    // stopband gain, linear
    double epsP = 0.0;
    double epsS = 0.0;
    double k = 0.0;  // selectivity Wp / Ws
    double k1 = 0.0; // discrimination epsP / epsS
    double kPrime = 0.0;
    double k1Prime = 0.0;
    double orderRatio = 0.0; // K(k) K(k1') / (K(k') K(k1)), before rounding up
    unsigned order = 0;
    unsigned secondOrderSections = 0;
    unsigned firstOrderSections = 0;
    double h0 = 0.0;    // gain at DC
    double theta = 0.0; // pole offset from the real axis of the cd argument
};

// True when the fields are finite and describe a low-pass the design can take.
bool isValidSpec(const FilterSpec& spec);

DesignIntermediates designIntermediates(const FilterSpec& spec);

} // namespace detail
} // namespace ombrel
