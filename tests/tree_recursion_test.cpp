// The likelihood and posterior recursions against a brute-force sum over
// every assignment of node states, and the precomputed-probability variant
// against the plain one bit for bit.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "data/Pattern.h"
#include "support/test_support.h"
#include "tree/PhylTree.h"

namespace {

// A tree from a list of (parent ID, child ID) edges and ages; IDs from 1.
void BuildFromEdges(PhylTree& tree, const std::vector<double>& ages,
                    const std::vector<std::pair<int, int>>& edges) {
  // Builds the text of a phyl file and goes through the real reader, so the tree gets its indices
  // and traversal lists the usual way. The edges must number one less than the ages, and each
  // parent must be at least as old as its child.
  std::string text = std::to_string(ages.size()) + "\n";
  for (size_t i = 0; i < ages.size(); ++i) {
    char line[64];
    snprintf(line, sizeof line, "%zu: 'n%zu' %.6f\n", i + 1, i + 1, ages[i]);
    text += line;
  }
  text += "\nEdges\n";
  for (size_t k = 0; k < edges.size(); ++k)
    text += std::to_string(k + 1) + ": " + std::to_string(edges[k].first) + " " +
            std::to_string(edges[k].second) + "\n";
  FILE* f = tamsel_test::TextStream(text);
  std::string why;
  // A failed ASSERT_TRUE leaves only this helper, not the test that called it, which is why the
  // tests check noLeaves after building.
  ASSERT_TRUE(tree.ReadPhylChecked(f, &why)) << why << "\n" << text;
  fclose(f);
}

// Caterpillar of L leaves: ID 1 root, internal IDs 1..L-1 in a chain.
void Caterpillar(PhylTree& tree, unsigned L) {
  std::vector<double> ages;
  std::vector<std::pair<int, int>> edges;
  // The ages fall by 270 at each step down the chain, so no branch is negative. For L = 4 they are
  // 1110, 840 and 570.
  for (unsigned i = 0; i + 1 < L; ++i) ages.push_back(1000.0 * (L - 1 - i) * 0.37 + 100 * i);
  for (unsigned i = 0; i < L; ++i) ages.push_back(0);
  for (unsigned i = 1; i + 1 < L; ++i) edges.push_back({int(i), int(i + 1)});
  // leaves: IDs L .. 2L-1; leaf L hangs with leaf L+1 under the deepest internal node
  edges.push_back({int(L - 1), int(L)});
  // Goes from the deepest internal node up to the root, giving each its remaining leaf. For L = 4
  // these are the edges 3 5, 2 6 and 1 7, next to 3 4 from the line above.
  for (unsigned i = L - 1; i >= 1; --i) edges.push_back({int(i), int(L + (L - i))});
  BuildFromEdges(tree, ages, edges);
}

// Balanced-as-possible tree of L leaves, built by halving.
void Balanced(PhylTree& tree, unsigned L) {
  std::vector<double> ages;
  std::vector<std::pair<int, int>> edges;
  int next = 0;
  // returns the ID of the subtree's root
  std::function<int(unsigned, double)> make = [&](unsigned leaves, double age) -> int {
    // The ID is taken and the age pushed before the recursion, so that ages[id - 1] belongs to
    // this node. The root is therefore ID 1.
    int id = ++next;
    ages.push_back(leaves == 1 ? 0.0 : age);
    if (leaves == 1) return id;
    unsigned left = (leaves + 1) / 2;
    // Both factors are below 1, which keeps children younger than their parent, and they differ,
    // so the two sides get unequal branch lengths. Five leaves split into 3 and 2.
    int a = make(left, age * 0.6);
    int b = make(leaves - left, age * 0.45);
    edges.push_back({id, a});
    edges.push_back({id, b});
    return id;
  };
  make(L, 1500.0);
  BuildFromEdges(tree, ages, edges);
}

// p0 is the probability of state 0 at the root. phi and xi hold one value per node for the branch
// above it, so entry 0, the root's, has no effect.
struct Params {
  double p0, lossRate, gainRate;
  std::vector<double> phi, xi;
};

// After BruteForce, beta[a][x] is the probability that node x is in state a given the pattern, and
// alpha[a][b][x] that its parent is in a and x itself in b. Alpha has no meaning for the root and
// stays 0 there.
struct Result {
  double likelihood = 0;
  std::vector<double> alpha[2][2];
  std::vector<double> beta[2];
};

// Sum over every assignment of states to all nodes compatible with the pattern.
Result BruteForce(const PhylTree& tree, const std::vector<char>& pattern, const Params& m) {
  const unsigned n = tree.noNodes, L = tree.noLeaves;
  Result r;
  for (int a = 0; a < 2; ++a) {
    for (int b = 0; b < 2; ++b) r.alpha[a][b].assign(n, 0.0);
    r.beta[a].assign(n, 0.0);
  }
  std::vector<double> G(n), R(n);
  for (unsigned x = 1; x < n; ++x) {
    // G is the probability that a branch leads from state 0 to 1, R that it keeps state 1. The
    // chances of ending in state 0 are 1 - G and 1 - R.
    G[x] = m.xi[x] * (1.0 - std::exp(-m.gainRate * tree.branchLength[x]));
    R[x] = (1.0 - m.phi[x]) * std::exp(-m.lossRate * tree.branchLength[x]);
  }
  std::vector<int> s(n);
  // Each bit of the mask is the state of one node. The work doubles with every node: the largest
  // trees used here have 11 nodes and so 2048 assignments for each pattern.
  for (unsigned long mask = 0; mask < (1ul << n); ++mask) {
    bool ok = true;
    for (unsigned x = 0; x < n; ++x) s[x] = (mask >> x) & 1;
    for (unsigned j = 0; j < L && ok; ++j) {
      int e = pattern[j];
      // State 2 means unknown and fits both values. Column j of the pattern is compared with node
      // L - 1 + j, so the tree must have its leaves numbered from L - 1 in column order.
      if (e != 2 && s[L - 1 + j] != e) ok = false;
    }
    if (!ok) continue;
    // The weight of an assignment is the root's prior times one transition probability per branch,
    // chosen by the states at its two ends.
    double w = s[0] ? 1.0 - m.p0 : m.p0;
    for (unsigned x = 1; x < n; ++x) {
      int p = s[tree.parent[x]];
      double present = p ? R[x] : G[x];
      w *= s[x] ? present : 1.0 - present;
    }
    r.likelihood += w;
    for (unsigned x = 0; x < n; ++x) {
      r.beta[s[x]][x] += w;
      if (x > 0) r.alpha[s[tree.parent[x]]][s[x]][x] += w;
    }
  }
  // A pattern that cannot occur has a sum of 0. Dividing would give NaN, so alpha and beta are
  // left at the zeros they already hold.
  if (r.likelihood > 0) {
    for (unsigned x = 0; x < n; ++x) {
      for (int a = 0; a < 2; ++a) {
        r.beta[a][x] /= r.likelihood;
        for (int b = 0; b < 2; ++b) r.alpha[a][b][x] /= r.likelihood;
      }
    }
  }
  return r;
}

// One block holds all rows, filled with -7.0 so that entries nobody writes can be recognised. The
// row pointers lead into store, so a copied Slots would still point at the first one's memory;
// pass it by reference.
struct Slots {
  unsigned n;
  std::vector<double> store;
  double* gammaRows[2];
  double* alphaRows[2][2];
  double** alphaTable[2];
  double* betaRows[2];
  explicit Slots(unsigned nodes) : n(nodes), store(10 * nodes, -7.0) {
    for (int s = 0; s < 2; ++s) gammaRows[s] = &store[s * n];
    for (int a = 0; a < 2; ++a) {
      // Rows 0 and 1 of the block are gamma, 2 to 5 alpha, 6 and 7 beta. With n = 3, alpha[1][0]
      // starts at 12 and beta[1] at 21. The last two rows have no pointer, but the comparisons of
      // the whole store include them.
      for (int b = 0; b < 2; ++b) alphaRows[a][b] = &store[(2 + 2 * a + b) * n];
      alphaTable[a] = alphaRows[a];
      betaRows[a] = &store[(6 + a) * n];
    }
  }
};

void RunRecursions(PhylTree& tree, Pattern& pattern, Params& m, Slots& slots, double& lik) {
  double* phi = m.phi.data();
  double* xi = m.xi.data();
  // gammaRec has to run first, because alphaRec takes the gamma rows as input. The likelihood
  // comes out of alphaRec through lik.
  tree.gammaRec(slots.gammaRows, pattern, m.p0, m.lossRate, phi, m.gainRate, xi);
  tree.alphaRec(slots.alphaTable, slots.betaRows, lik, slots.gammaRows, pattern, m.p0,
                m.lossRate, phi, m.gainRate, xi);
}

// Compares one pattern and parameter set with the brute force.
void Check(PhylTree& tree, const std::vector<char>& states, Params m, const std::string& label) {
  const unsigned n = tree.noNodes;
  Pattern pattern;
  std::vector<char> copy = states;
  pattern.SetPattern(copy.data(), tree.noLeaves);
  Slots slots(n);
  double lik = -1;
  RunRecursions(tree, pattern, m, slots, lik);
  Result want = BruteForce(tree, states, m);

  ASSERT_TRUE(std::isfinite(lik)) << label;
  EXPECT_NEAR(lik, want.likelihood, 1e-13 * std::max(1.0, want.likelihood)) << label;
  // The absolute bound above says little when the likelihood itself is tiny, so the ratio is
  // checked as well, which is only possible when it is not 0.
  if (want.likelihood > 0) EXPECT_NEAR(lik / want.likelihood, 1.0, 1e-12) << label;
  for (unsigned x = 0; x < n; ++x) {
    for (int a = 0; a < 2; ++a) {
      ASSERT_TRUE(std::isfinite(slots.betaRows[a][x])) << label << " beta " << a << " " << x;
      EXPECT_NEAR(slots.betaRows[a][x], want.beta[a][x], 1e-13) << label << " beta" << a << " x" << x;
      // The root has no parent, so it has beta values but no alpha to compare.
      if (x == 0) continue;
      for (int b = 0; b < 2; ++b) {
        ASSERT_TRUE(std::isfinite(slots.alphaRows[a][b][x])) << label;
        EXPECT_NEAR(slots.alphaRows[a][b][x], want.alpha[a][b][x], 1e-13)
            << label << " alpha" << a << b << " x" << x;
      }
    }
    // the root's alpha entries are never written
    for (int a = 0; a < 2; ++a)
      for (int b = 0; b < 2; ++b) EXPECT_EQ(slots.alphaRows[a][b][0], -7.0) << label;
  }

  // the variant with the pattern-independent constants cached gives the same bits
  std::vector<double> block(tree.PairConstantsSize(), -9.0);
  // The block depends on the parameters and branch lengths but not on the pattern, and must be
  // filled before either cached recursion reads it.
  tree.ComputePairConstants(m.p0, m.lossRate, m.phi.data(), m.gainRate, m.xi.data(),
                            block.data());
  Slots cached(n);
  double lik4 = -1;
  tree.gammaRecCached(cached.gammaRows, pattern, block.data());
  tree.alphaRecCached(cached.alphaTable, cached.betaRows, lik4, cached.gammaRows, pattern,
                      block.data());
  EXPECT_EQ(memcmp(&lik, &lik4, sizeof lik), 0) << label;
  // Comparing the bytes of the whole store also covers the gamma rows, which the brute force does
  // not check, and the entries that should still be -7.0. It is stricter than ==, which treats 0.0
  // and -0.0 as equal.
  EXPECT_EQ(memcmp(slots.store.data(), cached.store.data(), slots.store.size() * sizeof(double)),
            0)
      << label;

  // a second run on the same inputs gives the same bits
  Slots again(n);
  double lik3 = -1;
  RunRecursions(tree, pattern, m, again, lik3);
  EXPECT_EQ(memcmp(slots.store.data(), again.store.data(), slots.store.size() * sizeof(double)), 0)
      << label;
}

Params RandomParams(unsigned n, std::mt19937& rng, int special) {
  std::uniform_real_distribution<double> u(0.0, 1.0);
  Params m;
  // All random values are drawn before the switch, so each special case uses up the same number of
  // draws and changing one does not shift the parameters of the next.
  m.p0 = u(rng);
  m.lossRate = 0.2 + 3 * u(rng);
  m.gainRate = 0.1 + 2 * u(rng);
  m.phi.assign(n, 0.0);
  m.xi.assign(n, 0.0);
  for (unsigned x = 1; x < n; ++x) {
    m.phi[x] = 0.5 * u(rng);
    m.xi[x] = u(rng);
  }
  switch (special) {
    case 1: m.gainRate = 0; break;   // zero-rate gain category
    case 2: m.p0 = 0; break;
    case 3: m.p0 = 1; break;
    case 4:                          // phi and xi at their bounds on some branches
      // The four rules overlap and the later one wins: node 3 gets phi 1 and then 0, while node 6
      // keeps phi 1 and gets xi 0. A phi of 1 makes state 1 impossible to keep, and a xi of 0
      // makes it impossible to gain.
      for (unsigned x = 1; x < n; ++x) {
        if (x % 3 == 0) m.phi[x] = 1;
        if (x % 3 == 1) m.xi[x] = 1;
        if (x % 4 == 2) m.xi[x] = 0;
        if (x % 4 == 3) m.phi[x] = 0;
      }
      break;
    case 5: m.lossRate = 0; break;
    default: break;
  }
  return m;
}

void CheckTree(PhylTree& tree, const std::string& name, unsigned seed) {
  std::mt19937 rng(seed);
  const unsigned L = tree.noLeaves;
  unsigned total = 1;
  for (unsigned j = 0; j < L; ++j) total *= 3;
  std::vector<unsigned> codes;
  // Each leaf has 3 possible states, so up to 4 leaves all 81 patterns are run. With 5 or 6 leaves
  // there are 243 or 729, and 60 random picks stand in for them, plus the two ends: all leaves 0
  // and all unknown.
  if (total <= 81) {
    for (unsigned c = 0; c < total; ++c) codes.push_back(c);
  } else {
    std::uniform_int_distribution<unsigned> pick(0, total - 1);
    for (int k = 0; k < 60; ++k) codes.push_back(pick(rng));
    codes.push_back(0);
    codes.push_back(total - 1);
  }
  for (int special = 0; special <= 5; ++special) {
    Params m = RandomParams(tree.noNodes, rng, special);
    for (unsigned c : codes) {
      std::vector<char> states(L);
      unsigned v = c;
      for (unsigned j = 0; j < L; ++j) {
        // Reads the code as a base 3 number, lowest digit first: code 5 gives 2 for the first
        // leaf, 1 for the second and 0 for the rest.
        states[j] = static_cast<char>(v % 3);
        v /= 3;
      }
      Check(tree, states, m, name + " special " + std::to_string(special) + " code " +
                                 std::to_string(c));
      // Stops at the first bad pattern, whose label names the tree, special case and code, instead
      // of repeating the same failure for the others.
      if (::testing::Test::HasFailure()) return;
    }
  }
}

}  // namespace

// In a caterpillar every internal node has a leaf child, which gives the longest chain of internal
// nodes for the number of leaves.
TEST(TreeRecursion, BruteForceOnCaterpillars) {
  for (unsigned L = 2; L <= 6; ++L) {
    PhylTree tree;
    Caterpillar(tree, L);
    ASSERT_EQ(tree.noLeaves, L);
    CheckTree(tree, "caterpillar " + std::to_string(L), 100 + L);
    if (::testing::Test::HasFailure()) return;
  }
}

// From 4 leaves on, both children of the root are internal, a shape that the caterpillars never
// have.
TEST(TreeRecursion, BruteForceOnBalancedTrees) {
  for (unsigned L = 2; L <= 6; ++L) {
    PhylTree tree;
    Balanced(tree, L);
    ASSERT_EQ(tree.noLeaves, L);
    CheckTree(tree, "balanced " + std::to_string(L), 200 + L);
    if (::testing::Test::HasFailure()) return;
  }
}

TEST(TreeRecursion, BruteForceOnRandomTrees) {
  // random trees number their nodes differently from the reader
  for (unsigned L = 2; L <= 6; ++L) {
    // BuildTree draws from rand, so it is seeded for each size to give the same tree on every run.
    srandom(77 + L);
    PhylTree tree;
    tree.BuildTree(L, 1.3);
    CheckTree(tree, "random " + std::to_string(L), 300 + L);
    if (::testing::Test::HasFailure()) return;
  }
}

// With xi 0 nothing can be gained, and with loss rate and phi 0 nothing is lost, so both leaves
// copy the root. Two leaves in state 0 then leave only a root in state 0, with its prior of 0.5 as
// the likelihood.
TEST(TreeRecursion, TwoLeafExample) {
  PhylTree tree;
  BuildFromEdges(tree, {1000, 0, 0}, {{1, 2}, {1, 3}});
  Params m{0.5, 0.0, 1.0, {0, 0, 0}, {0, 0, 0}};
  Pattern pattern;
  char states[2] = {0, 0};
  pattern.SetPattern(states, 2);
  Slots s(3);
  double lik = 0;
  RunRecursions(tree, pattern, m, s, lik);
  EXPECT_DOUBLE_EQ(lik, 0.5);
  EXPECT_DOUBLE_EQ(s.betaRows[0][0], 1.0);
  EXPECT_EQ(s.betaRows[1][0], 0.0);
  for (unsigned x = 1; x <= 2; ++x) {
    EXPECT_DOUBLE_EQ(s.alphaRows[0][0][x], 1.0);
    EXPECT_EQ(s.alphaRows[0][1][x], 0.0);
    EXPECT_EQ(s.alphaRows[1][0][x], 0.0);
    EXPECT_EQ(s.alphaRows[1][1][x], 0.0);
  }
}

// With p0 = 1 the root is in state 0, and with gain rate 0 no branch can lead to state 1. A single
// leaf in state 1 therefore makes the pattern impossible, even if all others are unknown.
TEST(TreeRecursion, ImpossiblePatternGivesZeroEverywhere) {
  PhylTree tree;
  Caterpillar(tree, 5);
  Params m{1.0, 0.5, 0.0, std::vector<double>(9, 0.3), std::vector<double>(9, 0.7)};
  for (std::vector<char> states :
       {std::vector<char>{0, 1, 0, 0, 0}, std::vector<char>{2, 2, 1, 2, 2},
        std::vector<char>{0, 0, 0, 0, 1}, std::vector<char>{1, 1, 1, 1, 1}}) {
    Pattern pattern;
    pattern.SetPattern(states.data(), 5);
    Slots s(9);
    double lik = -1;
    RunRecursions(tree, pattern, m, s, lik);
    EXPECT_EQ(lik, 0.0);
    for (unsigned x = 0; x < 9; ++x) {
      for (int a = 0; a < 2; ++a) {
        // The posteriors must be exact zeros here, not the NaN that dividing by a likelihood of 0
        // would give.
        EXPECT_EQ(s.betaRows[a][x], 0.0) << x;
        if (x == 0) continue;
        for (int b = 0; b < 2; ++b) EXPECT_EQ(s.alphaRows[a][b][x], 0.0) << x;
      }
    }
  }
}

// When no leaf is known, the sum runs over all assignments and must be 1. The leaves then say
// nothing about the root, so its posterior equals the prior p0.
TEST(TreeRecursion, AllUnknownGivesPriorAtRoot) {
  PhylTree tree;
  Balanced(tree, 6);
  std::mt19937 rng(5);
  Params m = RandomParams(tree.noNodes, rng, 0);
  std::vector<char> states(6, 2);
  Pattern pattern;
  pattern.SetPattern(states.data(), 6);
  Slots s(tree.noNodes);
  double lik = 0;
  RunRecursions(tree, pattern, m, s, lik);
  EXPECT_NEAR(lik, 1.0, 1e-14);
  EXPECT_NEAR(s.betaRows[0][0], m.p0, 1e-14);
  EXPECT_NEAR(s.betaRows[1][0], 1 - m.p0, 1e-14);
}
