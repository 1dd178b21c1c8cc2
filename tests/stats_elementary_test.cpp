// fix, dln and sexp.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "stats/DRV_general.h"
#include "stats/DRV_utils.h"

namespace {

// Unlike ==, this tells -0.0 from 0.0 and accepts a NaN with the same bits; the signed zeros
// expected of fix depend on it.
bool SameBits(double a, double b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// The math library's exp at run time (no folding by the compiler).
double LibExp(double x)
{
    volatile double v = x;
    return std::exp(v);
}

TEST(StatsFix, TruncatesTowardZero)
{
    // -0.3 must keep its sign and give -0.0, the value just below 5 must not round up, and 2^60
    // and -1e300 are whole numbers too large for a 32-bit integer.
    struct { double x, want; } cases[] = {
        {2.7, 2}, {-2.7, -2}, {-0.3, -0.0}, {0.3, 0}, {5, 5}, {-5, -5},
        {std::ldexp(1.0, 60), std::ldexp(1.0, 60)}, {-1e300, -1e300},
        {INFINITY, INFINITY}, {-INFINITY, -INFINITY}, {0.0, 0.0}, {-0.0, -0.0},
        {4.9999999999999991, 4}, {-0.99999999999999989, -0.0},
    };
    for (const auto& c : cases)
        EXPECT_TRUE(SameBits(fix(c.x), c.want)) << c.x << " -> " << fix(c.x);
    EXPECT_TRUE(std::isnan(fix(NAN)));
}

TEST(StatsDln, RatioOfDerivativeToValue)
{
    // The result is v[1] / v[0]: a value of -4 with derivative 2 gives -0.5.
    struct { double v0, v1, want; } cases[] = {
        {2, 1, 0.5}, {-4, 2, -0.5}, {3, 0, 0}, {1e-300, 1e-300, 1}, {INFINITY, 1, 0},
    };
    for (const auto& c : cases) {
        const double v[2] = {c.v0, c.v1};
        EXPECT_EQ(dln(v), c.want) << c.v0 << "," << c.v1;
    }
}

TEST(StatsSexp, ExpOrZeroWhenNotFinite)
{
    // exp(710) overflows to infinity, for which sexp gives 0, as it does for NaN. exp(-745) is
    // tiny but above 0 and must be kept.
    struct { double x, want; } cases[] = {
        {0, 1}, {709, 8.218407461554972e307}, {710, 0}, {1e10, 0}, {INFINITY, 0},
        {-INFINITY, 0}, {NAN, 0}, {-800, 0}, {1, LibExp(1)}, {-1, LibExp(-1)}, {-745, LibExp(-745)},
    };
    for (const auto& c : cases)
        EXPECT_TRUE(SameBits(sexp(c.x), c.want)) << c.x << " -> " << sexp(c.x);
    // Everywhere else it is the math library's exp, bit for bit.
    for (double x = -700; x < 709; x += 3.37)
        ASSERT_TRUE(SameBits(sexp(x), LibExp(x))) << x;
}

} // namespace
