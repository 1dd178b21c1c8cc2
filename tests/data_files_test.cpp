// Reading and writing the pattern file and the pattern counts file.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "data/Alignment.h"
#include "support/test_support.h"

using tamsel_test::ReadFile;
using tamsel_test::TempDir;
using tamsel_test::WriteFile;

namespace {

// Reads the two files from text; filter as given.
bool Read(Alignment& a, const std::string& wp, const std::string& ngp, unsigned leaves,
          std::string* why = nullptr, int filter = 0, double threshold = 0) {
  snprintf(a.wpFileName, sizeof(a.wpFileName), "w.txt");
  snprintf(a.ngpFileName, sizeof(a.ngpFileName), "n.txt");
  a.ukfFilter = filter;
  a.ukfThreshold = threshold;
  FILE* w = tamsel_test::TextStream(wp);
  FILE* n = tamsel_test::TextStream(ngp);
  bool ok = a.ReadWpNgpChecked(w, n, leaves, why);
  fclose(w);
  fclose(n);
  return ok;
}

// The same files through the reader without a result.
void ReadPlain(Alignment& a, const std::string& wp, const std::string& ngp, unsigned leaves,
               int filter = 0, double threshold = 0) {
  snprintf(a.wpFileName, sizeof(a.wpFileName), "w.txt");
  snprintf(a.ngpFileName, sizeof(a.ngpFileName), "n.txt");
  a.ukfFilter = filter;
  a.ukfThreshold = threshold;
  FILE* w = tamsel_test::TextStream(wp);
  FILE* n = tamsel_test::TextStream(ngp);
  a.ReadWpNgp(w, n, leaves);
  fclose(w);
  fclose(n);
}

// States are widened to int so that they compare with plain number lists and print as digits when
// a check fails. Slots above noPatterns are left out.
std::vector<std::vector<int>> Patterns(const Alignment& a) {
  std::vector<std::vector<int>> out;
  for (unsigned p = 0; p < a.noPatterns; ++p) {
    out.emplace_back();
    for (unsigned j = 0; j < a.noLeaves; ++j) out.back().push_back(a.patterns[p][j]);
  }
  return out;
}

using EntryList = std::vector<std::pair<unsigned, unsigned>>;
// The entries keep their stored order, so comparing two lists also checks the order. A test that
// doesn't care about order has to sort first, as RoundTrip does.
EntryList Entries(const GenePatterns& g) {
  EntryList e;
  for (unsigned i = 0; i < g.noPatterns; ++i) e.push_back({g.patternIndex[i], g.patternCount[i]});
  return e;
}

std::string Written(Alignment& a, std::string* ngp) {
  // The counts file captured around the pattern file.
  std::string wp;
  *ngp = tamsel_test::Captured(
      [&](FILE* n) { wp = tamsel_test::Captured([&](FILE* w) { a.WriteToTxt(w, n); }); });
  return wp;
}

// Both readers leave the same data: patterns, genes with names and entries,
// and the counters.
void ExpectSameData(const Alignment& got, const Alignment& want) {
  EXPECT_EQ(Patterns(got), Patterns(want));
  EXPECT_EQ(got.noPatterns, want.noPatterns);
  EXPECT_EQ(got.noLeaves, want.noLeaves);
  EXPECT_EQ(got.noSites, want.noSites);
  EXPECT_EQ(got.noFilteredSites, want.noFilteredSites);
  // The loop below indexes the genes of both sides by the count of one, so a mismatch has to stop
  // here. ASSERT leaves only this helper; the calling test goes on.
  ASSERT_EQ(got.noGenes, want.noGenes);
  // Only whether an array exists is compared, since the addresses differ between two objects.
  EXPECT_EQ(got.genes == nullptr, want.genes == nullptr);
  for (unsigned g = 0; g < want.noGenes; ++g) {
    EXPECT_STREQ(got.genes[g].name, want.genes[g].name);
    EXPECT_EQ(Entries(got.genes[g]), Entries(want.genes[g]));
    EXPECT_EQ(got.genes[g].noSites, want.genes[g].noSites);
  }
}

}  // namespace

TEST(DataFiles, FilterExample) {
  Alignment a;
  // With a threshold of 0.5 the line "2 2 1" has 2 of 3 states unknown and is dropped. Its count 2
  // still enters noSites, 4 + 2 + 0 = 6, while noFilteredSites is 4. The third line is stored as
  // pattern 1, but its count of 0 makes no entry.
  ASSERT_TRUE(Read(a, "1 0 1\n2 2 1\n0 0 1\n", "geneA 4 2 0\n", 3, nullptr, 1, 0.5));
  EXPECT_EQ(Patterns(a), (std::vector<std::vector<int>>{{1, 0, 1}, {0, 0, 1}}));
  ASSERT_EQ(a.noGenes, 1u);
  EXPECT_STREQ(a.genes[0].name, "geneA");
  EXPECT_EQ(Entries(a.genes[0]), (EntryList{{0, 4}}));
  EXPECT_EQ(a.genes[0].noSites, 6u);
  EXPECT_EQ(a.genes[0].noFilteredSites, 4u);
  EXPECT_EQ(a.noSites, 6u);
  EXPECT_EQ(a.noFilteredSites, 4u);
  EXPECT_EQ(a.noLeaves, 3u);
  EXPECT_EQ(a.noNodes, 5u);
  EXPECT_STREQ(a.wpFileName, "w.txt");  // paths and filter untouched
  EXPECT_EQ(a.ukfFilter, 1);
}

// A line removed by the filter keeps its count column: the counts after it
// go to the next stored patterns, and its own counts reach only noSites.
TEST(DataFiles, RemovedLinesKeepTheirCountColumn) {
  Alignment a;
  std::string why;
  // The blank line takes no count column, so the five columns belong to the five lines with
  // states, and columns 1 and 3 are the removed ones. For geneA, 4 + 2 + 7 + 5 + 0 = 18 sites, of
  // which 4 + 7 = 11 remain. For geneB, the 6 in column 4 goes to stored pattern 2.
  ASSERT_TRUE(Read(a, "1 0 1\n2 2 1\n\n0 0 1\n2 2 2\n1 1 1\n",
                   "geneA 4 2 7 5 0\ngeneB 0 3 0 1 6\n", 3, &why, 1, 0.5))
      << why;
  EXPECT_EQ(Patterns(a), (std::vector<std::vector<int>>{{1, 0, 1}, {0, 0, 1}, {1, 1, 1}}));
  EXPECT_EQ(Entries(a.genes[0]), (EntryList{{0, 4}, {1, 7}}));
  EXPECT_EQ(Entries(a.genes[1]), (EntryList{{2, 6}}));
  EXPECT_EQ(a.genes[0].noSites, 18u);
  EXPECT_EQ(a.genes[0].noFilteredSites, 11u);
  EXPECT_EQ(a.genes[1].noSites, 10u);
  EXPECT_EQ(a.genes[1].noFilteredSites, 6u);
  EXPECT_EQ(a.noSites, 28u);
  EXPECT_EQ(a.noFilteredSites, 17u);
}

TEST(DataFiles, ValidInputs) {
  // Each row gives the two file texts, the patterns expected in the store and, per gene, the
  // expected pairs of pattern index and count.
  const struct {
    const char* what;
    std::string wp, ngp;
    std::vector<std::vector<int>> patterns;
    std::vector<EntryList> entries;
  } cases[] = {
      {"zero count gives no entry, next line keeps its index", "0 1\n1 1\n1 0\n", "g 2 0 5\n",
       {{0, 1}, {1, 1}, {1, 0}}, {{{0, 2}, {2, 5}}}},
      {"equal lines stay separate", "0 1\n0 1\n", "g 1 2\nh 0 3\n", {{0, 1}, {0, 1}},
       {{{0, 1}, {1, 2}}, {{1, 3}}}},
      {"first character of a state, comma and tab separators", "10,1\t21\n", "g,7\n",
       {{1, 1, 2}}, {{{0, 7}}}},
      {"extra tokens and counts are ignored", "0 1 2 2 2\n", "g 3 9 9\n", {{0, 1, 2}},
       {{{0, 3}}}},
      {"empty and separator-only lines are skipped", "\n0 0 1\n , ,\n\t\n1 1 1\n,,\n",
       "\n  \ng 1 2\n, ,\n", {{0, 0, 1}, {1, 1, 1}}, {{{0, 1}, {1, 2}}}},
      {"last lines without newline", "0 0 1\n1 1 0", "g 1 2\nh 3 4", {{0, 0, 1}, {1, 1, 0}},
       {{{0, 1}, {1, 2}}, {{0, 3}, {1, 4}}}},
      {"carriage return is no separator; counts read as atoi does", "0 1\r\n1 1\r\n",
       "g 4\r 3abc\r\nh abc +5\r\n", {{0, 1}, {1, 1}}, {{{0, 4}, {1, 3}}, {{1, 5}}}},
      {"minus zero and the largest count", "1\n0\n", "g -0 4294967295\n", {{1}, {0}},
       {{{1, 4294967295u}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Alignment a;
    std::string why;
    // The leaf count comes from the first expected pattern, so a row of this table needs at least
    // one.
    const unsigned leaves = c.patterns[0].size();
    ASSERT_TRUE(Read(a, c.wp, c.ngp, leaves, &why)) << why;
    EXPECT_EQ(Patterns(a), c.patterns);
    ASSERT_EQ(a.noGenes, c.entries.size());
    for (unsigned g = 0; g < a.noGenes; ++g) EXPECT_EQ(Entries(a.genes[g]), c.entries[g]);
    // A fresh object goes through the other reader, and the result already checked above serves as
    // the expected one.
    Alignment plain;
    ReadPlain(plain, c.wp, c.ngp, leaves);
    ExpectSameData(plain, a);
  }
}

TEST(DataFiles, AlignmentSizesAndCounters) {
  Alignment a;
  // 2 + 4294967295 = 4294967297, which a 32-bit counter would wrap to 1. Each count alone still
  // fits the 32-bit limit for a single entry.
  ASSERT_TRUE(Read(a, "0 1\n1 1\n", "geneA 2 4294967295\ngeneB 1 1\n", 2));
  EXPECT_EQ(a.genes[0].noSites, 4294967297ul);  // 64-bit counters
  EXPECT_EQ(a.noSites, a.genes[0].noSites + a.genes[1].noSites);
}

TEST(DataFiles, EmptyPatternFileReadsNamesOnly) {
  Alignment a;
  std::string why;
  // With no patterns there are no count columns to fill, so "geneA" alone is a complete line and
  // the 5 after geneB is an extra count that is ignored.
  EXPECT_TRUE(Read(a, "", "geneA\ngeneB 5\n", 3, &why)) << why;
  EXPECT_EQ(a.noPatterns, 0u);
  ASSERT_EQ(a.noGenes, 2u);
  EXPECT_STREQ(a.genes[1].name, "geneB");
  EXPECT_EQ(a.genes[1].noPatterns, 0u);
  EXPECT_EQ(a.noSites, 0ul);
}

// Data without a site to fit are read like any other: counts all 0, or every
// line removed by the filter (whose removed counts still reach noSites).
TEST(DataFiles, DataWithoutFilteredSites) {
  Alignment a;
  std::string why;
  ASSERT_TRUE(Read(a, "0 1\n", "g 0\nh 0\n", 2, &why)) << why;
  EXPECT_EQ(a.noPatterns, 1u);
  EXPECT_EQ(a.noGenes, 2u);
  EXPECT_EQ(a.genes[0].noPatterns, 0u);
  EXPECT_EQ(a.noSites, 0ul);
  Alignment b;
  // "2 2" is wholly unknown and is removed, yet its 4 sites stay in noSites. "0 1" is stored, but
  // its count is 0, so the gene ends up without entries.
  ASSERT_TRUE(Read(b, "2 2\n0 1\n", "g 4 0\n", 2, &why, 1, 0.5)) << why;
  EXPECT_EQ(b.noPatterns, 1u);
  EXPECT_EQ(b.genes[0].noPatterns, 0u);
  EXPECT_EQ(b.noSites, 4ul);
  EXPECT_EQ(b.noFilteredSites, 0ul);
}

TEST(DataFiles, RefusedInputs) {
  const std::string longName(256, 'n');
  const std::string nul(1, '\0');
  const struct {
    std::string wp, ngp;
    unsigned leaves;
    int filter;
    const char* why;
  } cases[] = {
      {"0 1\n", "g 1\n", 3, 0, "pattern file 'w.txt' line 1: only 2 of 3 leaf states"},
      {"0 1 1\n\n1 x 1\n", "g 1 1\n", 3, 0,
       "pattern file 'w.txt' line 3: leaf state \"x\" does not begin with 0, 1 or 2"},
      // No line of these files holds a NUL byte: wherever it stands, the line
      // is refused, also where the reader would not look at it.
      {"0 " + nul + " 1\n", "g 1\n", 3, 0, "pattern file 'w.txt' line 1: holds a NUL byte"},
      {"0 1 1\n " + nul + "\n", "g 1\n", 3, 0, "pattern file 'w.txt' line 2: holds a NUL byte"},
      {"0 1 1\n" + std::string(9000, '1') + " 1" + nul + " 1\n", "g 1 1\n", 2, 0,
       "pattern file 'w.txt' line 2: holds a NUL byte"},
      {"0 1\n", "g 1\ngen" + nul + "eB 2\n", 2, 0, "counts file 'n.txt' line 2: holds a NUL byte"},
      {"0 1\n", "g 1 5 " + nul + "\n", 2, 0, "counts file 'n.txt' line 1: holds a NUL byte"},
      {"0 1 3\n", "g 1\n", 3, 0,
       "pattern file 'w.txt' line 1: leaf state \"3\" does not begin with 0, 1 or 2"},
      {"0 1 1\r\n\r\n", "g 1 1\n", 3, 0,
       "pattern file 'w.txt' line 2: leaf state \"\\r\" does not begin with 0, 1 or 2"},
      {"0 1\n1 1\n", "g 1 2\n\nh 5\n", 2, 0, "counts file 'n.txt' line 3: only 1 of 2 pattern counts"},
      {"0 1\n", longName + " 1\n", 2, 0,
       "counts file 'n.txt' line 1: gene name of 256 characters (at most 255)"},
      {"0 1\n1 1\n", "g 1 -2\n", 2, 0, "counts file 'n.txt' line 1: count \"-2\" is negative"},
      {"0 1\n", "g 4294967296\n", 2, 0,
       "counts file 'n.txt' line 1: count \"4294967296\" is above 4294967295"},
      {"0 1\n", "g 99999999999999999999999\n", 2, 0,
       "counts file 'n.txt' line 1: count \"99999999999999999999999\" is above 4294967295"},
      {"0 1\n", "", 2, 0, "counts file 'n.txt': no gene line"},
      {"0 1\n", " ,\n\n", 2, 0, "counts file 'n.txt': no gene line"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    Alignment a;
    std::string why;
    EXPECT_FALSE(Read(a, c.wp, c.ngp, c.leaves, &why, c.filter, 0.5));
    EXPECT_EQ(why, c.why);
    // Without a result: a malformed file leaves the empty data set, data
    // without genes or passing sites stay as read.
    Alignment plain;
    ReadPlain(plain, c.wp, c.ngp, c.leaves, c.filter, 0.5);
    ExpectSameData(plain, a);
  }
  // A 255-character name is fine; without paths the reason names the file kind.
  Alignment a;
  std::string why;
  EXPECT_TRUE(Read(a, "0 1\n", std::string(255, 'n') + " 1\n", 2, &why)) << why;
  EXPECT_EQ(strlen(a.genes[0].name), 255u);
  Alignment b;
  FILE* w = tamsel_test::TextStream("0\n");
  FILE* n = tamsel_test::TextStream("g 1\n");
  EXPECT_FALSE(b.ReadWpNgpChecked(w, n, 2, &why));
  EXPECT_EQ(why, "pattern file line 1: only 1 of 2 leaf states");
  rewind(w);
  rewind(n);
  EXPECT_FALSE(b.ReadWpNgpChecked(w, n, 2, nullptr));  // no reason wanted: no crash either
  fclose(w);
  fclose(n);
}

TEST(DataFiles, LinesLongerThan8189Characters) {
  // 5000 leaves: a pattern line of 10000 characters.
  const unsigned L = 5000;
  // Every third leaf has state 1, which gives the long line a pattern that can be checked at its
  // far end.
  std::string line;
  for (unsigned j = 0; j < L; ++j) line += (j % 3 == 0) ? "1 " : "0 ";
  Alignment a;
  std::string why;
  ASSERT_TRUE(Read(a, line + "\n" + line + "\n", "g 1 2\n", L, &why)) << why;
  EXPECT_EQ(a.noPatterns, 2u);
  // The last leaf is the one lost if a long line were cut. Its index 4999 leaves 1 when divided by
  // 3, so its state must be 0.
  EXPECT_EQ(a.patterns[1][L - 1], char((L - 1) % 3 == 0));

  // 5000 stored patterns written by the program: counts lines far above
  // 8189 characters read back whole.
  Alignment sim;
  // 13 leaves of 0 or 1 allow 8192 different patterns, so the 5000 values of v stay distinct in
  // the store.
  sim.Allocate(13, 2);
  char s[13];
  for (unsigned v = 0; v < 5000; ++v) {
    for (unsigned j = 0; j < 13; ++j) s[j] = (v >> j) & 1;
    // An even v gives one site to gene 0 and one to gene 1; an odd v gives two to gene 1. That
    // makes 2500 sites for gene 0 and 2500 + 2 * 2500 = 7500 for gene 1, the sums checked at the
    // end.
    sim.AddPattern(s, v % 2);
    sim.AddPattern(s, 1);
  }
  sim.DefaultGeneNames();
  // The order of the two declarations matters: ngp has to exist before the call that initialises
  // wp fills it.
  std::string ngp, wp = Written(sim, &ngp);
  // This guards the test itself. Each of the 5000 counts takes at least a digit and a space, so
  // the first line has to pass 10000 characters.
  ASSERT_GT(ngp.find('\n'), 8190u);
  Alignment back;
  ASSERT_TRUE(Read(back, wp, ngp, 13, &why)) << why;
  EXPECT_EQ(back.noGenes, 2u);
  EXPECT_EQ(back.noPatterns, 5000u);
  EXPECT_EQ(back.genes[1].noPatterns, 5000u);
  EXPECT_EQ(back.genes[0].noFilteredSites, 2500u);
  EXPECT_EQ(back.genes[1].noFilteredSites, 7500u);
}

// Each state and each count is followed by a space, the last one on a line included. The two equal
// sites share one stored pattern, so there is one pattern line and geneB has a count of 2. geneA
// has no entry for that pattern and gets a written 0, which keeps the columns aligned.
TEST(DataFiles, WrittenForm) {
  Alignment a;
  a.Allocate(3, 2);
  char s[] = {0, 1, 2};
  a.AddPattern(s, 1);
  a.AddPattern(s, 1);
  snprintf(a.genes[0].name, 256, "geneA");
  snprintf(a.genes[1].name, 256, "geneB");
  std::string ngp, wp = Written(a, &ngp);
  EXPECT_EQ(wp, "0 1 2 \n");
  EXPECT_EQ(ngp, "geneA 0 \ngeneB 2 \n");

  // With nothing stored the pattern file is empty, but each gene still gets its line, a name and a
  // space.
  Alignment none;
  none.Allocate(3, 1);
  snprintf(none.genes[0].name, 256, "solo");
  wp = Written(none, &ngp);
  EXPECT_EQ(wp, "");
  EXPECT_EQ(ngp, "solo \n");
}

TEST(DataFiles, RoundTrip) {
  Alignment sim;
  sim.Allocate(5, 4);
  // The filter is set before the first site is added, because AddPattern() applies it to each site
  // as it comes in.
  sim.ukfFilter = 1;
  sim.ukfThreshold = 0.5;
  srand(11);
  char s[5];
  for (int site = 0; site < 3000; ++site) {
    for (auto& c : s) c = rand() % 3;
    sim.AddPattern(s, rand() % 4);
  }
  // Large counts print as unsigned and read back.
  sim.genes[3].patternCount[0] += 3000000000u;
  sim.genes[3].noFilteredSites += 3000000000u;
  sim.DefaultGeneNames();
  std::string ngp, wp = Written(sim, &ngp);
  Alignment back;
  std::string why;
  // The same filter is used for reading. Each written pattern has passed it once and passes again,
  // so no line is lost.
  ASSERT_TRUE(Read(back, wp, ngp, 5, &why, 1, 0.5)) << why;
  EXPECT_EQ(Patterns(back), Patterns(sim));
  ASSERT_EQ(back.noGenes, 4u);
  for (unsigned g = 0; g < 4; ++g) {
    EXPECT_STREQ(back.genes[g].name, sim.genes[g].name);
    EntryList expected = Entries(sim.genes[g]);
    std::sort(expected.begin(), expected.end());  // read back in store order
    EXPECT_EQ(Entries(back.genes[g]), expected);
    // Sites removed during the simulation were never written, so the file's total equals the
    // simulated filtered count and not the simulated noSites.
    EXPECT_EQ(back.genes[g].noSites, sim.genes[g].noFilteredSites);
    EXPECT_EQ(back.genes[g].noFilteredSites, sim.genes[g].noFilteredSites);
  }
  // A second write must give the same bytes, although the entries of a gene may now stand in
  // another order.
  std::string ngp2, wp2 = Written(back, &ngp2);
  EXPECT_EQ(wp2, wp);
  EXPECT_EQ(ngp2, ngp);
}

// A pipe holding text, open for reading.
static FILE* PipeOf(const std::string& text) {
  int fds[2];
  if (pipe(fds) != 0) return nullptr;
  if (write(fds[1], text.data(), text.size()) != (ssize_t)text.size()) return nullptr;
  close(fds[1]);
  return fdopen(fds[0], "r");
}

TEST(DataFiles, CountsFileFromAPipe) {
  FILE* n = PipeOf("geneA 4 2\n\ngeneB 0 3\n");
  ASSERT_NE(n, nullptr);
  FILE* w = tamsel_test::TextStream("1 0\n0 1\n");
  Alignment a;
  std::string why;
  ASSERT_TRUE(a.ReadWpNgpChecked(w, n, 2, &why)) << why;
  fclose(w);
  fclose(n);
  ASSERT_EQ(a.noGenes, 2u);
  EXPECT_EQ(Entries(a.genes[0]), (EntryList{{0, 4}, {1, 2}}));
  EXPECT_EQ(Entries(a.genes[1]), (EntryList{{1, 3}}));
  EXPECT_EQ(a.noSites, 9u);
  // The pass that reads the pipe refuses a NUL in a gene name: the copy it
  // keeps for the second pass never holds one.
  n = PipeOf(std::string("geneA 4 2\ngene") + '\0' + "B 0 3\n");
  ASSERT_NE(n, nullptr);
  w = tamsel_test::TextStream("1 0\n0 1\n");
  Alignment b;
  EXPECT_FALSE(b.ReadWpNgpChecked(w, n, 2, &why));
  EXPECT_EQ(why, "counts file line 2: holds a NUL byte");
  EXPECT_EQ(b.noGenes, 0u);
  fclose(w);
  fclose(n);
}

// The counts file is counted from where it stands and then read from its
// start, as after a rewind: handed over at its second line, the one gene
// counted is the file's first line.
TEST(DataFiles, CountsFileNotAtItsStartIsReadAgainFromItsStart) {
  const std::string first = "geneA 4 2\n";
  for (bool plain : {true, false}) {
    SCOPED_TRACE(plain ? "ReadWpNgp" : "ReadWpNgpChecked");
    FILE* w = tamsel_test::TextStream("1 0\n0 1\n");
    FILE* n = tamsel_test::TextStream(first + "geneB 0 3\n");
    ASSERT_EQ(fseek(n, (long)first.size(), SEEK_SET), 0);
    Alignment a;
    if (plain) {
      a.ReadWpNgp(w, n, 2);
    } else {
      std::string why;
      EXPECT_TRUE(a.ReadWpNgpChecked(w, n, 2, &why)) << why;
    }
    fclose(w);
    fclose(n);
    ASSERT_EQ(a.noGenes, 1u);
    EXPECT_STREQ(a.genes[0].name, "geneA");
    EXPECT_EQ(Entries(a.genes[0]), (EntryList{{0, 4}, {1, 2}}));
    EXPECT_EQ(a.noSites, 6u);
  }
  // Handed over at a complete second line, the reader still takes the
  // file's first line, which is short of counts, and numbers it from the
  // file's start.
  FILE* w = tamsel_test::TextStream("1 0\n0 1\n");
  FILE* n = tamsel_test::TextStream("h 5\ng 1 2\n");
  ASSERT_EQ(fseek(n, 4, SEEK_SET), 0);
  Alignment a;
  std::string why;
  EXPECT_FALSE(a.ReadWpNgpChecked(w, n, 2, &why));
  EXPECT_EQ(why, "counts file line 1: only 1 of 2 pattern counts");
  EXPECT_EQ(a.noGenes, 0u);
  fclose(w);
  fclose(n);
}

TEST(DataFiles, RereadReplacesData) {
  TempDir dir;
  WriteFile(dir.file("a.wp"), "0 1\n1 1\n1 0\n");
  WriteFile(dir.file("a.ngp"), "g 1 2 3\n");
  Alignment a;
  std::string why;
  ASSERT_TRUE(Read(a, "0 0 0\n", "x 1\ny 2\nz 3\n", 3, &why));
  // The tables are made while the object holds three genes and three leaves. The read below leaves
  // one gene and two leaves, so the counts at release time are not those at allocation.
  a.AllocateAncestReconst();
  FILE* w = fopen(dir.file("a.wp").c_str(), "r");
  FILE* n = fopen(dir.file("a.ngp").c_str(), "r");
  ASSERT_TRUE(a.ReadWpNgpChecked(w, n, 2, &why)) << why;
  fclose(w);
  fclose(n);
  EXPECT_EQ(a.noGenes, 1u);
  EXPECT_EQ(a.noPatterns, 3u);
  EXPECT_EQ(a.noSites, 6u);
  EXPECT_NE(a.ancestPresent, nullptr);  // tables untouched; released with their own rows
}
