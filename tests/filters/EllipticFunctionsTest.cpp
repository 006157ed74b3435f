/*
 * Tests the elliptic-function helpers behind the elliptic filter design: the Landen sequence of
 * moduli, the complete integral K, Jacobi sn and cd, and the inverse arcsn. The arguments of sn
 * and cd are in units of the quarter period K, so u = 1 means K; the zero-modulus test shows this
 * by comparing with sin(u·π/2). Results are checked against reference values, against identities
 * such as the quarter-period shift and oddness, and by round trips. Complex results go through
 * near(), which uses an absolute tolerance.
 */
#include "filters/EllipticDesign.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <complex>

namespace ombrel::test
{
namespace
{
using detail::Complex;

::testing::AssertionResult near(Complex actual, Complex expected, double tolerance)
{
    // The error is the modulus of the complex difference, so the tolerance bounds the distance in
    // the complex plane rather than the real and imaginary parts separately.
    const double error = std::abs(actual - expected);
    if (error <= tolerance)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "expected " << expected << ", actual " << actual << ", error " << error << " > " << tolerance;
}

TEST(LandenSequence, DegenerateModuliStayFixed)
{
    // Moduli 0 and 1 are required to reproduce themselves exactly in every term, with no
    // tolerance.
    for (const double l : detail::landenSequence(0.0))
        EXPECT_EQ(l, 0.0);
    for (const double l : detail::landenSequence(1.0))
        EXPECT_EQ(l, 1.0);
}

TEST(LandenSequence, MatchesHighPrecisionValues)
{
    // Reference terms from the same recursion in 60-digit decimal arithmetic.
    struct Case
    {
        double modulus;
        std::array<double, 4> expected;
    };
    const Case cases[] = {
        {0.6,
         {1.11111111111111105e-01, 3.10562001514185860e-03, 2.41123054763588018e-06,
          1.45350818846733229e-12}},
        {0.9,
         {3.92864458385018878e-01, 4.18856860800388212e-02, 4.38987841605042279e-04,
          4.81775859114226513e-08}},
    };
    for (const Case& c : cases)
    {
        const auto lambda = detail::landenSequence(c.modulus);
        // The tolerance is relative to each term: for m = 0.6 the fourth term, about 1.45e-12,
        // must match to within about 1.5e-26 absolute.
        for (std::size_t n = 0; n < lambda.size(); ++n)
            EXPECT_NEAR(lambda[n], c.expected[n], 1e-14 * c.expected[n])
                << "m = " << c.modulus << ", term " << n + 1 << ": expected " << c.expected[n] << ", actual "
                << lambda[n];
    }
}

TEST(CompleteEllipticK, MatchesKnownValues)
{
    struct Case
    {
        double modulus;
        double expected;
    };
    const Case cases[] = {
        {0.0, 1.5707963267948966},
        {0.5, 1.6857503548125961},
        {0.7071067811865476, 1.8540746773013719},
        {0.9, 2.2805491384227703},
    };
    // The tolerance is relative, 4e-15 times K; at k = 0, K is π/2, so the bound is about 6.3e-15.
    for (const Case& c : cases)
        EXPECT_NEAR(detail::completeEllipticK(c.modulus), c.expected, 4e-15 * c.expected)
            << "k = " << c.modulus;
}

TEST(JacobiFunctions, ValuesAtQuarterPeriodPoints)
{
    // Moduli up to the design's selectivity; closer to 1 the four Landen terms no longer reach 1e-12.
    for (const double k : {0.0, 0.3, 0.8982747850})
    {
        SCOPED_TRACE(::testing::Message() << "k = " << k);
        EXPECT_TRUE(near(detail::ellipticSn(0.0, k), 0.0, 1e-15));
        EXPECT_TRUE(near(detail::ellipticSn(1.0, k), 1.0, 1e-12));
        EXPECT_TRUE(near(detail::ellipticCd(0.0, k), 1.0, 1e-15));
        EXPECT_TRUE(near(detail::ellipticCd(1.0, k), 0.0, 1e-12));
        // sn(K / 2) = 1 / sqrt(1 + k')
        EXPECT_TRUE(near(detail::ellipticSn(0.5, k), 1.0 / std::sqrt(1.0 + std::sqrt(1.0 - k * k)), 1e-12));
    }
}

TEST(JacobiFunctions, ZeroModulusIsCircular)
{
    for (const double u : {-0.7, 0.1, 0.45, 1.3})
    {
        EXPECT_TRUE(near(detail::ellipticSn(u, 0.0), std::sin(u * detail::kHalfPi), 1e-15)) << "u = " << u;
        EXPECT_TRUE(near(detail::ellipticCd(u, 0.0), std::cos(u * detail::kHalfPi), 1e-15)) << "u = " << u;
    }
}

TEST(JacobiFunctions, CdIsSnShiftedByQuarterPeriodForComplexArguments)
{
    // sn(u + K) = cd(u) and sn is odd; the design evaluates both off the real axis.
    const Complex arguments[] = {{0.2, 0.0}, {0.3, -0.18}, {0.9, 0.25}, {0.0, 0.4}, {-0.6, 0.1}};
    for (const double k : {0.4, 0.8982747850})
        for (const Complex u : arguments)
        {
            SCOPED_TRACE(::testing::Message() << "k = " << k << ", u = " << u);
            // Adding 1.0 to u adds one quarter period K, because arguments are measured in units
            // of K.
            EXPECT_TRUE(near(detail::ellipticSn(u + 1.0, k), detail::ellipticCd(u, k), 1e-12));
            EXPECT_TRUE(near(detail::ellipticSn(-u, k), -detail::ellipticSn(u, k), 1e-12));
        }
}

TEST(JacobiFunctions, ArcSnInvertsSn)
{
    // Inside the region where arcsn is single-valued: |Re u| < 1 and Im u below K'/K (about 0.75 for the
    // largest k here).
    const Complex arguments[] = {{0.25, 0.0}, {0.6, 0.0}, {0.3, 0.2}, {-0.4, 0.15}, {0.0, 0.18}, {0.0, 0.6}};
    for (const double k : {1.5e-6, 0.5, 0.8982747850})
        for (const Complex u : arguments)
        {
            SCOPED_TRACE(::testing::Message() << "k = " << k << ", u = " << u);
            // Each point makes the round trip sn then arcsn and must return to u within 1e-10 in
            // the complex plane.
            EXPECT_TRUE(near(detail::ellipticArcSn(detail::ellipticSn(u, k), k), u, 1e-10));
        }
}

TEST(JacobiFunctions, ArcSnOfImaginaryArgumentIsImaginary)
{
    // The design's theta comes from arcsn(j / epsP, k1): it must lie on the imaginary axis.
    const Complex w = detail::ellipticArcSn(Complex(0.0, 1.0 / 0.04801289473), 1.518300810e-6);
    // EXPECT_EQ requires a real part of exactly zero, not merely a small one.
    EXPECT_EQ(w.real(), 0.0);
    EXPECT_GT(w.imag(), 0.0);
}

} // namespace
} // namespace ombrel::test
