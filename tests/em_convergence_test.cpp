// Relative-change bookkeeping of one iteration and the convergence decision.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "em/ParameterConvergence.h"

// Even with both tolerances at 0 a fresh object counts as converged, because a change equal to its
// tolerance passes and every change starts at 0. Code 0 from WhoDidNotConverge means that no
// parameter is named.
TEST(ParameterConvergence, StartsAtZero) {
    ParameterConvergence c;
    EXPECT_EQ(0.0, c.p0);
    EXPECT_EQ(0.0, c.glambda);
    EXPECT_EQ(0.0, c.maxChange);
    EXPECT_EQ(0.0, c.likelihoodChange);
    EXPECT_TRUE(c.isConverged(0, 0));
    EXPECT_EQ(0, c.WhoDidNotConverge(0));
}

TEST(ParameterConvergence, RuleOOverwritesButMaxChangeStays) {
    ParameterConvergence c;
    // |0.5 - 0.4| / 0.4 = 0.25. The second call gives 0.05, which replaces c.p0 but cannot lower
    // maxChange, a running maximum.
    c.UpdateP0(0.5, 0.4);
    EXPECT_DOUBLE_EQ(0.25, c.p0);
    EXPECT_DOUBLE_EQ(0.25, c.maxChange);
    c.UpdateP0(0.42, 0.4);
    EXPECT_EQ(std::fabs(0.42 - 0.4) / 0.4, c.p0);
    EXPECT_DOUBLE_EQ(0.25, c.maxChange);
}

TEST(ParameterConvergence, RuleMKeepsTheLargest) {
    // The three theta changes are 0.1, 0.3 and 0.2, so the last one must not replace 0.3.
    // maxChange is shared between parameters, which is why the eta change of 0.5 raises it
    // further.
    ParameterConvergence c;
    c.UpdateTheta(1.1, 1.0);
    c.UpdateTheta(1.3, 1.0);
    c.UpdateTheta(0.8, 1.0);
    EXPECT_DOUBLE_EQ(0.3, c.theta);
    EXPECT_DOUBLE_EQ(0.3, c.maxChange);
    c.UpdateEta(2.0, 4.0);  // |2 - 4| / 4: the absolute value is of the difference
    EXPECT_DOUBLE_EQ(0.5, c.eta);
    EXPECT_DOUBLE_EQ(0.5, c.maxChange);
}

TEST(ParameterConvergence, PhiAndXiDivideByOldPlusEpsilon) {
    ParameterConvergence c;
    c.UpdatePhi(0.001, 0.0);
    // The epsilon keeps a zero old value from dividing by zero: the result is about 4.5e12, large
    // but finite, and 0 to 0 gives a plain 0.
    EXPECT_EQ(0.001 / 2.220446049250313e-16, c.phi);
    EXPECT_TRUE(std::isfinite(c.phi));
    c.UpdateXi(0.0, 0.0);
    EXPECT_EQ(0.0, c.xi);
    c.UpdateXi(0.3, 0.2);
    EXPECT_EQ(std::fabs(0.3 - 0.2) / (0.2 + 2.220446049250313e-16), c.xi);
}

TEST(ParameterConvergence, NotANumberNeverBlocks) {
    ParameterConvergence c;
    c.UpdateNu(0.0, 0.0);  // 0 / 0
    EXPECT_TRUE(std::isnan(c.nu));
    // Comparisons with a NaN are false, so it cannot raise a maximum or exceed a tolerance. Nu
    // stores the NaN itself, while theta keeps its earlier 0.
    EXPECT_EQ(0.0, c.maxChange);
    c.UpdateTheta(0.0, 0.0);
    EXPECT_EQ(0.0, c.theta);
    EXPECT_TRUE(c.isConverged(0, 0));
    EXPECT_EQ(0, c.WhoDidNotConverge(0));
    // An old value of 0 with a new non-zero value blocks and is named.
    c.UpdateLLambda(1.0, 0.0);
    EXPECT_TRUE(std::isinf(c.llambda));
    EXPECT_FALSE(c.isConverged(0, 1e300));
    EXPECT_EQ(7, c.WhoDidNotConverge(1e300));
}

TEST(ParameterConvergence, LikelihoodChangeIsSigned) {
    ParameterConvergence c;
    // A rise from -100 to -99 is 1 / 100 = 0.01. A fall gives -0.01, which lies below a tolerance
    // of 0 and therefore passes.
    c.UpdateLikelihood(-99, -100);
    EXPECT_DOUBLE_EQ(0.01, c.likelihoodChange);
    EXPECT_FALSE(c.isConverged(0.001, 1));
    c.UpdateLikelihood(-101, -100);
    EXPECT_DOUBLE_EQ(-0.01, c.likelihoodChange);
    EXPECT_TRUE(c.isConverged(0, 0));
    c.UpdateLikelihood(0, 0);  // not a number passes
    EXPECT_TRUE(c.isConverged(0, 0));
}

TEST(ParameterConvergence, BoundsAreInclusive) {
    ParameterConvergence c;
    c.UpdateP0(0.5, 0.4);
    c.UpdateLikelihood(-99, -100);
    // The stored changes themselves serve as tolerances, so equality is exact and rounding plays
    // no part. The next two checks tighten one bound at a time, and either one alone blocks.
    EXPECT_TRUE(c.isConverged(c.likelihoodChange, c.maxChange));
    EXPECT_FALSE(c.isConverged(c.likelihoodChange, 0.2));
    EXPECT_FALSE(c.isConverged(0.001, c.maxChange));
}

TEST(ParameterConvergence, ResetKeepsLikelihoodChange) {
    ParameterConvergence c;
    c.UpdateP0(0.5, 0.4);
    c.UpdatePhi(0.5, 0.4);
    c.UpdateGLambda(3, 2);
    c.UpdateLikelihood(-99, -100);
    // The reset clears the parameter changes together with their maximum; the likelihood change
    // outlasts it.
    c.ResetParameters();
    EXPECT_EQ(0.0, c.p0);
    EXPECT_EQ(0.0, c.phi);
    EXPECT_EQ(0.0, c.glambda);
    EXPECT_EQ(0.0, c.maxChange);
    EXPECT_DOUBLE_EQ(0.01, c.likelihoodChange);
}

TEST(ParameterConvergence, WhoDidNotConvergeOrder) {
    for (int f = 0; f < 8; f++) {
        ParameterConvergence c;
        switch (f) {
            case 0: c.UpdateP0(2, 1); break;
            case 1: c.UpdateTheta(2, 1); break;
            case 2: c.UpdatePhi(2, 1); break;
            case 3: c.UpdateEta(2, 1); break;
            case 4: c.UpdateXi(2, 1); break;
            case 5: c.UpdateNu(2, 1); break;
            case 6: c.UpdateLLambda(2, 1); break;
            case 7: c.UpdateGLambda(2, 1); break;
        }
        // Going from 1 to 2 is a relative change of 1, above 0.5 and equal to 1.0. The returned
        // code is the parameter's position in the switch plus one.
        EXPECT_EQ(f + 1, c.WhoDidNotConverge(0.5)) << f;
        EXPECT_EQ(0, c.WhoDidNotConverge(1.0)) << f;  // a change equal to the tolerance passes
    }
    ParameterConvergence c;
    // Xi has code 5 and is updated first, yet theta's code 2 is returned: the lowest code wins,
    // not the first update.
    c.UpdateXi(2, 1);
    c.UpdateTheta(2, 1);
    EXPECT_EQ(2, c.WhoDidNotConverge(0.5));
    // The likelihood alone gives code 0.
    ParameterConvergence d;
    // The change is 1 / 2 = 0.5, which blocks convergence although no parameter moved.
    d.UpdateLikelihood(-1, -2);
    EXPECT_FALSE(d.isConverged(0.1, 0.1));
    EXPECT_EQ(0, d.WhoDidNotConverge(0.1));
}
