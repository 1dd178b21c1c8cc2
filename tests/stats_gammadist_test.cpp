// gammaln, psi, gammainc, gammapdf, gammacdf and gammainv against
// long double references, exact values, round trips and continuity.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <vector>

#include "stats/DRV_gammadist.h"

namespace {

const double kEuler = 0.5772156649015329;
const long double kEulerL = 0.577215664901532860606512090082402431L;

// Relative distance, with an absolute floor for values near zero.
double RelErr(double got, long double want, double floor = 1)
{
    long double d = fabsl((long double)got - want);
    long double s = fabsl(want);
    if (s < floor)
        s = floor;
    return (double)(d / s);
}

// Digamma in long double: recurrence up to 30 and the asymptotic series.
long double RefDigamma(long double x)
{
    static const long double b2k[] = {1.0L / 6, -1.0L / 30, 1.0L / 42, -1.0L / 30,
                                      5.0L / 66, -691.0L / 2730, 7.0L / 6, -3617.0L / 510};
    long double r = 0;
    while (x < 30) {
        r -= 1 / x;
        x += 1;
    }
    long double s = 0, x2 = x * x, xp = x2;
    for (int k = 1; k <= 8; k++) {
        s += b2k[k - 1] / (2 * k * xp);
        xp *= x2;
    }
    return r + logl(x) - 1 / (2 * x) - s;
}

// Regularised lower incomplete gamma function by its power series in long double.
long double RefP(long double a, long double x)
{
    long double term = 1, sum = 1;
    for (int k = 1; k < 100000; k++) {
        term *= x / (a + k);
        sum += term;
        if (term < sum * 1e-22L)
            break;
    }
    return sum * expl(a * logl(x) - x - lgammal(a + 1));
}

// The prefactor exp(a ln x - x - gammaln(a + 1)) carries the rounding of an
// exponent of size a |ln x| + x: the relative accuracy that P can have.
double PrefactorTol(double a, double x)
{
    return 1e-15 * (2 + a * std::fabs(std::log(x)) + x);
}

// dP/da in long double from the series: sum over k of the k-th term times
// (ln x - psi(a + k + 1)).
long double RefdPda(long double a, long double x)
{
    long double term = 1, sum = 0, lx = logl(x), ps = RefDigamma(a + 1);
    sum = lx - ps;
    for (int k = 1; k < 10000000; k++) {
        term *= x / (a + k);
        ps += 1 / (a + k);
        sum += term * (lx - ps);
        if (term < 1e-22L && a + k > x)
            break;
    }
    return sum * expl(a * lx - x - lgammal(a + 1));
}

TEST(StatsGammaln, ExactValues)
{
    struct { double x; long double want; double tol; } cases[] = {
        {1, 0, 0}, {2, 0, 0},
        {0.5, 0.5L * logl(3.14159265358979323846264338327950288L), 4e-16},
        {3, logl(2), 4e-16},
        {12, logl(39916800.0L), 4e-16},  // ln 11!
        {13, logl(479001600.0L), 4e-16}, // ln 12!
        {1e-300, 300 * logl(10), 4e-16},
    };
    for (const auto& c : cases)
        EXPECT_LE(RelErr(gammaln(c.x), c.want, 1e-300), c.tol) << c.x;
    EXPECT_EQ(gammaln(0), INFINITY);
    EXPECT_EQ(gammaln(1e308), INFINITY); // the last formula overflows by itself
    EXPECT_EQ(gammaln(INFINITY), INFINITY);
}

TEST(StatsGammaln, AgreesWithLgammaOnEveryBranch)
{
    std::vector<double> xs = {1e-320, 1e-200, 1e-17, 3e-16, 1e-10, 1e-3, 0.1, 0.3,
                              0.49, 0.55, 0.6, 0.67, 0.7, 0.9, 0.999, 1.001, 1.2,
                              1.49, 1.6, 1.999, 2.001, 2.5, 3.7, 4.5, 7, 11.9, 12.5,
                              20, 171.5, 1000, 1e6, 1e15, 1e300};
    for (double x = 0.0013; x < 300; x *= 1.0137)
        xs.push_back(x);
    for (double x : xs) {
        long double want = lgammal((long double)x);
        // Near the zeros at 1 and 2 the error is absolute.
        EXPECT_LE(RelErr(gammaln(x), want, 0.25), 2e-15) << x;
    }
}

TEST(StatsGammaln, ContinuousAcrossBranchPoints)
{
    const double points[] = {2.220446049250313e-16, 0.5, 0.6796875, 1.5, 4, 12};
    for (double b : points) {
        double lo = std::nextafter(b, 0.0), hi = std::nextafter(b, INFINITY);
        for (double x : {lo, b, hi})
            EXPECT_LE(RelErr(gammaln(x), lgammal((long double)x), 0.25), 2e-15) << x;
        // The step between the neighbours of the branch point is the true one.
        long double jump = lgammal((long double)hi) - lgammal((long double)lo);
        EXPECT_LE(fabsl((gammaln(hi) - gammaln(lo)) - jump),
                  8e-16L * fmaxl(fabsl(lgammal((long double)b)), 0.25L))
            << b;
    }
}

TEST(StatsPsi, ExactValues)
{
    long double h9 = 0;
    for (int k = 1; k <= 9; k++)
        h9 += 1.0L / k;
    struct { double x; long double want; } cases[] = {
        {1, -kEulerL},
        {2, 1 - kEulerL},
        {0.5, -kEulerL - 2 * logl(2)},
        {10, h9 - kEulerL},
        {1e-20, -1e20L},
    };
    for (const auto& c : cases)
        EXPECT_LE(RelErr(psi(c.x), c.want, 0), 1e-15) << c.x;
    EXPECT_NEAR(psi(1), -kEuler, 1e-15);
    EXPECT_EQ(psi(1e-20), -1e20); // below half eps: -1/x exactly
    EXPECT_EQ(psi(INFINITY), INFINITY);
}

TEST(StatsPsi, AgreesWithReference)
{
    std::vector<double> xs = {1.2e-16, 1e-12, 1e-6, 0.01, 0.3, 1.4616321449683622,
                              8.99, 9, 9.01, 15, 1e3, 1e8, 1e200};
    for (double x = 0.001; x < 1000; x *= 1.071)
        xs.push_back(x);
    for (double x : xs)
        // psi has its zero at 1.4616...; the error there is absolute.
        EXPECT_LE(RelErr(psi(x), RefDigamma(x), 0.5), 4e-15) << x;
}

TEST(StatsGammainc, ExactValues)
{
    double P, d;
    // a = 1: P = 1 - e^-x, on the series (x < 2) and the continued fraction.
    for (double x : {1e-10, 0.01, 0.5, 1.0, 1.999, 2.0, 3.0, 10.0, 40.0}) {
        gammainc(x, 1, P, d);
        // ln x enters the prefactor: its rounding scales with |ln x|.
        EXPECT_LE(RelErr(P, -expm1l(-(long double)x), 0),
                  4e-16 * (2 + std::fabs(std::log(x))))
            << x;
    }
    gammainc(3, 2, P, d); // continued fraction
    EXPECT_LE(RelErr(P, 1 - 4 * expl(-3.0L), 0), 4e-16);
    // x = 0 with a > 0; a = 0 with any x.
    P = d = 5;
    gammainc(0, 2.5, P, d);
    EXPECT_EQ(P, 0);
    EXPECT_EQ(d, 0);
    for (double x : {0.0, 0.5, 1.0, 5.0, 1e6}) {
        P = d = 5;
        gammainc(x, 0, P, d);
        EXPECT_EQ(P, 1) << x;
        EXPECT_EQ(d, -INFINITY) << x;
    }
    // Above 2^20 the shape is mapped onto 2^20: x = a = 2^21 gives P(2^20, 2^20).
    double Pbig, dbig, Pref, dref;
    gammainc(2097152, 2097152, Pbig, dbig);
    gammainc(1048576, 1048576, Pref, dref);
    EXPECT_EQ(Pbig, Pref);
    EXPECT_EQ(dbig, dref);
    EXPECT_GT(Pbig, 0.5);
    EXPECT_LT(Pbig, 0.5003);
    // P(a, a) is about 1/2 + 1/(3 sqrt(2 pi a)).
    EXPECT_NEAR(Pbig, 0.5 + 1 / (3 * std::sqrt(2 * M_PI * 1048576)), 1e-8);
    // An infinite limit: everything lies below it.
    for (double a : {0.5, 2.0, 1e7}) {
        gammainc(INFINITY, a, P, d);
        EXPECT_EQ(P, 1) << a;
        EXPECT_EQ(d, 0) << a;
    }
    EXPECT_EQ(gammacdf(INFINITY, 3, 2), 1);
    // A huge shape with x far below it: the substituted limit is 0.
    gammainc(1, 1e12, P, d);
    EXPECT_EQ(P, 0);
}

TEST(StatsGammainc, AgreesWithSeriesReference)
{
    const double shapes[] = {1e-3, 0.05, 0.5, 1, 2, 7.5, 30, 100, 1000};
    const double factors[] = {1e-3, 0.1, 0.5, 0.9, 1, 1.1, 1.5, 2, 4};
    for (double a : shapes)
        for (double f : factors) {
            double x = f * (a + 1);
            double P = -1, d = -1;
            gammainc(x, a, P, d);
            long double want = RefP(a, x);
            if (want > 1e-200)
                EXPECT_LE(RelErr(P, want, 0), PrefactorTol(a, x)) << "a=" << a << " x=" << x;
            EXPECT_GE(P, 0);
            EXPECT_LE(P, 1);
        }
}

TEST(StatsGammainc, ContinuousAcrossSeriesAndFraction)
{
    // x = a + 1 is the first point of the continued fraction.
    for (double a : {0.01, 0.5, 1.0, 3.0, 10.0, 100.0, 1e4, 1048575.0}) {
        double x = a + 1, lo = std::nextafter(x, 0.0);
        double P1, d1, P2, d2;
        gammainc(lo, a, P1, d1);
        gammainc(x, a, P2, d2);
        EXPECT_LE(std::fabs(P1 - P2), PrefactorTol(a, x) * P2) << a;
        // dPda is a difference of terms of the size of P; at x = a + 1 the
        // fraction's dg is still settling in its 12th digit when d2g stops.
        EXPECT_LE(std::fabs(d1 - d2),
                  std::fmax(10 * PrefactorTol(a, x), 5e-12) * std::fmax(std::fabs(d2), P2))
            << a;
    }
    // a = 2^20 is where the mapping of huge shapes begins.
    for (double f : {0.999, 1.0, 1.001}) {
        double x = f * 1048576;
        double P1, d1, P2, d2;
        gammainc(x, 1048576, P1, d1);
        gammainc(x, std::nextafter(1048576.0, INFINITY), P2, d2);
        EXPECT_LE(std::fabs(P1 - P2), 1e-8 * P1) << f;
        EXPECT_LE(std::fabs(d1 - d2), 1e-7 * std::fabs(d1)) << f;
    }
}

TEST(StatsGammainc, DerivativeMatchesCentralDifference)
{
    const double shapes[] = {0.05, 0.5, 1, 2, 10, 100};
    const double factors[] = {0.3, 0.8, 1, 1.2, 2};
    for (double a : shapes)
        for (double f : factors) {
            double x = f * a;
            for (double xx : {x, a + 1}) { // both branches
                double P, d, Pp, Pm, dd;
                gammainc(xx, a, P, d);
                if (std::fabs(d) < 1e-4)
                    continue; // P is 0 or 1 to working precision
                double h = 1e-4 * std::sqrt(a);
                gammainc(xx, a + h, Pp, dd);
                gammainc(xx, a - h, Pm, dd);
                double cd = (Pp - Pm) / (2 * h);
                EXPECT_LE(std::fabs(d - cd), 5e-8 * std::fabs(d)) << "a=" << a << " x=" << xx;
            }
        }
}

TEST(StatsGammainc, DerivativeAgreesWithSeriesReference)
{
    // Large shapes too, where a central difference in double drowns in the
    // rounding of P itself.
    const double shapes[] = {0.05, 0.5, 2, 30, 1000, 1e5, 1048576};
    const double offsets[] = {-2, -0.5, 0, 0.5, 1, 3};
    for (double a : shapes)
        for (double o : offsets) {
            double x = a + 1 + o * std::sqrt(a);
            if (x <= 0)
                continue;
            double P, d;
            gammainc(x, a, P, d);
            long double want = RefdPda(a, x);
            EXPECT_LE(std::fabs(d - want), 10 * PrefactorTol(a, x) * std::fmax(std::fabs(d), P))
                << "a=" << a << " x=" << x;
        }
}

// Far in the upper tail of a huge shape the continued fraction's stopping
// test can stay unmet for ever; the fraction then stops after a bounded
// number of steps with g and dg long converged.
TEST(StatsGammainc, FractionEndsForHugeShapesFarInTheTail)
{
    const double cases[][2] = {{1153422.7980537375, 1048576}, {97221.243673179459, 88305.377453854089},
                               {178754.76457868717, 166512}};
    for (const auto& c : cases) {
        double P = -1, d = 1;
        gammainc(c[0], c[1], P, d);
        EXPECT_EQ(P, 1) << c[1];
        EXPECT_LE(d, 0) << c[1];
        EXPECT_GT(d, -1e-100) << c[1];
    }
}

TEST(StatsGammapdf, ValuesAndBoundaries)
{
    struct { double x, a, b; long double want; } cases[] = {
        {0, 1, 2, 0.5L}, {1, 1, 1, expl(-1.0L)}, {0, 2, 1, 0}, {-1, 2, 3, 0},
        {2, 3, 0.5, 16 * expl(-4.0L) / 2 / 0.5L}, // x^2 e^(-x/b) / (Gamma(3) b^3)
        {0.3, 0.5, 1, expl(-0.3L) / sqrtl(0.3L * 3.14159265358979323846264338327950288L)},
        {50, 40, 1.25, expl(39 * logl(40.0L) - 40 - lgammal(40.0L)) / 1.25L},
    };
    for (const auto& c : cases)
        EXPECT_LE(RelErr(gammapdf(c.x, c.a, c.b), c.want, 1e-300), 1e-14)
            << c.x << " " << c.a << " " << c.b;
    EXPECT_EQ(gammapdf(0, 0.5, 1), INFINITY);
    EXPECT_EQ(gammapdf(0, 2, 1), 0);
}

TEST(StatsGammacdf, ValuesAndScale)
{
    struct { double x, a, b; } cases[] = {
        {0.5, 1, 1}, {3, 1, 1}, {2, 2.5, 0.4}, {7, 0.3, 10}, {1e-5, 0.05, 20},
    };
    for (const auto& c : cases) {
        double P, d;
        gammainc(c.x / c.b, c.a, P, d);
        EXPECT_EQ(gammacdf(c.x, c.a, c.b), P);
        EXPECT_EQ(gammacdf(c.x, c.a, c.b), gammacdf(c.x / c.b, c.a, 1));
    }
    for (double x : {0.01, 0.5, 1.5, 5.0, 30.0})
        EXPECT_LE(RelErr(gammacdf(x, 1, 1), -expm1l(-(long double)x), 0),
                  4e-16 * (2 + std::fabs(std::log(x))))
            << x;
    EXPECT_EQ(gammacdf(0, 3, 2), 0);
    EXPECT_EQ(gammacdf(0, 0.2, 7), 0);
    // A NaN limit gives NaN (gammainc leaves its outputs alone for it).
    EXPECT_TRUE(std::isnan(gammacdf(NAN, 2, 1)));
    EXPECT_TRUE(std::isnan(gammacdf(-1, 2, 1))); // ln of a negative limit
}

TEST(StatsGammainv, RoundTripsOverLevelsAndShapes)
{
    const double levels[] = {0.125, 0.375, 0.625, 0.875, 0.01, 0.99};
    const double shapes[] = {0.05, 0.5, 2, 100, 0.2, 1, 5000};
    for (double a : shapes)
        for (double p : levels) {
            double x = gammainv(p, a, 1);
            // gammacdf itself is good to PrefactorTol; Newton stops at 2^-39.
            EXPECT_LE(std::fabs(gammacdf(x, a, 1) - p), (1e-12 + PrefactorTol(a, x)) * p)
                << "a=" << a << " p=" << p;
            // gammainv(p, a, b) = b gammainv(p, a, 1)
            EXPECT_EQ(gammainv(p, a, 1 / a), x * (1 / a));
            EXPECT_EQ(gammainv(p, a, 3.5), x * 3.5);
        }
}

TEST(StatsGammainv, ExactValues)
{
    EXPECT_NEAR(gammainv(0.5, 1, 1), M_LN2, 1.8189894035458565e-12 * M_LN2 * 2);
    for (double p : {0.1, 0.5, 0.9})
        EXPECT_NEAR(gammainv(p, 1, 1), -std::log1p(-p), 1e-11) << p;
    EXPECT_EQ(gammainv(0, 2, 3), 0);
    EXPECT_EQ(gammainv(0, 0, 0), 0);
    EXPECT_EQ(gammainv(0, -1, -1), 0);
    // A lognormal start of 2^39 or more is returned without Newton steps.
    // (Shape 1e14 at the median starts at about 1e14.)
    EXPECT_NEAR(gammainv(0.5, 1e14, 1), 1e14, 1e3);
}

} // namespace
