// The unknowns filter, the merge of simulated sites and the alignment's own
// bookkeeping.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "data/Alignment.h"

namespace {

// Widens the states from char to int, so that a failed comparison prints numbers instead of
// control characters.
std::vector<int> States(const Alignment& a, unsigned p) {
  std::vector<int> s;
  for (unsigned j = 0; j < a.noLeaves; ++j) s.push_back(a.patterns[p][j]);
  return s;
}

// Pairs of pattern index and site count in stored order, so comparing two lists also checks the
// order in which a gene first met its patterns.
std::vector<std::pair<unsigned, unsigned>> Entries(const GenePatterns& g) {
  std::vector<std::pair<unsigned, unsigned>> e;
  for (unsigned i = 0; i < g.noPatterns; ++i) e.push_back({g.patternIndex[i], g.patternCount[i]});
  return e;
}

}  // namespace

TEST(DataAlignment, ConstructedEmpty) {
  Alignment a;
  EXPECT_EQ(a.noGenes, 0u);
  EXPECT_EQ(a.noPatterns, 0u);
  EXPECT_EQ(a.patterns, nullptr);
  EXPECT_EQ(a.genes, nullptr);
  EXPECT_EQ(a.ancestPresent, nullptr);
  EXPECT_EQ(a.ukfFilter, 0);
  EXPECT_EQ(a.ukfThreshold, 0.0);
  EXPECT_EQ(a.wpFileName[0], '\0');
  EXPECT_EQ(a.ngpFileName[0], '\0');
}

// A site passes when the share of its states equal to 2 is strictly below the threshold. With the
// filter at 0 the threshold plays no part: four unknowns pass even at 0.0.
TEST(DataAlignment, UnknownsFilter) {
  const struct {
    int filter;
    double threshold;
    std::vector<char> states;
    bool passes;
  } cases[] = {
      {0, 0.0, {2, 2, 2, 2}, true},   // filter off: everything passes
      {1, 0.5, {2, 0, 1, 1}, true},   // 0.25 < 0.5
      {1, 0.5, {2, 2, 1, 1}, false},  // 0.5 is not below 0.5
      {1, 1.0, {2, 2, 2, 1}, true},
      {1, 1.0, {2, 2, 2, 2}, false},  // only all-unknown fails at 1
      {1, 0.0, {0, 0, 0, 0}, false},  // threshold 0 rejects everything
      {1, 0.3, {1, 1, 1, 1}, true},   // only state 2 counts as unknown
  };
  for (const auto& c : cases) {
    Alignment a;
    a.Allocate(4, 1);
    a.ukfFilter = c.filter;
    a.ukfThreshold = c.threshold;
    std::vector<char> states = c.states;
    EXPECT_EQ(a.PassFilter(states.data()), c.passes)
        << c.filter << " " << c.threshold << " " << int(c.states[0]) << int(c.states[1]);
  }
}

TEST(DataAlignment, AllocateSizes) {
  Alignment a;
  a.Allocate(5, 3);
  EXPECT_EQ(a.noLeaves, 5u);
  // Five leaves give 2 * 5 - 1 = 9 nodes, the size of a rooted binary tree.
  EXPECT_EQ(a.noNodes, 9u);
  EXPECT_EQ(a.noGenes, 3u);
  ASSERT_NE(a.genes, nullptr);
  EXPECT_EQ(a.genes[2].noPatterns, 0u);
  // Sizing reserves no room for patterns; the capacity is still 0 until sites are added.
  EXPECT_EQ(a.patternCapacity, 0u);
  char s[5] = {1, 1, 0, 0, 1};
  // Something has to be stored first, or the second Allocate would have nothing to clear.
  a.AddPattern(s, 1);
  a.Allocate(3, 2);  // a second sizing starts from nothing
  EXPECT_EQ(a.noPatterns, 0u);
  EXPECT_EQ(a.noSites, 0u);
  EXPECT_EQ(a.genes[1].noSites, 0u);
}

TEST(DataAlignment, MergeExample) {
  // Sites 1 0 1, 0 0 1, 1 0 1 of gene 0 and 0 0 1 of gene 1.
  Alignment a;
  a.Allocate(3, 2);
  char s101[] = {1, 0, 1}, s001[] = {0, 0, 1};
  a.AddPattern(s101, 0);
  a.AddPattern(s001, 0);
  a.AddPattern(s101, 0);
  a.AddPattern(s001, 1);
  ASSERT_EQ(a.noPatterns, 2u);
  EXPECT_EQ(States(a, 0), (std::vector<int>{1, 0, 1}));
  EXPECT_EQ(States(a, 1), (std::vector<int>{0, 0, 1}));
  // Patterns are numbered across all genes in order of first appearance. Gene 0 meets 1 0 1 twice
  // and 0 0 1 once; gene 1 then refers to the stored pattern 1 instead of adding a copy.
  EXPECT_EQ(Entries(a.genes[0]), (std::vector<std::pair<unsigned, unsigned>>{{0, 2}, {1, 1}}));
  EXPECT_EQ(Entries(a.genes[1]), (std::vector<std::pair<unsigned, unsigned>>{{1, 1}}));
  EXPECT_EQ(a.genes[0].noFilteredSites, 3u);
  EXPECT_EQ(a.noSites, 4u);
  EXPECT_EQ(a.noFilteredSites, 4u);
}

TEST(DataAlignment, FilteredSiteCountsOnlyInNoSites) {
  Alignment a;
  a.Allocate(3, 2);
  a.ukfFilter = 1;
  a.ukfThreshold = 0.5;
  // At threshold 0.5 the first site has 2/3 unknown and is rejected, the second has 1/3 and
  // passes.
  char bad[] = {2, 2, 0}, good[] = {2, 0, 0};
  a.AddPattern(bad, 1);
  EXPECT_EQ(a.noSites, 1u);
  EXPECT_EQ(a.genes[1].noSites, 1u);
  EXPECT_EQ(a.noFilteredSites, 0u);
  EXPECT_EQ(a.genes[1].noFilteredSites, 0u);
  EXPECT_EQ(a.noPatterns, 0u);
  EXPECT_EQ(a.genes[1].noPatterns, 0u);
  a.AddPattern(good, 1);
  EXPECT_EQ(a.noPatterns, 1u);
  EXPECT_EQ(a.noFilteredSites, 1u);
}

TEST(DataAlignment, PatternStoreGrowsAt257th) {
  Alignment a;
  a.Allocate(9, 1);
  // Nine leaves are needed: eight two-state leaves allow only 256 different patterns, so the 257th
  // would merge with an earlier one.
  char s[9];
  for (unsigned v = 0; v < 257; ++v) {
    // Leaf j takes bit j of v, so every v gives a different pattern: 5 becomes 1 0 1 followed by
    // zeros.
    for (unsigned j = 0; j < 9; ++j) s[j] = (v >> j) & 1;
    a.AddPattern(s, 0);
    // After v = 255 the store holds 256 patterns and is exactly full; the next one doubles it to
    // 512.
    if (v == 255) {
      EXPECT_EQ(a.patternCapacity, 256u);
    }
  }
  EXPECT_EQ(a.noPatterns, 257u);
  EXPECT_EQ(a.patternCapacity, 512u);
  // Growing must carry the earlier patterns over unchanged and in the same order.
  for (unsigned v = 0; v < 257; ++v)
    for (unsigned j = 0; j < 9; ++j) ASSERT_EQ(a.patterns[v][j], char((v >> j) & 1)) << v;
  EXPECT_EQ(a.genes[0].noPatterns, 257u);
  // A gene's entry list does not double as the pattern store does: 257 entries end in 272 = 17 *
  // 16 places.
  EXPECT_EQ(a.genes[0].capacity, 272u);
}

void MergeAgainstLinearScan(int order);

// The merge must give exactly what a linear scan of the stored patterns and
// of the gene's entries gives, also with interleaved genes and patterns that
// share hash slots.
TEST(DataAlignment, MergeMatchesLinearScan) {
  // Genes drawn per site, in long runs that later resume, and one after the other.
  for (int order = 0; order < 3; ++order) {
    SCOPED_TRACE(order);
    // A failed ASSERT returns only from the function it is in, so the remaining orders still run;
    // the trace above tells which order failed.
    MergeAgainstLinearScan(order);
  }
}

// Feeds 20000 random sites to the alignment and, side by side, to a plain model searched from the
// start each time. Both must agree on pattern numbers, entry order and counts, so a faster lookup
// may change nothing visible.
void MergeAgainstLinearScan(int order) {
  const unsigned L = 6, G = 5;
  Alignment a;
  a.Allocate(L, G);
  a.ukfFilter = 1;
  // With six leaves, two unknowns (0.33) pass and three (0.5) do not.
  a.ukfThreshold = 0.4;
  std::vector<std::vector<char>> stored;
  std::vector<std::vector<std::pair<unsigned, unsigned>>> entries(G);
  srand(7);
  char s[L];
  unsigned run = 0, g = 0;
  for (int site = 0; site < 20000; ++site) {
    // Three states on six leaves give at most 729 patterns, so most sites repeat an earlier one
    // and exercise the merge.
    for (unsigned j = 0; j < L; ++j) s[j] = rand() % 3;
    if (order == 0) {
      g = rand() % G;
    } else if (order == 1) {
      if (run == 0) {
        g = rand() % G;
        // Runs last 1 to 2000 sites, and a gene can be drawn again later, when its list already
        // has entries.
        run = 1 + rand() % 2000;
      }
      --run;
    } else {
      // Equal blocks in gene order: sites 0 to 3999 go to gene 0, and site 4000 starts gene 1.
      g = site * G / 20000;
    }
    a.AddPattern(s, g);
    // The rejected site was still handed to AddPattern, which must count it in noSites but store
    // nothing, so the model skips it.
    if (!a.PassFilter(s)) continue;
    unsigned i = 0;
    while (i < stored.size() && memcmp(stored[i].data(), s, L) != 0) ++i;
    if (i == stored.size()) stored.emplace_back(s, s + L);
    unsigned e = 0;
    while (e < entries[g].size() && entries[g][e].first != i) ++e;
    if (e == entries[g].size())
      entries[g].push_back({i, 1});
    else
      ++entries[g][e].second;
  }
  // Fatal on a mismatch, because the loop below indexes the model by the alignment's pattern
  // numbers.
  ASSERT_EQ(a.noPatterns, stored.size());
  for (unsigned p = 0; p < a.noPatterns; ++p)
    ASSERT_EQ(0, memcmp(a.patterns[p].data, stored[p].data(), L)) << p;
  unsigned long filtered = 0;
  for (unsigned g = 0; g < G; ++g) {
    EXPECT_EQ(Entries(a.genes[g]), entries[g]) << g;
    filtered += a.genes[g].noFilteredSites;
  }
  EXPECT_EQ(a.noFilteredSites, filtered);
  EXPECT_EQ(a.noSites, 20000u);
}

// The merge bookkeeping is kept per object: sites handed alternately to two
// alignments, and to alignments made again in the same place after the
// previous one was destroyed, merge as into a single fresh alignment.
TEST(DataAlignment, MergeBookkeepingPerObject) {
  const unsigned L = 6, G = 3;
  srand(11);
  std::vector<std::pair<std::vector<char>, unsigned>> sitesA, sitesB;
  // Every third site goes to B, giving 2000 sites for A and 1000 for B. Six two-state leaves allow
  // only 64 patterns, so both sets share most of them, and a mix-up between objects would show.
  for (int k = 0; k < 3000; ++k) {
    std::vector<char> s(L);
    for (auto& c : s) c = rand() % 2;
    (k % 3 == 0 ? sitesB : sitesA).push_back({s, (unsigned)(rand() % G)});
  }
  auto feed = [](Alignment& a, std::vector<std::pair<std::vector<char>, unsigned>>& sites,
                 size_t from, size_t to) {
    // The second bound lets callers pass a range that runs past the end of the list.
    for (size_t k = from; k < to && k < sites.size(); ++k)
      a.AddPattern(sites[k].first.data(), sites[k].second);
  };
  auto same = [L, G](Alignment& got, Alignment& want) {
    ASSERT_EQ(got.noPatterns, want.noPatterns);
    for (unsigned p = 0; p < want.noPatterns; ++p)
      EXPECT_EQ(0, memcmp(got.patterns[p].data, want.patterns[p].data, L)) << p;
    for (unsigned g = 0; g < G; ++g) EXPECT_EQ(Entries(got.genes[g]), Entries(want.genes[g])) << g;
    EXPECT_EQ(got.noSites, want.noSites);
  };
  // The references: each is filled in one go, without another alignment being fed in between.
  Alignment aloneA, aloneB;
  aloneA.Allocate(L, G);
  aloneB.Allocate(L, G);
  feed(aloneA, sitesA, 0, sitesA.size());
  feed(aloneB, sitesB, 0, sitesB.size());

  Alignment a, b;
  a.Allocate(L, G);
  b.Allocate(L, G);
  for (size_t k = 0; k < sitesA.size(); k += 7) {
    feed(a, sitesA, k, k + 7);
    // Halving both ends keeps the ranges adjoining, with no site skipped or repeated: k = 0 feeds
    // 0 to 2, k = 7 feeds 3 to 6, k = 14 feeds 7 to 9.
    feed(b, sitesB, k / 2, (k + 7) / 2);
  }
  feed(b, sitesB, sitesA.size() / 2, sitesB.size());
  same(a, aloneA);
  same(b, aloneB);

  for (int round = 0; round < 3; ++round) {
    Alignment c;  // the same stack slot every round
    c.Allocate(L, G);
    // Rounds alternate between the two site lists, so anything remembered from the destroyed
    // alignment would belong to other data and spoil the result.
    feed(c, round % 2 == 0 ? sitesA : sitesB, 0, (round % 2 == 0 ? sitesA : sitesB).size());
    same(c, round % 2 == 0 ? aloneA : aloneB);
  }
}

// A million sites over tens of thousands of patterns must not be quadratic.
TEST(DataAlignment, MergeOfManySitesIsFast) {
  const unsigned L = 40, G = 20;
  Alignment a;
  a.Allocate(L, G);
  srand(3);
  // Forty random two-state leaves allow about 10^12 patterns, so the 30000 drawn here are
  // practically all different.
  std::vector<std::vector<char>> pool(30000, std::vector<char>(L));
  for (auto& p : pool)
    for (auto& c : p) c = rand() & 1;
  for (unsigned g = 0; g < G; ++g)
    for (int site = 0; site < 50000; ++site) a.AddPattern(pool[rand() % pool.size()].data(), g);
  EXPECT_EQ(a.noSites, 1000000u);
  // A million draws pick each pool pattern about 33 times on average, so nearly all 30000 should
  // turn up; the bound leaves some room.
  EXPECT_GT(a.noPatterns, 29000u);
}

TEST(DataAlignment, CountPatternsAndTables) {
  Alignment a;
  a.Allocate(2, 3);
  char s10[] = {1, 0}, s01[] = {0, 1}, s11[] = {1, 1};
  a.AddPattern(s10, 0);
  a.AddPattern(s01, 0);
  a.AddPattern(s10, 2);
  a.AddPattern(s10, 2);
  a.AddPattern(s11, 0);
  // Pattern 2 (1 1) loses its only site: a stored pattern that no gene uses.
  a.genes[0].patternCount[2] = 0;
  // Filled with 99 so that a total left unwritten cannot pass for a count, not even the 0 of the
  // unused pattern.
  unsigned totals[3] = {99, 99, 99};
  unsigned* t = totals;
  a.CountPatterns(t);
  // The pointer must come back unchanged: the totals go into the caller's array.
  EXPECT_EQ(t, totals);
  // One site from gene 0 and two from gene 2; totals add up site counts over the genes, not the
  // number of genes.
  EXPECT_EQ(totals[0], 3u);
  EXPECT_EQ(totals[1], 1u);
  EXPECT_EQ(totals[2], 0u);

  a.AllocateAncestReconst();
  double** tables[] = {a.ancestPresent, a.ancestLosses, a.ancestGains, a.ancestRetentions,
                       a.ancestEvents};
  for (double** table : tables) {
    ASSERT_NE(table, nullptr);
    // Every gene has a row of noNodes zeros, including one without patterns, so readers need no
    // special case for it.
    for (unsigned g = 0; g < 3; ++g)  // gene 1 has no entries
      for (unsigned x = 0; x < a.noNodes; ++x) EXPECT_EQ(table[g][x], 0.0);
  }
}

TEST(DataAlignment, DefaultGeneNames) {
  Alignment a;
  a.Allocate(2, 12);
  a.DefaultGeneNames();
  EXPECT_STREQ(a.genes[0].name, "gene_#0");
  EXPECT_STREQ(a.genes[11].name, "gene_#11");
}
