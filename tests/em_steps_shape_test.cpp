// Shape steps (objectives, bracketing, Brent's search) and the ascent of the
// closed-form blocks, on posteriors from real expectation steps over a small
// four-leaf data set, and on hand-set posteriors that push the shape to one
// end of its range.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "data/Alignment.h"
#include "em/EM.h"
#include "em/ShapeSearch.h"
#include "model/GammaDist.h"
#include "model/InvGammaDist.h"
#include "support/engine_fixture.h"
#include "support/test_support.h"
#include "tree/PhylTree.h"

namespace {

using tamsel_test::TempDir;
using tamsel_test::WriteFile;

// Four leaves under two cherries; branch lengths 0.4, 0.7, 0.6, 0.6, 0.3, 0.3.
const char* kTree =
    "7 Nodes (ID name age):\n"
    "1: 'Node #1' 1000.00\n"
    "2: 'Node #2' 600.00\n"
    "3: 'Node #3' 300.00\n"
    "4: 'Node #4' 0.00\n"
    "5: 'Node #5' 0.00\n"
    "6: 'Node #6' 0.00\n"
    "7: 'Node #7' 0.00\n"
    "\n"
    "Edges (ID from to):\n"
    "1: 1 2\n"
    "2: 1 3\n"
    "3: 2 4\n"
    "4: 2 5\n"
    "5: 3 6\n"
    "6: 3 7\n";

// Every presence pattern of the four leaves, two genes with their own counts,
// a model with rate variation on both sides, and posteriors of one
// expectation step.
struct Data {
    TempDir dir;
    PhylTree tree;
    Alignment al;
    EM em;
    tamsel_test::Posteriors arrays;
    AlphaArray& alpha = arrays.alpha;
    BetaArray& beta = arrays.beta;
    WkArray& wk = arrays.wk;
    double**& gamma = arrays.gamma;
    unsigned N = 0;

    explicit Data(unsigned nL = 4, unsigned nG = 4) {
        WriteFile(dir.file("t.phyl"), kTree);
        std::string wp, ngp0 = "g0", ngp1 = "g1";
        for (unsigned i = 0; i < 16; ++i) {
            for (unsigned j = 0; j < 4; ++j) wp += std::string(j ? " " : "") + char('0' + ((i >> j) & 1));
            wp += "\n";
            ngp0 += " " + std::to_string((i * 7 + 3) % 11 + (i == 0 ? 40 : 0));
            ngp1 += " " + std::to_string((i * 5 + 1) % 9 + (i == 15 ? 30 : 0));
        }
        WriteFile(dir.file("d.wp.txt"), wp);
        WriteFile(dir.file("d.ngp.txt"), ngp0 + "\n" + ngp1 + "\n");
        FILE* f = fopen(dir.file("t.phyl").c_str(), "r");
        EXPECT_TRUE(tree.ReadPhylChecked(f, nullptr));
        fclose(f);
        N = tree.noNodes;
        FILE* w = fopen(dir.file("d.wp.txt").c_str(), "r");
        FILE* n = fopen(dir.file("d.ngp.txt").c_str(), "r");
        std::string why;
        EXPECT_TRUE(al.ReadWpNgpChecked(w, n, tree.noLeaves, &why)) << why;
        fclose(w);
        fclose(n);
        EXPECT_EQ(al.noGenes, 2u);

        em.allocate(N, al.noGenes);
        em.SetEtaThetaMax(tree);
        EvolModel& m = em.model;
        m.p0 = 0.6;
        m.theta[0] = 0.8;
        m.theta[1] = 1.5;
        m.eta[0] = 0.5;
        m.eta[1] = 0.9;
        for (unsigned x = 0; x < N; ++x) {
            m.phi[x] = x ? 0.1 + 0.02 * x : 0;
            m.xi[x] = x ? 0.3 + 0.05 * x : 0;
        }
        m.nu = 0.2;
        m.llambda = nL > 1 ? 1.0 : 0;
        m.glambda = nG > 2 ? 1.5 : 0;
        for (unsigned g = 0; g < al.noGenes; ++g) em.status.thetaByGene[g] = em.status.etaByGene[g] = true;
        for (unsigned x = 0; x < N; ++x) em.status.phiByNode[x] = em.status.xiByNode[x] = x != 0;
        em.internalTolerance = 1e-10;
        em.lossDist.SetNoCategories(nL);
        em.gainDist.SetNoCategories(nG);
        em.lossDist.RenderDiscrete(m.llambda);
        em.gainDist.RenderDiscrete(m.glambda, m.nu);
        arrays.Allocate(em, al);
        EXPECT_TRUE(arrays.ok());
        EXPECT_TRUE(EStep());
    }
    bool EStep() { return em.eStep(alpha, beta, gamma, wk, al, tree); }

    // Replaces the posteriors by hand-set loss counts: every entry gets weight
    // 1 on (gain 0, loss l) for its losses and on (gain 0, loss l') for its
    // retentions, which ties the losses to one loss category and the
    // retentions to another.
    void TieLossesTo(unsigned lossCat, unsigned retentionCat) {
        const unsigned nG = em.gainDist.noCategories, nL = em.lossDist.noCategories;
        for (unsigned g = 0; g < al.noGenes; ++g)
            for (unsigned e = 0; e < al.genes[g].noPatterns; ++e)
                for (unsigned k = 0; k < nG; ++k)
                    for (unsigned l = 0; l < nL; ++l) {
                        wk.at(g, e, k, l) = (k == 0 && (l == lossCat || l == retentionCat)) ? 0.5 : 0;
                        for (unsigned x = 1; x < N; ++x) {
                            alpha.at(g, e, k, l, 1, 0)[x] = l == lossCat ? 0.8 : 0;
                            alpha.at(g, e, k, l, 1, 1)[x] = l == retentionCat ? 0.9 : 0;
                        }
                    }
    }

    // Posteriors whose l-lambda objective has its minimum at the shape
    // lambdaStar: expected losses and retentions of gene 0 on the branch above
    // node 1 only, all in the fastest loss category, in the ratio that makes
    // that category's rate at lambdaStar the most likely one (the rate falls
    // toward 1 as the shape grows).  Gene 1 gets weight 0 everywhere.
    void MinimumAt(double lambdaStar) {
        const unsigned nG = em.gainDist.noCategories, nL = em.lossDist.noCategories;
        GammaDist at(nL);
        at.RenderDiscrete(lambdaStar);
        const double R = (1 - em.model.phi[1]) * exp(-em.model.theta[0] * at.rates[nL - 1] * tree.branchLength[1]);
        for (unsigned g = 0; g < al.noGenes; ++g)
            for (unsigned e = 0; e < al.genes[g].noPatterns; ++e)
                for (unsigned k = 0; k < nG; ++k)
                    for (unsigned l = 0; l < nL; ++l) {
                        const bool on = g == 0 && k == 0 && l == nL - 1;
                        wk.at(g, e, k, l) = on ? 1 : 0;
                        for (unsigned x = 1; x < N; ++x) {
                            alpha.at(g, e, k, l, 1, 0)[x] = on && x == 1 ? 0.5 : 0;
                            alpha.at(g, e, k, l, 1, 1)[x] = on && x == 1 ? 0.5 * R / (1 - R) : 0;
                        }
                    }
    }
};

// The objectives summed term by term exactly as their definitions read.
double LiteralQllambda(Data& d, double lambda) {
    return tamsel_test::LiteralQllambda(d.em, d.alpha, d.wk, d.al, d.tree, lambda);
}

double LiteralQglambda(Data& d, double lambda) {
    return tamsel_test::LiteralQglambda(d.em, d.alpha, d.wk, d.al, d.tree, lambda);
}

TEST(EmStepsShape, ObjectivesAreBitIdenticalToTheTermByTermSums) {
    Data d;
    for (double lambda : {0.05, 0.3, 1.0, 7.5, 5000.0}) {
        SCOPED_TRACE(lambda);
        EXPECT_EQ(d.em.Qllambda(d.alpha, d.wk, d.al, d.tree, lambda), LiteralQllambda(d, lambda));
        EXPECT_EQ(d.em.Qglambda(d.alpha, d.wk, d.al, d.tree, lambda), LiteralQglambda(d, lambda));
    }
}

// A branch of length 0 with phi 0 and xi 1: no loss or gain is possible on it,
// so its loss and gain posteriors are 0 while ln(1 - (1 - phi) E) and
// ln(1 - E) are -infinity there.  Neither logarithm may enter the objectives.
TEST(EmStepsShape, ObjectivesTakeNoLogarithmOfAnImpossibleEvent) {
    Data d;
    const unsigned x = 3;
    d.tree.branchLength[x] = 0;
    d.em.model.phi[x] = 0;
    d.em.model.xi[x] = 1;
    ASSERT_TRUE(d.EStep());
    for (double lambda : {0.3, 2.0}) {
        SCOPED_TRACE(lambda);
        double ql = d.em.Qllambda(d.alpha, d.wk, d.al, d.tree, lambda);
        double qg = d.em.Qglambda(d.alpha, d.wk, d.al, d.tree, lambda);
        EXPECT_TRUE(std::isfinite(ql));
        EXPECT_TRUE(std::isfinite(qg));
        EXPECT_EQ(ql, LiteralQllambda(d, lambda));
        EXPECT_EQ(qg, LiteralQglambda(d, lambda));
    }
}

TEST(EmStepsShape, ObjectivesLeaveTheEngineCategoriesAlone) {
    Data d;
    double before[4];
    for (unsigned l = 0; l < 4; ++l) before[l] = d.em.lossDist.rates[l];
    d.em.Qllambda(d.alpha, d.wk, d.al, d.tree, 0.2);
    d.em.Qglambda(d.alpha, d.wk, d.al, d.tree, 0.2);
    for (unsigned l = 0; l < 4; ++l) EXPECT_EQ(d.em.lossDist.rates[l], before[l]);
}

// Brent's search through its routine: the shape found is a minimum of the
// objective, no worse than any point of a grid over the search range.
TEST(EmStepsShape, StepsFindTheMinimumOfTheirObjective) {
    Data d;
    for (int gain = 0; gain < 2; ++gain) {
        SCOPED_TRACE(gain ? "g-lambda" : "l-lambda");
        auto Q = [&](double s) {
            return gain ? d.em.Qglambda(d.alpha, d.wk, d.al, d.tree, s)
                        : d.em.Qllambda(d.alpha, d.wk, d.al, d.tree, s);
        };
        double old = gain ? d.em.model.glambda : d.em.model.llambda;
        if (gain)
            d.em.maxGLambda(d.alpha, d.wk, d.al, d.tree);
        else
            d.em.maxLLambda(d.alpha, d.wk, d.al, d.tree);
        double s = gain ? d.em.model.glambda : d.em.model.llambda;
        double minShape = gain ? d.em.minGLambda : d.em.minLLambda;
        ASSERT_GE(s, minShape);
        ASSERT_LE(s, 5000.0);
        double fs = Q(s);
        for (double t = minShape; t <= 5000; t *= 1.2) EXPECT_LE(fs, Q(t)) << t;
        if (s > minShape) {
            EXPECT_LE(fs, Q(s * (1 - 1e-4)));
            EXPECT_LE(fs, Q(s * (1 + 1e-4)));
        }
        double change = gain ? d.em.convergence.glambda : d.em.convergence.llambda;
        EXPECT_EQ(change, fabs(s - old) / old);
    }
}

struct ShapeCase {
    const char* name;
    unsigned lossCat, retentionCat;  // ties the expected events to categories
    double start, minShape, expected;
};

TEST(EmStepsShape, ShapeEndsAtTheEdgesOfItsRange) {
    const ShapeCase cases[] = {
        // Losses in the fastest, retentions in the slowest category: the
        // objective rises from the minimal shape on, the bracket degenerates.
        {"rising from the minimum", 3, 0, 2.0, 0.05, 0.05},
        {"current shape equal to the minimum", 3, 0, 0.05, 0.05, 0.05},
        // A current shape of 0 is not evaluated (the rate categories are not
        // defined there) and counts as worse than the minimal shape.
        {"current shape 0", 3, 0, 0.0, 0.05, 0.05},
        // Below the minimum with the objective falling toward 0: the search
        // moves left of the minimal shape, and the result is raised to it.
        {"current shape below the minimum, falling toward 0", 3, 0, 0.01, 0.05, 0.05},
        // The reverse: the objective falls as far as the shapes go.  The
        // bracket ends far beyond 5000, Brent's search is skipped and the
        // shape keeps its old value, clamped to the range.
        {"falling beyond 5000", 0, 3, 1.0, 0.05, 1.0},
        {"current shape above 5000", 0, 3, 8000, 0.05, 5000},
        // A minimal shape at or above 5000: no search, the old shape clamped.
        {"minimal shape above 5000", 0, 3, 100, 6000, 6000},
    };
    for (const ShapeCase& c : cases) {
        SCOPED_TRACE(c.name);
        Data d;
        d.TieLossesTo(c.lossCat, c.retentionCat);
        d.em.model.llambda = c.start;
        d.em.minLLambda = c.minShape;
        testing::internal::CaptureStderr();
        d.em.maxLLambda(d.alpha, d.wk, d.al, d.tree);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(d.em.model.llambda, c.expected);
    }
}

// A current shape below the minimal shape with the objective rising from the
// minimal shape to it: the first bisection point would lie below the minimal
// shape, so the bracket is the minimal shape at once and the step ends there
// (although the objective falls toward large shapes).
TEST(EmStepsShape, CurrentShapeBelowTheMinimumCollapsesAtTheMinimum) {
    Data d;
    d.TieLossesTo(0, 3);
    const double m = d.em.minLLambda;
    ASSERT_EQ(m, 0.05);
    ASSERT_GT(d.em.Qllambda(d.alpha, d.wk, d.al, d.tree, 0.01), d.em.Qllambda(d.alpha, d.wk, d.al, d.tree, m));
    double a = -1, b = 0.01, c = -1;
    d.em.BracketQL(d.alpha, d.wk, d.al, d.tree, a, b, c);
    EXPECT_EQ(a, m);
    EXPECT_EQ(b, m);
    EXPECT_EQ(c, m);
    d.em.model.llambda = 0.01;
    d.em.maxLLambda(d.alpha, d.wk, d.al, d.tree);
    EXPECT_EQ(d.em.model.llambda, m);
    EXPECT_EQ(d.em.convergence.llambda, fabs(m - 0.01) / 0.01);
}

// The bracketing and Brent's search are not held below 5000: an objective
// whose minimum lies beyond it is bracketed around that minimum, Brent's
// search finds it, and only the step's result is clamped.  When the bracket's
// lower end lies beyond 5000 as well, Brent's search is skipped and the shape
// keeps its old value.
TEST(EmStepsShape, BracketingReachesBeyond5000) {
    struct Case {
        double lambdaStar, stored;
    } const cases[] = {{6000, 5000}, {7000, 1.0}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.lambdaStar);
        Data d;
        d.MinimumAt(k.lambdaStar);
        auto Q = [&](double s) { return d.em.Qllambda(d.alpha, d.wk, d.al, d.tree, s); };
        double a = -1, b = 1.0, c = -1;
        d.em.BracketQL(d.alpha, d.wk, d.al, d.tree, a, b, c);
        EXPECT_LT(a, b);
        EXPECT_LT(b, c);
        EXPECT_GT(c, k.lambdaStar);
        EXPECT_LT(a, k.lambdaStar);
        EXPECT_LE(Q(b), Q(a));
        EXPECT_LE(Q(b), Q(c));
        EXPECT_EQ(a < 5000, k.stored == 5000);
        double xmin = -1;
        d.em.BrentQL(d.alpha, d.wk, d.al, d.tree, a, b, c, xmin);
        EXPECT_NEAR(xmin, k.lambdaStar, 1e-5 * k.lambdaStar);
        d.em.model.llambda = 1.0;
        d.em.maxLLambda(d.alpha, d.wk, d.al, d.tree);
        EXPECT_EQ(d.em.model.llambda, k.stored);
    }
}

// Objectives that keep falling as the shape grows (slowly, linearly, which
// sends the parabolic extrapolation to its farthest point, or toward a
// limit): the bracketing evaluates no shape beyond its largest trial shape,
// takes a farther trial at the bound and ends there with its three points in
// order, the last the lowest; the step then stores 5000, or keeps the old
// shape when the bracket's lower end lies at or above 5000.  An objective that
// turns up inside the bound is bracketed around its minimum.
TEST(EmStepsShape, BracketingTriesNoShapeBeyondItsBound) {
    const double bound = shape_search::c_MaxTrialShape;
    ASSERT_EQ(bound, 1e5);
    struct Case {
        const char* name;
        double (*f)(double);
        double start;
        bool falling;
        // What the step stores for a falling objective: 5000, the clamp of
        // Brent's result, or the old shape when the bracket's lower end lies
        // at or above 5000.
        double stored;
    } const cases[] = {
        {"falling slowly", [](double x) { return -std::log(x); }, 1.0, true, 1.0},
        {"falling linearly", [](double x) { return -x; }, 1.0, true, 5000},
        {"falling linearly from the minimal shape", [](double x) { return -x; }, 0.05, true, 5000},
        {"falling toward a limit", [](double x) { return -x / (x + 1e6); }, 0.05, true, 5000},
        {"falling ever more slowly", [](double x) { return std::exp(-x / 1e5); }, 0.05, true, 5000},
        {"minimum at 30000", [](double x) { return (x - 3e4) * (x - 3e4); }, 1.0, false, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        double largest = 0;
        unsigned evaluations = 0;
        auto f = [&](double x) {
            ++evaluations;
            largest = std::max(largest, x);
            return k.f(x);
        };
        double a = -1, b = k.start, c = -1;
        shape_search::Bracket(f, 0.05, a, b, c);
        EXPECT_LE(largest, bound);
        EXPECT_LT(evaluations, 60u);
        EXPECT_LT(a, b);
        EXPECT_LT(b, c);
        EXPECT_LE(c, bound);
        if (k.falling) {
            EXPECT_EQ(c, bound);
            EXPECT_LT(k.f(c), k.f(b));
            // The step: Brent's search below 5000 only, then the clamp.
            double xmin = k.start;
            if (a < 5000) shape_search::Brent(f, a, b, c, xmin);
            EXPECT_LE(largest, bound);
            EXPECT_EQ(a >= 5000, k.stored == k.start) << a;
            EXPECT_EQ(std::min(xmin, 5000.0), k.stored) << xmin;
        } else {
            EXPECT_LT(a, 3e4);
            EXPECT_GT(c, 3e4);
            EXPECT_LE(k.f(b), k.f(a));
            EXPECT_LE(k.f(b), k.f(c));
        }
    }
    {
        // A current shape at or beyond the bound is the bracket alone.
        auto g = [](double x) { return -x; };
        double a = -1, b = 2e5, c = -1;
        shape_search::Bracket(g, 0.05, a, b, c);
        EXPECT_EQ(a, 2e5);
        EXPECT_EQ(b, 2e5);
        EXPECT_EQ(c, 2e5);
    }
    // The engine's step on an objective that falls all the way: the bracket
    // ends beyond 5000, Brent's search is skipped and the shape keeps its old
    // value (the "falling beyond 5000" row above).
    Data d;
    d.TieLossesTo(0, 3);
    double a = -1, b = 1.0, c = -1;
    d.em.BracketQL(d.alpha, d.wk, d.al, d.tree, a, b, c);
    EXPECT_GE(a, 5000.0);
    EXPECT_LE(c, bound);
}

TEST(EmStepsShape, DegenerateBracketAtTheMinimalShape) {
    Data d;
    d.TieLossesTo(3, 0);
    double a = -1, b = 3.0, c = -1;
    d.em.BracketQL(d.alpha, d.wk, d.al, d.tree, a, b, c);
    EXPECT_EQ(a, d.em.minLLambda);
    EXPECT_EQ(b, d.em.minLLambda);
    EXPECT_EQ(c, d.em.minLLambda);
    double xmin = -1;
    double f = d.em.BrentQL(d.alpha, d.wk, d.al, d.tree, a, b, c, xmin);
    EXPECT_EQ(xmin, d.em.minLLambda);
    EXPECT_EQ(f, d.em.Qllambda(d.alpha, d.wk, d.al, d.tree, d.em.minLLambda));
}

TEST(EmStepsShape, BracketEnclosesAnInteriorMinimum) {
    Data d;
    for (int gain = 0; gain < 2; ++gain) {
        double a, b = gain ? d.em.model.glambda : d.em.model.llambda, c;
        if (gain)
            d.em.BracketQG(d.alpha, d.wk, d.al, d.tree, a, b, c);
        else
            d.em.BracketQL(d.alpha, d.wk, d.al, d.tree, a, b, c);
        auto Q = [&](double s) {
            return gain ? d.em.Qglambda(d.alpha, d.wk, d.al, d.tree, s)
                        : d.em.Qllambda(d.alpha, d.wk, d.al, d.tree, s);
        };
        EXPECT_LT(a, b);
        EXPECT_LT(b, c);
        EXPECT_LE(c, 5000);
        EXPECT_LE(Q(b), Q(a));
        EXPECT_LE(Q(b), Q(c));
    }
}

// A bracket far too wide to narrow in 100 iterations: the message, once, and
// the best point found, which lies inside the domain of the objective.
TEST(EmStepsShape, BrentReportsTooManyIterations) {
    Data d;
    for (int gain = 0; gain < 2; ++gain) {
        double xmin = -1;
        testing::internal::CaptureStderr();
        double f = gain ? d.em.BrentQG(d.alpha, d.wk, d.al, d.tree, -1e300, 1.0, 1e300, xmin)
                        : d.em.BrentQL(d.alpha, d.wk, d.al, d.tree, -1e300, 1.0, 1e300, xmin);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error:Tamsel:BrentQL: Too many iterations\n");
        EXPECT_GT(xmin, 0.0);
        EXPECT_LE(xmin, 5000.0);
        EXPECT_TRUE(std::isfinite(f));
    }
}

// ----------------------------------------------------------- block ascent

// Over several iterations the log likelihood never decreases across a p0 or
// a nu block (compared in memory), and the Newton and shape blocks do not
// lose more than rounding.
TEST(EmStepsBlocks, LogLikelihoodNeverDecreases) {
    Data d;
    EM& em = d.em;
    double ll = em.logLikelihood;
    ASSERT_TRUE(std::isfinite(ll));
    auto after = [&](const char* block, bool strict) {
        SCOPED_TRACE(block);
        ASSERT_TRUE(d.EStep());
        if (strict)
            EXPECT_GE(em.logLikelihood, ll);
        else
            EXPECT_GE(em.logLikelihood, ll - 1e-9 * fabs(ll));
        ll = em.logLikelihood;
    };
    for (int it = 0; it < 6; ++it) {
        SCOPED_TRACE(it);
        em.convergence.ResetParameters();
        em.maxP0(d.beta, d.wk, d.al);
        after("p0", true);
        em.maxTheta(d.alpha, d.wk, d.al, d.tree);
        after("theta", false);
        em.maxPhi(d.alpha, d.wk, d.al, d.tree);
        after("phi", false);
        em.maxEta(d.alpha, d.wk, d.al, d.tree);
        after("eta", false);
        em.maxXi(d.alpha, d.wk, d.al, d.tree);
        after("xi", false);
        em.maxNu(d.wk, d.al);
        em.gainDist.RenderDiscrete(em.model.glambda, em.model.nu);
        after("nu", true);
        em.maxLLambda(d.alpha, d.wk, d.al, d.tree);
        em.lossDist.RenderDiscrete(em.model.llambda);
        after("l-lambda", false);
        em.maxGLambda(d.alpha, d.wk, d.al, d.tree);
        em.gainDist.RenderDiscrete(em.model.glambda, em.model.nu);
        after("g-lambda", false);
    }
}

}  // namespace
