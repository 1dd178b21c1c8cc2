// The programs' entry point and run sequence: command-line errors, project
// names, the class of every deliverable, exit statuses and "done.txt".
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>

#include <string>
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

// A directory that cannot be opened gives an empty list, the same as an empty directory. Names
// come in the order readdir returns them, so callers must not rely on sorting.
std::vector<std::string> Entries(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string n = e->d_name;
      if (n != "." && n != "..") names.push_back(n);
    }
    closedir(d);
  }
  return names;
}

// Creates every leading directory in turn, since mkdir makes one level at a time: "/t/a" gives
// "/t" and then "/t/a". Starting at 1 keeps a leading slash from producing an empty prefix. The
// result of mkdir is ignored, so levels that already exist do no harm.
void MakeDirs(const std::string& path) {
  for (size_t i = 1; i <= path.size(); ++i)
    if (i == path.size() || path[i] == '/') mkdir(path.substr(0, i).c_str(), 0755);
}

// A control file that builds a random tree, writes its ".phyl" file and is
// then refused at line 9: shows the project name without running a fit.
std::string NamingControl(bool unseeded) {
  auto lines = BaseLines();
  lines[2] = "tree: rand";
  lines[3] = "number of leaves: 3";
  lines[7] = "source: sim";
  lines[8] = "number of genes: 0";
  return Render(lines, unseeded);
}

// A quick fit of the three-leaf tree, with detailed reconstruction.
std::string FitControl(bool unseeded) {
  auto lines = BaseLines();
  // The low iteration limit keeps the run short, and "detailed" is what makes a successful run
  // write "job.ar.txt".
  lines[40] = "maximum # iterations: 3";
  lines[41] = "ancestral reconstruction: detailed";
  return Render(lines, unseeded);
}

// FitControl leaves the input file names to BaseLines, so the three names here must agree with the
// ones given there.
void WriteFitInputs(const TempDir& dir) {
  WriteFile(dir.file("tree.phyl"), tamsel_test::ThreeLeafTree());
  WriteFile(dir.file("genes.wp.txt"), tamsel_app_test::PatternFile3());
  WriteFile(dir.file("genes.ngp.txt"), tamsel_app_test::CountsFile(2));
}

}  // namespace

TEST(CommandLine, ErrorsWriteNothing) {
  for (const Program& p : Programs()) {
    TempDir cwd;
    auto r = RunProgram({p.path}, cwd.path());
    EXPECT_EQ(r.status, 1) << p.path;
    EXPECT_EQ(r.err, "Error:Tamsel:Main: No input file was specified\n") << p.path;
    EXPECT_EQ(r.out, "");
    r = RunProgram({p.path, "a.txt", "b.txt"}, cwd.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error:Tamsel:Main: Too many input arguments\n") << p.path;
    r = RunProgram({p.path, "missing/control.txt"}, cwd.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error:Tamsel:Main: The input file missing/control.txt cannot be found\n") << p.path;
    // A path far beyond any fixed buffer.
    std::string longPath(9000, 'p');
    // The name is longer than Linux accepts for a path, so the open fails, and the message must
    // still carry all 9000 characters.
    r = RunProgram({p.path, longPath}, cwd.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error:Tamsel:Main: The input file " + longPath + " cannot be found\n") << p.path;
    // One look at the directory after the four refused runs covers them all.
    EXPECT_TRUE(Entries(cwd.path()).empty()) << p.path;
  }
}

// The project name is the argument up to its first dot, even when that dot is in a directory:
// "a/b.c/d.txt" gives "a/b", and "./foo.txt" gives an empty name, hence a file called ".phyl".
// Only a result that is exactly "input" becomes "project"; "dir/input" keeps its name.
TEST(CommandLine, ProjectNames) {
  struct Case {
    const char* path;
    const char* project;
  } cases[] = {
      {"x.input.txt", "x"},        {"input.txt", "project"},      {"run.txt", "run"},
      {"x.y.z", "x"},              {"input.ctl.txt", "input"},    {"dir/input.txt", "dir/input"},
      {"./foo.txt", ""},           {"a/b.c/d.txt", "a/b"},        {"noext", "noext"},
      {"input", "project"},        {"dir/input", "dir/input"},
  };
  for (const Program& p : Programs()) {
    for (const Case& c : cases) {
      TempDir cwd;
      std::string path = cwd.file(c.path);
      // Cutting at the last slash leaves the parent directory, so "a/b.c/d.txt" gets both "a" and
      // "a/b.c" before the file is written.
      MakeDirs(path.substr(0, path.rfind('/')));
      WriteFile(path, NamingControl(p.unseeded));
      // The program gets the relative path, because the project name is formed from the argument
      // as typed.
      auto r = RunProgram({p.path, c.path}, cwd.path());
      EXPECT_EQ(r.status, 1) << p.path << " " << c.path;
      EXPECT_TRUE(FileExists(cwd.file(std::string(c.project) + ".phyl")))
          << p.path << " " << c.path << " -> " << c.project << "\n" << r.err;
      EXPECT_FALSE(FileExists(cwd.file("done.txt")));
    }
  }
}

TEST(Deliverables, FileClasses) {
  // The sanitizer build links its programs dynamically and has no 32-bit ones.
  if (TAMSEL_SANITIZED) GTEST_SKIP() << "sanitizer build";
  for (const Program& p : Programs()) {
    // With -L, file describes the target of a symbolic link instead of the link.
    auto r = RunProgram({"/usr/bin/file", "-L", p.path});
    ASSERT_EQ(r.status, 0) << r.err;
    // A position-independent program is reported as "pie executable" or "shared object", so this
    // text also requires a fixed-address one.
    EXPECT_NE(r.out.find(p.is32 ? "ELF 32-bit LSB executable" : "ELF 64-bit LSB executable"), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("statically linked"), std::string::npos) << r.out;
  }
#if TAMSEL_HAVE_32
  std::vector<std::string> units = Entries(TAMSEL_UNITS_DIR);
  // Without this check an empty or unreadable directory would let the loop below pass without
  // testing anything.
  EXPECT_FALSE(units.empty());
  for (const std::string& u : units) {
    auto r = RunProgram({"/usr/bin/file", std::string(TAMSEL_UNITS_DIR) + "/" + u});
    EXPECT_NE(r.out.find("ELF 32-bit LSB relocatable"), std::string::npos) << r.out;
  }
#endif
}

TEST(RunSequence, SuccessCreatesEmptyMarker) {
  for (const Program& p : Programs()) {
    TempDir cwd;
    WriteFitInputs(cwd);
    WriteFile(cwd.file("job.txt"), FitControl(p.unseeded));
    auto r = RunProgram({p.path, "job.txt"}, cwd.path());
    EXPECT_EQ(r.status, 0) << p.path << "\n" << r.err;
    EXPECT_TRUE(FileExists(cwd.file("done.txt")));
    EXPECT_EQ(ReadFile(cwd.file("done.txt")), "");
    EXPECT_TRUE(FileExists(cwd.file("job.output.txt")));
    EXPECT_TRUE(FileExists(cwd.file("job.ar.txt")));
    // rfind with position 0 can match only at the start, so a result of 0 means that the text
    // begins with this header.
    EXPECT_EQ(ReadFile(cwd.file("job.output.txt")).rfind("------------------\n% Job Statistics:\n", 0), 0u);
    EXPECT_EQ(r.out.rfind("reading and processing input file\n", 0), 0u);
    EXPECT_NE(r.out.find("writing output file\n"), std::string::npos);
  }
}

TEST(RunSequence, FailuresAndUnopenableFiles) {
  for (const Program& p : Programs()) {
    // The control file is refused: nothing after it, no marker.
    {
      TempDir cwd;
      WriteFitInputs(cwd);
      auto lines = BaseLines();
      lines[41] = "ancestral reconstruction: none";
      WriteFile(cwd.file("job.txt"), Render(lines, p.unseeded));
      // A marker with known content shows both a deletion and a rewrite by the refused run.
      WriteFile(cwd.file("done.txt"), "older");
      auto r = RunProgram({p.path, "job.txt"}, cwd.path());
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, "Error:Tamsel:ReadInput: none. Unrecognized keyword in control parameters -> ancestral "
                       "reconstruction\n");
      EXPECT_EQ(ReadFile(cwd.file("done.txt")), "older");  // an older marker stays
      EXPECT_FALSE(FileExists(cwd.file("job.history.likelihood.txt")));
      EXPECT_FALSE(FileExists(cwd.file("job.output.txt")));
    }
    // A history file that cannot be opened: the run fails before the report.
    {
      TempDir cwd;
      WriteFitInputs(cwd);
      WriteFile(cwd.file("job.txt"), FitControl(p.unseeded));
      // A directory under the file's name makes opening it for writing fail for every user, root
      // included, which permission bits would not.
      mkdir(cwd.file("job.history.likelihood.txt").c_str(), 0755);
      auto r = RunProgram({p.path, "job.txt"}, cwd.path());
      EXPECT_EQ(r.status, 1) << p.path;
      EXPECT_EQ(r.err.rfind("Error:Tamsel:EM:Run: ", 0), 0u) << r.err;
      EXPECT_FALSE(FileExists(cwd.file("job.output.txt")));
      EXPECT_FALSE(FileExists(cwd.file("done.txt")));
    }
    // The report and the detailed file cannot be opened: warnings on standard
    // output, status 0 and the marker.
    for (const char* blocked : {"job.output.txt", "job.ar.txt"}) {
      TempDir cwd;
      WriteFitInputs(cwd);
      WriteFile(cwd.file("job.txt"), FitControl(p.unseeded));
      mkdir(cwd.file(blocked).c_str(), 0755);
      auto r = RunProgram({p.path, "job.txt"}, cwd.path());
      EXPECT_EQ(r.status, 0) << p.path << " " << blocked;
      // Character 4 is the first one after "job.": 'o' for the report and 'a' for the detailed
      // file.
      EXPECT_NE(r.out.find(std::string("Warning:Tamsel:WriteOutput: The file job.") +
                           (blocked[4] == 'o' ? "output.txt" : "ar.txt") + " cannot be opened\n"),
                std::string::npos)
          << r.out;
      EXPECT_TRUE(FileExists(cwd.file("done.txt")));
    }
    // The marker cannot be created.
    {
      TempDir cwd;
      WriteFitInputs(cwd);
      WriteFile(cwd.file("job.txt"), FitControl(p.unseeded));
      mkdir(cwd.file("done.txt").c_str(), 0755);
      auto r = RunProgram({p.path, "job.txt"}, cwd.path());
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, "Error:Tamsel:Main: The file 'done.txt' cannot be opened\n");
      // The report is there although the run failed, because the marker is created only after the
      // output is written.
      EXPECT_TRUE(FileExists(cwd.file("job.output.txt")));
    }
  }
}
