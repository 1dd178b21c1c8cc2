// Cases of the control-file reader shared by both layouts: included by
// app_readinput_test.cpp (52 lines) and app_unseeded_readinput_test.cpp (51
// lines, TAMSEL_UNSEEDED).  Lines are named by their number in the 52-line
// layout; messages that quote a line number are shifted with LayoutLine.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "app/ReadInput.h"
#include "app_control_files.h"
#include "data/Alignment.h"
#include "em/EM.h"
#include "support/test_support.h"
#include "tree/PhylTree.h"

namespace tamsel_app_test {

#ifdef TAMSEL_UNSEEDED
// Chooses between the two control-file layouts. The cases index lines as in the 52-line layout;
// Render takes this flag when it writes the text, and LayoutLine takes it when a message quotes a
// line number. Line numbers up to 28 are quoted unshifted in the expected messages, while those
// from 38 on differ between the layouts.
const bool kUnseeded = true;
#else
const bool kUnseeded = false;
#endif

using tamsel_test::FileExists;
using tamsel_test::ReadFile;
using tamsel_test::TempDir;
using tamsel_test::WriteFile;

// Fixture for running ReadInput on a small real file set. A case takes the lines of a valid
// control file from Lines(), replaces one or a few, and passes them to Read(), which renders them,
// writes control.txt and calls the reader. The case then inspects the objects, err and the files
// written under the "proj" prefix. Because the starting file is accepted as it stands, a refusal
// can be traced to the lines the case replaced.
class ReadInputTest : public ::testing::Test {
 protected:
  // Runs before each case and leaves a consistent set: a three-leaf tree, its patterns and a
  // counts file for two genes. Cases that need more genes overwrite the counts file through
  // SetGenes before they call Read.
  void SetUp() override {
    WriteFile(dir.file("tree.phyl"), tamsel_test::ThreeLeafTree());
    WriteFile(dir.file("genes.wp.txt"), PatternFile3());
    WriteFile(dir.file("genes.ngp.txt"), CountsFile(2));
  }

  // Returns a new copy on each call, so edits made for one read don't leak into the next unless a
  // case keeps using the same vector. Element i holds line i + 1: the theta line, number 25, is
  // lines[24].
  std::vector<std::string> Lines() {
    return BaseLines(dir.file("tree.phyl"), dir.file("genes.wp.txt"), dir.file("genes.ngp.txt"));
  }

  // Uses genes.ngp.txt with noGenes genes.
  void SetGenes(unsigned noGenes) { WriteFile(dir.file("genes.ngp.txt"), CountsFile(noGenes)); }

  // Reads the control text with fresh objects; keeps the result and the
  // captured standard error.
  bool Read(const std::string& text) {
    // New objects for each read, so a value left by an earlier read in the same case can't satisfy
    // an expectation. References taken from the old objects, such as `const EM& e = *engine`,
    // dangle from here on and must be taken again after Read.
    tree.reset(new PhylTree);
    alignment.reset(new Alignment);
    engine.reset(new EM);
    std::string path = dir.file("control.txt");
    WriteFile(path, text);
    FILE* f = fopen(path.c_str(), "r");
    EXPECT_NE(f, nullptr);
    // The reader takes a mutable char pointer for the project name, so the path is kept in a local
    // string whose buffer lasts until the call returns. Files the reader writes take this path as
    // their prefix, for example proj.phyl and proj_truemodel.m.
    std::string project = dir.file("proj");
    testing::internal::CaptureStderr();
    ok = ReadInput(*tree, *alignment, *engine, f, &project[0]);
    // The capture works on the file descriptor, so text still held in the stdio buffer has to be
    // flushed before the captured output is collected, or it would be missing from err.
    fflush(stderr);
    err = testing::internal::GetCapturedStderr();
    // The stream belongs to this function: ReadInput must leave it open on success and on refusal
    // alike, since it is closed here in both cases.
    fclose(f);
    return ok;
  }
  // Joins the lines in the layout under test. Cases that need other line ends, or a text cut
  // short, render it themselves and call the string overload.
  bool Read(const std::vector<std::string>& lines) { return Read(Render(lines, kUnseeded)); }

  // Declared before the objects so that it is destroyed after them, as members are destroyed in
  // reverse order.
  TempDir dir;
  std::unique_ptr<PhylTree> tree;
  std::unique_ptr<Alignment> alignment;
  std::unique_ptr<EM> engine;
  bool ok = false;
  // Standard error of the latest read, replaced each time. It may be non-empty after a successful
  // read, because warnings are written there too.
  std::string err;
};

std::string Values(unsigned from, unsigned to) {
  std::string s;
  for (unsigned i = from; i < to; ++i) s += " " + std::to_string(0.05 + 0.1 * i).substr(0, 4);
  return s;
}

TEST_F(ReadInputTest, BaseFileReachesEveryField) {
  ASSERT_TRUE(Read(Lines())) << err;
  EXPECT_EQ(err, "");
  EXPECT_EQ(tree->noLeaves, 3u);
  EXPECT_STREQ(tree->topology, dir.file("tree.phyl").c_str());
  EXPECT_STREQ(alignment->wpFileName, dir.file("genes.wp.txt").c_str());
  EXPECT_STREQ(alignment->ngpFileName, dir.file("genes.ngp.txt").c_str());
  EXPECT_EQ(alignment->noGenes, 2u);
  EXPECT_EQ(alignment->ukfFilter, 0);
  const EM& e = *engine;
  EXPECT_EQ(e.model.noGenes, 2u);
  // The three-leaf tree has five nodes: three leaves and two inner nodes, the root being node 0.
  EXPECT_EQ(e.model.noNodes, 5u);
  EXPECT_TRUE(e.status.p0);
  EXPECT_TRUE(e.status.theta);
  EXPECT_TRUE(e.status.phi);
  // Unlike the boolean flags around it, this is a count of the genes whose eta is estimated. Both
  // genes are estimated here; a "mix" line that fixes one of them brings it down to 1.
  EXPECT_EQ(e.status.eta, 2);
  EXPECT_TRUE(e.status.xi);
  EXPECT_TRUE(e.status.nu);
  EXPECT_FALSE(e.fixNuAfterInit);
  EXPECT_FALSE(e.status.llambda);
  EXPECT_FALSE(e.status.glambda);
  // A stored shape of 0 stands for no rate variation. The carriage-return case shows "fix inf"
  // being stored as 0.0, and a shape of 0 goes with a single loss category.
  EXPECT_EQ(e.model.llambda, 0.0);
  EXPECT_EQ(e.model.glambda, 0.0);
  // The root has no branch leading to it, so its phi and xi are never estimated and its phi stays
  // 0; the loop over the estimated nodes therefore starts at 1.
  EXPECT_FALSE(e.status.phiByNode[0]);
  EXPECT_FALSE(e.status.xiByNode[0]);
  for (unsigned x = 1; x < 5; ++x) EXPECT_TRUE(e.status.phiByNode[x] && e.status.xiByNode[x]);
  EXPECT_TRUE(e.status.thetaByGene[0] && e.status.thetaByGene[1]);
  EXPECT_EQ(e.model.phi[0], 0.0);
  EXPECT_EQ(e.lossDist.noCategories, 1);
  EXPECT_EQ(e.gainDist.noCategories, 2);
  EXPECT_EQ(e.likelihoodTolerance, 1e-6);
  EXPECT_EQ(e.parameterTolerance, 1e-4);
  EXPECT_EQ(e.internalTolerance, 1e-8);
  EXPECT_EQ(e.maxIterations, 50u);
  EXPECT_EQ(e.ancestralReconstruction, 0);
  EXPECT_EQ(e.minLLambda, 0.05);
  EXPECT_EQ(e.minGLambda, 0.06);
  EXPECT_STREQ(e.init.p0Method, "observed");
  EXPECT_STREQ(e.init.thetaMethod, "rand");
  EXPECT_STREQ(e.init.phiMethod, "dollo");
  EXPECT_STREQ(e.init.etaMethod, "rand");
  EXPECT_STREQ(e.init.xiMethod, "dollo");
  EXPECT_STREQ(e.init.nuMethod, "observed");
  EXPECT_STREQ(e.init.llambdaMethod, "rand");
  EXPECT_STREQ(e.init.glambdaMethod, "rand");
  EXPECT_EQ(e.init.p0, 0.95);  // "observed" leaves the number unused
  EXPECT_EQ(e.init.theta, 1.0);
  EXPECT_EQ(e.init.eta, 1.5);
}

// Value lists of 10, 11 and 25 per-gene values: ten per line, the keyword
// line first; tokens beyond a line's share are ignored.
TEST_F(ReadInputTest, ValueListsOverSeveralLines) {
  // The three sizes sit around the limit of ten values per line: 10 fills one line exactly, 11
  // needs a second line with one value, and 25 needs three lines of 10, 10 and 5.
  for (unsigned G : {10u, 11u, 25u}) {
    SetGenes(G);
    auto lines = Lines();
    // The 99 here and the 77 below are surplus tokens. If the reader took one of them as a value,
    // the genes after it would no longer match. With 11 genes the text is ten values and 99, then
    // "1.05 77".
    std::string list = "theta: fix" + Values(0, G < 10 ? G : 10) + (G > 10 ? " 99" : "");
    for (unsigned start = 10; start < G; start += 10)
      list += "\n" + Values(start, start + 10 < G ? start + 10 : G).substr(1) + " 77";
    lines[24] = list;
    ASSERT_TRUE(Read(lines)) << G << ": " << err;
    EXPECT_FALSE(engine->status.theta);
    EXPECT_EQ(engine->status.eta, (int)G);  // the next positional line was read in place
    for (unsigned g = 0; g < G; ++g) {
      EXPECT_FALSE(engine->status.thetaByGene[g]);
      EXPECT_DOUBLE_EQ(engine->model.theta[g], atof(Values(g, g + 1).c_str())) << G << " gene " << g;
    }
  }
}

TEST_F(ReadInputTest, ValueListErrors) {
  SetGenes(25);
  // With 25 genes the first line has to carry ten values, the second ten and the third five. No
  // number at all gives the "Numerical input" message; a list that starts and then falls short
  // gives "Not enough values", whether a % stops it after 14 values, the first line has nine, or
  // an empty line stands where the second ten belong.
  struct Case {
    std::string line;
    std::string message;
  } cases[] = {
      {"theta: fix %", "Error:Tamsel:ReadInput: Numerical input is expected after model parameters -> theta: fixed\n"},
      {"theta: fix", "Error:Tamsel:ReadInput: Numerical input is expected after model parameters -> theta: fixed\n"},
      {"theta: fix" + Values(0, 10) + "\n" + Values(10, 14).substr(1) + " %\n" + Values(0, 5),
       "Error:Tamsel:ReadInput: Not enough values in model parameters -> theta: fixed\n"},
      {"theta: fix" + Values(0, 9), "Error:Tamsel:ReadInput: Not enough values in model parameters -> theta: fixed\n"},
      {"theta: fix" + Values(0, 10) + "\n\n" + Values(0, 5),
       "Error:Tamsel:ReadInput: Not enough values in model parameters -> theta: fixed\n"},
  };
  for (const Case& c : cases) {
    auto lines = Lines();
    lines[24] = c.line;
    EXPECT_FALSE(Read(lines)) << c.line;
    EXPECT_EQ(err, c.message) << c.line;
  }
  // A list that meets the end of the file.
  auto lines = Lines();
  // Makes the theta start line, number 46, the last of the file, with ten of its 25 values. The
  // reader then looks for a continuation line that doesn't exist, which is reported apart from a
  // list that is merely too short.
  lines.resize(46);
  lines[45] = "theta: fix" + Values(0, 10);
  EXPECT_FALSE(Read(lines));
  EXPECT_EQ(err, "Error:Tamsel:ReadInput: The control file ends inside the list of line " +
                     std::to_string(LayoutLine(46, kUnseeded)) + "\n");
}

// The initialisation list stores a value only where the element is estimated.
TEST_F(ReadInputTest, InitialisationListStoresOnlyEstimatedElements) {
  SetGenes(12);
  auto lines = Lines();
  lines[24] = "theta: mix 0 9 5 7 %";
  lines[45] = "theta: fixed" + Values(0, 10) + "\n" + Values(10, 12).substr(1);
  ASSERT_TRUE(Read(lines)) << err;
  EXPECT_STREQ(engine->init.thetaMethod, "fixed");
  EXPECT_TRUE(engine->status.theta);
  for (unsigned g = 0; g < 12; ++g) {
    // The list offers 0.05 for gene 0 and 0.55 for gene 5, but both keep their fixed values. The
    // skipped entries still use up their positions, so gene 6 gets 0.65 and not 0.55.
    double expected = g == 0 ? 9 : g == 5 ? 7 : atof(Values(g, g + 1).c_str());
    EXPECT_DOUBLE_EQ(engine->model.theta[g], expected) << g;
    EXPECT_EQ(engine->status.thetaByGene[g], g != 0 && g != 5) << g;
  }
}

TEST_F(ReadInputTest, PairListsOnOneLineAndSplit) {
  // The same two pairs in three shapes: on one line, split with text after the %, and with the %
  // on a line of its own. A pair list runs on over further lines until its %, unlike a value list,
  // whose length follows from the number of elements.
  for (std::string line : {std::string("phi: mix 3 0.5 4 0.2 %"), std::string("phi: mix 3 0.5\n4 0.2 % ignored"),
                           std::string("phi: mixed 3 0.5\n4 0.2\n%")}) {
    auto lines = Lines();
    lines[25] = line;
    ASSERT_TRUE(Read(lines)) << line << ": " << err;
    const EM& e = *engine;
    EXPECT_TRUE(e.status.phi);
    EXPECT_EQ(e.status.eta, 2);  // line 27 read in place
    // Node 0 is the root, nodes 1 and 2 stay estimated, and nodes 3 and 4 are fixed by their
    // pairs. The parameter as a whole still counts as estimated while some node is.
    bool expectedFlags[5] = {false, true, true, false, false};
    for (unsigned x = 0; x < 5; ++x) EXPECT_EQ(e.status.phiByNode[x], expectedFlags[x]) << line << " node " << x;
    EXPECT_EQ(e.model.phi[0], 0.0);
    EXPECT_EQ(e.model.phi[3], 0.5);
    EXPECT_EQ(e.model.phi[4], 0.2);
  }
}

TEST_F(ReadInputTest, PairListEdgeCases) {
  auto lines = Lines();
  // An empty list closed by % is valid and fixes nothing, so the line acts like "est". A bare
  // "phi: mix" without the % is refused further down.
  lines[25] = "phi: mix %";
  ASSERT_TRUE(Read(lines)) << err;
  EXPECT_TRUE(engine->status.phi);
  for (unsigned x = 1; x < 5; ++x) EXPECT_TRUE(engine->status.phiByNode[x]);
  lines[25] = "phi: mix 0 0.3 %";  // the root: accepted, stays 0
  ASSERT_TRUE(Read(lines)) << err;
  EXPECT_EQ(engine->model.phi[0], 0.0);
  EXPECT_FALSE(engine->status.phiByNode[0]);
  // The phi line with the root pair is still in place here. For eta the index names a gene: gene 1
  // is held at 2.5, which leaves one estimated gene and so a count of 1.
  lines[26] = "eta: mix 1 2.5 %";
  ASSERT_TRUE(Read(lines)) << err;
  EXPECT_EQ(engine->status.eta, 1);
  EXPECT_TRUE(engine->status.etaByGene[0]);
  EXPECT_FALSE(engine->status.etaByGene[1]);
  EXPECT_EQ(engine->model.eta[1], 2.5);

  // An index without its value is incomplete whether a % or the line end follows. The bounds
  // depend on the parameter: nodes 0 to 4 for phi, genes 0 to 1 for theta. An empty line inside a
  // list is refused and not skipped, and the message names the line where the list began.
  struct Case {
    unsigned line;
    std::string text;
    std::string message;
  } cases[] = {
      {26, "phi: mix 3 %", "Error:Tamsel:ReadInput: Uncomplete pair found in model parameters -> phi: mixed\n"},
      {26, "phi: mix 3", "Error:Tamsel:ReadInput: Uncomplete pair found in model parameters -> phi: mixed\n"},
      {26, "phi: mix", "Error:Tamsel:ReadInput: A numerical value is expected after model parameters -> phi: mixed\n"},
      {26, "phi: mix 5 0.1 %", "Error:Tamsel:ReadInput: Index 5 is outside 0 to 4 in model parameters -> phi: mixed\n"},
      {25, "theta: mix -1 0.1 %",
       "Error:Tamsel:ReadInput: Index -1 is outside 0 to 1 in model parameters -> theta: mixed\n"},
      {28, "xi: mix 1 0.1\n\n%",
       "Error:Tamsel:ReadInput: An empty line interrupts the list of line 28 in model parameters -> xi: mixed\n"},
  };
  for (const Case& c : cases) {
    auto l = Lines();
    l[c.line - 1] = c.text;
    EXPECT_FALSE(Read(l)) << c.text;
    EXPECT_EQ(err, c.message) << c.text;
  }
}

// A longer word is accepted when it begins with the expected keyword, such as "estimated" for
// "est" or "constant" for "con". A shorter one isn't: "p0: fi" is among the refused lines.
TEST_F(ReadInputTest, KeywordsArePrefixes) {
  auto lines = Lines();
  lines[1] = "time units: Myr";
  lines[12] = "filter unknowns: ukfilter 1";
  lines[23] = "p0: fixed 0.9";
  lines[24] = "theta: estimated";
  lines[25] = "phi: constant 0.5";
  // The second token decides: a word starting with "fix" after "est" has nu estimated but sets
  // fixNuAfterInit. Any other second word, or none, leaves that flag off, as the two reads at the
  // end of this case show.
  lines[28] = "nu: estimated fixed";
  lines[31] = "l-lambda: estimated";
  lines[41] = "ancestral reconstruction: detailed";
  lines[46] = "phi: dollo-start";
  ASSERT_TRUE(Read(lines)) << err;
  EXPECT_EQ(alignment->ukfFilter, 1);
  EXPECT_EQ(alignment->ukfThreshold, 1.0);
  EXPECT_FALSE(engine->status.p0);
  EXPECT_EQ(engine->model.p0, 0.9);
  EXPECT_TRUE(engine->status.theta);
  EXPECT_FALSE(engine->status.phi);
  for (unsigned x = 1; x < 5; ++x) EXPECT_EQ(engine->model.phi[x], 0.5);
  EXPECT_EQ(engine->model.phi[0], 0.0);
  EXPECT_TRUE(engine->fixNuAfterInit);
  EXPECT_TRUE(engine->status.llambda);
  // The starting file has a single loss category because its shape is held constant. An estimated
  // shape brings in rate variation, and the category count takes effect.
  EXPECT_EQ(engine->lossDist.noCategories, 4);
  EXPECT_EQ(engine->ancestralReconstruction, 2);

  lines = Lines();
  lines[28] = "nu: est other";
  ASSERT_TRUE(Read(lines)) << err;
  EXPECT_FALSE(engine->fixNuAfterInit);
  lines[28] = "nu: est";
  ASSERT_TRUE(Read(lines)) << err;
  EXPECT_FALSE(engine->fixNuAfterInit);
}

// Category counts by the shapes' settings (lines 32, 33, 36, 37).
TEST_F(ReadInputTest, CategoryCounts) {
  // Each row puts the same shape and count on the loss and the gain lines. A constant rate ignores
  // the count and gives 1 and 2. With varying rates a usable count is taken as it is, 0 and
  // negative counts fall back to 4 and 5, and a count of 1 becomes 4 for loss and 2 for gain. "fix
  // random" behaves like "fix 0": for the shapes the draw needs the exact token "rand", although
  // p0, theta and nu accept "random" too.
  struct Case {
    const char* shape;
    const char* n;
    int loss;
    int gain;
  } cases[] = {
      {"fix inf", "6", 1, 2}, {"fix 0", "6", 1, 2},  {"est", "1", 4, 2}, {"est", "0", 4, 5},
      {"est", "-2", 4, 5},    {"est", "6", 6, 6},    {"fix 2", "3", 3, 3}, {"fix random", "3", 1, 2},
  };
  for (const Case& c : cases) {
    auto lines = Lines();
    lines[31] = std::string("l-lambda: ") + c.shape;
    lines[32] = std::string("g-lambda: ") + c.shape;
    lines[35] = std::string("# categories (loss distribution): ") + c.n;
    lines[36] = std::string("# categories (gain distribution): ") + c.n;
    ASSERT_TRUE(Read(lines)) << c.shape << " " << c.n << ": " << err;
    EXPECT_EQ(engine->lossDist.noCategories, c.loss) << c.shape << " " << c.n;
    EXPECT_EQ(engine->gainDist.noCategories, c.gain) << c.shape << " " << c.n;
    // True just for the row "est" with "1". The rows with a constant rate also end with two gain
    // categories, but without a warning, since no requested count was overridden there.
    bool warned = std::string(c.n) == "1" && c.gain == 2 && std::string(c.shape) == "est";
    EXPECT_EQ(err, warned ? "Warning:Tamsel:ReadInput: Gain rate variation cannot be described with a single "
                            "category -> setting two categories\n"
                          : "");
  }
}

TEST_F(ReadInputTest, InitialisationNumbers) {
  auto lines = Lines();
  lines[23] = "p0: fix 0.7";
  lines[44] = "p0: fix 0.3";  // p0 held fixed: the model's value stays
  // A negative number after a random start isn't an error: the default stays, 1.0 for theta and,
  // for the same reason, 0.8 for nu further down. A positive one, such as 2.5 for eta, replaces
  // the default.
  lines[45] = "theta: ran -1";
  lines[47] = "eta: random 2.5";
  lines[49] = "nu: random -0.5";
  lines[50] = "l-lambda: fixed 2.5";  // l-lambda fixed: nothing stored
  lines[51] = "g-lambda: rand 3";
  ASSERT_TRUE(Read(lines)) << err;
  EXPECT_EQ(engine->model.p0, 0.7);
  EXPECT_STREQ(engine->init.p0Method, "fixed");
  EXPECT_EQ(engine->init.theta, 1.0);
  EXPECT_EQ(engine->init.eta, 2.5);
  EXPECT_EQ(engine->init.nu, 0.8);
  EXPECT_EQ(engine->model.llambda, 0.0);
  EXPECT_EQ(engine->init.glambda, 3.0);

  lines = Lines();
  lines[31] = "l-lambda: est";
  // For p0 a 0 is a proper start number and is kept, so it can't be taken to mean "use the
  // default".
  lines[44] = "p0: rand 0";
  lines[49] = "nu: fix 0.4";
  lines[50] = "l-lambda: fixed 2.5";
  lines[51] = "g-lambda: rand";  // a random start without its number keeps the default
  ASSERT_TRUE(Read(lines)) << err;
  EXPECT_EQ(engine->init.p0, 0.0);
  EXPECT_STREQ(engine->init.p0Method, "rand");
  EXPECT_EQ(engine->model.nu, 0.4);
  EXPECT_EQ(engine->model.llambda, 2.5);
  EXPECT_EQ(engine->init.glambda, 1.0);
  EXPECT_EQ(engine->maxIterations, 50u);

  // A maximum of 0 iterations selects the default of 1000 and doesn't mean a run without
  // iterations.
  lines[40] = "maximum # iterations: 0";
  ASSERT_TRUE(Read(lines)) << err;
  EXPECT_EQ(engine->maxIterations, 1000u);
}

TEST_F(ReadInputTest, FixRandDrawsAlsoForDataFromFiles) {
  auto lines = Lines();
  lines[13] = "p0: 0";  // default lower bound 0.95
  lines[23] = "p0: fix rand";
  lines[24] = "theta: fix random";
  // Seeding makes the draws repeatable. The expectations are bounds that hold for any seed: p0 is
  // its lower bound plus a share of the distance to 1, so it lies between 0.95 and 1.
  srandom(11);
  ASSERT_TRUE(Read(lines)) << err;
  EXPECT_GE(engine->model.p0, 0.95);
  EXPECT_LE(engine->model.p0, 1.0);
  EXPECT_FALSE(engine->status.theta);
  EXPECT_GT(engine->model.theta[0], 0.0);
}

// CR LF line ends: keywords and numbers still read, but the carriage return
// stays in the last token, so the whole tokens "inf" and "rand" are not
// recognised there: "inf" with it reads as atof reads it (infinity), "rand"
// with it gives 0 and draws nothing.
TEST_F(ReadInputTest, CarriageReturnLineEnds) {
  auto lines = Lines();
  lines[7] += " end";  // the counts file name is not the line's last token
  lines[31] = "l-lambda: fix inf";
  lines[32] = "g-lambda: fix rand";
  srandom(9);
  // Takes the first variate of the seed and then seeds again. If the reader draws nothing, the
  // next call to random() after Read returns this same number; a single draw inside the reader
  // would shift the sequence.
  long next = random();
  srandom(9);
  ASSERT_TRUE(Read(Render(lines, kUnseeded, "\r\n"))) << err;
  // Here infinity is stored as a number and not as the 0 used for "fix inf" with plain line ends.
  // A shape other than 0 counts as rate variation, hence four loss categories and no invariant.
  EXPECT_EQ(engine->model.llambda, HUGE_VAL);
  EXPECT_EQ(engine->model.glambda, 0.0);
  EXPECT_EQ(random(), next);  // nothing drawn
  EXPECT_EQ(engine->lossDist.noCategories, 4);
  EXPECT_EQ(engine->gainDist.noCategories, 2);
  EXPECT_FALSE(engine->thetaPhiInvariant);
  EXPECT_EQ(engine->init.glambda, 1.0);  // the number of the last line converts

  // The same file with LF line ends.
  ASSERT_TRUE(Read(lines)) << err;
  EXPECT_EQ(engine->model.llambda, 0.0);
  // With plain line ends "rand" is recognised and a shape is drawn, no lower than the minimum of
  // 0.06 set for g-lambda in the starting file. Since it isn't 0, the gain distribution gets five
  // categories in place of two.
  EXPECT_GE(engine->model.glambda, 0.06);
  EXPECT_EQ(engine->lossDist.noCategories, 1);
  EXPECT_EQ(engine->gainDist.noCategories, 5);
}

// Draw parameters are read whatever they are; a value above 1 for p0, phi, xi
// or nu is refused only where a draw made from it gives a value outside 0 to
// 1.
TEST_F(ReadInputTest, DrawParametersAboveOne) {
  auto lines = Lines();
  lines[13] = "p0: 1.5";
  lines[15] = "phi: 2";
  lines[17] = "xi: 3";
  lines[18] = "nu: 1.2";
  srandom(4);
  long next = random();
  srandom(4);
  ASSERT_TRUE(Read(lines)) << err;  // data from files: "est" draws nothing
  EXPECT_EQ(random(), next);
  EXPECT_EQ(err, "");

  // Prefix shared by the messages of the three draws below; the tail of each names the parameter
  // that was drawn.
  const std::string E = "Error:Tamsel:ReadInput: A draw parameter greater than one gives a value outside 0 to 1 in ";
  struct Case {
    unsigned line;
    std::string text;
    std::string message;
  } cases[] = {
      {24, "p0: fix rand", E + "model parameters -> p0\n"},
      {29, "nu: fix random", E + "model parameters -> nu\n"},
      {26, "phi: fix rand", E + "model parameters -> phi\n"},
  };
  for (const Case& c : cases) {
    auto l = lines;
    // The phi parameter is raised in every row, yet the p0 and nu rows report their own parameter:
    // phi is still "est" there and draws nothing with data from files.
    l[15] = "phi: 1000000";  // values far outside 0 to 1 below the root's children
    l[c.line - 1] = c.text;
    srandom(4);
    EXPECT_FALSE(Read(l)) << c.text;
    EXPECT_EQ(err, c.message) << c.text;
  }
  // A simulation draws the true values of "est" lines; they stand as drawn
  // and go into the true model.
  auto sim = lines;
  sim[2] = "tree: rand";
  sim[7] = "source: sim";
  sim[15] = "phi: 1000000";
  ASSERT_TRUE(Read(sim)) << err;
  EXPECT_EQ(err, "");
  // A draw with parameter 1.5 is 1.5 + (1 - 1.5) * u, which runs from 1.5 down to 1 as u goes from
  // 0 to 1. The same value that refuses a "fix rand" line is kept here, where it is the true value
  // of a simulation.
  EXPECT_GE(engine->model.p0, 1.0);
  EXPECT_LE(engine->model.p0, 1.5);
  EXPECT_GE(engine->model.nu, 1.0);
  // One node outside 0 to 1 is enough, because the size of a drawn phi differs from node to node.
  // The root is left out, as its phi is 0.
  bool phiOutside = false;
  for (unsigned x = 1; x < engine->model.noNodes; ++x)
    phiOutside = phiOutside || engine->model.phi[x] < 0 || engine->model.phi[x] > 1;
  EXPECT_TRUE(phiOutside);
  EXPECT_TRUE(FileExists(dir.file("proj_truemodel.m")));
  // A lower bound of 1 draws exactly 1.
  lines[13] = "p0: 1";
  lines[23] = "p0: fix rand";
  ASSERT_TRUE(Read(lines)) << err;
  EXPECT_EQ(engine->model.p0, 1.0);
}

// A fixed shape that is not a number counts as one that is not 0: rate
// variation with its categories, no THETA-PHI invariant.
TEST_F(ReadInputTest, FixedShapeThatIsNotANumber) {
  auto lines = Lines();
  lines[31] = "l-lambda: fix nan";
  lines[32] = "g-lambda: fix nan";
  lines[35] = "# categories (loss distribution): 6";
  lines[36] = "# categories (gain distribution): 1";
  ASSERT_TRUE(Read(lines)) << err;
  // isnan is needed because a NaN compares unequal to everything, itself included, so EXPECT_EQ
  // could not confirm it.
  EXPECT_TRUE(std::isnan(engine->model.llambda));
  EXPECT_TRUE(std::isnan(engine->model.glambda));
  EXPECT_EQ(engine->lossDist.noCategories, 6);
  EXPECT_EQ(engine->gainDist.noCategories, 2);
  EXPECT_EQ(err, "Warning:Tamsel:ReadInput: Gain rate variation cannot be described with a single category -> "
                 "setting two categories\n");
  EXPECT_FALSE(engine->thetaPhiInvariant);
  // A negative number is refused although NaN is accepted. The g-lambda line still reads "fix
  // nan", so the message shows that the sign of l-lambda alone stops the read.
  lines[31] = "l-lambda: fix -0.5";
  EXPECT_FALSE(Read(lines));
  EXPECT_EQ(err, "Error:Tamsel:ReadInput: A negative value in model parameters -> l-lambda: fixed\n");
}

// A start value of the initialisation section is stored, and checked, only
// for what the model section estimates.
TEST_F(ReadInputTest, StartValuesCheckedOnlyWhereStored) {
  auto lines = Lines();
  lines[23] = "p0: fix 0.7";
  lines[24] = "theta: fix 0.2 0.3";
  lines[28] = "nu: fix 0.4";
  // The start values 7, -1, NaN and -1 would not do for their parameters, but p0, theta, nu and
  // l-lambda are all fixed by the model section, so none of them is stored and the read succeeds.
  lines[44] = "p0: fix 7";
  lines[45] = "theta: con -1";
  lines[49] = "nu: fix nan";
  lines[50] = "l-lambda: fixed -1";  // l-lambda is fixed at inf
  ASSERT_TRUE(Read(lines)) << err;
  EXPECT_EQ(engine->model.p0, 0.7);
  EXPECT_EQ(engine->model.theta[0], 0.2);
  EXPECT_EQ(engine->model.nu, 0.4);
  EXPECT_EQ(engine->model.llambda, 0.0);
  // A "fix" list checks only the values it stores.
  lines = Lines();
  // Gene 0 is held at 0.5, so the list's first value is passed over and its second goes to gene 1.
  // With "-3 0.25" the bad value falls on the fixed gene and does no harm; with "0.25 -3" it falls
  // on the estimated one and is refused.
  lines[24] = "theta: mix 0 0.5 %";
  lines[45] = "theta: fix -3 0.25";
  ASSERT_TRUE(Read(lines)) << err;
  EXPECT_EQ(engine->model.theta[0], 0.5);
  EXPECT_EQ(engine->model.theta[1], 0.25);
  lines[45] = "theta: fix 0.25 -3";
  EXPECT_FALSE(Read(lines));
  EXPECT_EQ(err, "Error:Tamsel:ReadInput: A negative value or one that is not a number in initialization "
                 "parameters -> theta: fixed\n");
}

// Data without a site to fit are read: the filter at a threshold that is not
// a number removes every pattern, as does a threshold of 0.
TEST_F(ReadInputTest, DataWithoutFilteredSites) {
  for (const char* filter : {"filter unknowns: ukf nan", "filter unknowns: ukf 0"}) {
    auto lines = Lines();
    lines[12] = filter;
    ASSERT_TRUE(Read(lines)) << filter << ": " << err;
    EXPECT_EQ(alignment->ukfFilter, 1);
    EXPECT_EQ(alignment->noPatterns, 0u) << filter;
    EXPECT_EQ(alignment->noFilteredSites, 0ul) << filter;
    // The number of sites counts the data before filtering, so it stays at 24 while the filtered
    // sites and the patterns drop to 0.
    EXPECT_EQ(alignment->noSites, 24ul) << filter;
    EXPECT_EQ(engine->model.noGenes, 2u);
  }
  // An empty pattern file is accepted. The number of genes comes from the counts file, so it is
  // still 2.
  WriteFile(dir.file("genes.wp.txt"), "");
  ASSERT_TRUE(Read(Lines())) << err;
  EXPECT_EQ(alignment->noGenes, 2u);
  EXPECT_EQ(alignment->noSites, 0ul);
}

// Every refused line: its exact message, false.
TEST_F(ReadInputTest, RefusedLines) {
  const std::string E = "Error:Tamsel:ReadInput: ";
  auto N = [](unsigned n) { return std::to_string(LayoutLine(n, kUnseeded)); };
  // One fault per row, with the line given by its 1-based number. A missing keyword is reported as
  // an empty word, hence the messages that begin with a full stop. The shape lines differ by
  // section: the model section takes "fix 2", whereas "l-lambda: fix 2.5" among the start values
  // is refused because it asks for "fixed". "theta: fix 1" is short by one gene and "phi: fix 1 2
  // 3 %" by two of five nodes.
  struct Case {
    unsigned line;
    std::string text;
    std::string message;
  } cases[] = {
      {2, "time units: m", E + "m. Unrecognized keyword in phylogenetic tree -> time units\n"},
      {2, "time units:", E + "Line 2 of the control file does not read 'time units: <M or B>'\n"},
      {3, "tree: nothere.phyl phyl", E + "the phylogenetic tree 'nothere.phyl' cannot be found\n"},
      {3, "tree:", E + "Line 3 of the control file names no tree: 'rand' or a tree file is expected\n"},
      {8, "source: mixed a b", E + "mixed. Unrecognized keyword in alignment data -> source\n"},
      {8, "source:", E + ". Unrecognized keyword in alignment data -> source\n"},
      {8, "source: pat", E + "The pattern file is missing in alignment data -> source\n"},
      {13, "filter unknowns: ukf -0.1",
       E + "Negative parameter of the UKF filter in alignment data -> filter unknowns: ukf\n"},
      {13, "filter unknowns: ukf 1.5",
       E + "Parameter of the UKF filter is greater than one in alignment data -> filter unknowns: ukf\n"},
      {13, "filter unknowns: ukf", E + "Numerical input is expected after alignment data -> filter unknowns: ukf\n"},
      {13, "filter unknowns: all", E + "all. Unrecognized keyword in  alignment data -> filter unknowns\n"},
      {14, "p_0: 0.9", E + "Line 14 of the control file does not read 'p0: <number>'\n"},
      {19, "nu:", E + "Line 19 of the control file does not read 'nu: <number>'\n"},
      {24, "p0: fi 0.5", E + "fi. Unrecognized keyword in  model parameters -> p0\n"},
      {24, "p0:", E + ". Unrecognized keyword in  model parameters -> p0\n"},
      {24, "p0: fix", E + "Numerical input is expected after model parameters -> p0: fixed\n"},
      {25, "theta: free", E + "free. Unrecognized keyword in  model parameters -> theta\n"},
      {26, "phi: free", E + "free. Unrecognized keyword in  model parameters -> phi\n"},
      {26, "phi: con", E + "Numerical input is expected after model parameters -> phi: constant\n"},
      {27, "eta: free", E + "free. Unrecognized keyword in  model parameters -> eta\n"},
      {28, "xi: free", E + "free. Unrecognized keyword in  model parameters -> xi\n"},
      {29, "nu: free", E + "free. Unrecognized keyword in  model parameters -> nu\n"},
      {32, "l-lambda: free", E + "free. Unrecognized keyword in  model parameters -> l-lambda\n"},
      {32, "l-lambda: fix", E + "Numerical input is expected after model parameters -> l-lambda: fixed\n"},
      {33, "g-lambda: free", E + "free. Unrecognized keyword in  model parameters -> g-lambda\n"},
      {38, "likelihood tolerance:",
       E + "Line " + N(38) + " of the control file does not read 'likelihood tolerance: <number>'\n"},
      {41, "max # iterations: 5",
       E + "Line " + N(41) + " of the control file does not read 'maximum # iterations: <number>'\n"},
      {42, "ancestral reconstruction: none",
       E + "none. Unrecognized keyword in control parameters -> ancestral reconstruction\n"},
      {45, "p0: guess 1", E + "guess. Unrecognized keyword in initialization parameters -> p0\n"},
      {45, "p0: fixed", E + "Numerical input is expected after initialization parameters -> p0: fixed\n"},
      {46, "theta: guess", E + "guess. Unrecognized keyword in initialization parameters -> theta\n"},
      {46, "theta: fix %", E + "Numerical input is expected after initialization parameters -> theta: fixed\n"},
      {46, "theta: fix 1", E + "Not enough values in initialization parameters -> theta: fixed\n"},
      {47, "phi: rand", E + "rand. Unrecognized keyword in initialization parameters -> phi\n"},
      {47, "phi: fix 1 2 3 %", E + "Not enough values in initialization parameters -> phi: fixed\n"},
      {48, "eta: dollo", E + "dollo. Unrecognized keyword in initialization parameters -> eta\n"},
      {49, "xi:", E + ". Unrecognized keyword in initialization parameters -> xi\n"},
      {50, "nu: guess 1", E + "guess. Unrecognized keyword in initialization parameters -> nu\n"},
      {51, "l-lambda: fix 2.5", E + "fix. Unrecognized keyword in initialization parameters -> l-lambda\n"},
      {52, "g-lambda: observed", E + "observed. Unrecognized keyword in initialization parameters -> g-lambda\n"},
  };
  for (const Case& c : cases) {
    auto lines = Lines();
    lines[c.line - 1] = c.text;
    EXPECT_FALSE(Read(lines)) << c.text;
    EXPECT_EQ(err, c.message) << "line " << c.line << ": " << c.text;
  }
}

TEST_F(ReadInputTest, RefusedFiles) {
  const std::string E = "Error:Tamsel:ReadInput: ";
  // Ends before its last line.
  auto lines = Lines();
  lines.pop_back();
  EXPECT_FALSE(Read(lines));
  EXPECT_EQ(err, E + "The control file ends before line " + std::to_string(kUnseeded ? 51 : 52) + "\n");
  // A line longer than the reader's piece.
  lines = Lines();
  lines[0] = std::string(3000, 'x');
  EXPECT_FALSE(Read(lines));
  EXPECT_EQ(err, E + "Line 1 of the control file is longer than 2045 characters\n");
  // A piece of 2046 characters is a whole line only where the file ends.
  lines = Lines();
  // Pads the last line with blanks to 2046 characters. The first read drops the final line end, so
  // the file stops right after them and the line is accepted; the second keeps the line end and
  // the same line is too long.
  lines.back() += std::string(2046 - lines.back().size(), ' ');
  std::string text = Render(lines, kUnseeded);
  ASSERT_TRUE(Read(text.substr(0, text.size() - 1))) << err;
  EXPECT_STREQ(engine->init.glambdaMethod, "rand");
  EXPECT_FALSE(Read(text));
  EXPECT_EQ(err, E + "Line " + std::to_string(kUnseeded ? 51 : 52) +
                     " of the control file is longer than 2045 characters\n");
  // A NUL byte hides nothing: its line is refused, a heading's too, and one
  // whose NUL lies within its first 2046 characters ends at the NUL, however
  // long it is.  Without the refusal the tail of "maximum # iterations" would
  // be read as the next line.
  const std::string nul(1, '\0');
  const unsigned iterationsLine = kUnseeded ? 40 : 41;
  // The iterations row is measured: "maximum # iterations: 3000" has 26 characters, and with the
  // NUL and 2019 blanks that makes 2046, so "ancestral reconstruction: detailed" starts just past
  // the first piece the reader takes. The theta row puts the NUL on a continuation line, which is
  // reported under the number of the line that opened the list.
  const struct {
    unsigned index;  // of the 52-line layout
    std::string text;
    std::string message;
  } nulLines[] = {
      {0, nul + "heading", E + "Line 1 of the control file holds a NUL byte\n"},
      {7, "source: pat genes.wp.txt" + nul + " genes.ngp.txt", E + "Line 8 of the control file holds a NUL byte\n"},
      {40, "maximum # iterations: 3000" + nul + std::string(2019, ' ') + "ancestral reconstruction: detailed",
       E + "Line " + std::to_string(iterationsLine) + " of the control file holds a NUL byte\n"},
      {24, "theta: mix 0 0.2\n1 0.3" + nul + " %",
       E + "A continuation line of line 25 of the control file holds a NUL byte\n"},
  };
  for (const auto& c : nulLines) {
    lines = Lines();
    lines[c.index] = c.text;
    if (c.index == 40) lines.erase(lines.begin() + 41);  // no line 42 of its own
    EXPECT_FALSE(Read(lines)) << c.index;
    EXPECT_EQ(err, c.message);
  }
  // Unopenable pattern files.
  lines = Lines();
  lines[7] = "source: pat " + dir.file("none.wp") + " " + dir.file("genes.ngp.txt");
  EXPECT_FALSE(Read(lines));
  EXPECT_EQ(err, E + "Pattern file '" + dir.file("none.wp") + "' cannot be opened\n");
  lines[7] = "source: pat " + dir.file("genes.wp.txt") + " " + dir.file("none.ngp");
  EXPECT_FALSE(Read(lines));
  EXPECT_EQ(err, E + "Pattern counts file '" + dir.file("none.ngp") + "' cannot be opened\n");
  // A counts file without genes.
  WriteFile(dir.file("empty.ngp"), "\n");
  lines[7] = "source: pat " + dir.file("genes.wp.txt") + " " + dir.file("empty.ngp");
  EXPECT_FALSE(Read(lines));
  EXPECT_EQ(err, E + "counts file '" + dir.file("empty.ngp") + "': no gene line\n");
  // Tree format.
  lines = Lines();
  // Two separate refusals: "nexus" isn't a known format, while "newick" is recognised but yields
  // no tree. The second message quotes four letters of the word, 'newi'.
  lines[2] = "tree: " + dir.file("tree.phyl") + " nexus";
  EXPECT_FALSE(Read(lines));
  EXPECT_EQ(err, E + "unrecognized phylogenetic tree format\n");
  lines[2] = "tree: " + dir.file("tree.phyl") + " newick";
  EXPECT_FALSE(Read(lines));
  EXPECT_EQ(err, E + "the tree format 'newi' builds no tree; a run needs a tree in the phyl format\n");
  // A malformed tree file is refused through the tree's reason.
  WriteFile(dir.file("bad.phyl"), "4 Nodes\n");
  lines[2] = "tree: " + dir.file("bad.phyl") + " phyl";
  EXPECT_FALSE(Read(lines));
  // rfind with position 0 tests whether err starts with this text. What follows the colon is the
  // tree reader's own reason, which is left open here.
  EXPECT_EQ(err.rfind(E + "the phylogenetic tree '" + dir.file("bad.phyl") + "' is not a valid phyl file: ", 0), 0u)
      << err;
}

// Random tree and simulation settings (lines 4, 5, 9 to 12).
TEST_F(ReadInputTest, RefusedSimulationSettings) {
  const std::string E = "Error:Tamsel:ReadInput: ";
  struct Case {
    unsigned line;
    std::string text;
    std::string message;
  } cases[] = {
      {4, "number of leaves: 1", E + "A random tree needs at least two leaves in phylogenetic tree -> number of leaves\n"},
      {4, "number of leaves:", E + "Line 4 of the control file does not read 'number of leaves: <number>'\n"},
      {5, "total time span: -1",
       E + "The time span must be a finite number not below 0 in phylogenetic tree -> total time span\n"},
      {5, "total time span: nan",
       E + "The time span must be a finite number not below 0 in phylogenetic tree -> total time span\n"},
      {9, "number of genes: 0", E + "A simulation needs at least one gene in alignment data -> number of genes\n"},
      {10, "number of sites: rand 0",
       E + "The mean number of sites must not be 0 in alignment data -> number of sites: rand\n"},
      {10, "number of sites: rand",
       E + "The mean number of sites is missing in alignment data -> number of sites: rand\n"},
      {10, "number of sites: fixed 10",
       E + "Not enough numbers of sites in alignment data -> number of sites: fixed\n"},
      {10, "number of sites: fixed 10 -3",
       E + "Negative number of sites in alignment data -> number of sites: fixed\n"},
      {10, "number of sites: given 10", E + "given. Unrecognized keyword in  alignment data -> number of sites\n"},
      {10, "number of sites:", E + ". Unrecognized keyword in  alignment data -> number of sites\n"},
      {11, "fraction of unknowns: -0.5",
       E + "Negative fraction of unknowns in alignment data -> fraction of unknowns\n"},
      {11, "fraction of unknowns: 1.01",
       E + "Fraction of unknowns is greater than one in alignment data -> fraction of unknowns\n"},
      {12, "track numbers of present characters: yes",
       E + "yes. Unrecognized keyword in  alignment data -> track numbers of present characters\n"},
  };
  for (const Case& c : cases) {
    auto lines = Lines();
    lines[2] = "tree: rand";
    lines[7] = "source: sim";
    lines[c.line - 1] = c.text;
    EXPECT_FALSE(Read(lines)) << c.text;
    EXPECT_EQ(err, c.message) << "line " << c.line << ": " << c.text;
    // A refused setting must stop the read before the true model is written, so no output of a
    // simulation that never ran is left behind.
    EXPECT_FALSE(FileExists(dir.file("proj_truemodel.m")));
  }
}

// With simulated data a "mix" line draws nothing: the random course is that
// of "fix", the elements left estimated keep 0 as their true value and the
// pairs set theirs.  A random tree of span 0 is a tree without length.
TEST_F(ReadInputTest, MixWithSimulatedDataDrawsNothing) {
  auto lines = Lines();
  lines[2] = "tree: rand";
  lines[4] = "total time span: 0";
  lines[7] = "source: sim";
  lines[8] = "number of genes: 3";
  // Three genes take the first three numbers, 5 + 0 + 7 = 12 sites. A gene without sites is
  // allowed, and the surplus 99 is ignored.
  lines[9] = "number of sites: fixed 5 0 7 99";
  lines[24] = "theta: mix 1 0.25 %";
  // The random tree has seven nodes, 0 to 6, so node 5 is in range here, although the same index
  // is refused with the three-leaf tree.
  lines[27] = "xi: mix 2 0.5\n5 0.125 %";
  srandom(5);
  ASSERT_TRUE(Read(lines)) << err;
  EXPECT_EQ(alignment->noGenes, 3u);
  EXPECT_EQ(alignment->noSites, 12ul);
  for (unsigned x = 1; x < 7; ++x) EXPECT_EQ(tree->branchLength[x], 0.0) << x;
  EXPECT_TRUE(FileExists(dir.file("proj.phyl")));
  EXPECT_TRUE(FileExists(dir.file("proj_truemodel.m")));
  EXPECT_TRUE(FileExists(dir.file("proj.wp.txt")));
  EXPECT_TRUE(FileExists(dir.file("proj.ngp.txt")));
  EXPECT_FALSE(FileExists(dir.file("proj.track.txt")));
  std::string ngp = ReadFile(dir.file("proj.ngp.txt"));
  EXPECT_EQ(ngp.substr(0, kUnseeded ? 1 : 7), kUnseeded ? " " : "gene_#0");
  for (unsigned g = 0; g < 3; ++g) EXPECT_EQ(engine->model.theta[g], g == 1 ? 0.25 : 0.0) << g;
  for (unsigned x = 0; x < 7; ++x) EXPECT_EQ(engine->model.xi[x], x == 2 ? 0.5 : x == 5 ? 0.125 : 0.0) << x;
  EXPECT_TRUE(engine->status.theta);
  EXPECT_FALSE(engine->status.thetaByGene[1]);
  // Kept now because the second read uses the same project name and overwrites both files.
  const std::string wp = ReadFile(dir.file("proj.wp.txt")), truth = ReadFile(dir.file("proj_truemodel.m"));

  // Writes out the values the "mix" lines led to: 0.25 for gene 1, 0.5 for node 2, 0.125 for node
  // 5 and 0 elsewhere. With the same seed, equal output files mean that "mix" used no variate: one
  // extra draw would shift the later ones and change the simulated patterns.
  lines[24] = "theta: fix 0 0.25 0";
  lines[27] = "xi: fix 0 0 0.5 0 0 0.125 0";
  srandom(5);
  ASSERT_TRUE(Read(lines)) << err;
  EXPECT_EQ(ReadFile(dir.file("proj.wp.txt")), wp);
  EXPECT_EQ(ReadFile(dir.file("proj_truemodel.m")), truth);
}

// A simulation whose sites all fall to the filter, or that has none, is read.
TEST_F(ReadInputTest, SimulationWithoutFilteredSites) {
  auto lines = Lines();
  lines[2] = "tree: rand";
  lines[7] = "source: sim";
  lines[9] = "number of sites: fixed 0 0";
  ASSERT_TRUE(Read(lines)) << err;
  EXPECT_EQ(alignment->noSites, 0ul);
  EXPECT_EQ(ReadFile(dir.file("proj.wp.txt")), "");
  lines[9] = "number of sites: fixed 4 3";
  lines[10] = "fraction of unknowns: nan";  // every leaf unknown
  // With no leaf known, the threshold of 0.5 removes all sites. The 4 + 3 = 7 simulated sites
  // still show in noSites, and only the filtered count falls to 0.
  lines[12] = "filter unknowns: ukf 0.5";
  ASSERT_TRUE(Read(lines)) << err;
  EXPECT_EQ(alignment->noSites, 7ul);
  EXPECT_EQ(alignment->noFilteredSites, 0ul);
}

// A blank of a label matches any run of white space, none included; the label
// must start the line.  Token lines are cut at runs of blanks, commas and tabs.
TEST_F(ReadInputTest, LabelBlanksAndTokenSeparators) {
  auto lines = Lines();
  lines[37] = "likelihood\t \ttolerance:   1e-5";
  lines[38] = "parameter tolerance:2e-3";
  lines[40] = "maximum#iterations:7";
  lines[35] = "#  categories  (loss distribution):6";
  lines[31] = "l-lambda: est";
  // A run of mixed separators counts as one cut and gives no empty tokens, so this reads as "fix",
  // 0.125 and 0.25.
  lines[24] = "theta:,fix,0.125,\t 0.25";
  ASSERT_TRUE(Read(lines)) << err;
  EXPECT_EQ(engine->likelihoodTolerance, 1e-5);
  EXPECT_EQ(engine->parameterTolerance, 2e-3);
  EXPECT_EQ(engine->maxIterations, 7u);
  EXPECT_EQ(engine->lossDist.noCategories, 6);
  EXPECT_EQ(engine->model.theta[0], 0.125);
  EXPECT_EQ(engine->model.theta[1], 0.25);

  lines = Lines();
  lines[37] = " likelihood tolerance: 1e-5";
  EXPECT_FALSE(Read(lines));
  EXPECT_EQ(err, "Error:Tamsel:ReadInput: Line " + std::to_string(LayoutLine(38, kUnseeded)) +
                     " of the control file does not read 'likelihood tolerance: <number>'\n");
}

// Order of the draws with a tree file: the numbers of sites of line 10 take
// the first variates (ceil(u * 2m), a 0 drawn again), the true p0 of line 24
// the next one.
TEST_F(ReadInputTest, SitesThenTrueValuesInDrawOrder) {
  auto lines = Lines();
  lines[7] = "source: sim";
  lines[8] = "number of genes: 6";
  lines[9] = "number of sites: rand 2";  // 1 to 4 sites: draws of 0 are rare but possible
  lines[13] = "p0: 0.5";
  // Theta, phi, eta, xi and nu get fixed values so that, besides the sites, p0 is the true value
  // left to draw in the model section.
  lines[24] = "theta: fix 0.5 0.5 0.5 0.5 0.5 0.5";
  lines[25] = "phi: con 0.1";
  lines[26] = "eta: fix 0.5 0.5 0.5 0.5 0.5 0.5";
  lines[27] = "xi: con 0.1";
  lines[28] = "nu: fix 0.5";
  for (unsigned seed : {1u, 17u, 4242u}) {
    srandom(seed);
    std::vector<unsigned long> sites;
    while (sites.size() < 6) {
      // Repeats the reader's own arithmetic with u between 0 and 1 and a mean of 2: u = 0.3 gives
      // ceil(1.2) = 2 sites. A u of 0 gives 0, which is dropped but has used its variate, so the
      // loop may draw more than six times. srandom also seeds rand(), as both share one generator
      // in glibc.
      double n = ceil(rand() * 4.656612875245797e-10 * 4);
      if (n != 0) sites.push_back((unsigned long)n);
    }
    double p0 = 0.5 + (1 - 0.5) * (rand() * 4.656612875245797e-10);
    // Seeds again so that the reader meets the sequence from its start. An extra, missing or
    // reordered draw in the reader would then show up in the site numbers or in p0, which is
    // compared exactly.
    srandom(seed);
    ASSERT_TRUE(Read(lines)) << err;
    ASSERT_EQ(alignment->noGenes, 6u);
    for (unsigned g = 0; g < 6; ++g) EXPECT_EQ(alignment->genes[g].noSites, sites[g]) << seed << " gene " << g;
    EXPECT_EQ(engine->model.p0, p0) << seed;
  }
}

}  // namespace tamsel_app_test
