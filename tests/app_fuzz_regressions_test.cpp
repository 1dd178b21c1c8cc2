// Replays the inputs kept in tests/fuzz/regressions/<target>/ through the
// reader entry points of the fuzz targets (tests/fuzz/fuzz_targets.h): none
// may crash; a refused input is fine.  Then the hostile control files whose
// handling the fuzzing and the hand trials brought about: each is refused
// with its one message.
#include <dirent.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/test_support.h"
#include "tests/fuzz/fuzz_targets.h"

namespace {

using tamsel_test::ReadFile;
using tamsel_test::TempDir;
using tamsel_test::WriteFile;

std::vector<std::string> FilesIn(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') names.push_back(dir + "/" + e->d_name);
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Ended by exit with status 0 or 1 (the libraries end some refusals with
// exit(1)); a signal, an abort or a sanitizer report is a failure.
bool EndedCleanly(int status) {
  return WIFEXITED(status) && (WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == 1);
}

// Replays one input in a child process, in directory dir.
void Replay(const std::string& target, const std::string& input, const std::string& dir) {
  EXPECT_EXIT(
      {
        if (chdir(dir.c_str()) != 0) exit(2);
        if (freopen("/dev/null", "w", stdout) == nullptr) exit(2);
        const std::string bytes = ReadFile(input);
        const unsigned char* data = reinterpret_cast<const unsigned char*>(bytes.data());
        if (target == "phyl") {
          tamsel_fuzz::ReplayPhyl(data, bytes.size());
        } else if (target == "patterns") {
          tamsel_fuzz::ReplayPatterns(data, bytes.size());
        } else {
          tamsel_fuzz::WriteControlFixtures(TAMSEL_SOURCE_DIR);
          PhylTree tree;
          Alignment alignment;
          EM engine;
          tamsel_fuzz::ReplayControl(data, bytes.size(), tree, alignment, engine);
        }
        fflush(nullptr);
        exit(0);
      },
      EndedCleanly, "")
      << input;
}

TEST(FuzzRegressions, EveryKeptInputEndsCleanly) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  size_t count = 0;
  for (const char* target : {"control", "phyl", "patterns"}) {
    for (const std::string& input : FilesIn(std::string(TAMSEL_SOURCE_DIR "/tests/fuzz/regressions/") + target)) {
      TempDir dir;
      Replay(target, input, dir.path());
      ++count;
    }
  }
  EXPECT_GT(count, 0u);
}

// The example job with line `line` (1-based) replaced, read in a directory
// with the fixture files; returns ReadInput's result and its standard error.
struct Outcome {
  bool ok;
  std::string err;
};

Outcome ReadWithLine(const char* example, unsigned line, const std::string& text,
                     const std::string& extraName = "", const std::string& extraText = "") {
  TempDir dir;
  std::string control = ReadFile(std::string(TAMSEL_SOURCE_DIR "/examples/") + example);
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < control.size()) {
    size_t end = control.find('\n', start);
    if (end == std::string::npos) end = control.size();
    lines.push_back(control.substr(start, end - start));
    start = end + 1;
  }
  lines.at(line - 1) = text;
  std::string joined;
  for (const std::string& l : lines) joined += l + "\n";

  char cwd[4096];
  if (getcwd(cwd, sizeof cwd) == nullptr) return {false, "getcwd"};
  if (chdir(dir.path().c_str()) != 0) return {false, "chdir"};
  tamsel_fuzz::WriteControlFixtures(TAMSEL_SOURCE_DIR);
  if (!extraName.empty()) WriteFile(extraName, extraText);
  FILE* file = fmemopen(&joined[0], joined.size(), "r");
  PhylTree tree;
  Alignment alignment;
  EM engine;
  char project[] = "job";
  srand(1);
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  bool ok = ReadInput(tree, alignment, engine, file, project);
  std::string err = testing::internal::GetCapturedStderr();
  testing::internal::GetCapturedStdout();
  fclose(file);
  if (chdir(cwd) != 0) return {false, "chdir back"};
  return {ok, err};
}

struct HostileCase {
  const char* example;
  unsigned line;
  const char* text;
  const char* message;  // null: read without a message
};

const char* const kFit = "fit-shipped-data.txt";
const char* const kSim = "simulate-and-fit.txt";

TEST(FuzzRegressions, HostileControlLines) {
  const HostileCase cases[] = {
      // Sizes that cannot be held end with a message, not a failed allocation.
      {kSim, 4, "number of leaves: 2147483647",
       "Error:Tamsel:ReadInput: A random tree of 2147483647 leaves needs more memory than this computer has "
       "in phylogenetic tree -> number of leaves\n"},
      {kSim, 4, "number of leaves: 4294967295",
       "Error:Tamsel:ReadInput: A random tree of 4294967295 leaves needs more memory than this computer has "
       "in phylogenetic tree -> number of leaves\n"},
      {kSim, 9, "number of genes: 2147483647",
       "Error:Tamsel:ReadInput: A simulation of 2147483647 genes needs more memory than this computer has "
       "in alignment data -> number of genes\n"},
      // Simulated data without a site to fit are read; the run decides.
      {kSim, 10, "number of sites: fixed 0 0 0", nullptr},
      {kSim, 11, "fraction of unknowns: 1", nullptr},
      // Tolerances are taken as written: NaN, 0 and negative ones.
      {kFit, 38, "likelihood tolerance: nan", nullptr},
      {kFit, 39, "parameter tolerance: nan", nullptr},
      {kFit, 40, "internal tolerance: -nan", nullptr},
      {kFit, 38, "likelihood tolerance: -1", nullptr},
      {kFit, 40, "internal tolerance: 0", nullptr},
      // Values outside their domains.
      {kFit, 24, "p0: fix 2", "Error:Tamsel:ReadInput: A value outside 0 to 1 in model parameters -> p0: fixed\n"},
      {kFit, 24, "p0: fix 1", nullptr},
      {kFit, 25, "theta: fix 1 -1 1 1",
       "Error:Tamsel:ReadInput: A negative value or one that is not a number in model parameters -> theta: "
       "fixed\n"},
      {kFit, 25, "theta: con 0", nullptr},
      {kFit, 26, "phi: con -0.5",
       "Error:Tamsel:ReadInput: A value outside 0 to 1 in model parameters -> phi: constant\n"},
      {kFit, 28, "xi: mix 3 1.5 %", "Error:Tamsel:ReadInput: A value outside 0 to 1 in model parameters -> xi: mixed\n"},
      {kFit, 29, "nu: fix nan", "Error:Tamsel:ReadInput: A value outside 0 to 1 in model parameters -> nu: fixed\n"},
      {kFit, 33, "g-lambda: fix -1", "Error:Tamsel:ReadInput: A negative value in model parameters -> g-lambda: fixed\n"},
      {kFit, 33, "g-lambda: fix nan", nullptr},
      {kFit, 45, "p0: fixed 5",
       "Error:Tamsel:ReadInput: A value outside 0 to 1 in initialization parameters -> p0: fixed\n"},
      {kFit, 46, "theta: con -1",
       "Error:Tamsel:ReadInput: A negative value or one that is not a number in initialization parameters -> "
       "theta: constant\n"},
      {kFit, 50, "nu: fixed 7",
       "Error:Tamsel:ReadInput: A value outside 0 to 1 in initialization parameters -> nu: fixed\n"},
      {kFit, 52, "g-lambda: fixed -1",
       "Error:Tamsel:ReadInput: A negative value or one that is not a number in initialization parameters -> "
       "g-lambda: fixed\n"},
      // A start of a parameter held fixed is not stored, so not checked.
      {kFit, 51, "l-lambda: fixed -1", nullptr},
  };
  for (const HostileCase& c : cases) {
    SCOPED_TRACE(std::string(c.example) + " line " + std::to_string(c.line) + ": " + c.text);
    Outcome o = ReadWithLine(c.example, c.line, c.text);
    if (c.message == nullptr) {
      EXPECT_TRUE(o.ok) << o.err;
    } else {
      EXPECT_FALSE(o.ok);
      EXPECT_EQ(o.err, c.message);
    }
  }
}

TEST(FuzzRegressions, TreeWithoutLength) {
  // Every branch of length 0: read, the limits of theta and eta infinite.
  const std::string flat =
      "5 Nodes (ID name age):\n1: 'a' 0\n2: 'b' 0\n3: 'c' 0\n4: 'd' 0\n5: 'e' 0\n\nEdges (ID from to):\n"
      "1: 1 2\n2: 2 3\n3: 2 4\n4: 1 5\n";
  Outcome o = ReadWithLine(kFit, 3, "tree: flat.phyl phyl", "flat.phyl", flat);
  EXPECT_TRUE(o.ok) << o.err;
  // One zero-length branch among positive ones is a tree like any other.
  const std::string oneZero =
      "5 Nodes (ID name age):\n1: 'a' 1000\n2: 'b' 1000\n3: 'c' 0\n4: 'd' 0\n5: 'e' 0\n\nEdges (ID from to):\n"
      "1: 1 2\n2: 2 3\n3: 2 4\n4: 1 5\n";
  o = ReadWithLine(kFit, 3, "tree: one.phyl phyl", "one.phyl", oneZero);
  EXPECT_TRUE(o.ok) << o.err;
}

}  // namespace
