// The visible capacities of the pattern store (steps of 256) and of each
// gene's entries (steps of 16) over thousands of patterns and entries, with
// empty slots and zero positions above the ones in use, however the arrays
// behind them are reserved.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "data/Alignment.h"
#include "data/AlignmentIndex.h"
#include "support/test_support.h"

using tamsel_test::TempDir;
using tamsel_test::WriteFile;

namespace {

unsigned Steps(unsigned n, unsigned step) { return (n + step - 1) / step * step; }

// Capacities as the fixed steps give them, nothing readable above them
// changed: empty slots in the store, zeros in the gene arrays.
void ExpectLiteralCapacities(const Alignment& a, unsigned storeBase = 0) {
  ASSERT_EQ(a.patternCapacity, storeBase + Steps(a.noPatterns - storeBase, 256));
  for (unsigned p = a.noPatterns; p < a.patternCapacity; ++p)
    ASSERT_EQ(a.patterns[p].data, nullptr) << p;
  for (unsigned g = 0; g < a.noGenes; ++g) {
    const GenePatterns& gp = a.genes[g];
    ASSERT_EQ(gp.capacity, Steps(gp.noPatterns, 16)) << g;
    for (unsigned e = gp.noPatterns; e < gp.capacity; ++e) {
      ASSERT_EQ(gp.patternIndex[e], 0u) << g << " " << e;
      ASSERT_EQ(gp.patternCount[e], 0u) << g << " " << e;
    }
  }
}

// The distinct pattern number v over L leaves.
std::vector<char> Distinct(unsigned v, unsigned L) {
  std::vector<char> s(L);
  for (unsigned j = 0; j < L; ++j) s[j] = (char)((v >> j) & 1);
  return s;
}

}  // namespace

TEST(DataCapacity, StoreAndEntriesFollowTheStepsSiteBySite) {
  const unsigned L = 16, G = 3;
  Alignment a;
  a.Allocate(L, G);
  // Gene 0 takes 6000 distinct patterns in one run, gene 1 repeats some,
  // gene 2's sites come interleaved with gene 1's.
  for (unsigned v = 0; v < 6000; ++v) {
    a.AddPattern(Distinct(v, L).data(), 0);
    if (v % 97 == 0) ExpectLiteralCapacities(a);
  }
  for (unsigned v = 0; v < 9000; ++v) {
    a.AddPattern(Distinct((v * 7919u) % 12000u, L).data(), v % 3 == 0 ? 2 : 1);
    if (v % 101 == 0) ExpectLiteralCapacities(a);
  }
  ExpectLiteralCapacities(a);
  EXPECT_EQ(a.genes[0].noPatterns, 6000u);
  EXPECT_EQ(a.genes[0].capacity, 6000u);
  EXPECT_GT(a.noPatterns, 6000u);
  for (unsigned v = 0; v < 6000; ++v) {
    ASSERT_EQ(a.genes[0].patternIndex[v], v);
    ASSERT_EQ(a.genes[0].patternCount[v], 1u);
  }
  unsigned long sites = 0;
  for (unsigned g = 0; g < G; ++g) sites += a.genes[g].noFilteredSites;
  EXPECT_EQ(sites, 15000u);
}

TEST(DataCapacity, ArraysReplacedOrGrownElsewhereStayConsistent) {
  const unsigned L = 14;
  Alignment a;
  a.Allocate(L, 2);
  unsigned v = 0;
  for (; v < 1000; ++v) a.AddPattern(Distinct(v, L).data(), 0);
  // A copy holds exactly the visible capacity; it replaces the gene's arrays.
  GenePatterns copy(a.genes[0]);
  EXPECT_EQ(copy.capacity, 1008u);
  a.genes[0] = copy;
  for (; v < 2000; ++v) {
    a.AddPattern(Distinct(v, L).data(), 0);
    if (v % 50 == 0) ExpectLiteralCapacities(a);
  }
  // Entries appended directly grow the gene by its own steps.
  for (unsigned k = 0; k < 40; ++k) a.genes[0].AddNewPattern(k, 2);
  ExpectLiteralCapacities(a);
  for (; v < 3000; ++v) a.AddPattern(Distinct(v, L).data(), 0);
  ExpectLiteralCapacities(a);
  EXPECT_EQ(a.genes[0].noPatterns, 3040u);
  EXPECT_EQ(a.genes[0].patternIndex[2000], 0u);  // first directly appended entry
  EXPECT_EQ(a.genes[0].patternCount[2000], 2u);
  EXPECT_EQ(a.genes[0].patternIndex[3039], 2999u);

  // Growing the store by hand with fewer patterns than slots empties the
  // slots above the patterns, as a freshly allocated array has them.
  const unsigned before = a.patternCapacity;
  a.ReAllocatePattern();
  EXPECT_EQ(a.patternCapacity, before + 256);
  for (unsigned p = a.noPatterns; p < a.patternCapacity; ++p) ASSERT_EQ(a.patterns[p].data, nullptr);
  for (unsigned p = 0; p < a.noPatterns; ++p)
    ASSERT_EQ(0, memcmp(a.patterns[p].data, Distinct(p, L).data(), L)) << p;
}

TEST(DataCapacity, StoreSetUpElsewhereGrowsFromItsOwnCapacity) {
  // A store of 3 patterns in 3 slots, as a caller may build it by hand.
  const unsigned L = 12;
  Alignment a;
  a.Allocate(L, 1);
  a.patterns = new Pattern[3];
  for (unsigned p = 0; p < 3; ++p) a.patterns[p].SetPattern(Distinct(p, L).data(), L);
  a.noPatterns = 3;
  a.patternCapacity = 3;
  for (unsigned v = 0; v < 2000; ++v) a.AddPattern(Distinct(v, L).data(), 0);
  EXPECT_EQ(a.noPatterns, 2000u);
  ExpectLiteralCapacities(a, 3);
  for (unsigned p = 0; p < a.noPatterns; ++p)
    ASSERT_EQ(0, memcmp(a.patterns[p].data, Distinct(p, L).data(), L)) << p;
}

TEST(DataCapacity, ReadFilesFollowTheSteps) {
  const unsigned L = 13, P = 3000;
  TempDir dir;
  std::string wpText, ngpText = "g0";
  for (unsigned p = 0; p < P; ++p) {
    for (unsigned j = 0; j < L; ++j) wpText += ((p >> j) & 1) ? "1 " : "0 ";
    wpText += "\n";
    ngpText += p % 5 == 4 ? " 0" : " " + std::to_string(p % 7 + 1);
  }
  ngpText += "\ng1";
  for (unsigned p = 0; p < P; ++p) ngpText += p < 20 ? " 1" : " 0";
  ngpText += "\n";
  const std::string wpPath = dir.path() + "/d.wp", ngpPath = dir.path() + "/d.ngp";
  WriteFile(wpPath, wpText);
  WriteFile(ngpPath, ngpText);
  FILE* wp = fopen(wpPath.c_str(), "r");
  FILE* ngp = fopen(ngpPath.c_str(), "r");
  ASSERT_TRUE(wp && ngp);
  Alignment a;
  std::string why;
  ASSERT_TRUE(a.ReadWpNgpChecked(wp, ngp, L, &why)) << why;
  fclose(wp);
  fclose(ngp);
  EXPECT_EQ(a.noPatterns, P);
  EXPECT_EQ(a.genes[0].noPatterns, P - P / 5);
  EXPECT_EQ(a.genes[1].noPatterns, 20u);
  ExpectLiteralCapacities(a);
  // A second read replaces everything and starts the steps again.
  wp = fopen(wpPath.c_str(), "r");
  ngp = fopen(ngpPath.c_str(), "r");
  ASSERT_TRUE(a.ReadWpNgpChecked(wp, ngp, L, &why)) << why;
  fclose(wp);
  fclose(ngp);
  ExpectLiteralCapacities(a);
  EXPECT_EQ(a.genes[0].patternIndex[4], 5u);
  EXPECT_EQ(a.genes[0].patternCount[4], 6u);
}

// At the top of the 32-bit counts the last steps that fit are taken, their
// reserves capped at the largest multiple of the step; a capacity whose next
// size would be 2^32 ends the run with the memory message before anything is
// copied (the store and the gene below hold no arrays: a copy would fault).
TEST(DataCapacity, SizingAtTheTopOfThe32BitCounts) {
  using alignment_index::NextCapacity;
  using alignment_index::ReserveSize;
  const struct {
    unsigned visible, step, next, reserve;
  } fits[] = {
      {0, 256, 256, 256},
      {0, 16, 16, 16},
      {4096, 256, 4352, 8192},
      {0x7fffff00u, 256, 0x80000000u, 0xfffffe00u},
      {0x80000000u, 256, 0x80000100u, 0xffffff00u},
      {0xfffffe00u, 256, 0xffffff00u, 0xffffff00u},
      {0x80000000u, 16, 0x80000010u, 0xfffffff0u},
      {0xffffffe0u, 16, 0xfffffff0u, 0xfffffff0u},
  };
  for (const auto& f : fits) {
    SCOPED_TRACE(std::to_string(f.visible) + " + " + std::to_string(f.step));
    EXPECT_EQ(NextCapacity(f.visible, f.step), f.next);
    EXPECT_EQ(ReserveSize(f.visible, f.step), f.reserve);
  }

  const char* const memory = "^Error:Tamsel:Main: Not enough memory\n$";
  using testing::ExitedWithCode;
  EXPECT_EXIT(NextCapacity(0xffffff00u, 256), ExitedWithCode(1), memory);
  EXPECT_EXIT(ReserveSize(0xffffff00u, 256), ExitedWithCode(1), memory);
  EXPECT_EXIT(ReserveSize(0xfffffff0u, 16), ExitedWithCode(1), memory);
  EXPECT_EXIT(ReserveSize(0xffffffffu, 16), ExitedWithCode(1), memory);
  EXPECT_EXIT(
      {
        Alignment a;
        a.noPatterns = a.patternCapacity = 0xffffff00u;
        a.ReAllocatePattern();
      },
      ExitedWithCode(1), memory);
  EXPECT_EXIT(
      {
        Alignment a;
        a.Allocate(2, 1);
        a.genes[0].noPatterns = a.genes[0].capacity = 0xfffffff0u;
        alignment_index::GrowEntries(a, 0);
      },
      ExitedWithCode(1), memory);
  EXPECT_EXIT(
      {
        GenePatterns g;
        g.noPatterns = g.capacity = 0xfffffff0u;
        g.AddNewPattern(0, 1);
      },
      ExitedWithCode(1), memory);
}
