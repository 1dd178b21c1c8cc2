// Control files through the built programs: refused files in both layouts,
// repeatable simulations of the unseeded programs, the shipped examples.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "app_control_files.h"
#include "cli/programs.h"
#include "support/test_support.h"

using tamsel_app_test::BaseLines;
using tamsel_app_test::LayoutLine;
using tamsel_app_test::Render;
using tamsel_test::FileExists;
using tamsel_test::ReadFile;
using tamsel_test::RunProgram;
using tamsel_test::TempDir;
using tamsel_test::WriteFile;

namespace {

using tamsel_test::Program;
using tamsel_test::Programs;

const auto& kHistory = tamsel_test::kHistoryNames;
using tamsel_app_test::SimulationLines;

}  // namespace

// One control file per error: its exact message, status 1, and neither
// history files, report nor marker.
TEST(ControlFile, RefusedFilesThroughEveryProgram) {
  const std::string E = "Error:Tamsel:ReadInput: ";
  struct Case {
    unsigned line;  // in the 52-line layout
    std::string text;
    std::string message;  // "@" stands for the line's number in the program's layout
  } cases[] = {
      {2, "time units: years", E + "years. Unrecognized keyword in phylogenetic tree -> time units\n"},
      {8, "source: files a b", E + "files. Unrecognized keyword in alignment data -> source\n"},
      {13, "filter unknowns: ukf 2", E + "Parameter of the UKF filter is greater than one in alignment data -> filter "
                                         "unknowns: ukf\n"},
      {21, "g-lambda 1.0", E + "Line 21 of the control file does not read 'g-lambda: <number>'\n"},
      {25, "theta: fix 1 %", E + "Not enough values in model parameters -> theta: fixed\n"},
      {26, "phi: mix 1 0.2 9 0.1 %", E + "Index 9 is outside 0 to 4 in model parameters -> phi: mixed\n"},
      {28, "xi: mix 1", E + "Uncomplete pair found in model parameters -> xi: mixed\n"},
      {33, "g-lambda: variable", E + "variable. Unrecognized keyword in  model parameters -> g-lambda\n"},
      {40, "internal tolerance", E + "Line @ of the control file does not read 'internal tolerance: <number>'\n"},
      {47, "phi: fix %", E + "Numerical input is expected after initialization parameters -> phi: fixed\n"},
      {52, "g-lambda: fixe 1", E + "fixe. Unrecognized keyword in initialization parameters -> g-lambda\n"},
  };
  for (const Program& p : Programs()) {
    for (const Case& c : cases) {
      TempDir cwd;
      WriteFile(cwd.file("tree.phyl"), tamsel_test::ThreeLeafTree());
      WriteFile(cwd.file("genes.wp.txt"), tamsel_app_test::PatternFile3());
      WriteFile(cwd.file("genes.ngp.txt"), tamsel_app_test::CountsFile(2));
      auto lines = BaseLines();
      lines[c.line - 1] = c.text;
      WriteFile(cwd.file("job.txt"), Render(lines, p.unseeded));
      auto r = RunProgram({p.path, "job.txt"}, cwd.path());
      std::string message = c.message;
      size_t hash = message.find('@');
      if (hash != std::string::npos) message.replace(hash, 1, std::to_string(LayoutLine(c.line, p.unseeded)));
      EXPECT_EQ(r.status, 1) << p.path << " line " << c.line;
      EXPECT_EQ(r.err, message) << p.path << " line " << c.line;
      for (const char* h : kHistory) EXPECT_FALSE(FileExists(cwd.file(std::string("job.history.") + h + ".txt")));
      EXPECT_FALSE(FileExists(cwd.file("job.output.txt")));
      EXPECT_FALSE(FileExists(cwd.file("done.txt")));
    }
  }
}

// The unseeded programs repeat every run: two runs of one control file give
// the same random tree, true model, data and track file.
TEST(ControlFile, UnseededRunsRepeat) {
  const char* const suffixes[] = {".phyl", "_truemodel.m", ".wp.txt", ".ngp.txt", ".track.txt"};
  std::vector<std::string> programs = {std::string(TAMSEL_BIN_DIR) + "/tamsel-unseeded"};
#if TAMSEL_HAVE_32
  programs.push_back(std::string(TAMSEL_BIN_DIR) + "/tamsel-i386-unseeded");
#endif
  for (const std::string& program : programs) {
    TempDir first, second;
    std::string control = Render(SimulationLines(), true);
    WriteFile(first.file("sim.txt"), control);
    WriteFile(second.file("sim.txt"), control);
    auto r1 = RunProgram({program, "sim.txt"}, first.path());
    auto r2 = RunProgram({program, "sim.txt"}, second.path());
    ASSERT_EQ(r1.status, 0) << r1.err;
    ASSERT_EQ(r2.status, 0) << r2.err;
    for (const char* s : suffixes) {
      std::string a = ReadFile(first.file(std::string("sim") + s));
      EXPECT_FALSE(a.empty()) << s;
      EXPECT_EQ(a, ReadFile(second.file(std::string("sim") + s))) << program << " " << s;
    }
    // The reports agree after the running time.
    std::string o1 = ReadFile(first.file("sim.output.txt")), o2 = ReadFile(second.file("sim.output.txt"));
    EXPECT_EQ(o1.substr(o1.find("total number of iterations")), o2.substr(o2.find("total number of iterations")));
  }
}

#if TAMSEL_HAVE_32
// The 32-bit and the 64-bit unseeded programs draw the same random tree and
// simulate the same data.
TEST(ControlFile, BothWidthsSimulateTheSameData) {
  TempDir wide, narrow;
  std::string control = Render(SimulationLines(), true);
  WriteFile(wide.file("sim.txt"), control);
  WriteFile(narrow.file("sim.txt"), control);
  ASSERT_EQ(RunProgram({std::string(TAMSEL_BIN_DIR) + "/tamsel-unseeded", "sim.txt"}, wide.path()).status, 0);
  ASSERT_EQ(RunProgram({std::string(TAMSEL_BIN_DIR) + "/tamsel-i386-unseeded", "sim.txt"}, narrow.path()).status, 0);
  for (const char* s : {".phyl", ".wp.txt", ".ngp.txt", ".track.txt"})
    EXPECT_EQ(ReadFile(wide.file(std::string("sim") + s)), ReadFile(narrow.file(std::string("sim") + s))) << s;
}
#endif

// The seeded programs name the simulated genes; the unseeded ones leave the
// names empty, so each counts line begins with the blank after the name.
TEST(ControlFile, GeneNamesOfSimulatedData) {
  for (const Program& p : Programs()) {
    TempDir cwd;
    WriteFile(cwd.file("sim.txt"), Render(SimulationLines(), p.unseeded));
    auto r = RunProgram({p.path, "sim.txt"}, cwd.path());
    ASSERT_EQ(r.status, 0) << p.path << "\n" << r.err;
    std::string ngp = ReadFile(cwd.file("sim.ngp.txt"));
    EXPECT_EQ(ngp.substr(0, p.unseeded ? 1 : 8), p.unseeded ? " " : "gene_#0 ") << p.path;
    EXPECT_TRUE(FileExists(cwd.file("done.txt")));
  }
}

// The shipped examples run from a copy of examples/ and converge.
TEST(ControlFile, ShippedExamplesRun) {
  TempDir cwd;
  for (const char* f : {"species.phyl", "genes.wp.txt", "genes.ngp.txt", "fit-shipped-data.txt",
                        "simulate-and-fit.txt"})
    WriteFile(cwd.file(f), ReadFile(std::string(TAMSEL_SOURCE_DIR) + "/examples/" + f));
  // The unseeded program draws the same numbers in every run, so the outcome
  // does not depend on the clock: the examples in its 51-line layout (the
  // two minimal-shape lines become its one "minimal lambda value" line).
  for (const char* job : {"fit-shipped-data", "simulate-and-fit"}) {
    std::string text = ReadFile(cwd.file(std::string(job) + ".txt")), unseeded;
    size_t lineNo = 0, start = 0;
    while (start < text.size()) {
      size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      std::string line = text.substr(start, end - start);
      ++lineNo;
      if (lineNo == 30) line = "minimal lambda value:" + line.substr(line.find(':') + 1);
      if (lineNo != 31) unseeded += line + "\n";
      start = end + 1;
    }
    WriteFile(cwd.file(std::string(job) + ".txt"), unseeded);
    auto r = RunProgram({std::string(TAMSEL_BIN_DIR) + "/tamsel-unseeded", std::string(job) + ".txt"},
                        cwd.path());
    EXPECT_EQ(r.status, 0) << job << "\n" << r.err;
    // The examples' tolerances and iteration limit let the fit converge.
    EXPECT_EQ(r.out.find("Maximum number of iterations reached"), std::string::npos) << job;
    EXPECT_TRUE(FileExists(cwd.file(std::string(job) + ".output.txt"))) << job;
  }
  EXPECT_TRUE(FileExists(cwd.file("simulate-and-fit.ar.txt")));
  EXPECT_TRUE(FileExists(cwd.file("simulate-and-fit_truemodel.m")));
  EXPECT_TRUE(FileExists(cwd.file("done.txt")));
}
