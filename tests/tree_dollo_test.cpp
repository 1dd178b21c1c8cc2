// Dollo reconstruction against an independent last-common-ancestor rule, and
// the tree's report sections byte for byte against hand-written fixtures.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "data/Alignment.h"
#include "data/Pattern.h"
#include "support/test_support.h"
#include "tree/PhylTree.h"

namespace {

using tamsel_test::Captured;

// A parse failure shows the reader's own message. ASSERT_TRUE returns from the enclosing function
// without a value, which is why this one is void.
void Read(PhylTree& tree, const std::string& text) {
  FILE* f = tamsel_test::TextStream(text);
  std::string why;
  ASSERT_TRUE(tree.ReadPhylChecked(f, &why)) << why;
  fclose(f);
}

const std::string kExample = tamsel_test::ThreeLeafTree();

// root(1) -> 2, 9; 2 -> 3, 8; 3 -> 4, 7; 4 -> 5, 6
const char kCaterpillar[] =
    "9\n1: 'r' 4\n2: 'a' 3\n3: 'b' 2\n4: 'c' 1\n5: 'l' 0\n6: 'l' 0\n7: 'l' 0\n8: 'l' 0\n"
    "9: 'l' 0\n\n\n1: 1 2\n2: 2 3\n3: 3 4\n4: 4 5\n5: 4 6\n6: 3 7\n7: 2 8\n8: 1 9\n";

// Climbs the parent links from x until it meets top or has tried the root, node 0. The match is
// tested before the root check, so top = 0 holds for every node, and a node counts as inside its
// own subtree.
bool InSubtree(const PhylTree& t, unsigned x, unsigned top) {
  for (;; x = t.parent[x]) {
    if (x == top) return true;
    if (x == 0) return false;
  }
}

// A node is present exactly when it lies on a path from the last common
// ancestor of the present leaves down to one of them; leaves keep their codes.
std::vector<int> DolloRule(const PhylTree& t, const std::vector<char>& leaves) {
  const unsigned n = t.noNodes, L = t.noLeaves;
  std::vector<unsigned> present;
  // Leaf j is node L - 1 + j, after the internal nodes 0 to L - 2. Only code 1 counts as present;
  // the unknown code 2 has no influence on the internal nodes.
  for (unsigned j = 0; j < L; ++j)
    if (leaves[j] == 1) present.push_back(L - 1 + j);
  std::vector<int> s(n, 0);
  if (!present.empty()) {
    // Starts at one present leaf and climbs until the subtree holds all of them; the root holds
    // every node, so the climb ends there at the latest. With a single present leaf the ancestor
    // is that leaf itself, and no internal node becomes 1.
    unsigned lca = present[0];
    for (;;) {
      bool all = true;
      for (unsigned y : present) all = all && InSubtree(t, y, lca);
      if (all) break;
      lca = t.parent[lca];
    }
    for (unsigned x = 0; x + 1 < L; ++x) {
      bool below = false;
      for (unsigned y : present) below = below || InSubtree(t, y, x);
      s[x] = (below && InSubtree(t, x, lca)) ? 1 : 0;
    }
  }
  for (unsigned j = 0; j < L; ++j) s[L - 1 + j] = leaves[j];
  return s;
}

void CheckAgainstRule(PhylTree& tree, const std::vector<std::vector<char>>& patterns) {
  Pattern* in = new Pattern[patterns.size()];
  for (size_t k = 0; k < patterns.size(); ++k) {
    std::vector<char> states = patterns[k];
    in[k].SetPattern(states.data(), tree.noLeaves);
  }
  Pattern* out = tree.Dollo(in, static_cast<unsigned>(patterns.size()));
  for (size_t k = 0; k < patterns.size(); ++k) {
    std::vector<int> want = DolloRule(tree, patterns[k]);
    for (unsigned x = 0; x < tree.noNodes; ++x)
      ASSERT_EQ(out[k].data[x], want[x]) << "pattern " << k << " node " << x;
  }
  delete[] out;
  delete[] in;
}

// Counts from 0 to 3^L - 1 and reads each number as base-3 digits, one code 0, 1 or 2 per leaf,
// leaf 0 taking the lowest digit. For L = 2, c = 5 gives 5 % 3 = 2 and then 1, so {2, 1}.
std::vector<std::vector<char>> AllPatterns(unsigned L) {
  std::vector<std::vector<char>> all;
  unsigned total = 1;
  for (unsigned j = 0; j < L; ++j) total *= 3;
  for (unsigned c = 0; c < total; ++c) {
    std::vector<char> p(L);
    unsigned v = c;
    for (unsigned j = 0; j < L; ++j, v /= 3) p[j] = static_cast<char>(v % 3);
    all.push_back(p);
  }
  return all;
}

}  // namespace

TEST(TreeDollo, CasesOfTheRule) {
  PhylTree tree;
  Read(tree, kExample);  // root 0 -> 1, 4; 1 -> 2, 3
  std::vector<std::vector<char>> patterns = {
      {1, 1, 0}, {1, 0, 1}, {2, 2, 2}, {0, 0, 0}, {0, 0, 1}, {1, 2, 1}};
  Pattern* in = new Pattern[patterns.size()];
  for (size_t k = 0; k < patterns.size(); ++k) in[k].SetPattern(patterns[k].data(), 3);
  Pattern* out = tree.Dollo(in, static_cast<unsigned>(patterns.size()));
  // Worked out by hand in node order 0 to 4, the leaves being nodes 2, 3 and 4. In {1, 2, 1} the
  // present leaves 2 and 4 meet at the root, so nodes 0 and 1 are present while leaf 3 keeps its
  // 2.
  const std::vector<std::vector<int>> want = {
      {0, 1, 1, 1, 0}, {1, 1, 1, 0, 1}, {0, 0, 2, 2, 2}, {0, 0, 0, 0, 0}, {0, 0, 0, 0, 1},
      {1, 1, 1, 2, 1}};
  for (size_t k = 0; k < patterns.size(); ++k)
    for (unsigned x = 0; x < 5; ++x) EXPECT_EQ(out[k].data[x], want[k][x]) << k << " " << x;
  delete[] out;
  delete[] in;
  Pattern* none = tree.Dollo(nullptr, 0);
  EXPECT_NE(none, nullptr);
  delete[] none;
}

// The root is the only internal node here, so it is present just when both leaves are: for {1, 0}
// the ancestor is the leaf itself and the root stays 0.
TEST(TreeDollo, TwoLeafTree) {
  PhylTree tree;
  Read(tree, "3\n1: 'r' 2\n2: 'x' 0\n3: 'y' 0\n\n\n1: 1 2\n2: 1 3\n");
  CheckAgainstRule(tree, AllPatterns(2));
  Pattern in[2];
  char both[2] = {1, 1}, one[2] = {1, 0};
  in[0].SetPattern(both, 2);
  in[1].SetPattern(one, 2);
  Pattern* out = tree.Dollo(in, 2);
  EXPECT_EQ(out[0].data[0], 1);
  EXPECT_EQ(out[1].data[0], 0);
  delete[] out;
}

// The four internal nodes form a chain, so over the 243 patterns the last common ancestor falls on
// each depth, from node 3 just above two leaves up to the root.
TEST(TreeDollo, CaterpillarWithUnknownLeavesMatchesTheRule) {
  PhylTree tree;
  Read(tree, kCaterpillar);
  CheckAgainstRule(tree, AllPatterns(5));
}

TEST(TreeDollo, RandomTreesMatchTheRule) {
  // BuildTree draws from the C library generator that srandom seeds, while the leaf codes come
  // from rng; both seeds are fixed, so a failure repeats. Nine leaves have 19683 patterns, hence a
  // sample of 200 rather than all of them.
  srandom(4);
  std::mt19937 rng(8);
  for (unsigned L : {4u, 6u, 9u}) {
    PhylTree tree;
    tree.BuildTree(L, 1.0);
    std::vector<std::vector<char>> patterns;
    std::uniform_int_distribution<int> code(0, 2);
    for (int k = 0; k < 200; ++k) {
      std::vector<char> p(L);
      for (char& c : p) c = static_cast<char>(code(rng));
      patterns.push_back(p);
    }
    CheckAgainstRule(tree, patterns);
  }
}

// ---------------------------------------------------------------------------

class TreeReport : public ::testing::Test {
 protected:
  void SetUp() override {
    Read(tree, kExample);
    snprintf(tree.topology, sizeof tree.topology, "%s", "trees/x.phyl");
    alignment.Allocate(3, 2);
    char p0[3] = {1, 1, 0}, p1[3] = {1, 0, 1}, p2[3] = {2, 0, 0};
    // Gene 0 holds p0 twice and p1 once, gene 1 holds p1 three times and p2 once, and the Dollo
    // figures weigh each pattern by that count. Over the nodes, Dollo makes p0 {0, 1, 1, 1, 0}, p1
    // {1, 1, 1, 0, 1} and p2 {0, 0, 2, 0, 0}.
    alignment.AddPattern(p0, 0);
    alignment.AddPattern(p0, 0);
    alignment.AddPattern(p1, 0);
    for (int k = 0; k < 3; ++k) alignment.AddPattern(p1, 1);
    alignment.AddPattern(p2, 1);
    strcpy(alignment.genes[0].name, "g0");
    strcpy(alignment.genes[1].name, "g1");
    alignment.AllocateAncestReconst();
    // Indexed by gene, then node. The values in these tables are multiples of 0.25, which a double
    // holds exactly, so their sums carry no rounding error into the printed text.
    const double present[2][5] = {{1.5, 2.25, 3, 2, 1}, {2.5, 0.75, 1, 0, 3}};
    const double losses[2][5] = {{0, 0.5, 0.25, 0.25, 1}, {0, 0, 0, 1, 0}};
    const double gains[2][5] = {{0, 1, 0, 0, 0.5}, {0, 0.5, 0, 0, 0}};
    const double retentions[2][5] = {{0, 1, 2, 1, 0.5}, {0, 0.25, 1, 0, 3}};
    for (int g = 0; g < 2; ++g) {
      for (int x = 0; x < 5; ++x) {
        alignment.ancestPresent[g][x] = present[g][x];
        alignment.ancestLosses[g][x] = losses[g][x];
        alignment.ancestGains[g][x] = gains[g][x];
        alignment.ancestRetentions[g][x] = retentions[g][x];
      }
    }
  }
  PhylTree tree;
  Alignment alignment;
};

// A root age of 1000 in the tree text prints as 1000 MYears, whereas a BuildTree span of 100
// prints as 100000, a factor of 1000.
TEST_F(TreeReport, TreeSection) {
  char project[] = "project";
  EXPECT_EQ(Captured([&](FILE* f) { tree.WriteToOutput(f, project); }),
            "--------------------\n% Phylogenetic Tree:\n--------------------\n"
            "tree topology: trees/x.phyl\nnumber of leaves: 3\ntotal time span: 1000 MYears\n\n");
  PhylTree random;
  srandom(3);
  random.BuildTree(6, 100);
  EXPECT_NE(Captured([&](FILE* f) { random.WriteToOutput(f, project); }).find(
                "total time span: 100000 MYears\n\n"),
            std::string::npos);
}

TEST_F(TreeReport, ReconstructionSection) {
  // Loss and retention percentages divide by the count at the parent node, gain percentages by
  // that of the node itself. For node 1, losses are 0.50 of the root's 1.5 + 2.5 = 4.00, or
  // 12.50%, and gains are 1.50 of its own 2.25 + 0.75 = 3.00, or 50.00%.
  const char* want =
      "\n---------------------------\n"
      "% Ancestral reconstruction:\n"
      "---------------------------\n"
      "information on ancestral reconstruction in individual nodes:\n"
      "\tnode #0 (Node #1):\n"
      "\t\tnumber of present characters:   4.00\t\t[Dollo: 4]\n"
      "\tnode #1 (Node #2):\n"
      "\t\tnumber of present characters:   3.00\t\t[Dollo: 6]\n"
      "\t\tnumber of losses:    0.50 (12.50%)\t\t[Dollo: 0 (0.00%)]\n"
      "\t\tnumber of gains:     1.50 (50.00%)\t\t[Dollo: 2 (33.33%)]\n"
      "\t\tnumber of retentions: 1.25 (31.25%)\t\t[Dollo: 4 (100.00%)]\n"
      "\tnode #2 (Node #3):\n"
      "\t\tnumber of present characters:   4.00\t\t[Dollo: 6]\n"
      "\t\tnumber of losses:    0.25 (8.33%)\t\t[Dollo: 0 (0.00%)]\n"
      "\t\tnumber of gains:     0.00 (0.00%)\t\t[Dollo: 0 (0.00%)]\n"
      "\t\tnumber of retentions: 3.00 (100.00%)\t\t[Dollo: 6 (100.00%)]\n"
      "\tnode #3 (Node #4):\n"
      "\t\tnumber of present characters:   2.00\t\t[Dollo: 2]\n"
      "\t\tnumber of losses:    1.25 (41.67%)\t\t[Dollo: 4 (66.67%)]\n"
      "\t\tnumber of gains:     0.00 (0.00%)\t\t[Dollo: 0 (0.00%)]\n"
      "\t\tnumber of retentions: 1.00 (33.33%)\t\t[Dollo: 2 (33.33%)]\n"
      "\tnode #4 (Node #5):\n"
      "\t\tnumber of present characters:   4.00\t\t[Dollo: 4]\n"
      "\t\tnumber of losses:    1.00 (25.00%)\t\t[Dollo: 0 (0.00%)]\n"
      "\t\tnumber of gains:     0.50 (12.50%)\t\t[Dollo: 0 (0.00%)]\n"
      "\t\tnumber of retentions: 3.50 (87.50%)\t\t[Dollo: 4 (100.00%)]\n"
      "\n";
  EXPECT_EQ(Captured([&](FILE* f) { tree.WriteAncestReconstToOutput(f, alignment); }), want);
}

TEST_F(TreeReport, DetailedFile) {
  // The event line sums the branches of its gene. In gene 0, p0 is gained on branch 1 and counts
  // twice, giving 2 gains; p1 is lost on branch 3, giving 1 loss; the retentions are 1 + 3 + 2 + 1
  // = 7. The unknown leaf of p2 in gene 1 counts neither as present nor as a gain.
  const char* want =
      "-----------------------------------\n"
      "% Detailed ancestral reconstruction:\n"
      "-----------------------------------\n\n"
      "Gene #0 (g0): account on the number of present characters\n"
      "\t\tNode #0 (Node #1): 1.50 present characters \t [Dollo: 1]\n"
      "\t\tNode #1 (Node #2): 2.25 present characters \t [Dollo: 3]\n"
      "\t\tNode #2 (Node #3): 3.00 present characters \t [Dollo: 3]\n"
      "\t\tNode #3 (Node #4): 2.00 present characters \t [Dollo: 2]\n"
      "\t\tNode #4 (Node #5): 1.00 present characters \t [Dollo: 1]\n"
      "\taccount on events: 2.00 losses; 1.50 gains; 4.50 retentions "
      "[Dollo: 1 loss(es); 2 gain(s); 7 retention(s)]\n"
      "\t\tBranch #1 (Node #2): 0.50 losses; 1.00 gains; 1.00 retentions"
      "\t[Dollo: 0 losses; 2 gains; 1 retentions]\n"
      "\t\tBranch #2 (Node #3): 0.25 losses; 0.00 gains; 2.00 retentions"
      "\t[Dollo: 0 losses; 0 gains; 3 retentions]\n"
      "\t\tBranch #3 (Node #4): 0.25 losses; 0.00 gains; 1.00 retentions"
      "\t[Dollo: 1 losses; 0 gains; 2 retentions]\n"
      "\t\tBranch #4 (Node #5): 1.00 losses; 0.50 gains; 0.50 retentions"
      "\t[Dollo: 0 losses; 0 gains; 1 retentions]\n"
      "\n"
      "Gene #1 (g1): account on the number of present characters\n"
      "\t\tNode #0 (Node #1): 2.50 present characters \t [Dollo: 3]\n"
      "\t\tNode #1 (Node #2): 0.75 present characters \t [Dollo: 3]\n"
      "\t\tNode #2 (Node #3): 1.00 present characters \t [Dollo: 3]\n"
      "\t\tNode #3 (Node #4): 0.00 present characters \t [Dollo: 0]\n"
      "\t\tNode #4 (Node #5): 3.00 present characters \t [Dollo: 3]\n"
      "\taccount on events: 1.00 losses; 0.50 gains; 4.25 retentions "
      "[Dollo: 3 loss(es); 0 gain(s); 9 retention(s)]\n"
      "\t\tBranch #1 (Node #2): 0.00 losses; 0.50 gains; 0.25 retentions"
      "\t[Dollo: 0 losses; 0 gains; 3 retentions]\n"
      "\t\tBranch #2 (Node #3): 0.00 losses; 0.00 gains; 1.00 retentions"
      "\t[Dollo: 0 losses; 0 gains; 3 retentions]\n"
      "\t\tBranch #3 (Node #4): 1.00 losses; 0.00 gains; 0.00 retentions"
      "\t[Dollo: 3 losses; 0 gains; 0 retentions]\n"
      "\t\tBranch #4 (Node #5): 0.00 losses; 0.00 gains; 3.00 retentions"
      "\t[Dollo: 0 losses; 0 gains; 3 retentions]\n"
      "\n";
  EXPECT_EQ(Captured([&](FILE* f) { tree.WriteDetailedAncestReconst(f, alignment); }), want);
}

// Counts above 2^31 are shown as "%d" shows their low 32 bits.
TEST_F(TreeReport, LargeDolloCountsPrintAsSigned32Bit) {
  Alignment big;
  big.Allocate(3, 1);
  char p1[3] = {1, 0, 1};
  big.AddPattern(p1, 0);
  // The pattern is present at nodes 0, 1, 2 and 4 and lost at node 3. The root count and the one
  // loss wrap to 3000000000 - 4294967296 = -1294967296; the three retentions make 9000000000,
  // which leaves 410065408 after taking away 2 * 4294967296.
  big.genes[0].patternCount[0] = 3000000000u;
  big.AllocateAncestReconst();
  std::string text = Captured([&](FILE* f) { tree.WriteAncestReconstToOutput(f, big); });
  EXPECT_NE(text.find("\tnode #0 (Node #1):\n\t\tnumber of present characters:   0.00\t\t"
                      "[Dollo: -1294967296]\n"),
            std::string::npos)
      << text;
  std::string detailed = Captured([&](FILE* f) { tree.WriteDetailedAncestReconst(f, big); });
  EXPECT_NE(detailed.find("[Dollo: -1294967296 loss(es); 0 gain(s); 410065408 retention(s)]"),
            std::string::npos)
      << detailed;
}
