// Whole runs that once ended on a number that is not a number.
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
TEST(Regressions, EtaStepWithGainProbabilityRoundingToZero) {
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

}  // namespace
