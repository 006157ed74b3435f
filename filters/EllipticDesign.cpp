#include "filters/EllipticDesign.h"

#include <cmath>

// All arithmetic below is IEEE double in the order written (the target is built without contraction
// into fused multiply-adds), so a design is reproducible bit for bit across builds.

namespace ombrel
{
namespace detail
{
namespace
{
constexpr Complex kJ{0.0, 1.0};

double squaredMagnitude(Complex z)
{
    return z.real() * z.real() + z.imag() * z.imag();
}

// Ascending Landen steps shared by cd and sn: w starts at cos / sin of u * pi / 2.
Complex ascendingLanden(Complex w, double m)
{
    const std::array<double, 4> lambda = landenSequence(m);
    for (int n = 3; n >= 0; --n)
    {
        const double l = lambda[static_cast<std::size_t>(n)];
        w = (1.0 + l) / (l * w + 1.0 / w);
    }
    return w;
}

bool isStable(const BiquadSection& s)
{
    return std::abs(s.a2) < 1.0 && std::abs(s.a1) < 1.0 + s.a2;
}

bool isFinite(const BiquadSection& s)
{
    return std::isfinite(s.b0) && std::isfinite(s.b1) && std::isfinite(s.b2) && std::isfinite(s.a1) &&
           std::isfinite(s.a2);
}
} // namespace

std::array<double, 4> landenSequence(double m)
{
    std::array<double, 4> lambda{};
    double previous = m;
    for (double& l : lambda)
    {
        const double q = previous / (1.0 + std::sqrt(1.0 - previous * previous));
        l = q * q;
        previous = l;
    }
    return lambda;
}

double completeEllipticK(double m)
{
    const std::array<double, 4> lambda = landenSequence(m);
    return kHalfPi * (1.0 + lambda[0]) * (1.0 + lambda[1]) * (1.0 + lambda[2]) * (1.0 + lambda[3]);
}

Complex ellipticCd(Complex u, double m)
{
    return ascendingLanden(std::cos(u * kHalfPi), m);
}

Complex ellipticSn(Complex u, double m)
{
    return ascendingLanden(std::sin(u * kHalfPi), m);
}

Complex ellipticArcSn(Complex w, double m)
{
    const std::array<double, 4> lambda = landenSequence(m);
    double previous = m;
    for (const double l : lambda)
    {
        const Complex t = previous * w;
        w = 2.0 * w / ((1.0 + l) * (1.0 + std::sqrt(1.0 - t * t)));
        previous = l;
    }
    return kTwoOverPi * std::asin(w);
}

bool isValidSpec(const FilterSpec& spec)
{
    const double fs = spec.sampleRate;
    const double fp = spec.passbandFrequency;
    const double fst = spec.stopbandFrequency;
    const double gpDb = spec.passbandGainDb;
    const double gsDb = spec.stopbandGainDb;

    if (!(std::isfinite(fs) && std::isfinite(fp) && std::isfinite(fst) && std::isfinite(gpDb) &&
          std::isfinite(gsDb)))
        return false;
    if (!(fs > 0.0 && fp > 0.0 && fst > fp && fst < fs * 0.5))
        return false;
    return -300.0 < gsDb && gsDb < gpDb && gpDb < 0.0;
}

DesignIntermediates designIntermediates(const FilterSpec& spec)
{
    DesignIntermediates d;
    if (!isValidSpec(spec))
        return d;

    d.wp = std::tan(spec.passbandFrequency * kPi / spec.sampleRate);
    d.ws = std::tan(spec.stopbandFrequency * kPi / spec.sampleRate);

    d.gp = std::pow(10.0, kDbToExponent * spec.passbandGainDb);
    d.gs = std::pow(10.0, kDbToExponent * spec.stopbandGainDb);
    d.epsP = std::sqrt(1.0 / (d.gp * d.gp) - 1.0);
    d.epsS = std::sqrt(1.0 / (d.gs * d.gs) - 1.0);

    d.k = d.wp / d.ws;
    d.k1 = d.epsP / d.epsS;
    d.kPrime = std::sqrt(1.0 - d.k * d.k);
    d.k1Prime = std::sqrt(1.0 - d.k1 * d.k1);

    // The field checks leave corners where rounding collapses a quantity (a passband ripple so small that
    // Gp rounds to 1, edges so close that k rounds to 1, extreme ratios overflowing): reject those too.
    const bool moduliUsable = std::isfinite(d.wp) && d.wp > 0.0 && std::isfinite(d.ws) && d.k > 0.0 &&
                              d.k < 1.0 && d.k1 > 0.0 && d.k1 < 1.0 && d.kPrime > 0.0 && d.k1Prime > 0.0;
    if (!moduliUsable)
        return d;

    d.orderRatio = completeEllipticK(d.k) * completeEllipticK(d.k1Prime) /
                   (completeEllipticK(d.kPrime) * completeEllipticK(d.k1));
    if (!(std::isfinite(d.orderRatio) && d.orderRatio > 0.0 &&
          d.orderRatio <= static_cast<double>(kMaxOrder)))
        return d;

    d.order = static_cast<unsigned>(std::ceil(d.orderRatio));
    d.secondOrderSections = d.order / 2;
    d.firstOrderSections = d.order % 2;
    d.h0 = (d.firstOrderSections == 0) ? d.gp : 1.0;

    // k and k1 stay as they are after the order is rounded up: the extra margin goes to the stopband.
    const Complex arcSn = ellipticArcSn(kJ / d.epsP, d.k1);
    d.theta = (-kJ * arcSn / static_cast<double>(d.order)).real();
    if (!(std::isfinite(d.theta) && d.theta > 0.0))
        return d;

    d.valid = true;
    return d;
}

} // namespace detail

std::vector<BiquadSection> designLowpass(const FilterSpec& spec)
{
    using detail::Complex;
    using detail::kJ;

    const detail::DesignIntermediates d = detail::designIntermediates(spec);
    if (!d.valid)
        return {};

    const double n = static_cast<double>(d.order);
    const auto bilinear = [](Complex p) { return (1.0 + p) / (1.0 - p); };

    std::vector<BiquadSection> sections;
    sections.reserve(d.firstOrderSections + d.secondOrderSections);

    if (d.firstOrderSections != 0)
    {
        const Complex pole = kJ * d.wp * detail::ellipticSn(kJ * d.theta, d.k);
        const Complex pd = bilinear(pole);
        const Complex g0 = (1.0 - pd) / 2.0;

        BiquadSection s;
        s.b0 = d.h0 * g0.real();
        s.b1 = d.h0 * g0.real();
        s.b2 = 0.0;
        s.a1 = -pd.real();
        s.a2 = 0.0;
        sections.push_back(s);
    }

    for (unsigned i = 1; i <= d.secondOrderSections; ++i)
    {
        const double u = (2.0 * static_cast<double>(i) - 1.0) / n;
        const double zeta = detail::ellipticCd(u, d.k).real();
        const Complex zero = kJ * d.wp / (d.k * zeta);
        const Complex pole = kJ * d.wp * detail::ellipticCd(u - kJ * d.theta, d.k);

        const Complex zd = bilinear(zero);
        const Complex pd = bilinear(pole);
        const Complex gain = (1.0 - pd) / (1.0 - zd);
        const double g = detail::squaredMagnitude(gain);

        BiquadSection s;
        s.b0 = g;
        s.b1 = -2.0 * zd.real() * g;
        s.b2 = detail::squaredMagnitude(zd) * g;
        s.a1 = -2.0 * pd.real();
        s.a2 = detail::squaredMagnitude(pd);
        if (i == 1 && d.firstOrderSections == 0)
        {
            s.b0 = d.h0 * s.b0;
            s.b1 = d.h0 * s.b1;
            s.b2 = d.h0 * s.b2;
        }
        sections.push_back(s);
    }

    // A cascade that rounding has pushed onto or past the unit circle (only near the order limit) would
    // ring or blow up in the audio path; no filter is the safer answer.
    for (const BiquadSection& s : sections)
        if (!detail::isFinite(s) || !detail::isStable(s))
            return {};

    return sections;
}

} // namespace ombrel
