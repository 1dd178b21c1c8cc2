// Random ultrametric trees: the order and number of rand draws, numbering,
// upOrder, rescaling and the written phyl file.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/test_support.h"
#include "tree/PhylTree.h"

namespace {

// Records the values that a build started from the same seed will draw. It depends on srandom
// seeding the generator that rand reads, as it does in glibc; the tests then seed again to replay
// the sequence.
std::vector<long> RandSequence(unsigned seed, int count) {
  srandom(seed);
  std::vector<long> r;
  for (int i = 0; i < count; ++i) r.push_back(rand());
  return r;
}

// Exponential step from the sequence starting at position k (redraws on 0).
double Step(const std::vector<long>& r, size_t& k) {
  double u;
  do {
    // A u of 0 would make -log(u) infinite, so it is drawn again. k moves on with every draw,
    // rejected ones included, and so keeps matching the position of the real generator.
    u = r[k++] * 4.656612875245797e-10;
  } while (u == 0);
  return -log(u);
}

std::string Written(PhylTree& tree) {
  return tamsel_test::Captured([&](FILE* f) { tree.WriteToPhyl(f); });
}

// Number of rand values the build consumed: the position of the next one.
size_t Consumed(const std::vector<long>& r) {
  // Takes one more value from the generator and looks it up, so it has to run right after the
  // build and before any other draw. If the build used one value, the next is r[1] and the result
  // is 1. A value not found gives r.size().
  long next = rand();
  for (size_t k = 0; k < r.size(); ++k)
    if (r[k] == next) return k;
  return r.size();
}

}  // namespace

// With two leaves there is no pair to choose, so the only draw is the one for the time step.
TEST(TreeRandom, TwoLeaves) {
  const unsigned seed = 12345;
  std::vector<long> r = RandSequence(seed, 10);
  srandom(seed);
  PhylTree tree;
  tree.BuildTree(2, 0.25);
  EXPECT_EQ(Consumed(r), 1u);
  EXPECT_EQ(tree.noNodes, 3u);
  EXPECT_EQ(tree.firstChild[0], 1u);
  EXPECT_EQ(tree.secondChild[0], 2u);
  EXPECT_EQ(tree.parent[0], 3u);
  // A built tree lists the first child before the second, while a tree read from a file has them
  // the other way round.
  EXPECT_EQ(tree.upOrder[0], 1u);
  EXPECT_EQ(tree.upOrder[1], 2u);
  EXPECT_EQ(tree.upOrder[2], 0u);
  EXPECT_EQ(tree.noDownNodes, 0u);
  // span / d times d: equal to span up to rounding
  EXPECT_NEAR(tree.branchLength[1], 0.25, 1e-15);
  EXPECT_EQ(tree.branchLength[1], tree.branchLength[2]);
  // The stored names count from 0, but the written file shows 'Node #1' for index 0: WriteToPhyl
  // makes its labels from the ID and does not use nodeName.
  EXPECT_STREQ(tree.nodeName[0], "node #0");
  EXPECT_STREQ(tree.nodeName[2], "node #2");
  EXPECT_EQ(Written(tree),
            "3 Nodes (ID name age):\n1: 'Node #1' 250.00\n2: 'Node #2' 0.00\n3: 'Node #3' 0.00\n"
            "\nEdges (ID from to):\n1: 1 2\n2: 1 3\n");
}

// Recomputes the tree from the recorded draws: two to choose the leaves to join, with the second
// repeated while it equals the first, then one exponential step for each of the two joins.
TEST(TreeRandom, ThreeLeavesFollowTheDrawsExactly) {
  bool sawRedraw = false;
  for (unsigned seed = 1; seed <= 40; ++seed) {
    std::vector<long> r = RandSequence(seed, 40);
    // expected tree from the raw draws
    size_t k = 0;
    unsigned u = static_cast<unsigned>(r[k++]) % 3;
    unsigned w = static_cast<unsigned>(r[k++]) % 3;
    while (w == u) {
      w = static_cast<unsigned>(r[k++]) % 3;
      sawRedraw = true;
    }
    const double d1 = Step(r, k);
    const double d2 = Step(r, k);
    // The three leaves are nodes 2 to 4, and the offsets 0, 1 and 2 add up to 3, so the one left
    // over is 3 - u - w. With u = 2 and w = 0, A is 4, B is 2 and other is 3.
    const unsigned A = 2 + u, B = 2 + w, other = 2 + (3 - u - w);
    const double span = 0.75;

    srandom(seed);
    PhylTree tree;
    tree.BuildTree(3, span);
    EXPECT_EQ(Consumed(r), k) << seed;
    EXPECT_EQ(tree.firstChild[1], A) << seed;
    EXPECT_EQ(tree.secondChild[1], B) << seed;
    EXPECT_EQ(tree.firstChild[0], 1u) << seed;
    EXPECT_EQ(tree.secondChild[0], other) << seed;
    const std::vector<unsigned> up(tree.upOrder, tree.upOrder + 5);
    EXPECT_EQ(up, (std::vector<unsigned>{A, B, 1, other, 0})) << seed;
    EXPECT_EQ(tree.innerNodes[0], 1u);
    EXPECT_EQ(tree.noDownNodes, 0u);
    // Scales the total height d1 + d2 to span. The lengths below are compared exactly, so they
    // must be multiplied by this factor as the build does; using span directly for the last one
    // could differ in the final bit.
    const double factor = span / (d1 + d2);
    EXPECT_EQ(tree.branchLength[A], d1 * factor) << seed;
    EXPECT_EQ(tree.branchLength[B], ((0.0 + d1) - 0.0) * factor) << seed;
    EXPECT_EQ(tree.branchLength[1], d2 * factor) << seed;
    EXPECT_EQ(tree.branchLength[other], ((d1 + d2) - 0.0) * factor) << seed;

    char expected[512];
    // edge i names node i's parent: node 1 under the root, the leaves by the join
    unsigned parentId[5] = {0, 1, 0, 0, 0};
    // IDs are one above the indices: the joined leaves hang on node 1, which is ID 2, and the
    // remaining leaf on the root, ID 1.
    parentId[A] = parentId[B] = 2;
    parentId[other] = 1;
    snprintf(expected, sizeof expected,
             "5 Nodes (ID name age):\n1: 'Node #1' %.2f\n2: 'Node #2' %.2f\n3: 'Node #3' 0.00\n"
             "4: 'Node #4' 0.00\n5: 'Node #5' 0.00\n\nEdges (ID from to):\n1: 1 2\n2: %u 3\n"
             "3: %u 4\n4: %u 5\n",
             1000 * (tree.branchLength[1] + tree.branchLength[A]), 1000 * tree.branchLength[A],
             parentId[2], parentId[3], parentId[4]);
    EXPECT_EQ(Written(tree), expected) << seed;
  }
  // Makes sure that at least one of the 40 seeds went through the repeated draw, or that branch
  // would go untested.
  EXPECT_TRUE(sawRedraw);
}

TEST(TreeRandom, LargerTreesAreUltrametricWithChildrenAfterParents) {
  srandom(99);
  for (unsigned L : {4u, 7u, 20u}) {
    PhylTree tree;
    tree.BuildTree(L, 2.0);
    const unsigned n = 2 * L - 1;
    ASSERT_EQ(tree.noNodes, n);
    for (unsigned j = 0; j < L; ++j) {
      EXPECT_EQ(tree.leafNode[j], L - 1 + j);
      double depth = 0;
      // Climbs to the root, adding up branches. Each parent has a smaller index than its child,
      // which also guarantees that the loop ends.
      for (unsigned x = L - 1 + j; x != 0; x = tree.parent[x]) {
        EXPECT_GT(x, tree.parent[x]);
        depth += tree.branchLength[x];
      }
      EXPECT_NEAR(depth, 2.0, 1e-12);
    }
    // every node after both children, root last
    std::vector<int> position(n);
    // Inverts upOrder, so that the places of a node and its children can be compared directly.
    for (unsigned i = 0; i < n; ++i) position[tree.upOrder[i]] = static_cast<int>(i);
    EXPECT_EQ(tree.upOrder[n - 1], 0u);
    for (unsigned x = 0; x + 1 < L; ++x) {
      EXPECT_LT(position[tree.firstChild[x]], position[x]);
      EXPECT_LT(position[tree.secondChild[x]], position[x]);
    }
    // Of the L - 2 internal nodes below the root, those directly under it do not count. That is L
    // - 4 plus the number of root children that are leaves: for L = 4 with one such leaf, 1. L is
    // at least 4, so the unsigned subtraction cannot wrap.
    unsigned expectDown = L - 4 + (tree.firstChild[0] >= L - 1) + (tree.secondChild[0] >= L - 1);
    EXPECT_EQ(tree.noDownNodes, expectDown);

    // the written file reads back with the same parents and lengths to 2 decimals
    FILE* f = tamsel_test::TextStream(Written(tree));
    PhylTree back;
    std::string why;
    ASSERT_TRUE(back.ReadPhylChecked(f, &why)) << why;
    fclose(f);
    for (unsigned x = 1; x < n; ++x) {
      EXPECT_EQ(back.parent[x], tree.parent[x]);
      // Each written age is off by at most 0.005, so the difference of two by at most 0.01, which
      // is 1e-5 after division by 1000.
      EXPECT_NEAR(back.branchLength[x], tree.branchLength[x], 1e-5);
    }
  }
}

// One leaf has nothing to join, so the tree stays as empty as after a refused file.
TEST(TreeRandom, FewerThanTwoLeavesGiveAnEmptyTree) {
  PhylTree tree;
  tree.BuildTree(1, 1.0);
  EXPECT_EQ(tree.noNodes, 0u);
  EXPECT_EQ(tree.firstChild, nullptr);
}
