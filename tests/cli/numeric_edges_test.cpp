// Whole runs at the edges of the numbers: steps that once computed a number
// that is not a number, and site totals that would wrap in 32 bits.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "support/test_support.h"

using tamsel_test::ReadFile;
using tamsel_test::RunProgram;
using tamsel_test::TempDir;
using tamsel_test::WriteFile;

namespace {

// The shipped fit with the given lines (1-based) replaced.
std::string ShippedFitWith(const std::vector<std::pair<int, std::string>>& lines) {
  std::istringstream in(ReadFile(std::string(TAMSEL_SOURCE_DIR) + "/examples/fit-shipped-data.txt"));
  std::vector<std::string> text;
  for (std::string line; std::getline(in, line);) text.push_back(line);
  for (const auto& l : lines) text.at(l.first - 1) = l.second;
  std::string out;
  for (const auto& l : text) out += l + "\n";
  return out;
}

// g-lambda held near its small local optimum, eta starting at its lower
// bound: 1 - exp(-q * eta * t) rounds to 0 for the smallest gain rates while
// the gene has expected gains, and the eta step once took inf / inf there.
TEST(NumericEdges, EtaStepWithGainProbabilityRoundingToZero) {
  TempDir dir;
  for (const char* f : {"species.phyl", "genes.wp.txt", "genes.ngp.txt"})
    WriteFile(dir.file(f), ReadFile(std::string(TAMSEL_SOURCE_DIR) + "/examples/" + f));
  WriteFile(dir.file("job.txt"), ShippedFitWith({{39, "parameter tolerance: 1e-3"},
                                                 {41, "maximum # iterations: 200"},
                                                 {46, "theta: fix 0.42837 1.03392 2.05987 0.543641"},
                                                 {52, "g-lambda: fixed 0.0708614"}}));
  auto r = RunProgram({std::string(TAMSEL_BIN_DIR) + "/tamsel", "job.txt"}, dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err.find("not finite"), std::string::npos) << r.err;
  EXPECT_NE(ReadFile(dir.file("job.output.txt")).find("log likelihood:"), std::string::npos);
}

// Data that the model fits perfectly: one all-present pattern, so no loss is
// expected anywhere and the theta objective is linear.  The theta step once
// divided by a zero and sent theta to its upper bound, after which the
// pattern's probability underflowed and the run failed.
TEST(NumericEdges, PerfectlyFittingDataEndWithAResult) {
  TempDir dir;
  WriteFile(dir.file("species.phyl"),
            ReadFile(std::string(TAMSEL_SOURCE_DIR) + "/examples/species.phyl"));
  WriteFile(dir.file("genes.wp.txt"), "1 1 1 1 1 1 1 1\n");
  WriteFile(dir.file("genes.ngp.txt"), "g1 100\ng2 50\n");
  WriteFile(dir.file("job.txt"), ShippedFitWith({}));
  auto r = RunProgram({std::string(TAMSEL_BIN_DIR) + "/tamsel", "job.txt"}, dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // With every branch certain to lose the character the data are impossible:
  // one clear line about the pattern, not a number that is not a number.
  WriteFile(dir.file("job.txt"), ShippedFitWith({{26, "phi: con 1"}}));
  r = RunProgram({std::string(TAMSEL_BIN_DIR) + "/tamsel", "job.txt"}, dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "Error:Tamsel:EM:eStep: Pattern #0 of gene #0 (g1) has probability 0 under every "
            "rate category pair\n");
}

#if TAMSEL_HAVE_32
// The 32-bit programs count sites in 32 bits: counts that add up to more than
// that are refused instead of wrapping.
TEST(NumericEdges, SiteTotalsBeyondThirtyTwoBitsAreRefused) {
  TempDir dir;
  WriteFile(dir.file("species.phyl"),
            ReadFile(std::string(TAMSEL_SOURCE_DIR) + "/examples/species.phyl"));
  WriteFile(dir.file("genes.wp.txt"), "1 1 1 1 1 1 1 1\n0 1 0 1 0 1 0 1\n1 0 0 0 0 0 0 0\n");
  WriteFile(dir.file("genes.ngp.txt"), "g1 4294967295 4294967295 7\n");
  WriteFile(dir.file("job.txt"), ShippedFitWith({}));
  auto r = RunProgram({std::string(TAMSEL_BIN_DIR) + "/tamsel-i386", "job.txt"}, dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Error:Tamsel:ReadInput: "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("add up to more than 4294967295 sites"), std::string::npos) << r.err;
}
#endif

}  // namespace
