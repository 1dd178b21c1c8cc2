// Control files at the edges of what the reader accepts, run whole through
// the seeded and the unseeded programs: draw parameters above 1, data without
// a site, CR LF line ends, trees without length, tolerances that are not
// numbers, start values that are not stored, a shape that is not a number, a
// fraction of unknowns and a filter threshold that are not numbers, "mix"
// lines with simulated data and a last line that fills the reader's buffer.
// Each case gives the status, the lines of the report or the messages that
// show its outcome and, where it must not change the random course, a twin
// control file whose outputs the unseeded programs reproduce byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "app_control_files.h"
#include "cli/programs.h"
#include "support/test_support.h"

using tamsel_app_test::BaseLines;
using tamsel_app_test::Render;
using tamsel_test::FileExists;
using tamsel_test::ReadFile;
using tamsel_test::RunProgram;
using tamsel_test::TempDir;
using tamsel_test::WriteFile;

namespace {

using tamsel_test::Program;
using tamsel_test::Programs;

using Edits = std::vector<std::pair<unsigned, std::string>>;  // line (52-line layout), text

const auto& kHistory = tamsel_test::kHistoryNames;
const char* const kSimulated[] = {".phyl", "_truemodel.m", ".wp.txt", ".ngp.txt", ".track.txt"};

// A fit of the three-leaf tree and two genes of tamsel_app_test.
std::vector<std::string> FitLines() { return BaseLines(); }

// A random tree of 7 leaves and a simulation of 3 genes with unknown leaves,
// the filter and the track file; a short fit after it.
std::vector<std::string> SimLines() { return tamsel_app_test::SimulationLines(); }

// Every model parameter held fixed (G genes), so that nothing is drawn or
// estimated.
Edits AllFixed(unsigned G) {
  std::string theta = "theta: fix", eta = "eta: fix";
  for (unsigned g = 0; g < G; ++g) theta += " 0.2", eta += " 0.3";
  return {{24, "p0: fix 0.5"}, {25, theta},           {26, "phi: con 0.1"},      {27, eta},
          {28, "xi: con 0.2"}, {29, "nu: fix 0.3"},   {32, "l-lambda: fix inf"}, {33, "g-lambda: fix inf"}};
}

Edits Join(Edits a, const Edits& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A tree of three leaves whose nodes all have age 0.
const char* FlatTree() {
  return "5 Nodes (ID name age):\n1: 'r' 0\n2: 'i' 0\n3: 'a' 0\n4: 'b' 0\n5: 'c' 0\n\n"
         "Edges (ID from to):\n1: 1 2\n2: 2 3\n3: 2 4\n4: 1 5\n";
}

using Files = std::vector<std::pair<std::string, std::string>>;  // name, content

struct Case {
  std::string name;
  bool simulated = false;
  Edits edits;
  int status = 0;
  std::vector<std::string> report;  // texts the report holds
  std::string err;                  // exact standard error; "~text": holds text
  Files files;                      // extra input files
  Files outputs;                    // exact contents of output files
  bool crlf = false;
  bool noFinalNewline = false;
  bool hasTwin = false;
  Edits twin;                 // edits of the twin (LF, final newline)
  bool twinDataOnly = false;  // compare only the simulated data files
};

Case Make(const char* name, bool simulated, Edits edits, int status) {
  Case c;
  c.name = name;
  c.simulated = simulated;
  c.edits = std::move(edits);
  c.status = status;
  return c;
}

Case WithTwin(Case c, Edits twin, bool dataOnly = false) {
  c.hasTwin = true;
  c.twin = std::move(twin);
  c.twinDataOnly = dataOnly;
  return c;
}

std::vector<Case> Cases() {
  const std::string E = "Error:Tamsel:ReadInput: ";
  std::vector<Case> cases;
  Case c;

  // Draw parameters above 1: read whatever they are; refused where a draw
  // made from them gives a fixed value outside 0 to 1.
  c = Make("draw parameters above 1 with data from files: nothing is drawn", false,
           {{14, "p0: 1.5"}, {16, "phi: 2"}, {18, "xi: 3"}, {19, "nu: 1.2"}}, 0);
  c.report = {"log likelihood:"};
  cases.push_back(WithTwin(c, {}));
  c = Make("draw parameters above 1 that a simulation does not use", true, {{14, "p0: 1.5"}, {19, "nu: 2"}}, 0);
  c.report = {"log likelihood:"};
  cases.push_back(WithTwin(c, {}));
  // The true value of an estimated parameter stands as drawn; the fit starts
  // from its own initialisation.
  c = Make("a true p0 drawn from a lower bound above 1", true, {{14, "p0: 1.5"}, {24, "p0: est"}}, 0);
  c.report = {"log likelihood:"};
  cases.push_back(c);
  c = Make("a fixed nu drawn from a lower bound above 1", false, {{19, "nu: 1.5"}, {29, "nu: fix rand"}}, 1);
  c.err = E + "A draw parameter greater than one gives a value outside 0 to 1 in model parameters -> nu\n";
  cases.push_back(c);
  c = Make("a random start of p0 from a lower bound above 1", false, {{45, "p0: rand 1.5"}}, 1);
  c.err = "~Error: P0 starts at ";
  cases.push_back(c);
  // A fixed start of nu is checked as it is held: after the factor 0.9 of
  // "est fixed", 1.1 is held as 0.99.
  c = Make("a fixed start of nu above 1 that the factor 0.9 brings below 1", false,
           {{29, "nu: est fixed"}, {50, "nu: fix 1.1"}, {41, "maximum # iterations: 2"}}, 0);
  c.report = {"nu:\n\t0.99\n"};
  cases.push_back(c);
  c = Make("a fixed start of nu that stays above 1 after the factor 0.9", false,
           {{29, "nu: est fixed"}, {50, "nu: fix 1.2"}}, 1);
  c.err = E + "A value outside 0 to 1 in initialization parameters -> nu: fixed\n";
  cases.push_back(c);

  // A number of categories that no distribution uses is not checked.
  c = Make("category counts beyond 16 bits for shapes fixed at 0", false,
           {{36, "# categories (loss distribution): 70000"}, {37, "# categories (gain distribution): 70000"},
            {41, "maximum # iterations: 2"}},
           0);
  c.report = {"number of categories (loss distribution): 1\n", "number of categories (gain distribution): 2\n"};
  cases.push_back(c);
  c = Make("a category count beyond 16 bits for an estimated shape", false,
           {{32, "l-lambda: est"}, {36, "# categories (loss distribution): 70000"}}, 1);
  c.err = E + "More than 65535 categories in control parameters -> # categories (loss distribution)\n";
  cases.push_back(c);
  c = Make("a category count beyond 16 bits for an estimated gain shape", false,
           {{33, "g-lambda: est"}, {37, "# categories (gain distribution): 100000"}}, 1);
  c.err = E + "More than 65535 categories in control parameters -> # categories (gain distribution)\n";
  cases.push_back(c);

  // Data without a site to fit.
  c = Make("an empty pattern file, every parameter fixed", false, AllFixed(2), 0);
  c.files = {{"genes.wp.txt", ""}};
  c.report = {"total number of sites [filtered (all)]: 0 (0)\n", "total number of unique (filtered) patterns: 0\n",
              "log likelihood:\n\t0.0000\n"};
  cases.push_back(c);
  c = Make("counts that are all 0, every parameter fixed", false, AllFixed(2), 0);
  c.files = {{"genes.ngp.txt", "g0 0 0 0 0\ng1 0 0 0 0\n"}};
  c.report = {"total number of sites [filtered (all)]: 0 (0)\n", "log likelihood:\n\t0.0000\n"};
  cases.push_back(c);
  // The p0 and nu steps keep their values where they would take 0 / 0.
  c = Make("an empty pattern file, every parameter estimated from random starts", false,
           {{45, "p0: rand 0.5"}, {50, "nu: rand 0.5"}}, 0);
  c.files = {{"genes.wp.txt", ""}};
  c.report = {"total number of sites [filtered (all)]: 0 (0)\n", "log likelihood:\n\t0.0000\n"};
  cases.push_back(c);
  c = Make("an empty pattern file and an observed p0 start", false, {}, 1);
  c.files = {{"genes.wp.txt", ""}};
  c.err = "Error: P0 cannot be estimated (no known leaf state)\n";
  cases.push_back(c);
  c = Make("a simulation without a site, every parameter fixed", true,
           Join(AllFixed(3), {{10, "number of sites: fixed 0 0 0"}}), 0);
  c.report = {"total number of sites [filtered (all)]: 0 (0)\n", "log likelihood:\n\t0.0000\n"};
  c.outputs = {{"job.wp.txt", ""}};
  cases.push_back(c);

  // CR LF line ends: the carriage return stays in the last token.
  c = Make("CR LF: \"rand\" with its carriage return is not \"rand\": nothing is drawn", true,
           {{33, "g-lambda: fix rand"}}, 0);
  c.crlf = true;
  c.report = {"g-lambda:\n\tinf\n", "category #1: the gain rate is 1\n\n"};
  cases.push_back(WithTwin(c, {{33, "g-lambda: fix 0"}}));
  // "inf" with its carriage return reads as atof reads it: both shapes fixed
  // at infinity, whose rate categories are not numbers, so that every
  // pattern has probability 0 at the first expectation step.
  c = Make("CR LF: \"inf\" with its carriage return reads as atof reads it", false,
           {{8, "source: pat genes.wp.txt genes.ngp.txt end"}}, 1);
  c.crlf = true;
  c.err = "Error:Tamsel:EM:eStep: Pattern #0 of gene #0 (gene0) has probability 0 under every rate category pair\n";
  cases.push_back(c);

  // Trees without length.
  c = Make("a tree file whose ages are all 0, every parameter fixed", false,
           Join(AllFixed(2), {{3, "tree: flat.phyl phyl"}}), 0);
  c.files = {{"flat.phyl", FlatTree()}};
  c.report = {"total time span: 0 MYears\n", "log likelihood:\n"};
  cases.push_back(c);
  // Nothing depends on theta or eta there: their steps keep their values.
  c = Make("a tree file whose ages are all 0, theta, eta, p0 and nu estimated", false,
           {{3, "tree: flat.phyl phyl"}, {26, "phi: con 0.1"}, {28, "xi: con 0.2"}}, 0);
  c.files = {{"flat.phyl", FlatTree()}};
  c.report = {"total time span: 0 MYears\n", "theta [0.0001 inf]:\n", "eta [1.19209e-07 inf]:\n"};
  cases.push_back(c);
  // The Dollo start gives phi 0 where the data need a loss: that pattern has
  // probability 0, and the expectation step says so.
  c = Make("a tree file whose ages are all 0, every parameter estimated", false, {{3, "tree: flat.phyl phyl"}}, 1);
  c.files = {{"flat.phyl", FlatTree()}};
  c.err = "~Error:Tamsel:EM:eStep: Pattern #";
  cases.push_back(c);
  c = Make("a random tree of span 0, every parameter fixed", true, Join(AllFixed(3), {{5, "total time span: 0"}}), 0);
  c.report = {"total time span: 0 MYears\n"};
  cases.push_back(c);

  // Tolerances are stored as read.
  c = Make("tolerances that are not numbers", false,
           {{38, "likelihood tolerance: nan"}, {39, "parameter tolerance: nan"}, {40, "internal tolerance: nan"},
            {41, "maximum # iterations: 5"}},
           0);
  c.report = {"likelihood tolerance: nan\n", "parameter tolerance: nan\n", "internal tolerance: nan\n"};
  cases.push_back(c);

  // Start values that are not stored are not checked.
  c = Make("start values of parameters held fixed are neither stored nor checked", false,
           {{24, "p0: fix 0.5"}, {25, "theta: fix 0.2 0.3"}, {29, "nu: fix 0.3"}, {45, "p0: fix 7"},
            {46, "theta: con -1"}, {50, "nu: fix -2"}, {51, "l-lambda: fixed -1"}},
           0);
  c.report = {"p0:\n\t0.5\n", "nu:\n\t0.3\n"};
  cases.push_back(WithTwin(c, {{24, "p0: fix 0.5"}, {25, "theta: fix 0.2 0.3"}, {29, "nu: fix 0.3"}}));

  // A fixed shape that is not a number has rate variation; its rates are not
  // numbers, the safe exponential makes every pattern likelihood 0, and the
  // expectation step stops the run on the first pattern.
  c = Make("a fixed l-lambda that is not a number", false,
           {{32, "l-lambda: fix nan"}, {36, "# categories (loss distribution): 6"}}, 1);
  c.err = "~Error:Tamsel:EM:eStep: Pattern #0 of gene #0 (gene0) has probability 0 under every rate category pair";
  cases.push_back(c);

  // A fraction of unknowns and a filter threshold that are not numbers.
  c = Make("a fraction of unknowns that is not a number: every simulated leaf unknown", true,
           Join(AllFixed(3), {{11, "fraction of unknowns: nan"}, {13, "filter unknowns: non"}}), 0);
  c.outputs = {{"job.wp.txt", "2 2 2 2 2 2 2 \n"}};
  c.report = {"total number of unique (filtered) patterns: 1\n"};
  cases.push_back(c);
  c = Make("a filter threshold that is not a number removes every pattern", false,
           Join(AllFixed(2), {{13, "filter unknowns: ukf nan"}}), 0);
  c.report = {"total number of sites [filtered (all)]: 0 (24)\n", "total number of unique (filtered) patterns: 0\n",
              "log likelihood:\n\t0.0000\n"};
  cases.push_back(c);

  // "mix" draws nothing: the data are those of "fix" with 0 in place of the
  // elements left estimated.
  c = Make("\"mix\" lines with simulated data draw nothing", true, {{25, "theta: mix 1 0.25 %"}, {28, "xi: mix %"}},
           0);
  c.report = {"log likelihood:"};
  cases.push_back(WithTwin(c, {{25, "theta: fix 0 0.25 0"}, {28, "xi: con 0"}}, true));

  // The last line fills the reader's piece of 2046 characters.
  std::string last = "g-lambda: rand 1.0";
  last += std::string(2046 - last.size(), ' ');
  c = Make("a last line of 2046 characters without its newline", false, {{52, last}}, 0);
  c.noFinalNewline = true;
  c.report = {"log likelihood:"};
  cases.push_back(WithTwin(c, {}));
  return cases;
}

std::string ControlText(const Case& c, const Edits& edits, bool unseeded, bool crlf, bool noFinalNewline) {
  auto lines = c.simulated ? SimLines() : FitLines();
  for (const auto& e : edits) lines.at(e.first - 1) = e.second;
  std::string text = Render(lines, unseeded, crlf ? "\r\n" : "\n");
  if (noFinalNewline) text.resize(text.size() - (crlf ? 2 : 1));
  return text;
}

struct Output {
  std::string name;
  bool exists;
  std::string content;
};

struct Outcome {
  tamsel_test::RunResult run;
  std::vector<Output> outputs;

  const Output& Get(const std::string& name) const {
    for (const Output& o : outputs)
      if (o.name == name) return o;
    static const Output none{"", false, ""};
    return none;
  }
};

Outcome RunCase(const Case& c, const Program& p, const std::string& control, bool dataOnly) {
  TempDir cwd;
  WriteFile(cwd.file("tree.phyl"), tamsel_test::ThreeLeafTree());
  WriteFile(cwd.file("genes.wp.txt"), tamsel_app_test::PatternFile3());
  WriteFile(cwd.file("genes.ngp.txt"), tamsel_app_test::CountsFile(2));
  for (const auto& f : c.files) WriteFile(cwd.file(f.first), f.second);
  WriteFile(cwd.file("job.txt"), control);
  Outcome o;
  o.run = RunProgram({p.path, "job.txt"}, cwd.path());
  auto keep = [&](const std::string& name) {
    std::string path = cwd.file(name);
    bool exists = FileExists(path);
    o.outputs.push_back({name, exists, exists ? ReadFile(path) : std::string()});
  };
  if (c.simulated)
    for (const char* s : kSimulated) keep(std::string("job") + s);
  if (!dataOnly) {
    for (const char* h : kHistory) keep(std::string("job.history.") + h + ".txt");
    keep("job.output.txt");
    keep("done.txt");
  }
  return o;
}

TEST(AcceptedInputs, TableThroughSeededAndUnseededPrograms) {
  for (const Case& c : Cases()) {
    for (const Program& p : Programs()) {
      SCOPED_TRACE(c.name + " / " + p.path);
      Outcome o = RunCase(c, p, ControlText(c, c.edits, p.unseeded, c.crlf, c.noFinalNewline), false);
      const std::string& report = o.Get("job.output.txt").content;
      EXPECT_EQ(o.run.status, c.status) << o.run.err;
      if (c.err.rfind("~", 0) == 0)
        EXPECT_NE(o.run.err.find(c.err.substr(1)), std::string::npos) << o.run.err;
      else
        EXPECT_EQ(o.run.err, c.err);

      // A file the reader accepts reaches the engine.
      const bool readerRefused = c.err.rfind("Error:Tamsel:ReadInput: ", 0) == 0;
      EXPECT_EQ(o.run.out.find("running the algorithm\n") != std::string::npos, !readerRefused);
      if (!readerRefused) EXPECT_EQ(o.run.err.find("ReadInput"), std::string::npos) << o.run.err;
      if (readerRefused && c.simulated) EXPECT_FALSE(o.Get("job_truemodel.m").exists);

      // A complete run writes every file.
      if (c.status == 0) {
        for (const Output& out : o.outputs) EXPECT_TRUE(out.exists) << out.name;
        for (const char* h : kHistory)
          EXPECT_FALSE(o.Get(std::string("job.history.") + h + ".txt").content.empty()) << h;
      }
      if (c.status == 1) EXPECT_FALSE(o.Get("done.txt").exists);
      for (const std::string& text : c.report)
        EXPECT_NE(report.find(text), std::string::npos) << text << "\n" << report;
      for (const auto& f : c.outputs) {
        EXPECT_TRUE(o.Get(f.first).exists) << f.first;
        EXPECT_EQ(o.Get(f.first).content, f.second) << f.first;
      }

      // The twin: the same random course, the same files.
      if (c.hasTwin && p.unseeded) {
        Outcome t = RunCase(c, p, ControlText(c, c.twin, true, false, false), c.twinDataOnly);
        if (!c.twinDataOnly) EXPECT_EQ(t.run.status, o.run.status) << t.run.err;
        for (const Output& theirs : t.outputs) {
          const Output& mine = o.Get(theirs.name);
          EXPECT_EQ(mine.exists, theirs.exists) << theirs.name;
          std::string a = mine.content, b = theirs.content;
          if (theirs.name == "job.output.txt") {  // the running time may differ
            a = a.substr(std::min(a.size(), a.find("total number of iterations")));
            b = b.substr(std::min(b.size(), b.find("total number of iterations")));
          }
          EXPECT_EQ(a, b) << theirs.name;
        }
      }
    }
  }
}

}  // namespace
