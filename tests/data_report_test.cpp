// The data section of the report.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "data/Alignment.h"
#include "support/test_support.h"

namespace {

// The writer prints into a captured stream, so a test sees the exact text, tabs and trailing
// spaces included.
std::string Section(Alignment& a) {
  return tamsel_test::Captured([&](FILE* f) { a.WriteToOutput(f); });
}

// Only text ended by a newline counts as a line: "a\n\nb" gives "a" and an empty string, and the
// unfinished "b" is dropped.
std::vector<std::string> Lines(const std::string& s) {
  std::vector<std::string> lines;
  size_t start = 0, nl;
  while ((nl = s.find('\n', start)) != std::string::npos) {
    lines.push_back(s.substr(start, nl - start));
    start = nl + 1;
  }
  return lines;
}

// Lines strictly between the line equal to `from` and the next line that
// does not begin with `prefix`.
std::vector<std::string> Rows(const std::string& s, const std::string& from,
                              const std::string& prefix) {
  std::vector<std::string> lines = Lines(s), rows;
  size_t i = 0;
  while (i < lines.size() && lines[i] != from) ++i;
  // The first ++i steps over the title line itself. If the title was not found, i is already
  // lines.size(), so the loop ends at once and the result is empty; callers therefore check the
  // number of rows.
  for (++i; i < lines.size() && lines[i].compare(0, prefix.size(), prefix) == 0; ++i)
    rows.push_back(lines[i]);
  return rows;
}

// Simulated data: gene g gets filtered[g] sites of pattern 1 0 and g sites
// that the unknowns filter removes.
void Simulate(Alignment& a, const std::vector<unsigned>& filtered) {
  a.Allocate(2, filtered.size());
  a.ukfFilter = 1;
  a.ukfThreshold = 0.5;
  // With a threshold of 0.5, bad is removed because both of its leaves are unknown, while good has
  // no unknown leaf.
  char good[] = {1, 0}, bad[] = {2, 2};
  for (unsigned g = 0; g < filtered.size(); ++g) {
    for (unsigned i = 0; i < filtered[g]; ++i) a.AddPattern(good, g);
    // Gene 0 gets no removed site, gene 1 one, gene 2 two. Filtered lengths {1, 2, 3} thus become
    // 1, 3 and 5 sites in all, which tells the two counters apart in the printed text.
    for (unsigned i = 0; i < g; ++i) a.AddPattern(bad, g);
  }
}

}  // namespace

TEST(DataReport, SectionByteForByte) {
  Alignment a;
  snprintf(a.wpFileName, sizeof(a.wpFileName), "a.wp");
  snprintf(a.ngpFileName, sizeof(a.ngpFileName), "a.ngp");
  a.ukfFilter = 1;
  a.ukfThreshold = 0.5;
  // Two of three leaves in the fourth line are unknown, so it is removed, while 2 1 0 with one
  // unknown stays. Its counts 3 and 1 reach only the figures in parentheses: geneA has 4+0+1 = 5
  // of 8 sites, geneB 3+2+2 = 7 of 8. The total beside a pattern is its column sum, such as 4+3 =
  // 7 for the first.
  FILE* w = tamsel_test::TextStream("1 0 1\n0 0 1\n2 1 0\n2 2 0\n");
  FILE* n = tamsel_test::TextStream("geneA 4 0 1 3\ngeneB 3 2 2 1\n");
  ASSERT_TRUE(a.ReadWpNgpChecked(w, n, 3, nullptr));
  fclose(w);
  fclose(n);
  const std::string expected =
      "-----------------\n"
      "% Alignment data:\n"
      "-----------------\n"
      "number of genes: 2\n"
      "information on sites:\n"
      "\ttotal number of sites [filtered (all)]: 12 (16)\n"
      "\taverage gene length [filtered (all)]: 6 (8)\n"
      "\tshortest gene [filtered (all)]: 5 (8)\n"
      "\tlongest gene [filtered (all)]: 7 (8)\n"
      "\tlist of gene lengths [filtered (all)]:\n"
      "\t\t5(8) 7(8) \n"
      "information on patterns:\n"
      "\tWP file name: a.wp\n"
      "\tNGP file name: a.ngp\n"
      "\ttotal number of unique (filtered) patterns: 3\n"
      "\tlist of filtered patterns & their total count:\n"
      "\t\t1 0 1 : 7\n"
      "\t\t0 0 1 : 2\n"
      "\t\t2 1 0 : 3\n"
      "\tgene pattern profiles:\n"
      "\t\tgene #0 (geneA):\n"
      "\t\t\t4 0 1 \n"
      "\t\tgene #1 (geneB):\n"
      "\t\t\t3 2 2 \n"
      "\n";
  EXPECT_EQ(Section(a), expected);
}

TEST(DataReport, GeneLengthRows) {
  // A row holds at most ten genes, so 21 genes need rows of 10, 10 and 1, and exactly ten genes
  // must not leave an empty second row.
  const struct { unsigned genes; std::vector<size_t> rowLengths; } cases[] = {
      {1, {1}}, {10, {10}}, {11, {10, 1}}, {12, {10, 2}}, {21, {10, 10, 1}}};
  for (const auto& c : cases) {
    Alignment a;
    Simulate(a, std::vector<unsigned>(c.genes, 1));
    std::vector<std::string> rows =
        Rows(Section(a), "\tlist of gene lengths [filtered (all)]:", "\t\t");
    ASSERT_EQ(rows.size(), c.rowLengths.size()) << c.genes;
    for (size_t r = 0; r < rows.size(); ++r) {
      size_t items = 0;
      // Each length is followed by one space and the indent is made of tabs, so the number of
      // spaces is the number of genes in the row.
      for (char ch : rows[r]) items += ch == ' ';
      EXPECT_EQ(items, c.rowLengths[r]) << c.genes << " row " << r;
      EXPECT_EQ(rows[r].back(), ' ');
    }
  }
  Alignment a;
  Simulate(a, {1, 2, 3});
  EXPECT_EQ(Rows(Section(a), "\tlist of gene lengths [filtered (all)]:", "\t\t"),
            std::vector<std::string>{"\t\t1(1) 2(3) 3(5) "});
}

TEST(DataReport, ProfileRows) {
  // Profiles break after 20 counts; 21 patterns leave a single count in a second row.
  const struct { unsigned patterns; std::vector<std::string> rows; } cases[] = {
      {20, {"\t\t\t1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 "}},
      {21, {"\t\t\t1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 ", "\t\t\t1 "}},
  };
  for (const auto& c : cases) {
    Alignment a;
    a.Allocate(5, 2);
    char s[5];
    // The low five bits of v become the leaf states, so values below 32 give different patterns
    // and each AddPattern call stores a new one with count 1.
    for (unsigned v = 0; v < c.patterns; ++v) {
      for (unsigned j = 0; j < 5; ++j) s[j] = (v >> j) & 1;
      a.AddPattern(s, 0);
    }
    // Gene 1 keeps its empty name, which is why its title is looked up as "gene #1 ():".
    snprintf(a.genes[0].name, 256, "gene_#0");
    const std::string section = Section(a);
    EXPECT_EQ(Rows(section, "\t\tgene #0 (gene_#0):", "\t\t\t"), c.rows) << c.patterns;
    // Gene 1 has no entries: a profile of zeros; totals are the column sums.
    std::vector<std::string> zeros = Rows(section, "\t\tgene #1 ():", "\t\t\t");
    ASSERT_EQ(zeros.size(), c.rows.size());
    EXPECT_EQ(zeros[0].substr(0, 9), "\t\t\t0 0 0 ");
    EXPECT_NE(section.find("\t\t0 0 0 0 0 : 1\n"), std::string::npos);
  }
  // Without stored patterns a gene's block is its title line alone.
  Alignment none;
  none.Allocate(2, 1);
  const std::string section = Section(none);
  EXPECT_NE(section.find("\tgene pattern profiles:\n\t\tgene #0 ():\n\n"), std::string::npos);
}

TEST(DataReport, ShortestAndLongestTies) {
  // Among genes of equal filtered length the first one is reported. In {5, 3, 3, 5} the full
  // lengths are 5, 4, 5 and 8, so "3 (4)" can only be gene 1 and "5 (5)" only gene 0.
  const struct {
    std::vector<unsigned> lengths;
    const char* shortest;
    const char* longest;
  } cases[] = {
      {{5, 3, 3, 5}, "\tshortest gene [filtered (all)]: 3 (4)", "\tlongest gene [filtered (all)]: 5 (5)"},
      {{2, 2, 2}, "\tshortest gene [filtered (all)]: 2 (2)", "\tlongest gene [filtered (all)]: 2 (2)"},
      {{1, 9, 0, 9}, "\tshortest gene [filtered (all)]: 0 (2)", "\tlongest gene [filtered (all)]: 9 (10)"},
  };
  for (const auto& c : cases) {
    Alignment a;
    Simulate(a, c.lengths);  // gene g's noSites exceed its filtered sites by g
    std::vector<std::string> lines = Lines(Section(a));
    // The indices rely on the fixed head of the section: three heading lines, then the gene count
    // at 3, the site title at 4, the total at 5 and the average at 6.
    EXPECT_EQ(lines[7], c.shortest);
    EXPECT_EQ(lines[8], c.longest);
  }
}

TEST(DataReport, AverageLine) {
  // Genes without filtered sites still count in the divisor: {1, 0, 0} has 1 filtered site and
  // 1+1+2 = 4 in all, giving 1/3 and 4/3 with six significant digits.
  const struct { std::vector<unsigned> lengths; const char* line; } cases[] = {
      {{3, 4}, "\taverage gene length [filtered (all)]: 3.5 (4)"},
      {{1, 1, 1}, "\taverage gene length [filtered (all)]: 1 (2)"},
      {{1, 0, 0}, "\taverage gene length [filtered (all)]: 0.333333 (1.33333)"},
  };
  for (const auto& c : cases) {
    Alignment a;
    Simulate(a, c.lengths);
    EXPECT_EQ(Lines(Section(a))[6], c.line);
  }
}

TEST(DataReport, WideCountersPrintWhole) {
  Alignment a;
  Simulate(a, {1});
  // The value is above 4294967295, so a counter cut to 32 bits on its way to the text would show a
  // different number.
  a.noSites = 5000000000ul;
  a.genes[0].noSites = 5000000000ul;
  std::vector<std::string> lines = Lines(Section(a));
  EXPECT_EQ(lines[5], "\ttotal number of sites [filtered (all)]: 1 (5000000000)");
  EXPECT_EQ(lines[10], "\t\t1(5000000000) ");
}

TEST(DataReport, NoGenesDoesNotDivide) {
  Alignment a;
  // With no gene there is nothing to divide by and no first gene to start the shortest and longest
  // search from; the lines must still appear, with zeros.
  a.Allocate(2, 0);
  std::vector<std::string> lines = Lines(Section(a));
  EXPECT_EQ(lines[3], "number of genes: 0");
  EXPECT_EQ(lines[6], "\taverage gene length [filtered (all)]: 0 (0)");
  EXPECT_EQ(lines[7], "\tshortest gene [filtered (all)]: 0 (0)");
}
