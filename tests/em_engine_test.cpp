// Engine settings, invariant flags, the posterior arrays, the expectation step
// and the ancestral reconstruction.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "data/Alignment.h"
#include "em/EM.h"
#include "support/engine_fixture.h"
#include "tree/PhylTree.h"

#if TAMSEL_SANITIZED
// Sizes that cannot be had are part of what these tests check: let the
// sanitizer's allocator return null as the ordinary one does.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }
#endif

namespace {

// A random tree, a random data set and a model with every value set.
struct EngineSetup {
    // The three parts must agree in size: the tree and the alignment share the leaf count, and the
    // engine is allocated for the tree's nodes and the alignment's genes.
    PhylTree tree;
    Alignment aln;
    EM em;

    // sitesPerGene[g] random sites for gene g; unknownFraction of leaf states are 2.
    void Build(unsigned leaves, const std::vector<unsigned>& sitesPerGene, unsigned nL, unsigned nG,
               double llambda, double glambda, double nu, unsigned seed, double unknownFraction = 0.1) {
        // Seeding comes before the tree is built and the states are drawn, so a test that passes
        // the same arguments works on the same data in each run.
        srand(seed);
        tree.BuildTree(leaves, 0.8);
        const unsigned G = (unsigned)sitesPerGene.size();
        aln.Allocate(leaves, G);
        std::vector<char> states(leaves);
        for (unsigned g = 0; g < G; g++) {
            snprintf(aln.genes[g].name, sizeof aln.genes[g].name, "gene%u", g);
            for (unsigned s = 0; s < sitesPerGene[g]; s++) {
                for (unsigned j = 0; j < leaves; j++) {
                    double u = rand() / (double)RAND_MAX;
                    // With unknownFraction 0 the comparison can't hold, since u is never negative,
                    // so the data then contain only 0 and 1.
                    states[j] = u < unknownFraction ? 2 : (rand() % 2);
                }
                // Equal columns of a gene are merged into one entry with a higher count, so
                // noPatterns can be smaller than the number of sites asked for.
                aln.AddPattern(states.data(), g);
            }
        }
        // Allocation needs the node and gene counts and has to come before the per-gene and
        // per-node values below are written.
        em.allocate(tree.noNodes, G);
        EvolModel& m = em.model;
        m.noGenes = G;
        m.p0 = 0.35;
        for (unsigned g = 0; g < G; g++) {
            // Each gene gets its own rates (theta 0.5, 0.8, 1.1 and eta 0.8, 1.0, 1.2 for the
            // first three), so using the wrong gene's value changes the results.
            m.theta[g] = 0.5 + 0.3 * g;
            m.eta[g] = 0.8 + 0.2 * g;
        }
        // Node 0 is the root and has no branch above it; its entries are set to 0 and the loop
        // starts at 1.
        m.phi[0] = m.xi[0] = 0;
        for (unsigned x = 1; x < tree.noNodes; x++) {
            m.phi[x] = 0.05 + 0.01 * (x % 7);
            m.xi[x] = 0.3 + 0.05 * (x % 5);
        }
        m.nu = nu;
        m.llambda = llambda;
        m.glambda = glambda;
        // The number of categories is set before the rates are rendered, for the loss and the gain
        // distribution alike.
        em.lossDist.SetNoCategories((unsigned short)nL);
        em.lossDist.RenderDiscrete(llambda);
        em.gainDist.SetNoCategories((unsigned short)nG);
        em.gainDist.RenderDiscrete(glambda, nu);
    }
};

using Arrays = tamsel_test::Posteriors;

// Probability of node x's state b given its parent's state a, written out
// from the model's definition.
double transition(const EngineSetup& s, unsigned g, unsigned k, unsigned l, unsigned x, int a, int b) {
    const EvolModel& m = s.em.model;
    double t = s.tree.branchLength[x];
    // A gain can happen with at most probability xi, and none happens on a branch of length 0. In
    // the same way the value below starts at 1 - phi for length 0 and falls as the branch grows.
    double gain = m.xi[x] * (1.0 - std::exp(-(s.em.gainDist.rates[k] * m.eta[g]) * t));
    double ret = (1.0 - m.phi[x]) * std::exp(-(s.em.lossDist.rates[l] * m.theta[g]) * t);
    double present = a == 0 ? gain : ret;
    return b == 1 ? present : 1.0 - present;
}

// Brute force over every state assignment of the nodes: the pattern's
// probability and the posterior of each node being present.
double bruteForce(const EngineSetup& s, unsigned g, unsigned k, unsigned l, const Pattern& pat,
                  std::vector<double>* present) {
    const PhylTree& tr = s.tree;
    const unsigned N = tr.noNodes;
    std::vector<double> pres(N, 0.0);
    double total = 0;
    std::vector<int> st(N);
    // Bit x of mask is the state of node x, so a tree of 3 nodes takes 8 rounds. The work doubles
    // with each node, which limits this check to small trees.
    for (unsigned long mask = 0; mask < (1UL << N); mask++) {
        bool consistent = true;
        for (unsigned x = 0; x < N; x++)
            st[x] = (mask >> x) & 1;
        for (unsigned j = 0; j < tr.noLeaves && consistent; j++) {
            // An unknown leaf, state 2, excludes neither value, so assignments with the leaf
            // absent and present both enter the sum.
            int e = pat.data[j];
            if (e != 2 && st[tr.leafNode[j]] != e)
                consistent = false;
        }
        if (!consistent)
            continue;
        // p0 is the probability that the root is absent; the other nodes each contribute a
        // transition from their parent's state.
        double p = st[0] == 0 ? s.em.model.p0 : 1 - s.em.model.p0;
        for (unsigned x = 1; x < N; x++)
            p *= transition(s, g, k, l, x, st[tr.parent[x]], st[x]);
        total += p;
        // Summing p over the assignments in which x is present gives a joint probability; dividing
        // by total below turns it into a posterior. An impossible pattern has total 0 and gets 0
        // instead of a division by zero.
        for (unsigned x = 0; x < N; x++)
            if (st[x])
                pres[x] += p;
    }
    if (present) {
        for (unsigned x = 0; x < N; x++)
            pres[x] = total > 0 ? pres[x] / total : 0;
        *present = pres;
    }
    return total;
}

}  // namespace

TEST(EMSettings, Defaults) {
    EM em;
    EXPECT_EQ(1000u, em.maxIterations);
    EXPECT_EQ(0u, em.iterations);
    EXPECT_EQ(0.0, em.likelihoodTolerance);
    EXPECT_EQ(0.0, em.parameterTolerance);
    EXPECT_EQ(0.0, em.internalTolerance);
    // The lowest finite double stands for a likelihood not yet computed, so any finite result is
    // at least as large.
    EXPECT_EQ(-DBL_MAX, em.logLikelihood);
    EXPECT_EQ(0.0, em.thetaMax);
    EXPECT_EQ(0.0, em.etaMax);
    EXPECT_EQ(0.05, em.minLLambda);
    EXPECT_EQ(0.06, em.minGLambda);
    EXPECT_FALSE(em.fixNuAfterInit);
    EXPECT_EQ(0, em.ancestralReconstruction);
    EXPECT_FALSE(em.thetaPhiInvariant);
    EXPECT_FALSE(em.etaXiInvariant);
    EXPECT_EQ(0, em.convergence.maxChange);
}

TEST(EMSettings, EtaThetaMaxFromLongestBranch) {
    PhylTree tree;
    srand(3);
    tree.BuildTree(2, 1.0);
    ASSERT_EQ(3u, tree.noNodes);
    // If this entry were used, the limit would be 153.5/1000 instead of 153.5/0.5 = 307.
    tree.branchLength[0] = 1000;  // the root's entry is never looked at
    tree.branchLength[1] = 0.25;
    tree.branchLength[2] = 0.5;
    EM em;
    em.SetEtaThetaMax(tree);
    EXPECT_EQ(153.5 / 0.5, em.thetaMax);
    EXPECT_EQ(em.thetaMax, em.etaMax);
    // Without a positive branch length the division yields infinity, which means no upper limit,
    // and the call must accept that.
    tree.branchLength[1] = tree.branchLength[2] = 0;
    em.SetEtaThetaMax(tree);
    EXPECT_TRUE(std::isinf(em.thetaMax));
}

TEST(EMSettings, InvariantFlags) {
    struct Case {
        bool theta, phi, llambdaEst;
        double llambda;
        int eta;
        bool xi, glambdaEst;
        double glambda;
        unsigned genes;
        bool thetaPhi, etaXi;
    };
    const double nan = std::nan("");
    // THETA-PHI holds when theta and phi are both estimated and l-lambda is fixed at exactly 0,
    // for any tested gene count. ETA-XI asks the same of eta, xi and g-lambda, and also a single
    // gene. Any non-zero eta status, such as 1, 2 or 7, counts as estimated.
    const Case cases[] = {
        {true, true, false, 0.0, 1, true, false, 0.0, 1, true, true},
        {true, true, false, 0.5, 1, true, false, 0.0, 1, false, true},    // l-lambda fixed non-zero
        {true, true, true, 0.0, 1, true, false, 0.0, 1, false, true},     // l-lambda estimated
        {false, true, false, 0.0, 0, true, false, 0.0, 1, false, false},  // theta and eta fixed
        {true, false, false, 0.0, 2, false, false, 0.0, 2, false, false}, // phi and xi fixed
        {true, true, false, nan, 2, true, false, 0.0, 2, false, false},   // NaN is not 0; two genes
        {true, true, false, 0.0, 7, true, false, 0.0, 2, true, false},    // ETA-XI needs one gene
        {false, false, false, 0.0, 5, true, true, 0.0, 1, false, false},  // g-lambda estimated
        {false, false, false, 0.0, 5, true, false, 1.0, 1, false, false}, // g-lambda non-zero
    };
    for (const Case& c : cases) {
        // A new engine is needed for each case: SetInvariants does not clear a flag, so one set by
        // an earlier row would carry over.
        EM em;
        em.allocate(3, c.genes);
        em.model.noGenes = c.genes;
        em.status.theta = c.theta;
        em.status.phi = c.phi;
        em.status.llambda = c.llambdaEst;
        em.model.llambda = c.llambda;
        em.status.eta = c.eta;
        em.status.xi = c.xi;
        em.status.glambda = c.glambdaEst;
        em.model.glambda = c.glambda;
        em.SetInvariants();
        EXPECT_EQ(c.thetaPhi, em.thetaPhiInvariant);
        EXPECT_EQ(c.etaXi, em.etaXiInvariant);
        // Flags are only ever set.
        em.status.theta = false;
        em.status.eta = 0;
        em.SetInvariants();
        EXPECT_EQ(c.thetaPhi, em.thetaPhiInvariant);
        EXPECT_EQ(c.etaXi, em.etaXiInvariant);
    }
}

TEST(PosteriorArrays, CompactSlotsPerGeneEntry) {
    EngineSetup s;
    // Gene 1 has no sites and so no slots; the slots of gene 2 must begin right after those of
    // gene 0.
    s.Build(4, {30, 0, 12}, 4, 5, 0.7, 1.3, 0.2, 11);
    Arrays a(s.em, s.aln);
    ASSERT_TRUE(a.alpha.ok() && a.beta.ok() && a.wk.ok() && a.gamma != nullptr);
    size_t entries = 0;
    for (unsigned g = 0; g < s.aln.noGenes; g++)
        entries += s.aln.genes[g].noPatterns;
    EXPECT_EQ(entries, a.alpha.noSlots);
    EXPECT_EQ(entries, a.wk.noSlots);
    const unsigned N = s.tree.noNodes;
    // Distinct slots never overlap and the last one ends at the block's end.
    unsigned g = 2, e = s.aln.genes[2].noPatterns - 1;
    // A slot covers 5 gain times 4 loss categories, hence the 20. For each pair, alpha holds four
    // runs of N doubles (parent state by node state), beta two (node state) and wk a single
    // number.
    EXPECT_EQ(a.alpha.data + entries * 20 * 4 * N, a.alpha.at(g, e, 4, 3, 1, 1) + N);
    EXPECT_EQ(a.beta.data + entries * 20 * 2 * N, a.beta.at(g, e, 4, 3, 1) + N);
    EXPECT_EQ(a.wk.data + entries * 20, &a.wk.at(g, e, 4, 3) + 1);
    EXPECT_EQ(a.alpha.at(0, 0, 0, 0, 0, 1), a.alpha.at(0, 0, 0, 0, 0, 0) + N);
    EXPECT_EQ(a.alpha.at(2, 0, 0, 0, 0, 0), a.alpha.at(0, s.aln.genes[0].noPatterns - 1, 4, 3, 1, 1) + N);
}

// The expectation step written out over the tree's plain recursions: every
// slot of alpha (below the root), beta and wk is compared bit for bit with
// the engine's; the result is the log likelihood, summed in the same order.
static double ReferenceEStep(EngineSetup& s, Arrays& a, const std::string& label) {
    const unsigned nG = s.em.gainDist.noCategories, nL = s.em.lossDist.noCategories, N = s.tree.noNodes;
    EvolModel& m = s.em.model;
    // One scratch block serves all category pairs: al holds four runs of N for the parent and node
    // states 00, 01, 10 and 11, and be holds two for the node state. Each pair overwrites it, so
    // the comparison must follow at once.
    std::vector<double> g0(N), g1(N), al(4 * N), be(2 * N);
    double* gamma[2] = {g0.data(), g1.data()};
    double LL = 0;
    for (unsigned g = 0; g < s.aln.noGenes; g++) {
        const GenePatterns& gene = s.aln.genes[g];
        for (unsigned e = 0; e < gene.noPatterns; e++) {
            Pattern& pat = s.aln.patterns[gene.patternIndex[e]];
            std::vector<double> w(nG * nL);
            double S = 0;
            for (unsigned k = 0; k < nG; k++)
                for (unsigned l = 0; l < nL; l++) {
                    double lossRate = s.em.lossDist.rates[l] * m.theta[g];
                    double gainRate = s.em.gainDist.rates[k] * m.eta[g];
                    // These row pointers lay alpha[a][b][x] over the flat block, a being the
                    // parent's state and b the node's own.
                    double* r0[2] = {&al[0], &al[N]};
                    double* r1[2] = {&al[2 * N], &al[3 * N]};
                    double** alpha[2] = {r0, r1};
                    double* beta[2] = {&be[0], &be[N]};
                    double L;
                    // alphaRec takes the gamma values as input, so this call has to come first;
                    // alphaRec then fills L with the pattern's likelihood for this category pair.
                    s.tree.gammaRec(gamma, pat, m.p0, lossRate, m.phi, gainRate, m.xi);
                    s.tree.alphaRec(alpha, beta, L, gamma, pat, m.p0, lossRate, m.phi, gainRate, m.xi);
                    // ab packs both states: 2 means parent 1, node 0. The comparison starts at
                    // index 1 with N - 1 values because the root has no parent and its alpha entry
                    // carries no meaning.
                    for (int ab = 0; ab < 4; ab++)
                        EXPECT_EQ(0, memcmp(&al[ab * N + 1], a.alpha.at(g, e, k, l, ab / 2, ab % 2) + 1,
                                            (N - 1) * sizeof(double)))
                            << label << ": alpha of gene " << g << ", entry " << e;
                    for (int st = 0; st < 2; st++)
                        EXPECT_EQ(0, memcmp(&be[st * N], a.beta.at(g, e, k, l, st), N * sizeof(double)))
                            << label << ": beta of gene " << g << ", entry " << e;
                    // The two prior weights are multiplied first and L last. Floating-point
                    // products depend on their grouping, so regrouping here or in the engine could
                    // break the equality of bits.
                    w[k * nL + l] = (s.em.gainDist.probs[k] * s.em.lossDist.probs[l]) * L;
                    // S is added up with gain categories outside and loss categories inside;
                    // another order may round differently.
                    S = S + w[k * nL + l];
                }
            LL = LL + (double)gene.patternCount[e] * std::log(S);
            // Multiplying by the reciprocal can differ in the last bit from dividing by S, so both
            // sides must do it this way.
            double inv = 1 / S;
            for (unsigned i = 0; i < nG * nL; i++) {
                // The flat index is split back into categories: with nL = 4, i = 6 is gain
                // category 1 and loss category 2.
                double want = w[i] * inv;
                EXPECT_EQ(0, memcmp(&want, &a.wk.at(g, e, i / nL, i % nL), sizeof want))
                    << label << ": wk of gene " << g << ", entry " << e;
            }
        }
    }
    return LL;
}

// The step caches G, R and the root's logarithms per gene and category pair:
// the same bits as the plain recursions, also when the step runs again with
// unchanged parameters.
TEST(EStep, BitIdenticalToPlainRecursions) {
    EngineSetup s;
    s.Build(7, {40, 25, 0, 60}, 4, 5, 0.6, 1.4, 0.15, 5);
    Arrays a(s.em, s.aln);
    ASSERT_TRUE(s.em.eStep(a.alpha, a.beta, a.gamma, a.wk, s.aln, s.tree));
    const double LL = ReferenceEStep(s, a, "7 leaves");
    EXPECT_EQ(0, memcmp(&LL, &s.em.logLikelihood, sizeof LL));

    // The weights are copied because the second run writes into the same arrays; without the copy
    // the block would be compared with itself.
    std::vector<double> wk1(a.wk.data, a.wk.data + a.wk.noSlots * a.wk.nG * a.wk.nL);
    ASSERT_TRUE(s.em.eStep(a.alpha, a.beta, a.gamma, a.wk, s.aln, s.tree));
    EXPECT_EQ(LL, s.em.logLikelihood);
    EXPECT_EQ(0, memcmp(wk1.data(), a.wk.data, wk1.size() * sizeof(double)));
}

// The same on trees whose root children and grandchildren are leaves or not,
// at boundary values of p0, phi and xi.
TEST(EStep, CachedConstantsBitIdenticalOnManyTrees) {
    unsigned cases = 0;
    for (unsigned leaves = 2; leaves <= 9; leaves++)
        for (unsigned seed = 1; seed <= 4; seed++) {
            EngineSetup s;
            s.Build(leaves, {6, 0, 9}, 3, 4, 0.7, 1.1, 0.2, 100 * leaves + seed, 0.2);
            EvolModel& m = s.em.model;
            const double p0s[] = {0.0, 1.0, 0.35, 0.9};
            // Seed 4 picks p0 = 0, a root that is certainly present, and seed 1 picks p0 = 1, one
            // that is certainly absent.
            m.p0 = p0s[seed % 4];
            for (unsigned x = 1; x < s.tree.noNodes; x++) {
                // Nodes are chosen by index and seed, so the extremes fall on different nodes from
                // tree to tree. With seed 1, node 4 gets phi 0 and node 9 phi 1, while node 3 gets
                // xi 0 and node 7 xi 1.
                if ((x + seed) % 5 == 0) m.phi[x] = (x % 2) ? 1.0 : 0.0;
                if ((x + seed) % 4 == 0) m.xi[x] = (x % 3) ? 1.0 : 0.0;
            }
            Arrays a(s.em, s.aln);
            if (!s.em.eStep(a.alpha, a.beta, a.gamma, a.wk, s.aln, s.tree))
                continue;  // an impossible pattern: reported, nothing to compare
            const std::string label = std::to_string(leaves) + " leaves, seed " + std::to_string(seed);
            const double LL = ReferenceEStep(s, a, label);
            EXPECT_EQ(0, memcmp(&LL, &s.em.logLikelihood, sizeof LL)) << label;
            cases++;
        }
    // Eight leaf counts with four seeds make 32 runs; skipped ones are not counted, and this bound
    // keeps the test from passing with little compared.
    EXPECT_GT(cases, 20u);
}

// Log likelihood, posterior weights and node posteriors against a direct
// enumeration of every state assignment of the tree.
TEST(EStep, AgreesWithDirectSumOverPatternsAndCategoryPairs) {
    struct Case {
        unsigned leaves, nL, nG;
        double llambda, glambda, nu;
    };
    // The first row has a single loss category and both lambdas 0, the second several categories
    // of both kinds, and the last sets nu to 0. The trees stay at five leaves or fewer for the
    // enumeration's sake.
    const Case cases[] = {{4, 1, 2, 0, 0, 0.3}, {5, 3, 4, 0.8, 1.5, 0.1}, {3, 2, 3, 2.0, 0.5, 0.0}};
    for (const Case& c : cases) {
        EngineSetup s;
        s.Build(c.leaves, {15, 9}, c.nL, c.nG, c.llambda, c.glambda, c.nu, 17 + c.leaves, 0.2);
        Arrays a(s.em, s.aln);
        ASSERT_TRUE(s.em.eStep(a.alpha, a.beta, a.gamma, a.wk, s.aln, s.tree));
        double LL = 0;
        for (unsigned g = 0; g < s.aln.noGenes; g++) {
            const GenePatterns& gene = s.aln.genes[g];
            for (unsigned e = 0; e < gene.noPatterns; e++) {
                const Pattern& pat = s.aln.patterns[gene.patternIndex[e]];
                std::vector<double> prior(c.nG * c.nL), lik(c.nG * c.nL);
                std::vector<std::vector<double>> pres(c.nG * c.nL);
                double S = 0, wsum = 0;
                for (unsigned k = 0; k < c.nG; k++)
                    for (unsigned l = 0; l < c.nL; l++) {
                        unsigned i = k * c.nL + l;
                        prior[i] = s.em.gainDist.probs[k] * s.em.lossDist.probs[l];
                        // The enumeration uses none of the engine's recursions, only its
                        // parameters, rates and category weights, so an error in the recursions
                        // can't cancel out.
                        lik[i] = bruteForce(s, g, k, l, pat, &pres[i]);
                        S += prior[i] * lik[i];
                    }
                for (unsigned k = 0; k < c.nG; k++)
                    for (unsigned l = 0; l < c.nL; l++) {
                        unsigned i = k * c.nL + l;
                        double w = a.wk.at(g, e, k, l);
                        wsum += w;
                        // This is Bayes' rule over category pairs: prior times likelihood, divided
                        // by the sum over all pairs.
                        EXPECT_NEAR(prior[i] * lik[i] / S, w, 1e-12);
                        for (unsigned x = 0; x < s.tree.noNodes; x++)
                            EXPECT_NEAR(pres[i][x], a.beta.at(g, e, k, l, 1)[x], 1e-11);
                    }
                EXPECT_NEAR(1.0, wsum, 1e-14);
                // Equal sites are stored once, so the logarithm counts as many times as the
                // pattern occurs in the gene.
                LL += gene.patternCount[e] * std::log(S);
            }
        }
        // The tolerance is relative, as rounding errors grow with the size of the sum.
        EXPECT_NEAR(LL, s.em.logLikelihood, 1e-11 * std::fabs(LL));
    }
}

TEST(EStep, PosteriorIdentities) {
    EngineSetup s;
    s.Build(9, {50, 0, 35}, 4, 5, 0.5, 0.9, 0.25, 23, 0.15);
    Arrays a(s.em, s.aln);
    ASSERT_TRUE(s.em.eStep(a.alpha, a.beta, a.gamma, a.wk, s.aln, s.tree));
    const PhylTree& tr = s.tree;
    for (unsigned g = 0; g < s.aln.noGenes; g++)
        for (unsigned e = 0; e < s.aln.genes[g].noPatterns; e++) {
            double wsum = 0;
            for (unsigned k = 0; k < 5; k++)
                for (unsigned l = 0; l < 4; l++) {
                    wsum += a.wk.at(g, e, k, l);
                    const double* b0 = a.beta.at(g, e, k, l, 0);
                    const double* b1 = a.beta.at(g, e, k, l, 1);
                    EXPECT_NEAR(1.0, b0[0] + b1[0], 1e-12);
                    for (unsigned x = 1; x < tr.noNodes; x++) {
                        // alpha(a, b)[x] is the joint posterior that the parent of x has state a
                        // and x has state b. The four values add up to 1; summing over a gives
                        // beta of x, and summing over b gives beta of the parent q, which must
                        // agree for each child of q.
                        double a00 = a.alpha.at(g, e, k, l, 0, 0)[x], a01 = a.alpha.at(g, e, k, l, 0, 1)[x];
                        double a10 = a.alpha.at(g, e, k, l, 1, 0)[x], a11 = a.alpha.at(g, e, k, l, 1, 1)[x];
                        unsigned q = tr.parent[x];
                        EXPECT_NEAR(1.0, a00 + a01 + a10 + a11, 1e-12);
                        EXPECT_NEAR(b0[x], a00 + a10, 1e-12);
                        EXPECT_NEAR(b1[x], a01 + a11, 1e-12);
                        EXPECT_NEAR(b0[q], a00 + a01, 1e-12);
                        EXPECT_NEAR(b1[q], a10 + a11, 1e-12);
                    }
                }
            EXPECT_NEAR(1.0, wsum, 1e-14);
        }
}

TEST(EStep, NoEntriesGivesZeroLogLikelihood) {
    EngineSetup s;
    s.Build(4, {0, 0}, 1, 2, 0, 0, 0.2, 2);
    Arrays a(s.em, s.aln);
    EXPECT_EQ(0u, a.alpha.noSlots);
    // A block of zero slots must still report ok, so that an empty data set is not mistaken for
    // failed memory.
    ASSERT_TRUE(a.alpha.ok() && a.beta.ok() && a.wk.ok());
    ASSERT_TRUE(s.em.eStep(a.alpha, a.beta, a.gamma, a.wk, s.aln, s.tree));
    // An empty sum is 0, and it has to replace the starting value of -DBL_MAX.
    EXPECT_EQ(0.0, s.em.logLikelihood);
}

// A pattern that no category pair can explain stops the step with one
// message naming the gene and the pattern.
TEST(EStep, ImpossiblePatternIsAnError) {
    EngineSetup s;
    s.Build(4, {20}, 2, 3, 1.0, 1.0, 0.2, 9, 0.0);
    s.em.model.p0 = 1.0;  // the root is absent
    // With an absent root and no gains, any pattern with a present leaf has probability 0 in each
    // category pair. No leaf is unknown here, so a single 1 is enough.
    for (unsigned x = 1; x < s.tree.noNodes; x++)
        s.em.model.xi[x] = 0.0;  // and nothing is ever gained
    Arrays a(s.em, s.aln);
    testing::internal::CaptureStderr();
    bool ok = s.em.eStep(a.alpha, a.beta, a.gamma, a.wk, s.aln, s.tree);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(ok);
    EXPECT_EQ(0u, err.find("Error:Tamsel:EM:eStep: Pattern #"));
    EXPECT_NE(std::string::npos, err.find("of gene #0 (gene0)"));
    // Many of the 20 sites may be impossible, yet one newline is expected: the step stops at the
    // first such pattern.
    EXPECT_EQ(1, std::count(err.begin(), err.end(), '\n'));
}

// A probability that is not a number (here from a prior weight that is not)
// is not called 0: the step names the log likelihood instead.
TEST(EStep, NotANumberIsReportedAsSuch) {
    EngineSetup s;
    // Gene 0 has no sites, so the first pattern examined belongs to gene 1, the name expected in
    // the message.
    s.Build(4, {0, 12}, 2, 3, 1.0, 1.0, 0.2, 9, 0.0);
    // A NaN weight makes the pattern's sum NaN. Comparisons with NaN are false, so a test for a
    // probability of 0 alone would let it through to the logarithm.
    s.em.gainDist.probs[2] = std::nan("");
    Arrays a(s.em, s.aln);
    testing::internal::CaptureStderr();
    bool ok = s.em.eStep(a.alpha, a.beta, a.gamma, a.wk, s.aln, s.tree);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(ok);
    EXPECT_EQ(0u, err.find("Error:Tamsel:EM:eStep: The log likelihood is not finite at pattern #")) << err;
    EXPECT_NE(std::string::npos, err.find("of gene #1 (gene1)"));
    EXPECT_EQ(1, std::count(err.begin(), err.end(), '\n'));
}

TEST(AncestralReconstruction, TablesAddUp) {
    EngineSetup s;
    s.Build(8, {40, 0, 70}, 3, 4, 0.9, 1.1, 0.2, 31, 0.1);
    Arrays a(s.em, s.aln);
    ASSERT_TRUE(s.em.eStep(a.alpha, a.beta, a.gamma, a.wk, s.aln, s.tree));
    // The reconstruction works from the posteriors left by eStep, so the step must have succeeded
    // with the same parameters.
    s.em.AncestralReconstruction(s.aln, s.tree, a.alpha, a.beta, a.wk);
    ASSERT_NE(nullptr, s.aln.ancestPresent);
    const PhylTree& tr = s.tree;
    for (unsigned g = 0; g < s.aln.noGenes; g++) {
        // The tables hold expected numbers of sites, so a gene's filtered site count is the upper
        // bound for each node, and gene 1 without sites must show zeros.
        double sites = (double)s.aln.genes[g].noFilteredSites;
        // Losses, gains and retentions belong to the branch above a node, and the root has none.
        EXPECT_EQ(0.0, s.aln.ancestLosses[g][0]);
        EXPECT_EQ(0.0, s.aln.ancestGains[g][0]);
        EXPECT_EQ(0.0, s.aln.ancestRetentions[g][0]);
        for (unsigned x = 0; x < tr.noNodes; x++) {
            EXPECT_GE(s.aln.ancestPresent[g][x], 0.0);
            EXPECT_LE(s.aln.ancestPresent[g][x], sites + 1e-9);
            if (sites == 0)
                EXPECT_EQ(0.0, s.aln.ancestPresent[g][x]);
            if (x == 0)
                continue;
            unsigned q = tr.parent[x];
            double tol = 1e-10 * (1 + sites);
            // A character present in the parent is either lost or kept on the way to x, and one
            // present in x was either gained or kept. Both balances hold for expected counts too.
            EXPECT_NEAR(s.aln.ancestPresent[g][q], s.aln.ancestLosses[g][x] + s.aln.ancestRetentions[g][x], tol);
            EXPECT_NEAR(s.aln.ancestPresent[g][x], s.aln.ancestGains[g][x] + s.aln.ancestRetentions[g][x], tol);
        }
    }
}

// One pattern with count 3 whose root is present with certainty.
TEST(AncestralReconstruction, CertainRootAddsTheCount) {
    EngineSetup s;
    s.Build(3, {0}, 1, 2, 0, 0, 0.2, 4, 0.0);
    char present[3] = {1, 1, 1};
    // The three equal sites become one entry with count 3, so the count must be applied as a
    // factor and not come from repeated entries.
    for (int i = 0; i < 3; i++)
        s.aln.AddPattern(present, 0);
    s.em.model.p0 = 0.5;
    for (unsigned x = 1; x < s.tree.noNodes; x++)
        s.em.model.xi[x] = 0.0;  // a present leaf needs a present root
    Arrays a(s.em, s.aln);
    ASSERT_TRUE(s.em.eStep(a.alpha, a.beta, a.gamma, a.wk, s.aln, s.tree));
    s.em.AncestralReconstruction(s.aln, s.tree, a.alpha, a.beta, a.wk);
    // The posterior of the root being present is 1 although p0 is 0.5, because the absent root
    // can't explain the leaves; times the count this gives 3.
    EXPECT_NEAR(3.0, s.aln.ancestPresent[0][0], 1e-12);
}

// Sizes that cannot be had give a failed handle, not an abort.
TEST(PosteriorArrays, MemoryThatCannotBeHadIsReported) {
    EngineSetup s;
    s.Build(20, {5}, 4, 5, 0.5, 0.5, 0.2, 8);
    unsigned saved = s.aln.genes[0].noPatterns;
    // With 20 category pairs and four 8-byte doubles per node, alpha would need 2.56 terabytes for
    // each node of the tree, and beta half of that.
    s.aln.genes[0].noPatterns = 4000000000u;  // only the count is read
    AlphaArray alpha = s.em.allocateAlpha(s.aln);
    BetaArray beta = s.em.allocateBeta(s.aln);
    // The true count goes back before anything else uses the gene, whose stored entries were never
    // extended to match the large number.
    s.aln.genes[0].noPatterns = saved;
    EXPECT_FALSE(alpha.ok());
    EXPECT_FALSE(beta.ok());
    // Releasing a handle whose allocation failed is part of the check and must do no harm.
    s.em.deallocateAlpha(alpha);
    s.em.deallocateBeta(beta);
}
