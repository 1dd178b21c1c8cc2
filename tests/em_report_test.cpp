// The engine's report sections, byte for byte.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "data/Alignment.h"
#include "em/EM.h"
#include "tree/PhylTree.h"
#include "support/test_support.h"

using namespace tamsel_test;

namespace {

// Pins the text of the engine's report by filling a tiny tree, alignment and engine with known
// values, writing the report to a temporary file and comparing the whole text. The constructor
// leaves every parameter fixed and both shapes at 0; a test then switches on the estimates it
// wants, changes limits or shapes, and calls Write last. No estimation runs, so each number in the
// expected text comes from the fixture, the test or the engine's own defaults.
struct Report {
    PhylTree tree;
    Alignment aln;
    EM em;

    // Three nodes, two genes, every value set by hand.
    Report(unsigned short nL, const double* lossRates, unsigned short nG, const double* gainRates) {
        // A fixed seed makes whatever is drawn with rand() repeat from run to run.
        srand(1);
        tree.BuildTree(2, 1.0);
        // Node and gene names appear in the report's rows, so they are set to short known texts;
        // 256 bounds the write to each node name.
        for (unsigned x = 0; x < 3; x++)
            snprintf(tree.nodeName[x], 256, "n%u", x);
        aln.Allocate(2, 2);
        strcpy(aln.genes[0].name, "ga");
        strcpy(aln.genes[1].name, "gb");
        em.allocate(3, 2);
        EvolModel& m = em.model;
        m.noGenes = 2;
        m.p0 = 0.3;
        m.theta[0] = 0.1;
        m.theta[1] = 0.2;
        m.eta[0] = 0.01;
        m.eta[1] = 0.02;
        // The root has no branch above it, so its phi and xi are 0, yet the report still lists
        // them as rows of node #0.
        m.phi[0] = 0;
        m.phi[1] = 0.1;
        m.phi[2] = 0.2;
        m.xi[0] = 0;
        m.xi[1] = 0.5;
        m.xi[2] = 0.6;
        m.nu = 0.25;
        // A shape of 0 stands for an infinite one: the report prints it as inf, not as 0.
        m.llambda = 0;
        m.glambda = 0;
        ParameterStatus& s = em.status;
        s.p0 = s.theta = s.phi = s.xi = s.nu = s.llambda = s.glambda = false;
        // Unlike its neighbours, this status takes a number: 0 goes with fixed eta here, and
        // AllEstimated uses 2.
        s.eta = 0;
        // Genes and nodes carry their own flags besides the ones per parameter, and these decide
        // in which section a single row appears.
        for (unsigned g = 0; g < 2; g++)
            s.thetaByGene[g] = s.etaByGene[g] = false;
        for (unsigned x = 0; x < 3; x++)
            s.phiByNode[x] = s.xiByNode[x] = false;
        // The rates are written directly after the count is set, without RenderDiscrete, so the
        // report shows exactly the numbers passed in and the shapes have no say in them.
        em.lossDist.SetNoCategories(nL);
        for (unsigned i = 0; i < nL; i++)
            em.lossDist.rates[i] = lossRates[i];
        em.gainDist.SetNoCategories(nG);
        for (unsigned i = 0; i < nG; i++)
            em.gainDist.rates[i] = gainRates[i];
        em.likelihoodTolerance = 1e-6;
        em.parameterTolerance = 1e-4;
        em.internalTolerance = 1e-8;
        // More digits than the report shows: it prints six significant ones, giving -12.3457.
        em.logLikelihood = -12.3456789;
    }

    // Returns the report as one string. The file lives in a directory of its own for this call,
    // and the text is read before that directory goes out of scope.
    std::string Write() {
        TempDir dir;
        std::string path = dir.path() + "/report.txt";
        FILE* f = fopen(path.c_str(), "w");
        EXPECT_NE(nullptr, f);
        em.WriteToOutput(f, tree, aln);
        // Closing flushes the buffered text; reading the file before this could return a cut-off
        // report.
        fclose(f);
        return ReadFile(path);
    }
};

// End of the report for one loss category of rate 1 and gain categories 0 and 1, shared by the two
// tests with those rates. The minimal lambda values and the limit of 1000 iterations are engine
// defaults that the fixture leaves alone, so a changed default shows up here.
const char* const kTail1x2 =
    "\n--------------------------\n"
    "% Loss Rate distribution:\n"
    "--------------------------\n"
    "category #0: the loss rate is 1\n"
    "\n--------------------------\n"
    "% Gain Rate distribution:\n"
    "--------------------------\n"
    "category #0: the gain rate is 0\n"
    "category #1: the gain rate is 1\n"
    "\n----------------------\n"
    "% Control parameters:\n"
    "----------------------\n"
    "number of categories (loss distribution): 1\n"
    "number of categories (gain distribution): 2\n"
    "minimal l-lambda value: 5.000000e-02\n"
    "minimal g-lambda value: 6.000000e-02\n"
    "likelihood tolerance: 1.000000e-06\n"
    "parameter tolerance: 1.000000e-04\n"
    "internal tolerance: 1.000000e-08\n"
    "maximum number of iterations: 1000\n";

}  // namespace

// With nothing estimated, the fixed section lists every parameter and the estimated one shrinks to
// the log likelihood. A fixed parameter has no range after its name.
TEST(EMReport, AllFixedWithInfiniteShapes) {
    const double loss[1] = {1}, gain[2] = {0, 1};
    Report r(1, loss, 2, gain);
    // The first piece must be a std::string, because + cannot join a literal to the const char
    // pointer that follows.
    std::string expected = std::string(
                               "-------------------\n"
                               "% Fixed parameters:\n"
                               "-------------------\n"
                               "p0:\n\t0.3\n"
                               "theta:\n"
                               "\tgene #0 (ga): 0.1\n"
                               "\tgene #1 (gb): 0.2\n"
                               "phi:\n"
                               "\tnode #0 (n0): 0\n"
                               "\tnode #1 (n1): 0.1\n"
                               "\tnode #2 (n2): 0.2\n"
                               "eta:\n"
                               "\tgene #0 (ga): 0.01\n"
                               "\tgene #1 (gb): 0.02\n"
                               "xi:\n"
                               "\tnode #0 (n0): 0\n"
                               "\tnode #1 (n1): 0.5\n"
                               "\tnode #2 (n2): 0.6\n"
                               "nu:\n\t0.25\n"
                               "l-lambda:\n\tinf\n"
                               "g-lambda:\n\tinf\n"
                               "\n-----------------------\n"
                               "% Estimated parameters:\n"
                               "-----------------------\n"
                               "log likelihood:\n\t-12.3457\n") +
                           kTail1x2 +
                           "THETA-PHI invariant NON-ACTIVE\n"
                           "ETA-XI invariant NON-ACTIVE\n";
    EXPECT_EQ(expected, r.Write());
}

TEST(EMReport, AllEstimated) {
    const double loss[2] = {0.5, 1.5}, gain[3] = {0, 0.4, 1.6};
    Report r(2, loss, 3, gain);
    ParameterStatus& s = r.em.status;
    s.p0 = s.theta = s.phi = s.xi = s.nu = s.llambda = s.glambda = true;
    s.eta = 2;
    for (unsigned g = 0; g < 2; g++)
        s.thetaByGene[g] = s.etaByGene[g] = true;
    // Starting at 1 leaves the root fixed, so phi and xi have a heading in both sections: node #0
    // under fixed, nodes #1 and #2 under estimated.
    for (unsigned x = 1; x < 3; x++)
        s.phiByNode[x] = s.xiByNode[x] = true;
    // Non-zero shapes print as plain numbers, and the lower ends of their ranges, 0.05 and 0.06,
    // are the minimal lambda values listed again under the control parameters.
    r.em.model.llambda = 1.5;
    r.em.model.glambda = 2.5;
    r.em.thetaMax = r.em.etaMax = 100;
    r.em.maxIterations = 7;
    r.em.thetaPhiInvariant = true;
    r.em.etaXiInvariant = true;
    const char* expected =
        "-------------------\n"
        "% Fixed parameters:\n"
        "-------------------\n"
        "phi:\n"
        "\tnode #0 (n0): 0\n"
        "xi:\n"
        "\tnode #0 (n0): 0\n"
        "\n-----------------------\n"
        "% Estimated parameters:\n"
        "-----------------------\n"
        "p0 [0 1]:\n\t0.3\n"
        "theta [0.0001 66.6667]:\n"
        "\tgene #0 (ga): 0.1\n"
        "\tgene #1 (gb): 0.2\n"
        "phi [0 0.9999]:\n"
        "\tnode #1 (n1): 0.1\n"
        "\tnode #2 (n2): 0.2\n"
        "eta [1.19209e-07 62.5]:\n"
        "\tgene #0 (ga): 0.01\n"
        "\tgene #1 (gb): 0.02\n"
        "xi [0 1]:\n"
        "\tnode #1 (n1): 0.5\n"
        "\tnode #2 (n2): 0.6\n"
        "nu [0 1]:\n\t0.25\n"
        "l-lambda [0.05 5000]:\n\t1.5\n"
        "g-lambda [0.06 5000]:\n\t2.5\n"
        "log likelihood:\n\t-12.3457\n"
        "\n--------------------------\n"
        "% Loss Rate distribution:\n"
        "--------------------------\n"
        "category #0: the loss rate is 0.5\n"
        "category #1: the loss rate is 1.5\n"
        "\n--------------------------\n"
        "% Gain Rate distribution:\n"
        "--------------------------\n"
        "category #0: the gain rate is 0\n"
        "category #1: the gain rate is 0.4\n"
        "category #2: the gain rate is 1.6\n"
        "\n----------------------\n"
        "% Control parameters:\n"
        "----------------------\n"
        "number of categories (loss distribution): 2\n"
        "number of categories (gain distribution): 3\n"
        "minimal l-lambda value: 5.000000e-02\n"
        "minimal g-lambda value: 6.000000e-02\n"
        "likelihood tolerance: 1.000000e-06\n"
        "parameter tolerance: 1.000000e-04\n"
        "internal tolerance: 1.000000e-08\n"
        "maximum number of iterations: 7\n"
        "THETA-PHI invariant ACTIVE\n"
        "ETA-XI invariant ACTIVE\n";
    // One side is a std::string, so this compares contents and not pointers.
    EXPECT_EQ(expected, r.Write());
}

// Splits a single parameter between the sections and shows that a fixed shape above 0 prints as
// its value.
TEST(EMReport, MixedThetaAndFiniteFixedShapes) {
    const double loss[1] = {1}, gain[2] = {0, 1};
    Report r(1, loss, 2, gain);
    r.em.status.theta = true;
    // Only gene 1 is flagged, so gene 0's theta stays under fixed while gene 1's moves to the
    // estimated section.
    r.em.status.thetaByGene[1] = true;
    // The largest loss rate is 1, so the bound prints undivided as 153.5.
    r.em.thetaMax = 153.5;
    r.em.model.llambda = 0.7;
    r.em.model.glambda = 3;
    std::string expected = std::string(
                               "-------------------\n"
                               "% Fixed parameters:\n"
                               "-------------------\n"
                               "p0:\n\t0.3\n"
                               "theta:\n"
                               "\tgene #0 (ga): 0.1\n"
                               "phi:\n"
                               "\tnode #0 (n0): 0\n"
                               "\tnode #1 (n1): 0.1\n"
                               "\tnode #2 (n2): 0.2\n"
                               "eta:\n"
                               "\tgene #0 (ga): 0.01\n"
                               "\tgene #1 (gb): 0.02\n"
                               "xi:\n"
                               "\tnode #0 (n0): 0\n"
                               "\tnode #1 (n1): 0.5\n"
                               "\tnode #2 (n2): 0.6\n"
                               "nu:\n\t0.25\n"
                               "l-lambda:\n\t0.7\n"
                               "g-lambda:\n\t3\n"
                               "\n-----------------------\n"
                               "% Estimated parameters:\n"
                               "-----------------------\n"
                               "theta [0.0001 153.5]:\n"
                               "\tgene #1 (gb): 0.2\n"
                               "log likelihood:\n\t-12.3457\n") +
                           kTail1x2 +
                           "THETA-PHI invariant NON-ACTIVE\n"
                           "ETA-XI invariant NON-ACTIVE\n";
    EXPECT_EQ(expected, r.Write());
}
