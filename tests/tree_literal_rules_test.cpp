// Bit-for-bit checks of the random tree builder and of the likelihood and
// posterior recursions against plain transcriptions of their rules: every
// draw, every term order and every sub-sum must agree to the last bit.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "data/Pattern.h"
#include "tree/PhylTree.h"

namespace {

// Compares representations rather than values: unlike ==, it tells +0 from -0 and lets a NaN equal
// the same NaN.
bool SameBits(double a, double b) { return memcmp(&a, &b, sizeof a) == 0; }

// ---------------------------------------------------------------------------
// Random tree: the rules of the builder, written out step by step.

struct RefTree {
  // Indexed by node, with n standing for no child or parent; up instead lists the nodes in merge
  // order, the root last.
  std::vector<unsigned> first, second, parent, up;
  std::vector<double> length;
};

double RefUniform() { return rand() * 4.656612875245797e-10; }

// Draws from the exponential distribution of mean 1. A zero is drawn again because its logarithm
// is infinite, and each retry uses up one more rand().
double RefStep() {
  double u = RefUniform();
  while (u == 0) u = RefUniform();
  return -log(u);
}

// Joins random pairs of lineages from the leaves up. Leaves are the nodes L - 1 to n - 1; each
// join makes the next internal node, and the last two lineages meet at the root 0. For L = 5, a
// runs through 5, 4, 3 and m through 3, 2, 1. The rand() calls keep a fixed order: u, w, repeats
// of w, then the step.
RefTree RefBuild(unsigned L, double span) {
  const unsigned n = 2 * L - 1;
  RefTree t;
  t.first.assign(n, n);
  t.second.assign(n, n);
  t.parent.assign(n, n);
  t.up.assign(n, n);
  t.length.assign(n, 0.0);
  std::vector<double> height(n, 0.0);
  std::vector<unsigned> lin;
  for (unsigned j = 0; j < L; ++j) lin.push_back(L - 1 + j);
  for (unsigned s = 0; s + 2 < L; ++s) {
    unsigned a = L - s;
    unsigned u = rand() % a;
    unsigned w = rand() % a;
    while (w == u) w = rand() % a;
    unsigned A = lin[u], B = lin[w];
    if (height[B] > height[A]) {
      std::swap(A, B);
      std::swap(u, w);
    }
    t.up[2 * s] = A;
    t.up[2 * s + 1] = B;
    double d = RefStep();
    unsigned m = a - 2;
    t.parent[A] = t.parent[B] = m;
    t.first[m] = A;
    t.second[m] = B;
    t.length[A] = d;
    height[m] = height[A] + d;
    t.length[B] = height[m] - height[B];
    // The order of the survivors matters, since later draws pick lineages by position: the others
    // keep their order and the new node goes last. From {4, 5, 6, 7, 8}, u = 1 and w = 3 leave {4,
    // 6, 8, 3}.
    std::vector<unsigned> rest;
    for (unsigned k = 0; k < lin.size(); ++k)
      if (k != u && k != w) rest.push_back(lin[k]);
    rest.push_back(m);
    lin = rest;
  }
  unsigned P = lin[0], Q = lin[1];
  if (height[Q] > height[P]) std::swap(P, Q);
  t.up[n - 3] = P;
  t.up[n - 2] = Q;
  t.up[n - 1] = 0;
  double d = RefStep();
  t.parent[P] = t.parent[Q] = 0;
  t.first[0] = P;
  t.second[0] = Q;
  t.length[P] = d;
  height[0] = height[P] + d;
  t.length[Q] = height[0] - height[Q];
  // Makes each path from root to leaf sum to span, up to rounding. The quotient is formed first;
  // another order could change the last bit.
  for (unsigned x = 1; x < n; ++x) t.length[x] *= span / height[0];
  return t;
}

}  // namespace

TEST(TreeLiteralRules, RandomTreeFollowsEveryDraw) {
  for (unsigned L = 2; L <= 14; ++L) {
    for (unsigned seed = 1; seed <= 12; ++seed) {
      srandom(seed * 7919 + L);
      RefTree want = RefBuild(L, 3.5);
      // The next rand() after each build shows whether both consumed the same number of draws,
      // even where the trees agree.
      const long nextWant = rand();
      srandom(seed * 7919 + L);
      PhylTree tree;
      tree.BuildTree(L, 3.5);
      const long nextGot = rand();
      const unsigned n = 2 * L - 1;
      const std::string label = "L=" + std::to_string(L) + " seed=" + std::to_string(seed);
      ASSERT_EQ(tree.noNodes, n) << label;
      EXPECT_EQ(nextGot, nextWant) << label << ": number of draws";
      EXPECT_EQ(std::vector<unsigned>(tree.firstChild, tree.firstChild + n), want.first) << label;
      EXPECT_EQ(std::vector<unsigned>(tree.secondChild, tree.secondChild + n), want.second)
          << label;
      EXPECT_EQ(std::vector<unsigned>(tree.parent, tree.parent + n), want.parent) << label;
      EXPECT_EQ(std::vector<unsigned>(tree.upOrder, tree.upOrder + n), want.up) << label;
      for (unsigned x = 1; x < n; ++x)
        EXPECT_TRUE(SameBits(tree.branchLength[x], want.length[x])) << label << " x=" << x;
      // derived lists
      std::vector<unsigned> inner, down;
      // Internal nodes in merge order, children first, without the root. Positions 0 and 1 are
      // skipped because the first join always takes two leaves.
      for (unsigned p = 2; p + 1 < n; ++p)
        if (want.up[p] < L - 1) inner.push_back(want.up[p]);
      for (unsigned p = n - 2; p >= 2 && p < n; --p)
        if (want.up[p] < L - 1 && want.up[p] != want.first[0] && want.up[p] != want.second[0])
          down.push_back(want.up[p]);
      EXPECT_EQ(std::vector<unsigned>(tree.innerNodes, tree.innerNodes + (L - 2)), inner) << label;
      ASSERT_EQ(tree.noDownNodes, down.size()) << label;
      EXPECT_EQ(std::vector<unsigned>(tree.downOrder, tree.downOrder + down.size()), down)
          << label;
    }
  }
}

// ---------------------------------------------------------------------------
// Recursions: a literal transcription of the upward pass, the log-space
// root combination and the downward pass.

namespace {

struct Model {
  double p0, loss, gain;
  std::vector<double> phi, xi;
};

struct Out {
  // One block of n values per slot: 0 and 1 are g, 2 to 5 are al with al[a][b] at 2 + 2 * a + b, 6
  // and 7 are be. The pointers lead into this vector, so a copied Out would still point at the
  // original's storage. The fill of -5 exposes an entry that only one of two compared passes
  // writes.
  std::vector<double> store;
  double* g[2];
  double* al[2][2];
  double** alpha[2];
  double* be[2];
  double lik = -3;
  explicit Out(unsigned n) : store(8 * n, -5.0) {
    g[0] = &store[0];
    g[1] = &store[n];
    for (int a = 0; a < 2; ++a) {
      for (int b = 0; b < 2; ++b) al[a][b] = &store[(2 + 2 * a + b) * n];
      alpha[a] = al[a];
      be[a] = &store[(6 + a) * n];
    }
  }
};

// Turns an infinite or NaN result into 0. When a pattern is impossible, lse is minus infinity and
// A00 - lse becomes NaN, so the posteriors come out as 0.
double Sexp(double x) {
  double e = exp(x);
  return std::isfinite(e) ? e : 0;
}

void Reference(const PhylTree& t, const char* pat, const Model& m, Out& o) {
  const unsigned L = t.noLeaves;
  // G is the probability of a change from 0 to 1 on the branch above x, R that of a 1 staying 1.
  // g[s][x] is then the probability of the leaf codes at and below x, given state s at the parent
  // of x.
  auto G = [&](unsigned x) { return (1 - exp(-m.gain * t.branchLength[x])) * m.xi[x]; };
  auto R = [&](unsigned x) { return (1 - m.phi[x]) * exp(-m.loss * t.branchLength[x]); };
  double** g = o.g;
  for (unsigned j = 0; j < L; ++j) {
    unsigned x = t.leafNode[j];
    int e = pat[j];
    if (e == 2) {
      g[0][x] = 1;
      g[1][x] = 1;
    } else {
      // With e = 0 this is 1 - G(x), with e = 1 it is G(x); an unknown leaf has 1 above, as it
      // fits either state.
      g[0][x] = (1 - double(e)) + (2 * double(e) - 1) * G(x);
      g[1][x] = (1 - double(e)) + (2 * double(e) - 1) * R(x);
    }
  }
  // The test of L > 2 has to come first, because the unsigned L - 3 would wrap around for two
  // leaves.
  for (unsigned i = 0; L > 2 && i <= L - 3; ++i) {
    unsigned x = t.innerNodes[i], c = t.firstChild[x], d = t.secondChild[x];
    g[0][x] = g[1][c] * G(x) * g[1][d] + (1 - G(x)) * g[0][c] * g[0][d];
    g[1][x] = g[1][c] * R(x) * g[1][d] + (1 - R(x)) * g[0][c] * g[0][d];
  }

  const unsigned c1 = t.firstChild[0], c2 = t.secondChild[0];
  const double lp0 = log(m.p0), lq0 = log(1 - m.p0), NEG = log(0.0);
  auto leafState = [&](unsigned y) { return y > L - 2 ? int(pat[y - (L - 1)]) : -9; };
  auto K = [&](int s, unsigned y) {
    return log(g[s][t.firstChild[y]]) + log(g[s][t.secondChild[y]]);
  };
  const bool in1 = c1 <= L - 2;
  const int e1 = leafState(c1);
  // Each term is the log of the joint probability of a root state, a state of c1 and the leaf
  // codes. Terms that a known leaf code rules out stay at log 0 and end as posteriors of 0. The
  // order of the additions is part of the rule, since regrouping floating-point sums can change
  // the last bit.
  double A00 = NEG, A01 = NEG, A10 = NEG, A11 = NEG, lse;
  const double G1 = G(c1), R1 = R(c1);
  if (in1) {
    A00 = log(1 - G1) + log(g[0][c2]) + lp0 + K(0, c1);
    A01 = log(g[0][c2]) + lp0 + log(G1) + K(1, c1);
    A10 = log(1 - R1) + log(g[1][c2]) + lq0 + K(0, c1);
    A11 = log(g[1][c2]) + lq0 + log(R1) + K(1, c1);
    lse = log(Sexp(A00) + Sexp(A01) + Sexp(A10) + Sexp(A11));
  } else if (e1 == 0) {
    A00 = log(1 - G1) + log(g[0][c2]) + lp0;
    A10 = log(1 - R1) + log(g[1][c2]) + lq0;
    lse = log(Sexp(A00) + Sexp(A10));
  } else if (e1 == 1) {
    A01 = log(g[0][c2]) + lp0 + log(G1);
    A11 = log(g[1][c2]) + lq0 + log(R1);
    lse = log(Sexp(A01) + Sexp(A11));
  } else {
    A00 = log(1 - G1) + log(g[0][c2]) + lp0;
    A01 = log(g[0][c2]) + lp0 + log(G1);
    A10 = log(1 - R1) + log(g[1][c2]) + lq0;
    A11 = log(g[1][c2]) + lq0 + log(R1);
    lse = log(Sexp(A00) + Sexp(A01) + Sexp(A10) + Sexp(A11));
  }
  o.lik = Sexp(lse);
  double*(&al)[2][2] = o.al;
  double** be = o.be;
  al[0][0][c1] = Sexp(A00 - lse);
  al[0][1][c1] = Sexp(A01 - lse);
  al[1][0][c1] = Sexp(A10 - lse);
  al[1][1][c1] = Sexp(A11 - lse);
  be[0][c1] = al[0][0][c1] + al[1][0][c1];
  be[1][c1] = al[0][1][c1] + al[1][1][c1];
  be[0][0] = al[0][0][c1] + al[0][1][c1];
  be[1][0] = al[1][0][c1] + al[1][1][c1];

  const double G2 = G(c2), R2 = R(c2);
  const bool in2 = c2 <= L - 2;
  const int e2 = leafState(c2);
  // K reads the children of its node, so it must not be evaluated for a leaf, which has none.
  const double k0 = in2 ? K(0, c2) : 0, k1 = in2 ? K(1, c2) : 0;
  auto plus = [&](double v, double k) { return in2 ? v + k : v; };
  al[0][0][c2] = Sexp(plus(log(g[0][c1]) + (lp0 - lse) + log(1 - G2), k0));
  al[0][1][c2] = Sexp(plus((lp0 - lse) + log(g[0][c1]) + log(G2), k1));
  al[1][0][c2] = Sexp(plus(log(g[1][c1]) + (lq0 - lse) + log(1 - R2), k0));
  al[1][1][c2] = Sexp(plus((lq0 - lse) + log(g[1][c1]) + log(R2), k1));
  // A known leaf cannot be in the other state, and the four formulas above do not look at its
  // code.
  if (!in2 && e2 == 0) al[0][1][c2] = al[1][1][c2] = 0;
  if (!in2 && e2 == 1) al[0][0][c2] = al[1][0][c2] = 0;
  be[0][c2] = al[0][0][c2] + al[1][0][c2];
  be[1][c2] = al[0][1][c2] + al[1][1][c2];

  // Parents come before children, since be of the parent must be final. al[a][b][x] is the
  // posterior probability of a at the parent and b at x, and be[b][x] sums it over a. Where g is
  // 0, the parent state cannot produce the leaf codes, so the entries become 0 instead of a
  // division by zero.
  for (unsigned i = 0; i < t.noDownNodes; ++i) {
    unsigned x = t.downOrder[i], p = t.parent[x], c = t.firstChild[x], d = t.secondChild[x];
    double Gx = G(x), Rx = R(x);
    if (g[0][x] == 0) {
      al[0][0][x] = al[0][1][x] = 0;
    } else {
      double inv0 = 1 / g[0][x];
      al[0][0][x] = (1 - Gx) * g[0][c] * g[0][d] * be[0][p] * inv0;
      al[0][1][x] = Gx * g[1][c] * g[1][d] * be[0][p] * inv0;
    }
    if (g[1][x] == 0) {
      al[1][0][x] = al[1][1][x] = 0;
    } else {
      double inv1 = 1 / g[1][x];
      al[1][0][x] = (1 - Rx) * g[0][c] * g[0][d] * be[1][p] * inv1;
      al[1][1][x] = Rx * g[1][c] * g[1][d] * be[1][p] * inv1;
    }
    be[0][x] = al[0][0][x] + al[1][0][x];
    be[1][x] = al[0][1][x] + al[1][1][x];
  }
  // The root's children already have their values. For a known code the posterior of the parent
  // state passes whole to that code; an unknown leaf splits it by G or R.
  for (unsigned j = 0; j < L; ++j) {
    unsigned x = t.leafNode[j];
    if (x == c1 || x == c2) continue;
    unsigned p = t.parent[x];
    int e = pat[j];
    if (e == 0) {
      al[0][0][x] = be[0][p];
      al[0][1][x] = 0;
      al[1][0][x] = be[1][p];
      al[1][1][x] = 0;
    } else if (e == 1) {
      al[0][0][x] = 0;
      al[0][1][x] = be[0][p];
      al[1][0][x] = 0;
      al[1][1][x] = be[1][p];
    } else {
      al[0][0][x] = (1 - G(x)) * be[0][p];
      al[0][1][x] = be[0][p] * G(x);
      al[1][0][x] = (1 - R(x)) * be[1][p];
      al[1][1][x] = be[1][p] * R(x);
    }
    be[0][x] = al[0][0][x] + al[1][0][x];
    be[1][x] = al[0][1][x] + al[1][1][x];
  }
}

}  // namespace

TEST(TreeLiteralRules, RecursionsMatchTheLiteralRulesBitForBit) {
  std::mt19937 rng(20240611);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  unsigned cases = 0, leafRootChildren = 0, internalRootChildren = 0;
  for (unsigned L = 2; L <= 9; ++L) {
    for (unsigned seed = 1; seed <= 6; ++seed) {
      srandom(seed + 100 * L);
      PhylTree tree;
      tree.BuildTree(L, 0.05 + unit(rng));
      const unsigned n = tree.noNodes;
      leafRootChildren += (tree.firstChild[0] > L - 2) + (tree.secondChild[0] > L - 2);
      internalRootChildren += (tree.firstChild[0] <= L - 2) + (tree.secondChild[0] <= L - 2);
      for (int rep = 0; rep < 12; ++rep) {
        Model m;
        // The values 0 and 1 send lp0 or lq0 to minus infinity, so impossible root states are
        // covered too.
        const double p0s[] = {0.0, 1.0, 0.5, unit(rng)};
        m.p0 = p0s[rep % 4];
        m.loss = rep % 5 == 0 ? 0.0 : 5 * unit(rng);
        m.gain = rep % 3 == 0 ? 0.0 : 5 * unit(rng);
        m.phi.assign(n, 0.0);
        m.xi.assign(n, 0.0);
        for (unsigned x = 1; x < n; ++x) {
          const int r = static_cast<int>(rng() % 6);
          m.phi[x] = r == 0 ? 0.0 : r == 1 ? 1.0 : unit(rng);
          m.xi[x] = r == 2 ? 0.0 : r == 3 ? 1.0 : unit(rng);
        }
        std::vector<char> states(L);
        for (unsigned j = 0; j < L; ++j) states[j] = static_cast<char>(rng() % 3);
        Pattern pattern;
        pattern.SetPattern(states.data(), L);

        Out want(n), got(n), gotC(n);
        Reference(tree, states.data(), m, want);
        double* phi = m.phi.data();
        double* xi = m.xi.data();
        tree.gammaRec(got.g, pattern, m.p0, m.loss, phi, m.gain, xi);
        tree.alphaRec(got.alpha, got.be, got.lik, got.g, pattern, m.p0, m.loss, phi, m.gain, xi);
        // the pattern-independent constants cached per category pair
        std::vector<double> block(tree.PairConstantsSize(), -9.0);
        // The cached calls take their model values from block, so it has to be filled before them;
        // they must give the same bits.
        tree.ComputePairConstants(m.p0, m.loss, phi, m.gain, xi, block.data());
        tree.gammaRecCached(gotC.g, pattern, block.data());
        tree.alphaRecCached(gotC.alpha, gotC.be, gotC.lik, gotC.g, pattern, block.data());
        const std::string label = "L=" + std::to_string(L) + " seed=" + std::to_string(seed) +
                                  " rep=" + std::to_string(rep);
        EXPECT_TRUE(SameBits(gotC.lik, want.lik)) << label << " cached";
        EXPECT_TRUE(SameBits(got.lik, want.lik)) << label << " " << got.lik << " " << want.lik;
        for (size_t k = 0; k < want.store.size(); ++k) {
          // +0 and -0 are the same probability; otherwise every bit must agree
          EXPECT_TRUE(SameBits(got.store[k], want.store[k]) ||
                      (got.store[k] == 0 && want.store[k] == 0))
              << label << " slot " << k / n << " node " << k % n << ": " << got.store[k]
              << " vs " << want.store[k];
          EXPECT_TRUE(SameBits(gotC.store[k], got.store[k])) << label << " cached slot " << k;
        }
        ++cases;
      }
    }
  }
  // Eight leaf counts, six seeds and twelve repeats make 576 cases. The other two limits ensure
  // that leaves and internal nodes both occurred as children of the root.
  EXPECT_GT(cases, 500u);
  EXPECT_GT(leafRootChildren, 20u);
  EXPECT_GT(internalRootChildren, 20u);
}
