// Closed-form and Newton maximisation steps on hand-built posteriors: p0, nu,
// theta, phi, eta and xi.  Each fixture puts chosen expected counts on chosen
// branches so that the maximiser is known in closed form or a clamp must act.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "data/Alignment.h"
#include "em/EM.h"
#include "support/engine_fixture.h"
#include "support/test_support.h"
#include "tree/PhylTree.h"

namespace {

using tamsel_test::TempDir;
using tamsel_test::WriteFile;

// Three leaves: root 0 (height 1), internal node 1 (height 0.4) above two
// leaves, and a leaf directly below the root.  Branch lengths 0.6 (node 1),
// 0.4, 0.4 and 1.0.
const char* const kTree = tamsel_test::ThreeLeafTree();

// An engine over the tree with G genes, hand-set posteriors and every flag
// off.  Entries are added with AddEntry, then Arrays() allocates and zeroes
// the posterior arrays.
struct Hand {
    TempDir dir;
    PhylTree tree;
    Alignment al;
    EM em;
    tamsel_test::Posteriors arrays;
    AlphaArray& alpha = arrays.alpha;
    BetaArray& beta = arrays.beta;
    WkArray& wk = arrays.wk;
    unsigned N = 0;

    Hand(unsigned G, unsigned nL, unsigned nG) {
        std::string path = dir.file("t.phyl");
        WriteFile(path, kTree);
        FILE* f = fopen(path.c_str(), "r");
        EXPECT_NE(f, nullptr);
        EXPECT_TRUE(tree.ReadPhylChecked(f, nullptr));
        fclose(f);
        N = tree.noNodes;
        EXPECT_EQ(N, 5u);
        al.Allocate(3, G);
        al.noFilteredSites = 0;
        em.allocate(N, G);
        em.SetEtaThetaMax(tree);
        em.model.p0 = 0.5;
        em.model.nu = 0.3;
        em.model.llambda = 0;
        em.model.glambda = 0;
        for (unsigned g = 0; g < G; ++g) {
            em.model.theta[g] = 1.0;
            em.model.eta[g] = 1.0;
            em.status.thetaByGene[g] = false;
            em.status.etaByGene[g] = false;
        }
        for (unsigned x = 0; x < N; ++x) {
            em.model.phi[x] = 0;
            em.model.xi[x] = x == 0 ? 0 : 0.5;
            em.status.phiByNode[x] = false;
            em.status.xiByNode[x] = false;
        }
        em.lossDist.SetNoCategories(nL);
        em.lossDist.RenderDiscrete(1.0);
        em.gainDist.SetNoCategories(nG);
        em.gainDist.RenderDiscrete(1.0, em.model.nu);
        em.internalTolerance = 1e-12;
    }

    void AddEntry(unsigned g, unsigned pattern, unsigned count) {
        al.genes[g].AddNewPattern(pattern, count);
        al.noFilteredSites += count;
    }

    void Arrays() {
        arrays.Allocate(em, al);
        ASSERT_TRUE(arrays.ok());
        for (unsigned g = 0; g < al.noGenes; ++g)
            for (unsigned e = 0; e < al.genes[g].noPatterns; ++e)
                for (unsigned k = 0; k < em.gainDist.noCategories; ++k)
                    for (unsigned l = 0; l < em.lossDist.noCategories; ++l) {
                        wk.at(g, e, k, l) = 0;
                        for (unsigned a = 0; a < 2; ++a) {
                            for (unsigned b = 0; b < 2; ++b)
                                for (unsigned x = 0; x < N; ++x) alpha.at(g, e, k, l, a, b)[x] = 0;
                            for (unsigned x = 0; x < N; ++x) beta.at(g, e, k, l, a)[x] = 0;
                        }
                    }
    }

    // Losses Lo and retentions Re of gene 0, first entry, category pair (0, 0).
    void SetLossCounts(unsigned x, double lo, double re) {
        alpha.at(0, 0, 0, 0, 1, 0)[x] = lo;
        alpha.at(0, 0, 0, 0, 1, 1)[x] = re;
    }
    // Stays-absent Ab and gains Ga of gene 0, first entry, gain category k.
    void SetGainCounts(unsigned x, double ab, double ga, unsigned k = 1) {
        alpha.at(0, 0, k, 0, 0, 0)[x] = ab;
        alpha.at(0, 0, k, 0, 0, 1)[x] = ga;
    }

};

// ---------------------------------------------------------------- p0 and nu

const double kEps = 2.220446049250313e-16;

TEST(EmStepsClosedForm, P0IsCountWeightedRootAbsenceAndSkipsEmptyGenes) {
    Hand h(3, 1, 2);
    h.AddEntry(0, 0, 10);
    h.AddEntry(2, 1, 30);  // gene 1 has no entries
    h.Arrays();
    for (unsigned k = 0; k < 2; ++k) {
        h.wk.at(0, 0, k, 0) = 0.5;
        h.wk.at(2, 0, k, 0) = 0.5;
        h.beta.at(0, 0, k, 0, 0)[0] = 0.2;
        h.beta.at(2, 0, k, 0, 0)[0] = 0.6;
    }
    h.em.model.p0 = 0.4;
    h.em.maxP0(h.beta, h.wk, h.al);
    EXPECT_NEAR(h.em.model.p0, 0.5, 1e-15);
    EXPECT_NEAR(h.em.convergence.p0, 0.25, 1e-14);
    EXPECT_EQ(h.em.convergence.maxChange, h.em.convergence.p0);
}

TEST(EmStepsClosedForm, NuDividesByAllFilteredSites) {
    Hand h(2, 2, 2);
    h.AddEntry(0, 0, 10);
    h.AddEntry(1, 1, 30);
    h.Arrays();
    // Gene 0: all its mass in gain category 0, over both loss categories.
    h.wk.at(0, 0, 0, 0) = 0.25;
    h.wk.at(0, 0, 0, 1) = 0.75;
    h.wk.at(1, 0, 1, 0) = 1.0;
    h.em.maxNu(h.wk, h.al);
    EXPECT_EQ(h.em.model.nu, 0.25);
}

TEST(EmStepsClosedForm, P0AndNuWithoutAnySiteKeepTheirValues) {
    Hand h(1, 1, 2);
    h.Arrays();
    h.em.model.p0 = 0.7;
    h.em.model.nu = 0.2;
    h.em.maxP0(h.beta, h.wk, h.al);
    h.em.maxNu(h.wk, h.al);
    EXPECT_EQ(h.em.model.p0, 0.7);
    EXPECT_EQ(h.em.model.nu, 0.2);
}

// -------------------------------------------------------------------- theta

TEST(EmStepsTheta, ReachesTheClosedFormMaximiserWhateverTheTolerance) {
    for (double tol : {1e-12, 0.0, -1.0}) {  // hostile tolerances must end too
        SCOPED_TRACE(tol);
        Hand h(1, 1, 2);
        h.AddEntry(0, 0, 1);
        h.Arrays();
        h.wk.at(0, 0, 0, 0) = 1.0;
        h.SetLossCounts(1, 30, 70);
        h.em.status.thetaByGene[0] = true;
        h.em.internalTolerance = tol;
        h.em.maxTheta(h.alpha, h.wk, h.al, h.tree);
        // Lo ln(1 - E) + Re ln E is largest at E = Re / (Lo + Re).
        double expected = -log(0.7) / 0.6;
        EXPECT_NEAR(h.em.model.theta[0], expected, 1e-12);
        EXPECT_NEAR(h.em.convergence.theta, fabs(expected - 1.0), 1e-12);
    }
}

struct NewtonCase {
    const char* name;
    double start, first, second, tol, expected;
};

TEST(EmStepsTheta, HalvingAndClamps) {
    const NewtonCase cases[] = {
        // A step below 0 is replaced by half the current value ...
        {"halved", 0.001, 1e-3, 1000, 0.6, 0.0005},
        // ... and the floor applies to the halved value.
        {"halved then floored", 1.5e-4, 1e-3, 1000, 0.6, 0.0001},
        // Losses only: theta climbs to the upper bound 153.5 / 1.
        {"losses only", 1.0, 50, 0, 1e-12, 153.5},
        // Retentions only: Q'' = 0 and the objective falls linearly with
        // theta, so theta goes to its lower bound (a literal step divided by
        // +0 and sent it to the upper one).
        {"retentions only", 1.0, 0, 50, 1e-12, 0.0001},
    };
    for (const NewtonCase& c : cases) {
        SCOPED_TRACE(c.name);
        Hand h(1, 1, 2);
        h.AddEntry(0, 0, 1);
        h.Arrays();
        h.wk.at(0, 0, 0, 0) = 1.0;
        h.SetLossCounts(1, c.first, c.second);
        h.em.model.theta[0] = c.start;
        h.em.status.thetaByGene[0] = true;
        h.em.internalTolerance = c.tol;
        h.em.maxTheta(h.alpha, h.wk, h.al, h.tree);
        EXPECT_EQ(h.em.model.theta[0], c.expected);
    }
}

TEST(EmStepsTheta, EmptyAndFixedGenesKeepTheirTheta) {
    Hand h(3, 1, 2);
    h.AddEntry(0, 0, 1);
    h.AddEntry(2, 0, 1);  // gene 1 has no entries; gene 2 only zero posteriors
    h.Arrays();
    h.wk.at(0, 0, 0, 0) = 1.0;
    h.wk.at(2, 0, 0, 0) = 1.0;
    h.SetLossCounts(1, 30, 70);
    h.em.model.theta[0] = 0.25;
    h.em.model.theta[1] = 0.7;
    h.em.model.theta[2] = 0.9;
    h.em.status.thetaByGene[0] = false;  // fixed
    h.em.status.thetaByGene[1] = true;
    h.em.status.thetaByGene[2] = true;
    h.em.maxTheta(h.alpha, h.wk, h.al, h.tree);
    EXPECT_EQ(h.em.model.theta[0], 0.25);
    EXPECT_EQ(h.em.model.theta[1], 0.7);
    EXPECT_EQ(h.em.model.theta[2], 0.9);
    EXPECT_EQ(h.em.convergence.theta, 0.0);

    // The phi step that follows reaches its finite maximiser.
    h.em.status.phiByNode[1] = true;
    h.em.model.phi[1] = 0.3;
    h.em.maxPhi(h.alpha, h.wk, h.al, h.tree);
    double E = exp(-0.25 * 0.6);
    EXPECT_NEAR(h.em.model.phi[1], 1 - 70 / (E * 100), 1e-12);
}

// ---------------------------------------------------------------------- phi

TEST(EmStepsPhi, ReachesTheClosedFormMaximiserAndReportsEveryNode) {
    Hand h(1, 1, 2);
    h.AddEntry(0, 0, 1);
    h.Arrays();
    h.wk.at(0, 0, 0, 0) = 1.0;
    h.SetLossCounts(1, 40, 60);
    h.SetLossCounts(2, 40, 60);
    h.em.model.theta[0] = 0.5;
    h.em.model.phi[1] = 0.5;
    h.em.model.phi[2] = 0.5;
    h.em.status.phiByNode[1] = true;  // node 2 is fixed
    h.em.maxPhi(h.alpha, h.wk, h.al, h.tree);
    // Lo ln(1 - (1 - v) E) + Rt ln(1 - v) is largest at v = 1 - Rt / (E (Lo + Rt)).
    double E = exp(-0.5 * 0.6);
    double expected = 1 - 60 / (E * 100);
    EXPECT_NEAR(h.em.model.phi[1], expected, 1e-12);
    EXPECT_EQ(h.em.model.phi[2], 0.5);
    EXPECT_NEAR(h.em.convergence.phi, fabs(expected - 0.5) / (0.5 + kEps), 1e-12);
}

TEST(EmStepsPhi, ClampsToItsRange) {
    Hand h(1, 1, 2);
    h.AddEntry(0, 0, 1);
    h.Arrays();
    h.wk.at(0, 0, 0, 0) = 1.0;
    h.SetLossCounts(1, 0, 60);  // retentions only: falls to 0, never below
    h.SetLossCounts(2, 60, 0);  // losses only: climbs to 0.9999
    h.SetLossCounts(3, 0, 0);   // nothing at all: 0/0 becomes 0
    for (unsigned x = 1; x <= 3; ++x) {
        h.em.model.phi[x] = 0.5;
        h.em.status.phiByNode[x] = true;
    }
    h.em.maxPhi(h.alpha, h.wk, h.al, h.tree);
    EXPECT_EQ(h.em.model.phi[1], 0.0);
    EXPECT_EQ(h.em.model.phi[2], 0.9999);
    EXPECT_EQ(h.em.model.phi[3], 0.0);
}

// A term without expected losses still enters the sums.  Gene 1 has no
// entries and a loss rate so small that its E is 1: at phi 0 its term is
// 0 / 0, the Newton step is not a number, and phi stays at 0.  Away from 0
// the same term is an exact 0 and the step reaches gene 0's maximiser.
TEST(EmStepsPhi, SumThatIsNotANumberHoldsPhiAtZero) {
    for (double start : {0.0, 0.3}) {
        SCOPED_TRACE(start);
        Hand h(2, 1, 2);
        h.AddEntry(0, 0, 1);
        h.Arrays();
        h.wk.at(0, 0, 0, 0) = 1.0;
        h.SetLossCounts(1, 40, 60);
        h.em.model.theta[0] = 0.5;
        h.em.model.theta[1] = 1e-17;
        ASSERT_EQ(exp((0 - h.em.lossDist.rates[0]) * h.em.model.theta[1] * h.tree.branchLength[1]), 1.0);
        h.em.model.phi[1] = start;
        h.em.status.phiByNode[1] = true;
        h.em.maxPhi(h.alpha, h.wk, h.al, h.tree);
        double E = exp(-0.5 * 0.6);
        EXPECT_NEAR(h.em.model.phi[1], start == 0 ? 0.0 : 1 - 60 / (E * 100), 1e-12);
        if (start == 0) EXPECT_EQ(h.em.model.phi[1], 0.0);
    }
}

TEST(EmStepsPhi, CutsTheIterationAfter51StepsWithItsWarning) {
    Hand h(1, 1, 2);
    h.AddEntry(0, 0, 1);
    h.Arrays();
    h.wk.at(0, 0, 0, 0) = 1.0;
    h.SetLossCounts(2, 60, 0);
    h.SetLossCounts(4, 0, 60);
    h.em.model.phi[2] = 0.5;
    h.em.model.phi[4] = 0.5;
    h.em.status.phiByNode[2] = true;
    h.em.status.phiByNode[4] = true;
    h.em.internalTolerance = -1;  // the relative test never passes
    testing::internal::CaptureStderr();
    h.em.maxPhi(h.alpha, h.wk, h.al, h.tree);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err,
              "\nMaxPhi: Warning: Recovering from inifinite loop in PHI(2). "
              "Taking average between 0.9999 and 0.9999\n"
              "\nMaxPhi: Warning: Recovering from inifinite loop in PHI(4). "
              "Taking average between 0 and 0\n");
    EXPECT_EQ(h.em.model.phi[2], 0.9999);
    EXPECT_EQ(h.em.model.phi[4], 0.0);
}

TEST(EmStepsPhi, ShiftUnderTheThetaPhiInvariantIsReported) {
    Hand h(1, 1, 2);
    h.AddEntry(0, 0, 1);
    h.Arrays();
    h.wk.at(0, 0, 0, 0) = 1.0;
    h.SetLossCounts(1, 0, 60);  // phi falls to 0 and triggers the shift
    h.em.model.theta[0] = 1.0;
    h.em.model.phi[1] = 0.5;
    h.em.status.phiByNode[1] = true;
    for (unsigned x = 2; x < h.N; ++x) h.em.model.phi[x] = 0.2;  // fixed
    h.em.thetaPhiInvariant = true;
    h.em.maxPhi(h.alpha, h.wk, h.al, h.tree);
    for (unsigned x = 1; x < h.N; ++x) EXPECT_GE(h.em.model.phi[x], 0.0001 - 1e-15);
    EXPECT_LT(h.em.model.theta[0], 1.0);
    // Changes are reported after the shift, fixed nodes included.
    double largest = fabs(h.em.model.phi[1] - 0.5) / (0.5 + kEps);
    for (unsigned x = 2; x < h.N; ++x) {
        EXPECT_NE(h.em.model.phi[x], 0.2);
        largest = std::max(largest, fabs(h.em.model.phi[x] - 0.2) / (0.2 + kEps));
    }
    EXPECT_EQ(h.em.convergence.phi, largest);
}

// ---------------------------------------------------------------------- eta

TEST(EmStepsEta, ReachesTheClosedFormMaximiserWhateverTheTolerance) {
    for (double tol : {1e-12, 0.0, -1.0}) {
        SCOPED_TRACE(tol);
        Hand h(1, 1, 2);
        h.AddEntry(0, 0, 1);
        h.Arrays();
        h.wk.at(0, 0, 1, 0) = 1.0;
        h.SetGainCounts(1, 70, 30);
        h.em.model.xi[1] = 1.0;  // then Ga ln(1 - E) + Ab ln E
        h.em.status.etaByGene[0] = true;
        h.em.internalTolerance = tol;
        h.em.maxEta(h.alpha, h.wk, h.al, h.tree);
        EXPECT_NEAR(h.em.model.eta[0], -log(0.7) / 0.6, 1e-12);
    }
}

TEST(EmStepsEta, ClampsAndKeepsEmptyAndFixedGenes) {
    Hand h(3, 1, 2);
    h.AddEntry(0, 0, 1);
    h.AddEntry(2, 0, 1);
    h.Arrays();
    h.wk.at(0, 0, 1, 0) = 1.0;
    h.SetGainCounts(1, 0, 30);  // gains only: up to etaMax / 1
    h.em.model.eta[1] = 0.7;
    h.em.model.eta[2] = 0.9;
    h.em.status.etaByGene[0] = true;
    h.em.status.etaByGene[1] = true;  // no entries
    h.em.status.etaByGene[2] = false;
    h.em.maxEta(h.alpha, h.wk, h.al, h.tree);
    EXPECT_EQ(h.em.model.eta[0], 153.5);
    EXPECT_EQ(h.em.model.eta[1], 0.7);
    EXPECT_EQ(h.em.model.eta[2], 0.9);
    EXPECT_EQ(h.em.convergence.eta, fabs(153.5 - 1.0) / 1.0);
}

TEST(EmStepsEta, AZeroLengthBranchWithoutGainsAddsNothing) {
    double results[2];
    for (int withBranch = 0; withBranch < 2; ++withBranch) {
        Hand h(1, 1, 2);
        h.AddEntry(0, 0, 1);
        h.Arrays();
        h.tree.branchLength[4] = 0;  // 1 - E is 0 there
        h.wk.at(0, 0, 1, 0) = 1.0;
        h.SetGainCounts(1, 70, 30);
        if (withBranch) h.SetGainCounts(4, 50, 0);
        h.em.status.etaByGene[0] = true;
        h.em.maxEta(h.alpha, h.wk, h.al, h.tree);
        results[withBranch] = h.em.model.eta[0];
    }
    EXPECT_TRUE(std::isfinite(results[1]));
    EXPECT_EQ(results[1], results[0]);
}

// ----------------------------------------------------------------------- xi

TEST(EmStepsXi, ReachesTheClosedFormMaximiserWhateverTheTolerance) {
    for (double tol : {1e-12, 0.0, -1.0}) {
        SCOPED_TRACE(tol);
        Hand h(1, 1, 2);
        h.AddEntry(0, 0, 1);
        h.Arrays();
        h.wk.at(0, 0, 1, 0) = 0.5;
        h.wk.at(0, 0, 0, 0) = 0.5;
        h.SetGainCounts(1, 180, 20);
        h.SetGainCounts(1, 40, 0, 0);  // rate-0 category: no effect
        h.em.model.eta[0] = 0.5;
        h.em.status.xiByNode[1] = true;
        h.em.internalTolerance = tol;
        h.em.maxXi(h.alpha, h.wk, h.al, h.tree);
        // Bt ln v + Ab ln(1 - v (1 - E)) is largest at v = Bt / ((1 - E) (Ab + Bt)).
        double E = exp(-0.5 * 0.6);
        EXPECT_NEAR(h.em.model.xi[1], 10 / ((1 - E) * 100), 1e-12);
    }
}

TEST(EmStepsXi, HalvingCutAndClamp) {
    Hand h(1, 1, 2);
    h.AddEntry(0, 0, 1);
    h.Arrays();
    h.wk.at(0, 0, 1, 0) = 1.0;
    h.SetGainCounts(1, 100, 1e-9);  // maximiser below 2^-23: stored as 0
    h.SetGainCounts(2, 0, 30);      // gains only: clamped to 1
    h.SetGainCounts(3, 0, 30);      // starts at 0 and stays there
    h.SetGainCounts(4, 0, 0);       // nothing: halved down to 0
    for (unsigned x = 1; x < h.N; ++x) h.em.status.xiByNode[x] = true;
    h.em.model.xi[3] = 0;
    h.em.maxXi(h.alpha, h.wk, h.al, h.tree);
    EXPECT_EQ(h.em.model.xi[1], 0.0);
    EXPECT_EQ(h.em.model.xi[2], 1.0);
    EXPECT_EQ(h.em.model.xi[3], 0.0);
    EXPECT_EQ(h.em.model.xi[4], 0.0);
}

}  // namespace
