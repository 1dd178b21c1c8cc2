// gammarnd with a scripted random generator: this test program supplies its
// own rand, which the library's call reaches instead of the C library's.
#include <gtest/gtest.h>

#include <cmath>
#include <deque>

#include "stats/DRV_gammadist.h"

namespace {
std::deque<int> scripted; // values returned first, in order
long randCalls = 0;
unsigned long long lcgState = 12345;
} // namespace

extern "C" int rand() noexcept
{
    randCalls++;
    if (!scripted.empty()) {
        int v = scripted.front();
        scripted.pop_front();
        return v;
    }
    lcgState = lcgState * 6364136223846793005ULL + 1442695040888963407ULL;
    return (int)((lcgState >> 33) % 2147483647ULL); // 0 .. 2147483646
}

namespace {

void Script(std::initializer_list<int> values)
{
    scripted.assign(values.begin(), values.end());
    randCalls = 0;
}

TEST(StatsGammarnd, RedrawsOnRandMaxAndGivesZeroForZero)
{
    Script({2147483647, 0});
    EXPECT_EQ(gammarnd(2, 0.5), 0);
    EXPECT_EQ(randCalls, 2);
    Script({2147483647, 2147483647, 0});
    EXPECT_EQ(gammarnd(0.3, 1 / 0.3), 0);
    EXPECT_EQ(randCalls, 3);
    Script({0});
    EXPECT_EQ(gammarnd(5, 0.2), 0);
    EXPECT_EQ(randCalls, 1);
}

// The programs multiply by the double nearest 1 / 2147483647; for some
// values of rand that differs in the last bit from a division.
TEST(StatsGammarnd, ProgramsMultiplyByReciprocal)
{
    const double c = 4.656612875245797e-10;
    int found = 0;
    for (int k = 1000000000; k < 1000100000 && found < 3; k++) {
        double mul = k * c, div = k / 2147483647.0;
        if (mul == div || gammainv(mul, 2, 0.5) == gammainv(div, 2, 0.5))
            continue;
        found++;
        Script({k});
        EXPECT_EQ(gammarnd(2, 0.5), gammainv(mul, 2, 0.5)) << k;
        EXPECT_EQ(randCalls, 1);
    }
    EXPECT_EQ(found, 3);
    Script({2147483646});
    EXPECT_EQ(gammarnd(1, 1), gammainv(2147483646 * c, 1, 1));
}

TEST(StatsGammarnd, MeanOneWhenScaleIsReciprocalOfShape)
{
    for (double a : {0.5, 2.0, 10.0}) {
        Script({});
        const int n = 20000;
        double sum = 0;
        for (int i = 0; i < n; i++)
            sum += gammarnd(a, 1 / a);
        EXPECT_EQ(randCalls, n);
        // standard error of the mean: sqrt(1 / (a n))
        EXPECT_NEAR(sum / n, 1, 5 * std::sqrt(1 / (a * n))) << a;
    }
}

} // namespace
