// Pattern states and the per-gene entry lists.
#include <gtest/gtest.h>

#include <cstdlib>

#include "data/GenePatterns.h"
#include "data/Pattern.h"

// The length is not kept in the pattern: each counting call and each copy is told how many states
// to look at. The tests therefore pass 0 and 2 as well as the full 4, and copy only the first
// three states.
TEST(DataPattern, SetCopyAndCounts) {
  char states[] = {0, 1, 2, 2};
  Pattern p;
  EXPECT_EQ(p.data, nullptr);
  p.SetPattern(states, 4);
  EXPECT_EQ(p.CountZeros(4), 1u);
  EXPECT_EQ(p.CountOnes(4), 1u);
  EXPECT_EQ(p.CountUnknowns(4), 2u);
  EXPECT_EQ(p.CountUnknowns(0), 0u);
  EXPECT_EQ(p.CountUnknowns(2), 0u);
  Pattern q;
  q.Copy(p, 3);
  EXPECT_NE(q.data, p.data);
  EXPECT_EQ(q[0], 0);
  EXPECT_EQ(q[1], 1);
  EXPECT_EQ(q[2], 2);
  // The source is replaced after the copy was taken, so q[0] still being 0 shows that q owns its
  // own states.
  p.SetPattern(states + 1, 1);  // replaces the states
  EXPECT_EQ(p[0], 1);
  EXPECT_EQ(q[0], 0);
}

// Reading up to the capacity is allowed because the slots above the entries are allocated and kept
// at zero.
static void ExpectZerosAbove(const GenePatterns& g) {
  for (unsigned i = g.noPatterns; i < g.capacity; ++i) {
    EXPECT_EQ(g.patternIndex[i], 0u) << i;
    EXPECT_EQ(g.patternCount[i], 0u) << i;
  }
}

TEST(DataGenePatterns, GrowsInStepsOf16WithZerosAbove) {
  GenePatterns g;
  EXPECT_EQ(g.capacity, 0u);
  EXPECT_EQ(g.name[0], '\0');
  // Entries appended -> capacity after the last append.
  const struct { unsigned entries, capacity; } cases[] = {{1, 16}, {16, 16}, {17, 32}, {33, 48}};
  // Kept outside the loop, so one record grows through all rows: 1 entry, then 16, 17 and 33. The
  // 17th append is the first that needs a second step.
  unsigned done = 0;
  for (const auto& c : cases) {
    // Indices start at 100 and the counts cycle through 1, 2, 3, so a misplaced or lost entry
    // shows up in the checks below.
    for (; done < c.entries; ++done) g.AddNewPattern(100 + done, done % 3 + 1);
    EXPECT_EQ(g.noPatterns, c.entries);
    EXPECT_EQ(g.capacity, c.capacity);
    ExpectZerosAbove(g);
  }
  unsigned long sum = 0;
  for (unsigned i = 0; i < g.noPatterns; ++i) {
    EXPECT_EQ(g.patternIndex[i], 100 + i);
    EXPECT_EQ(g.patternCount[i], i % 3 + 1);
    sum += g.patternCount[i];
  }
  EXPECT_EQ(g.noFilteredSites, sum);
}

TEST(DataGenePatterns, CountZeroChangesNothingEvenWhenFull) {
  GenePatterns g;
  for (unsigned i = 0; i < 16; ++i) g.AddNewPattern(i);
  ASSERT_EQ(g.capacity, 16u);
  // The record is exactly full, so a zero count handled after the growth step would show as a
  // capacity of 32.
  g.AddNewPattern(99, 0);
  EXPECT_EQ(g.noPatterns, 16u);
  EXPECT_EQ(g.capacity, 16u);
  EXPECT_EQ(g.noFilteredSites, 16u);
  GenePatterns empty;
  empty.AddNewPattern(3, 0);
  EXPECT_EQ(empty.capacity, 0u);
  EXPECT_EQ(empty.patternIndex, nullptr);
}

TEST(DataGenePatterns, AppendsDoNotMerge) {
  GenePatterns g;
  g.AddNewPattern(5, 3);
  g.AddNewPattern(5, 2);
  ASSERT_EQ(g.noPatterns, 2u);
  EXPECT_EQ(g.patternIndex[0], 5u);
  EXPECT_EQ(g.patternIndex[1], 5u);
  EXPECT_EQ(g.patternCount[0], 3u);
  EXPECT_EQ(g.patternCount[1], 2u);
  EXPECT_EQ(g.noFilteredSites, 5u);
}

TEST(DataGenePatterns, CopiesAreIndependent) {
  GenePatterns src;
  for (unsigned i = 0; i < 17; ++i) src.AddNewPattern(i, 2);
  // Set by hand to a value that differs from the filtered sum, 17 * 2 = 34, so that mixing up the
  // two counters would be noticed.
  src.noSites = 40;
  snprintf(src.name, sizeof(src.name), "geneA");

  GenePatterns copy(src);
  EXPECT_EQ(copy.noPatterns, 17u);
  EXPECT_EQ(copy.capacity, 32u);
  EXPECT_EQ(copy.noSites, 40u);
  EXPECT_EQ(copy.noFilteredSites, 34u);
  EXPECT_STREQ(copy.name, "geneA");
  EXPECT_NE(copy.patternIndex, src.patternIndex);
  ExpectZerosAbove(copy);
  copy.AddNewPattern(50, 7);
  EXPECT_EQ(src.noPatterns, 17u);
  EXPECT_EQ(src.noFilteredSites, 34u);
  // Index 17 is above the 17 entries but inside the capacity of 32, so it can be read. The append
  // to the copy would appear there if the arrays were shared.
  EXPECT_EQ(src.patternIndex[17], 0u);

  GenePatterns assigned;
  // The target already holds an entry, so the assignment has to replace data and not merely fill
  // an empty record.
  assigned.AddNewPattern(9, 9);
  GenePatterns result = (assigned = src);
  EXPECT_EQ(assigned.noPatterns, 17u);
  EXPECT_EQ(assigned.noSites, 40u);
  EXPECT_EQ(assigned.noFilteredSites, 34u);
  EXPECT_EQ(assigned.patternIndex[0], 0u);
  EXPECT_STREQ(assigned.name, "geneA");
  EXPECT_EQ(result.noPatterns, 17u);
  EXPECT_NE(result.patternIndex, assigned.patternIndex);
  assigned.AddNewPattern(1, 1);
  EXPECT_EQ(src.noPatterns, 17u);
  EXPECT_EQ(result.noPatterns, 17u);
  // An assignment that released its arrays before copying would lose them here.
  assigned = assigned;  // self-assignment keeps the record intact
  EXPECT_EQ(assigned.noPatterns, 18u);
  EXPECT_EQ(assigned.patternCount[17], 1u);
}

TEST(DataGenePatterns, DrawNoSitesRange) {
  srand(12345);
  GenePatterns g;
  for (unsigned mean : {1u, 5u}) {
    for (int i = 0; i < 2000; ++i) {
      g.DrawNoSites(mean);
      EXPECT_GE(g.noSites, 1u);
      EXPECT_LE(g.noSites, 2ul * mean);
    }
  }
  // A mean of 0 (or one whose double wraps to 0) can give no positive count:
  // no sites, no endless loop.
  g.DrawNoSites(0);
  EXPECT_EQ(g.noSites, 0u);
  // Twice 0x80000000 is 2^32, which is 0 in 32 bits.
  g.DrawNoSites(0x80000000u);
  EXPECT_EQ(g.noSites, 0u);
}
