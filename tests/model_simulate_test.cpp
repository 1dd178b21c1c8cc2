// Simulation of a data set: the order of the draws per site, the counter
// line, the track file and its invariants.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "model/EvolModel.h"
#include "model_fixture.h"
#include "support/test_support.h"

namespace {

using model_test::U;

struct Counts {
  std::vector<unsigned> presences, losses, gains, retentions;
  explicit Counts(unsigned n) : presences(n), losses(n), gains(n), retentions(n) {}
};

// One node block as parsed from the track file.
struct Block {
  std::vector<long> presences, losses, gains, retentions;
};

// Parses every node block (genes in order, then the overall block).
std::vector<Block> ParseTrack(const std::string& text, unsigned n) {
  std::vector<Block> blocks;
  size_t pos = 0;
  auto nextLine = [&]() {
    size_t e = text.find('\n', pos);
    std::string line = text.substr(pos, e - pos);
    pos = e + 1;
    return line;
  };
  // A block is a title line followed by its nodes in index order. Blank lines between blocks are
  // skipped, and the overall block comes out as the last entry, after one entry per gene.
  while (pos < text.size()) {
    std::string head = nextLine();
    if (head.empty()) continue;
    Block b;
    // -1 marks a count that was not read. The root keeps it for losses, gains and retentions,
    // since it has no parent and the file gives only its presences.
    b.presences.assign(n, -1);
    b.losses.assign(n, -1);
    b.gains.assign(n, -1);
    b.retentions.assign(n, -1);
    for (unsigned x = 0; x < n; x++) {
      nextLine();  // node header
      long v;
      double pct;
      EXPECT_EQ(sscanf(nextLine().c_str(), "\t\tnumber of present characters:   %ld", &v), 1);
      b.presences[x] = v;
      if (x == 0) continue;
      // sscanf returns how many values it read, so a line that is missing, out of order or worded
      // differently fails here. The percentage is parsed but not kept.
      EXPECT_EQ(sscanf(nextLine().c_str(), "\t\tnumber of losses:    %ld (%lf%%)", &v, &pct), 2);
      b.losses[x] = v;
      EXPECT_EQ(sscanf(nextLine().c_str(), "\t\tnumber of gains:     %ld (%lf%%)", &v, &pct), 2);
      b.gains[x] = v;
      EXPECT_EQ(sscanf(nextLine().c_str(), "\t\tnumber of retentions: %ld (%lf%%)", &v, &pct), 2);
      b.retentions[x] = v;
    }
    blocks.push_back(b);
  }
  return blocks;
}

struct SimFixture : ::testing::Test {
  PhylTree tree;
  Alignment alignment;
  EvolModel model;
  tamsel_test::TempDir dir;
  std::string project;

  void SetUp() override {
    model_test::SixLeafTree(tree);
    project = dir.file("sim");
  }
  void Model(unsigned genes) {
    model.allocate(tree.noNodes, genes);
    model.p0 = 0.4;
    model.nu = 0.3;
    model.llambda = 0;
    model.glambda = 0;
    for (unsigned g = 0; g < genes; g++) model.theta[g] = 0.5 + g, model.eta[g] = 1.0 + 0.5 * g;
    for (unsigned x = 1; x < tree.noNodes; x++) model.phi[x] = 0.03 * x, model.xi[x] = 0.05 * x;
  }
  // Model must be called first, because the alignment is sized from model.noGenes, and sites needs
  // one entry for each of those genes. The site array and the zero-terminated copy of the name
  // stay with this function, which frees the array after the simulation.
  std::string Run(std::vector<unsigned> sites, double unknownFraction, bool track = true) {
    alignment.Allocate(tree.noLeaves, model.noGenes);
    unsigned* noSites = new unsigned[sites.size()];
    for (size_t g = 0; g < sites.size(); g++) noSites[g] = sites[g];
    std::vector<char> name(project.begin(), project.end());
    name.push_back(0);
    testing::internal::CaptureStdout();
    model.Simulate(alignment, tree, unknownFraction, noSites, track, name.data());
    fflush(stdout);
    std::string out = testing::internal::GetCapturedStdout();
    delete[] noSites;
    return out;
  }
  std::string Track() { return tamsel_test::ReadFile(project + ".track.txt"); }
  // Pattern text -> count, for one gene of the alignment.
  std::map<std::string, unsigned> GenePatterns(unsigned g) {
    std::map<std::string, unsigned> m;
    for (unsigned e = 0; e < alignment.genes[g].noPatterns; e++) {
      // patternIndex leads from the gene's own list to the pattern table shared by the genes. An
      // unknown leaf is stored as 2 and so becomes the character '2'.
      const Pattern& p = alignment.patterns[alignment.genes[g].patternIndex[e]];
      std::string s;
      for (unsigned j = 0; j < alignment.noLeaves; j++) s += char('0' + p.data[j]);
      m[s] += alignment.genes[g].patternCount[e];
    }
    return m;
  }
};

// Independent replay of the simulation without rate variation.
TEST_F(SimFixture, DataSetFollowsTheDrawOrder) {
  Model(2);
  const std::vector<unsigned> sites = {40, 25};
  const double ukf = 0.3;
  const unsigned n = tree.noNodes, L = tree.noLeaves;
  // One draw for the root, two for each other node and one for each leaf; a tree of 5 nodes and 3
  // leaves would take 1 + 8 + 3 = 12 per site. The one number requested beyond all sites serves
  // the generator check after the loop.
  const size_t perSite = 1 + 2 * (n - 1) + L;
  std::vector<long> r = model_test::RandSequence(2024, perSite * 65 + 1);
  Run(sites, ukf);

  size_t k = 0;
  std::vector<Counts> counts(2, Counts(n));
  for (unsigned g = 0; g < 2; g++) {
    std::map<std::string, unsigned> want;
    for (unsigned s = 0; s < sites[g]; s++) {
      std::vector<int> st(n);
      st[0] = U(r[k++]) > model.p0;
      counts[g].presences[0] += st[0];
      // The index starts at n - 2 and so leaves out the last entry of upOrder, the root, whose
      // state is already set. Going backwards reaches a parent before its children, which st[p]
      // relies on.
      for (unsigned i = n - 1; i-- > 0;) {
        unsigned x = tree.upOrder[i], p = tree.parent[x];
        double t = tree.branchLength[x];
        // This number is taken even when the parent is present and the gain rate goes unused.
        // Skipping it would shift every later draw.
        double u1 = U(r[k++]);
        double rate = model.eta[g] * (u1 > model.nu ? 1 : 0);
        // Q is the probability of absence. At node 1 of gene 0 with t = 1, a present parent gives
        // 1 - 0.97 * exp(-0.5), about 0.41, and an absent one at rate 1 gives 1 - 0.63 * 0.05,
        // about 0.97. At rate 0 Q is 1, which no draw exceeds, so nothing is gained.
        double Q = st[p] ? 1 - (1 - model.phi[x]) * std::exp(-model.theta[g] * t)
                         : 1 - (1 - std::exp(-rate * t)) * model.xi[x];
        st[x] = U(r[k++]) > Q;
        counts[g].presences[x] += st[x];
        counts[g].losses[x] += st[p] && !st[x];
        counts[g].gains[x] += !st[p] && st[x];
        counts[g].retentions[x] += st[p] && st[x];
      }
      std::string pat;
      // Masking comes after all node states are drawn and does not touch st or the counts.
      for (unsigned j = 0; j < L; j++) pat += U(r[k++]) > ukf ? char('0' + st[tree.leafNode[j]]) : '2';
      want[pat]++;
    }
    EXPECT_EQ(GenePatterns(g), want) << "gene " << g;
    EXPECT_EQ(alignment.genes[g].noSites, sites[g]);
  }
  EXPECT_EQ(random(), r[k]);  // exactly 1 + 2 (N - 1) + L draws per site

  std::vector<Block> blocks = ParseTrack(Track(), n);
  ASSERT_EQ(blocks.size(), 3u);
  for (unsigned x = 0; x < n; x++) {
    for (unsigned g = 0; g < 2; g++) {
      EXPECT_EQ(blocks[g].presences[x], counts[g].presences[x]);
      if (x == 0) continue;
      EXPECT_EQ(blocks[g].losses[x], counts[g].losses[x]);
      EXPECT_EQ(blocks[g].gains[x], counts[g].gains[x]);
      EXPECT_EQ(blocks[g].retentions[x], counts[g].retentions[x]);
    }
    EXPECT_EQ(blocks[2].presences[x], counts[0].presences[x] + counts[1].presences[x]);
  }
}

// Instead of a replay, the counts must balance at every branch: a present parent is either lost or
// retained below, and a present node was either gained or retained.
TEST_F(SimFixture, TrackFileInvariantsWithRateVariation) {
  Model(3);
  model.llambda = 0.7;
  model.glambda = 1.3;
  srandom(7);
  Run({300, 0, 200}, 0.1);
  std::vector<Block> blocks = ParseTrack(Track(), tree.noNodes);
  ASSERT_EQ(blocks.size(), 4u);
  long total = 0;
  for (const Block& b : blocks) {
    for (unsigned x = 1; x < tree.noNodes; x++) {
      unsigned p = tree.parent[x];
      EXPECT_EQ(b.losses[x] + b.retentions[x], b.presences[p]) << x;
      EXPECT_EQ(b.gains[x] + b.retentions[x], b.presences[x]) << x;
      total += b.gains[x] + b.losses[x];
    }
  }
  // Counts that are all zero would balance too, so some change must have happened.
  EXPECT_GT(total, 0);
  // Gene 1 has no sites but still gets a block of its own, filled with zeros.
  for (unsigned x = 0; x < tree.noNodes; x++) EXPECT_EQ(blocks[1].presences[x], 0);
}

// A site can gain at a node only if its draw lies above nu. With nu = 1 no draw does, so gains
// stay 0 even with a nonzero glambda.
TEST_F(SimFixture, NuOneGivesNoGains) {
  Model(1);
  model.nu = 1;
  model.glambda = 2;
  srandom(3);
  Run({400}, 0);
  for (const Block& b : ParseTrack(Track(), tree.noNodes))
    for (unsigned x = 1; x < tree.noNodes; x++) EXPECT_EQ(b.gains[x], 0) << x;
}

// No draw exceeds 1.0, so each leaf is masked and both genes put all their sites on one shared
// pattern of 2s. The track file must still report the states from before the masking.
TEST_F(SimFixture, AllLeavesUnknownWhileTrackCountsTrueStates) {
  Model(2);
  srandom(9);
  Run({100, 50}, 1.0);
  ASSERT_EQ(alignment.noPatterns, 1u);
  for (unsigned j = 0; j < tree.noLeaves; j++) EXPECT_EQ(alignment.patterns[0][j], 2);
  EXPECT_EQ(alignment.genes[0].patternCount[0], 100u);
  EXPECT_EQ(alignment.genes[1].patternCount[0], 50u);
  std::vector<Block> blocks = ParseTrack(Track(), tree.noNodes);
  long present = 0;
  for (unsigned x = tree.noNodes - tree.noLeaves; x < tree.noNodes; x++) present += blocks[2].presences[x];
  EXPECT_GT(present, 0);
}

// p0 = 0, no losses: every node present at every site (a draw of exactly 0
// would be needed to fail), so the whole output is determined.
TEST(SimulateTest, CounterLineAndTrackFileLayout) {
  PhylTree tree;
  model_test::ThreeLeafTree(tree);
  // The constructor takes genes before nodes, the reverse of allocate. theta and phi are not set
  // here and must be 0: a present parent then gives Q = 1 - (1 - 0) * exp(0) = 0. As no parent is
  // absent, xi has no effect.
  EvolModel model(2, 5);
  model.p0 = 0;
  model.nu = 0.5;
  model.llambda = model.glambda = 0;
  for (unsigned x = 1; x < 5; x++) model.xi[x] = 0.5;
  Alignment alignment;
  alignment.Allocate(3, 2);
  tamsel_test::TempDir dir;
  std::string project = dir.file("p");
  std::vector<char> name(project.begin(), project.end());
  name.push_back(0);
  unsigned* noSites = new unsigned[2]{2, 0};
  srandom(1);
  testing::internal::CaptureStdout();
  model.Simulate(alignment, tree, 0, noSites, true, name.data());
  fflush(stdout);
  // The second gene has no sites, so no counter text appears for it.
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "   running the simulation ...\n"
            "\r      gene 1/2: site 1/2\r      gene 1/2: site 2/2\n");
  delete[] noSites;

  auto block = [](unsigned p) {
    std::string s = "\tnode #0 (Node #1):\n\t\tnumber of present characters:   " +
                    std::to_string(p) + "\n";
    for (unsigned x = 1; x < 5; x++) {
      s += "\tnode #" + std::to_string(x) + " (Node #" + std::to_string(x + 1) + "):\n";
      s += "\t\tnumber of present characters:   " + std::to_string(p) + "\n";
      s += "\t\tnumber of losses:    0 (0.00%)\n";
      s += "\t\tnumber of gains:     0 (0.00%)\n";
      // Retentions are a share of the parent's presences, here 2 of 2. With no sites the share is
      // printed as 0.00 rather than as a division by zero.
      s += "\t\tnumber of retentions: " + std::to_string(p) + (p ? " (100.00%)\n" : " (0.00%)\n");
    }
    return s;
  };
  std::string want = "information on ancestral reconstruction for gene #0:\n" + block(2) + "\n" +
                     "information on ancestral reconstruction for gene #1:\n" + block(0) + "\n" +
                     "overall information on the ancestral reconstruction:\n" + block(2) + "\n";
  EXPECT_EQ(tamsel_test::ReadFile(project + ".track.txt"), want);
  ASSERT_EQ(alignment.noPatterns, 1u);
  EXPECT_EQ(alignment.genes[0].patternCount[0], 2u);
  EXPECT_EQ(alignment.genes[1].noPatterns, 0u);
}

TEST(SimulateDeathTest, TrackFileThatCannotBeOpened) {
  PhylTree tree;
  model_test::ThreeLeafTree(tree);
  EvolModel model(1, 5);
  Alignment alignment;
  alignment.Allocate(3, 1);
  tamsel_test::TempDir dir;
  // The directory "missing" is not created, so opening the track file fails. The exit happens in a
  // child process, and the test itself goes on to free noSites.
  std::string project = dir.file("missing/p");
  std::vector<char> name(project.begin(), project.end());
  name.push_back(0);
  unsigned* noSites = new unsigned[1]{5};
  EXPECT_EXIT(model.Simulate(alignment, tree, 0, noSites, true, name.data()),
              ::testing::ExitedWithCode(1),
              "^Tamsel:EvolModel:Simulate: The file '" + project +
                  ".track.txt' cannot be opened\n$");
  // A name too long for the system's path buffers is refused the same way.
  std::string longName(5000, 'a');
  std::vector<char> ln(longName.begin(), longName.end());
  ln.push_back(0);
  EXPECT_EXIT(model.Simulate(alignment, tree, 0, noSites, true, ln.data()),
              ::testing::ExitedWithCode(1), "cannot be opened");
  delete[] noSites;
}

}  // namespace
