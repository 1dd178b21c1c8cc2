// The estimation run: history files, console texts, the iteration limit and
// the faults that end a run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "data/Alignment.h"
#include "em/EM.h"
#include "support/engine_fixture.h"
#include "tree/PhylTree.h"
#include "support/test_support.h"

using namespace tamsel_test;

namespace {

// The position in this table is the index that History and Rows take, so a reordered entry
// silently redirects the checks below: 0 is the likelihood, 1 p0, 2 theta, 3 phi and 6 nu.
const char* const kSuffixes[9] = {".history.likelihood.txt", ".history.p0.txt",  ".history.theta.txt",
                                  ".history.phi.txt",        ".history.eta.txt", ".history.xi.txt",
                                  ".history.nu.txt",         ".history.llambda.txt", ".history.glambda.txt"};

// The constructor leaves a model with nothing to estimate. A test then switches on flags or
// changes tolerances, calls Run once, and reads back the history files that the engine wrote under
// the project prefix.
struct RunSetup {
    TempDir dir;
    std::string project;
    PhylTree tree;
    Alignment aln;
    EM em;

    // Every parameter fixed; 4 leaves, 3 genes (gene 1 without sites).
    RunSetup() {
        project = dir.path() + "/proj";
        // Seeding first makes the random site patterns below repeat from run to run.
        srand(99);
        tree.BuildTree(4, 0.7);
        const unsigned G = 3;
        aln.Allocate(4, G);
        char states[4];
        for (unsigned g = 0; g < G; g++) {
            // Gene 1 keeps its slot but gets no pattern, which gives the tests a gene without data
            // between two that have some.
            if (g == 1)
                continue;
            // Four binary leaves allow only 16 distinct patterns, so 60 draws are certain to
            // repeat some of them.
            for (unsigned s = 0; s < 60; s++) {
                for (int j = 0; j < 4; j++)
                    states[j] = (char)(rand() % 2);
                aln.AddPattern(states, g);
            }
        }
        em.allocate(tree.noNodes, G);
        EvolModel& m = em.model;
        // The values reappear as text in the history checks: 0.4 for p0, 0.6 for theta, 0.1 for
        // phi, 0.4 for xi and 0.2 for nu.
        tamsel_test::SetModelValues(m, {0.4, 0.6, 0.9, 0.1, 0.4, 0.2});
        m.llambda = 0;
        m.glambda = 0;
        ParameterStatus& st = em.status;
        st.p0 = st.theta = st.phi = st.xi = st.nu = st.llambda = st.glambda = false;
        st.eta = 0;
        // Theta and phi have a flag for the whole block and one per gene or node. A test that
        // estimates such a block sets both levels.
        for (unsigned g = 0; g < G; g++)
            st.thetaByGene[g] = st.etaByGene[g] = false;
        for (unsigned x = 0; x < tree.noNodes; x++)
            st.phiByNode[x] = st.xiByNode[x] = false;
        ParameterInit& in = em.init;
        // Each buffer must hold at least six bytes, the word and its terminator.
        for (char* w : {in.p0Method, in.thetaMethod, in.phiMethod, in.etaMethod, in.xiMethod, in.nuMethod,
                        in.llambdaMethod, in.glambdaMethod})
            strcpy(w, "fixed");
        em.lossDist.SetNoCategories(1);
        em.gainDist.SetNoCategories(2);
        em.SetEtaThetaMax(tree);
        em.likelihoodTolerance = 1e-8;
        em.parameterTolerance = 1e-6;
        em.internalTolerance = 1e-10;
    }

    // The project prefix is read at the time of the call, so a test may redirect the output by
    // assigning it beforehand.
    bool Run(std::string* out = nullptr, std::string* err = nullptr) {
        // The iterator range leaves out the string's terminator, so it is appended by hand before
        // the buffer is passed as a C string.
        std::vector<char> name(project.begin(), project.end());
        name.push_back('\0');
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        bool ok = em.Run(aln, tree, name.data());
        // Both captures are collected even if the caller wants neither text, because GoogleTest
        // allows just one active capture per stream and a later Run would otherwise abort.
        std::string o = testing::internal::GetCapturedStdout();
        std::string e = testing::internal::GetCapturedStderr();
        if (out)
            *out = o;
        if (err)
            *err = e;
        return ok;
    }

    std::string History(int i) { return ReadFile(project + kSuffixes[i]); }
    // Counts newlines, so a last row without one would not be included.
    size_t Rows(int i) {
        std::string s = History(i);
        return (size_t)std::count(s.begin(), s.end(), '\n');
    }
};

}  // namespace

// With every parameter fixed the likelihood cannot change, and a change of 0 passes the 1e-8
// tolerance at once.
TEST(EMRun, NothingEstimatedStopsAfterOneIteration) {
    RunSetup r;
    std::string out, err;
    ASSERT_TRUE(r.Run(&out, &err));
    EXPECT_EQ("", err);
    EXPECT_EQ(1u, r.em.iterations);
    EXPECT_EQ(
        "running the algorithm\n"
        "\r   1 iterations\t(loglikelihood convergence = 0)          \n",
        out);
    // The single row holds the starting values; a fixed block adds none during the iteration.
    for (int i = 0; i < 9; i++)
        EXPECT_EQ(1u, r.Rows(i)) << kSuffixes[i];
    EXPECT_EQ("0.4\n", r.History(1));
    EXPECT_EQ("0.6\t0.6\t0.6\n", r.History(2));
    EXPECT_EQ("0\t0.1\t0.1\t0.1\t0.1\t0.1\t0.1\n", r.History(3));  // node row: "0" for the root
    EXPECT_EQ("0\t0.4\t0.4\t0.4\t0.4\t0.4\t0.4\n", r.History(5));
    EXPECT_EQ("0.2\n", r.History(6));
    EXPECT_EQ("0\n", r.History(7));
    char ll[64];
    // Formatting with %lg keeps six significant digits, so the comparison is made on text and not
    // on the full double.
    snprintf(ll, sizeof ll, "%lg\n", r.em.logLikelihood);
    EXPECT_EQ(ll, r.History(0));
    EXPECT_TRUE(std::isfinite(r.em.logLikelihood));
    EXPECT_EQ(nullptr, r.aln.ancestPresent);  // reconstruction off leaves the tables alone
}

// Fixed parameters all count as converged, so the warning has no block to name.
TEST(EMRun, LimitWarningWhenOnlyTheLikelihoodTestFails) {
    RunSetup r;
    r.em.maxIterations = 2;
    r.em.likelihoodTolerance = -1;  // a change of 0 never passes
    r.em.ancestralReconstruction = 1;
    std::string out;
    ASSERT_TRUE(r.Run(&out));
    EXPECT_EQ(2u, r.em.iterations);
    EXPECT_EQ(
        "running the algorithm\n"
        "\r   1 iterations\t(loglikelihood convergence = 0)          "
        "\r   2 iterations\t(loglikelihood convergence = -0)          "  // (L - L) / L with L < 0
        "\nWarning: Maximum number of iterations reached\n"
        "         It is unclear who failed to converge.\n",
        out);
    ASSERT_NE(nullptr, r.aln.ancestPresent);
    for (unsigned x = 0; x < r.tree.noNodes; x++)
        EXPECT_EQ(0.0, r.aln.ancestPresent[1][x]);  // the gene without sites
}

TEST(EMRun, EstimatedBlocksWriteOneRowPerIteration) {
    RunSetup r;
    ParameterStatus& st = r.em.status;
    st.p0 = true;
    st.theta = true;
    // Gene 1 is left unflagged, so its theta is held by the flag as well as by its lack of sites.
    st.thetaByGene[0] = st.thetaByGene[2] = true;
    st.phi = true;
    // Starts at 1 because node 0 is the root, which has no branch above it.
    for (unsigned x = 1; x < r.tree.noNodes; x++)
        st.phiByNode[x] = true;
    st.nu = true;
    r.em.maxIterations = 3;
    // Zero tolerances are meant to keep the run going to its limit; the row counts below hold only
    // for three full iterations.
    r.em.likelihoodTolerance = 0;
    r.em.parameterTolerance = 0;
    std::string out, err;
    ASSERT_TRUE(r.Run(&out, &err)) << err;
    ASSERT_EQ(3u, r.em.iterations);
    // One starting row plus one for each of the three iterations gives 4, while fixed blocks stay
    // at 1.
    EXPECT_EQ(4u, r.Rows(1));
    EXPECT_EQ(4u, r.Rows(2));
    EXPECT_EQ(4u, r.Rows(3));
    EXPECT_EQ(1u, r.Rows(4));
    EXPECT_EQ(1u, r.Rows(5));
    EXPECT_EQ(4u, r.Rows(6));
    EXPECT_EQ(1u, r.Rows(7));
    EXPECT_EQ(1u, r.Rows(8));
    EXPECT_EQ(1u + 3 * 4, r.Rows(0));  // four blocks per iteration
    EXPECT_NE(std::string::npos, out.find("\r   3 iterations\t(loglikelihood convergence = "));
    // The searched text ends after the P0 line, so lines for other blocks may follow it.
    EXPECT_NE(std::string::npos, out.find("\nWarning: Maximum number of iterations reached\n"
                                          "         P0 failed to converge.\n"));
    // The gene without sites keeps its theta.
    EXPECT_EQ(0.6, r.em.model.theta[1]);
}

// The first progress line shows a likelihood change of 0 even though p0 is estimated, so it is the
// zero parameter tolerance that brings up the warning.
TEST(EMRun, MaxIterationsOneWarnsAfterTheFirstProgressLine) {
    RunSetup r;
    r.em.status.p0 = true;
    r.em.maxIterations = 1;
    r.em.parameterTolerance = 0;
    std::string out;
    ASSERT_TRUE(r.Run(&out));
    EXPECT_EQ(1u, r.em.iterations);
    EXPECT_EQ(
        "running the algorithm\n"
        "\r   1 iterations\t(loglikelihood convergence = 0)          "
        "\nWarning: Maximum number of iterations reached\n"
        "         P0 failed to converge.\n",
        out);
}

TEST(EMRun, HistoryFileThatCannotBeOpened) {
    RunSetup r;
    // Opening a file does not create its parent directory, so the first history file already
    // fails, and the message names that one.
    r.project = r.dir.path() + "/missing/proj";
    std::string err;
    EXPECT_FALSE(r.Run(nullptr, &err));
    EXPECT_EQ("Error:Tamsel:EM:Run: The file " + r.project + ".history.likelihood.txt cannot be opened\n", err);
}

// Fixed values run as given: an infinite loss rate (no character survives a
// branch) is a model like any other.  A value that is not a number makes
// every pattern of its gene impossible, which the expectation step reports.
TEST(EMRun, FixedValuesThatAreNotFiniteRunAsGiven) {
    {
        RunSetup r;
        r.em.model.theta[2] = INFINITY;
        std::string err;
        EXPECT_TRUE(r.Run(nullptr, &err));
        EXPECT_EQ("", err);
        EXPECT_TRUE(std::isfinite(r.em.logLikelihood));
        EXPECT_EQ("0.6\t0.6\tinf\n", r.History(2));
    }
    {
        RunSetup r;
        r.em.model.theta[2] = std::nan("");
        std::string err;
        EXPECT_FALSE(r.Run(nullptr, &err));
        // Position 0 anchors the message at the start of the output. The pattern number is left
        // open, and the newline count confirms that a single line was printed.
        EXPECT_EQ(0u, err.find("Error:Tamsel:EM:eStep: Pattern #"));
        EXPECT_NE(std::string::npos, err.find(" of gene #2 () has probability 0 under every rate category pair\n"));
        EXPECT_EQ(1, std::count(err.begin(), err.end(), '\n'));
    }
}

// A value that the engine computed and that is not finite ends the run after
// the step that computed it: an estimated theta started at +inf leaves no
// retention to weigh against the losses, so the step cannot move it.
TEST(EMRun, EstimatedValueThatIsNotFiniteEndsTheRun) {
    RunSetup r;
    r.em.status.theta = true;
    r.em.status.thetaByGene[2] = true;
    r.em.model.theta[2] = INFINITY;
    std::string err;
    EXPECT_FALSE(r.Run(nullptr, &err));
    EXPECT_EQ("Error:Tamsel:EM:Run: THETA of gene #2 is not finite after the THETA step\n", err);
    // The iteration in which the step failed is counted.
    EXPECT_EQ(1u, r.em.iterations);
    EXPECT_EQ(1u, r.Rows(0));  // no row for the failed block
    EXPECT_EQ(1u, r.Rows(2));
}

TEST(EMRun, ImpossiblePatternEndsTheRun) {
    RunSetup r;
    // With the root certainly without the character and no gain possible on any branch, a pattern
    // showing a 1 at some leaf has probability 0. The all-zero pattern alone would still be
    // possible.
    r.em.model.p0 = 1;
    for (unsigned x = 1; x < r.tree.noNodes; x++)
        r.em.model.xi[x] = 0;
    std::string err;
    EXPECT_FALSE(r.Run(nullptr, &err));
    EXPECT_EQ(0u, err.find("Error:Tamsel:EM:eStep: Pattern #"));
    EXPECT_EQ(1, std::count(err.begin(), err.end(), '\n'));
}
