// Report file: the running-time rule of the job statistics and the files
// written by reconstruction mode.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "app/ReadInput.h"
#include "app/WriteOutput.h"
#include "app_control_files.h"
#include "data/Alignment.h"
#include "em/EM.h"
#include "support/test_support.h"
#include "tree/PhylTree.h"

using tamsel_test::FileExists;
using tamsel_test::ReadFile;
using tamsel_test::TempDir;
using tamsel_test::WriteFile;

namespace {

// Runs WriteRunningTime on a captured stream and returns the text it printed, so the expectations
// cover the whole line, its newline included.
std::string RunningTime(long seconds) {
  return tamsel_test::Captured([&](FILE* f) { WriteRunningTime(f, seconds); });
}

}  // namespace

TEST(WriteOutput, RunningTimeRows) {
  // The rows sit on both sides of each change of unit. A limit itself still belongs to the smaller
  // unit: 60 stays in seconds while 61 becomes 61 / 60 = 1.01667 minutes, and 3600 gives 60
  // minutes while 3601 gives 3601 / 3600 = 1.00028 hours. A negative time is reported as 0
  // seconds.
  struct Case {
    long seconds;
    const char* line;
  } cases[] = {
      {0, "total running time: 0 [sec]\n"},         {60, "total running time: 60 [sec]\n"},
      {61, "total running time: 1.01667 [min]\n"},  {90, "total running time: 1.5 [min]\n"},
      {3600, "total running time: 60 [min]\n"},     {3601, "total running time: 1.00028 [hours]\n"},
      {5400, "total running time: 1.5 [hours]\n"},  {86400, "total running time: 24 [hours]\n"},
      {129600, "total running time: 1.5 [days]\n"}, {-5, "total running time: 0 [sec]\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(RunningTime(c.seconds), c.line) << c.seconds;
}

// A whole job in process: the report begins with the job statistics; mode 1
// adds no detailed file, mode 2 does; an existing report is replaced.
TEST(WriteOutput, ReportAndDetailedFile) {
  for (const char* mode : {"off", "on", "detailed"}) {
    // A fresh directory for each mode keeps an .ar.txt left by one mode out of the check made for
    // another.
    TempDir dir;
    WriteFile(dir.file("tree.phyl"), tamsel_test::ThreeLeafTree());
    WriteFile(dir.file("genes.wp.txt"), tamsel_app_test::PatternFile3());
    WriteFile(dir.file("genes.ngp.txt"), tamsel_app_test::CountsFile(2));
    auto lines = tamsel_app_test::BaseLines(dir.file("tree.phyl"), dir.file("genes.wp.txt"),
                                            dir.file("genes.ngp.txt"));
    lines[40] = "maximum # iterations: 2";
    lines[41] = std::string("ancestral reconstruction: ") + mode;
    WriteFile(dir.file("job.txt"), tamsel_app_test::Render(lines, false));
    std::string project = dir.file("job");
    // Planted before the run, so that the search for this text below can tell replacing from
    // appending.
    WriteFile(project + ".output.txt", "old report");

    PhylTree tree;
    Alignment alignment;
    EM engine;
    FILE* control = fopen(dir.file("job.txt").c_str(), "r");
    ASSERT_TRUE(ReadInput(tree, alignment, engine, control, &project[0]));
    fclose(control);
    ASSERT_TRUE(engine.Run(alignment, tree, &project[0]));
    // The elapsed time is passed in rather than measured, which makes the head predictable: 5400 /
    // 3600 = 1.5 hours.
    WriteOutput(tree, alignment, engine, 5400, &project[0]);

    std::string report = ReadFile(project + ".output.txt");
    // The iteration count comes from the engine, so the expected text holds wherever the fit
    // stops.
    std::string head = "------------------\n% Job Statistics:\n------------------\n"
                       "total running time: 1.5 [hours]\n"
                       "total number of iterations: " + std::to_string(engine.iterations) + "\n\n";
    EXPECT_EQ(report.substr(0, head.size()), head) << mode;
    EXPECT_EQ(report.find("old report"), std::string::npos);
    EXPECT_EQ(FileExists(project + ".ar.txt"), std::string(mode) == "detailed") << mode;
  }
}
