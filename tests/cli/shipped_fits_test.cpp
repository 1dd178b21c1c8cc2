// Fits of the shipped data through the unseeded program (its runs repeat
// every draw) with settings that take the shape search beyond 5000 or below
// the minimal shape, hold a branch's loss probability at 0, or fix a rate at
// infinity; each checks the history rows and report lines that show it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "app_control_files.h"
#include "cli/programs.h"
#include "support/test_support.h"

using tamsel_test::ReadFile;
using tamsel_test::RunProgram;
using tamsel_test::TempDir;
using tamsel_test::WriteFile;

namespace {

using tamsel_test::Lines;

// The shipped fit in the unseeded program's 51-line layout (its one "minimal
// lambda value" line in place of the two minimal-shape lines), with the given
// lines of that layout (1-based) replaced.
std::string ShippedFit(const std::vector<std::pair<int, std::string>>& edits) {
  std::vector<std::string> text = Lines(tamsel_app_test::Render(
      Lines(ReadFile(std::string(TAMSEL_SOURCE_DIR) + "/examples/fit-shipped-data.txt")), true));
  for (const auto& e : edits) text.at(e.first - 1) = e.second;
  std::string out;
  for (const auto& l : text) out += l + "\n";
  return out;
}

struct Fit {
  TempDir dir;
  tamsel_test::RunResult result;

  explicit Fit(const std::vector<std::pair<int, std::string>>& edits) {
    for (const char* f : {"species.phyl", "genes.wp.txt", "genes.ngp.txt"})
      WriteFile(dir.file(f), ReadFile(std::string(TAMSEL_SOURCE_DIR) + "/examples/" + f));
    WriteFile(dir.file("job.txt"), ShippedFit(edits));
    result = RunProgram({std::string(TAMSEL_BIN_DIR) + "/tamsel-unseeded", "job.txt"}, dir.path());
  }
  std::vector<std::string> History(const char* name) {
    return Lines(ReadFile(dir.file(std::string("job.history.") + name + ".txt")));
  }
  std::string Report() { return ReadFile(dir.file("job.output.txt")); }
};

// The line after the first line of the report that begins with `head`.
std::string ReportValue(const std::string& report, const std::string& head) {
  size_t at = report.find("\n" + head);
  if (at == std::string::npos) return "";
  at = report.find('\n', at + 1) + 1;
  return report.substr(at, report.find('\n', at) - at);
}

// With l-lambda estimated, the bracket of iteration 82 reaches 5170.57; the
// search is not held at 5000 there, and Brent's search within that bracket
// gives the row after iteration 82.
TEST(ShippedFits, LossShapeSearchReachesBeyond5000) {
  Fit fit({{31, "l-lambda: est"}, {40, "maximum # iterations: 83"}});
  ASSERT_EQ(fit.result.status, 0) << fit.result.err;
  std::vector<std::string> rows = fit.History("llambda");
  ASSERT_EQ(rows.size(), 84u);
  EXPECT_EQ(rows[81], "1975.01");
  EXPECT_EQ(rows[82], "2103.31");
}

// A start below the minimal shape whose objective rises from the minimal shape
// to it: the bracket is the minimal shape at once, and so is the step's result.
TEST(ShippedFits, LossShapeStartBelowTheMinimumEndsAtTheMinimum) {
  Fit fit({{31, "l-lambda: est"}, {40, "maximum # iterations: 1"}, {50, "l-lambda: fixed 0.01"}});
  ASSERT_EQ(fit.result.status, 0) << fit.result.err;
  std::vector<std::string> rows = fit.History("llambda");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0], "0.01");
  EXPECT_EQ(rows[1], "0.05");
  EXPECT_EQ(ReportValue(fit.Report(), "l-lambda [0.05 5000]:"), "\t0.05");
}

// l-lambda fixed at its minimal value: the slowest loss-rate factor is so
// small that a branch's retention factor E is 1, and once the phi of node 1
// is 0 the phi step's sums are not numbers there, which keeps it at 0.
TEST(ShippedFits, LossProbabilityHeldAtZero) {
  Fit fit({{31, "l-lambda: fix 0.05"}, {40, "maximum # iterations: 300"}});
  ASSERT_EQ(fit.result.status, 0) << fit.result.err;
  std::string report = fit.Report();
  EXPECT_NE(report.find("\n\tnode #1 (Node #2): 0\n\tnode #2 (Node #3): "), std::string::npos);
  EXPECT_EQ(ReportValue(report, "log likelihood:"), "\t-2944.6428");
}

// A fixed theta of +inf: no character survives a branch, the model is well
// defined and the fit runs as given.  A fixed eta of +inf makes the gain rate
// of the zero-rate category 0 * inf, whose posteriors are not numbers; the
// theta step then computes a theta that is not a number, and the run stops.
TEST(ShippedFits, InfiniteFixedRates) {
  {
    Fit fit({{25, "theta: fix inf inf inf inf"}, {40, "maximum # iterations: 5"}});
    ASSERT_EQ(fit.result.status, 0) << fit.result.err;
    EXPECT_EQ(fit.result.err, "");
    std::string report = fit.Report();
    EXPECT_NE(report.find("theta:\n\tgene #0 (familyA): inf\n\tgene #1 (familyB): inf\n"
                          "\tgene #2 (familyC): inf\n\tgene #3 (familyD): inf\n"),
              std::string::npos);
    EXPECT_EQ(ReportValue(report, "log likelihood:"), "\t-3133.2824");
    EXPECT_EQ(fit.History("likelihood").size(), 31u);  // six blocks in each of 5 iterations
  }
  {
    Fit fit({{27, "eta: fix inf inf inf inf"}, {40, "maximum # iterations: 5"}});
    EXPECT_EQ(fit.result.status, 1);
    EXPECT_EQ(fit.result.err, "Error:Tamsel:EM:Run: THETA of gene #0 is not finite after the THETA step\n");
    EXPECT_EQ(fit.History("likelihood").size(), 2u);  // the start and the p0 block
  }
}

}  // namespace
