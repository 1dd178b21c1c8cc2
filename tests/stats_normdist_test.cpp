// erfcore, erfc and erfcinv against the C library's long double functions.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "stats/DRV_normdist.h"

namespace {

// Distance in units of the last place of the double nearest to want.
double Ulps(double got, long double want)
{
    double w = (double)want;
    double ulp = std::nextafter(std::fabs(w), INFINITY) - std::fabs(w);
    return (double)(fabsl((long double)got - want) / ulp);
}

// Calls through a volatile pointer so that the compiler cannot fold erfc of
// a constant with its own built-in knowledge.
double (*volatile erfcPtr)(double) = erfc;
double Erfc(double x)
{
    return erfcPtr(x);
}

TEST(StatsErfc, AgreesWithLongDoubleErfc)
{
    for (double x = -6; x <= 26; x += 0.00931) {
        ASSERT_LE(Ulps(Erfc(x), erfcl((long double)x)), 10) << x;
    }
    // Around the break points 0.46875 and 4, both signs.
    for (double b : {0.46875, 4.0, -0.46875, -4.0})
        for (double x : {std::nextafter(b, -INFINITY), b, std::nextafter(b, INFINITY)})
            EXPECT_LE(Ulps(Erfc(x), erfcl((long double)x)), 4) << x;
}

TEST(StatsErfc, SpecialValues)
{
    EXPECT_EQ(Erfc(0), 1);
    EXPECT_EQ(Erfc(INFINITY), 0); // through the finite test
    EXPECT_EQ(Erfc(-INFINITY), 2);
    EXPECT_EQ(Erfc(30), 0);
    EXPECT_TRUE(std::isnan(Erfc(NAN)));
    EXPECT_NEAR(Erfc(0.5) + Erfc(-0.5), 2, 4.5e-16);
    EXPECT_NEAR(Erfc(2.5) + Erfc(-2.5), 2, 4.5e-16);
}

// erfc is ours, not the math library's: the two differ in the last bit at
// this argument, and erfc equals erfcore of type 1 bit for bit.
TEST(StatsErfc, IsTheLibrarysOwn)
{
    const double x = -1.1367999999999938;
    EXPECT_EQ(Erfc(x), erfcore(x, 1));
    EXPECT_EQ(Erfc(x), 1.8920942758305201);
    void* libm = dlopen("libm.so.6", RTLD_NOW);
    ASSERT_NE(libm, nullptr);
    auto libErfc = reinterpret_cast<double (*)(double)>(dlsym(libm, "erfc"));
    ASSERT_NE(libErfc, nullptr);
    EXPECT_NE(libErfc(x), Erfc(x));
    EXPECT_NE(reinterpret_cast<void*>(libErfc), reinterpret_cast<void*>(erfcPtr));
    dlclose(libm);
    // erfcinv's Halley step runs on this erfc: its round trip is tight.
    for (double y : {0.3, 1.7, 0.01})
        EXPECT_LE(Ulps(Erfc(erfcinv(y)), y), 3) << y;
}

TEST(StatsErfcore, ThreeTypesAgainstReferences)
{
    std::vector<double> xs;
    for (double x = -5.5; x <= 5.5; x += 0.0173)
        xs.push_back(x);
    for (double x : {1e-300, -1e-300, 1e-10, 0.46875, -0.46875, 4.0, -4.0, 7.5, 12.0, 26.0})
        xs.push_back(x);
    for (double x : xs) {
        long double lx = x;
        long double e = erfl(lx);
        // erf is absolutely accurate near zero crossings of nothing: relative.
        EXPECT_LE(Ulps(erfcore(x, 0), e), 4) << "erf " << x;
        EXPECT_LE(Ulps(erfcore(x, 1), erfcl(lx)), 10) << "erfc " << x;
        if (x > -5.5)
            EXPECT_LE(Ulps(erfcore(x, 2), expl(lx * lx) * erfcl(lx)), 16) << "erfcx " << x;
    }
}

long double RefErfcore(long double x, unsigned short type)
{
    if (type == 0)
        return erfl(x);
    if (type == 1)
        return erfcl(x);
    return expl(x * x) * erfcl(x);
}

TEST(StatsErfcore, ContinuousAtBreakPointsAndSymmetric)
{
    for (double b : {0.46875, 4.0}) {
        for (unsigned short type : {0, 1, 2}) {
            for (double s : {1.0, -1.0}) {
                double at = s * b, lo = std::nextafter(at, 0.0), hi = std::nextafter(at, s * INFINITY);
                double vlo = erfcore(lo, type), vat = erfcore(at, type), vhi = erfcore(hi, type);
                // Each step across the break point is the function's own step.
                long double rlo = RefErfcore(lo, type), rat = RefErfcore(at, type),
                            rhi = RefErfcore(hi, type);
                long double ulp = std::nextafter(std::fabs(vat), INFINITY) - std::fabs(vat);
                EXPECT_LE(fabsl((vhi - vat) - (rhi - rat)), 8 * ulp) << b << " " << type << " " << s;
                EXPECT_LE(fabsl((vat - vlo) - (rat - rlo)), 8 * ulp) << b << " " << type << " " << s;
            }
        }
    }
    for (double x : {0.1, 0.46875, 1.0, 3.0, 4.5})
        EXPECT_EQ(erfcore(-x, 0), -erfcore(x, 0)) << x;
}

TEST(StatsErfcore, ScaledForm)
{
    double v = erfcore(10, 2);
    double approx = 1 / (10 * std::sqrt(M_PI));
    EXPECT_LT(v, approx);
    EXPECT_GT(v, approx * 0.99);
    EXPECT_EQ(erfcore(0, 2), 1);
    EXPECT_EQ(erfcore(-30, 2), INFINITY); // overflows without a message
    EXPECT_NEAR(erfcore(1e300, 2), 0.5641895835477563e-300, 1e-315); // 1 / (x sqrt(pi))
    EXPECT_TRUE(std::isnan(erfcore(NAN, 0)));
    EXPECT_TRUE(std::isnan(erfcore(NAN, 2)));
}

TEST(StatsErfcinv, RoundTripAndSymmetry)
{
    EXPECT_EQ(erfcinv(1), 0);
    std::vector<double> ys = {0.5, 0.04, 1.96, 1e-300, 1e-100, 1e-10, 0.0485, 0.0484, 0.0486,
                              1.9515, 1.9514, 1.9516, 0.999, 1.001, 1.5, 1.99999};
    for (double y = 0.001; y < 2; y += 0.0137)
        ys.push_back(y);
    for (double y : ys) {
        double z = erfcinv(y);
        // The slope of erfc bounds what one can ask of the round trip.
        long double slope = 1.1283791670955126L * expl(-(long double)z * z);
        long double ulpz = std::nextafter(std::fabs(z), INFINITY) - std::fabs(z);
        long double allowed = 4 * (std::nextafter(y, INFINITY) - y) + slope * ulpz;
        EXPECT_LE(fabsl(erfcl((long double)z) - y), allowed) << y;
    }
    // 2 - y is exact for these; the two sides differ by rounding only.
    for (double y : {0.5, 0.25, 0.75, 0.125, 0.03125, 0.0078125, 1.0 / 1024}) {
        double z = erfcinv(y);
        double slope = 1.1283791670955126 * std::exp(-z * z);
        EXPECT_NEAR(erfcinv(2 - y), -z, 8e-16 * std::fabs(z) + 2.3e-16 / slope) << y;
    }
    double big = erfcinv(1e-300);
    EXPECT_GT(big, 26);
    EXPECT_LT(big, 26.3);
}

} // namespace
