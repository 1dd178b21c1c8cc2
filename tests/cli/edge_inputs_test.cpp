// Runs at the edges of valid input that once ended in an abort, a success
// with part of the data, a shape search stopped by the gamma quantile, a
// shape drawn outside its range, a file read differently by the two widths,
// a drawn true value refused by chance, a NUL byte that hid the rest of its
// line, or a file of 2 GiB and more that the 32-bit programs could not open.
// One table, run through the programs each case names (with an address-space
// limit where it says so): the status, the one error line of a run that must
// stop, and for a run that goes on the marker file and the values that show
// the outcome.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app_control_files.h"
#include "cli/programs.h"
#include "support/test_support.h"

using tamsel_test::FileExists;
using tamsel_test::ReadFile;
using tamsel_test::TempDir;
using tamsel_test::WriteFile;

namespace {

using tamsel_test::Lines;
using tamsel_test::Program;

using Edits = std::vector<std::pair<unsigned, std::string>>;  // line of the 52-line layout, text

// Which programs a case runs through.
enum : unsigned { kSeeded64 = 1, kUnseeded64 = 2, kSeeded32 = 4, kUnseeded32 = 8 };
const unsigned kAll = kSeeded64 | kUnseeded64 | kSeeded32 | kUnseeded32;
const unsigned kUnseeded = kUnseeded64 | kUnseeded32;
const unsigned k32 = kSeeded32 | kUnseeded32;
const unsigned k64 = kSeeded64 | kUnseeded64;

const unsigned long long kMiB = 1024ull * 1024;

struct Outcome {
  TempDir dir;
  tamsel_test::RunResult run;
  std::string File(const std::string& name) const { return ReadFile(dir.file(name)); }
  std::vector<std::string> History(const char* name) const {
    return Lines(File(std::string("job.history.") + name + ".txt"));
  }
};

struct Case {
  std::string name;
  const char* example;  // the shipped control file the case edits
  Edits edits;
  unsigned programs;
  unsigned long long addressSpace;  // bytes; 0: no limit
  int status;
  std::string err;  // the exact standard error of a run that stops
  std::vector<std::pair<std::string, std::function<std::string()>>> files;  // extra inputs
  std::function<void(const Outcome&)> check;                               // a run that goes on
  std::string errUnseeded;        // the error of the 51-line layout, where it names another line
  std::vector<unsigned> removed;  // lines of the 52-line layout left out (after the edits)
  // Files (the control file "job.txt" included) extended by truncate to the
  // given size: their lines, then a hole that reads as NUL bytes.
  std::vector<std::pair<std::string, unsigned long long>> holes;
  std::string endless;  // a FIFO fed with 'x' bytes, without a line end, while the program runs
};

// Feeds the FIFO `path` with 'x' bytes, and never a line end, until its
// reader closes it (or never opened it by the time the writer is destroyed).
class EndlessWriter {
 public:
  explicit EndlessWriter(const std::string& path) : path_(path) {
    if (mkfifo(path.c_str(), 0600) != 0) ADD_FAILURE() << "mkfifo " << path;
    thread_ = std::thread([this] { Feed(); });
  }
  ~EndlessWriter() {
    stop_ = true;
    thread_.join();
  }
  EndlessWriter(const EndlessWriter&) = delete;
  EndlessWriter& operator=(const EndlessWriter&) = delete;

 private:
  void Feed() {
    // A write after the reader has gone fails with EPIPE; the signal it
    // raises is held in this thread alone.
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
    int fd = -1;
    // Without a reader the open fails; the program's open makes one.
    while (!stop_ && (fd = open(path_.c_str(), O_WRONLY | O_NONBLOCK)) < 0) usleep(1000);
    if (fd < 0) return;
    fcntl(fd, F_SETFL, 0);
    const std::string block(1 << 16, 'x');
    while (write(fd, block.data(), block.size()) > 0) {
    }
    close(fd);
  }
  std::string path_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Lines from..to of the 52-line layout.
std::vector<unsigned> LineRange(unsigned from, unsigned to) {
  std::vector<unsigned> lines;
  for (unsigned i = from; i <= to; ++i) lines.push_back(i);
  return lines;
}

// The 3-leaf tree and pattern files of the fuzz targets' fixtures.
const char* const kSmallPatterns = "1 0 1\n0 0 1\n1 1 1\n0 2 1\n";
const char* const kSmallCounts = "geneA 4 2 1 0\ngeneB 0 3 0 2\n";

// The shipped pattern file with a line of 40 MB of blanks after its 21st line.
std::string PatternsWithLongBlankLine() {
  std::vector<std::string> lines = Lines(ReadFile(std::string(TAMSEL_SOURCE_DIR) + "/examples/genes.wp.txt"));
  std::string text;
  for (size_t i = 0; i < lines.size(); ++i) {
    text += lines[i] + "\n";
    if (i == 20) text += std::string(40000000, ' ') + "\n";
  }
  return text;
}

// A value of the true-model file: the first number after 'name',[ or 'name',.
double TrueValue(const std::string& model, const std::string& name) {
  size_t at = model.find("'" + name + "',");
  if (at == std::string::npos) return NAN;
  at += name.size() + 3;
  if (model[at] == '[') ++at;
  return atof(model.c_str() + at);
}

// The first or the last row of a history between low and high.
void ExpectWithin(const std::vector<std::string>& rows, bool last, double low, double high) {
  ASSERT_FALSE(rows.empty());
  const std::string& row = last ? rows.back() : rows.front();
  double v = atof(row.c_str());
  EXPECT_GE(v, low) << row;
  EXPECT_LE(v, high) << row;
}

std::vector<Case> Cases() {
  const std::string R = "Error:Tamsel:ReadInput: ";
  const std::string memory = "Error:Tamsel:EM:Run: Not enough memory for the posterior arrays\n";
  std::vector<Case> cases;

  // Many loss categories: posterior arrays that do not fit in the address
  // space, in bytes, in the 32-bit programs (or under a limit in the 64-bit
  // ones) end with one message.
  for (const char* n : {"20000", "65535"}) {
    const Edits edits = {{32, "l-lambda: est"},
                         {36, std::string("# categories (loss distribution): ") + n},
                         {41, "maximum # iterations: 2"}};
    cases.push_back({std::string(n) + " loss categories", "fit-shipped-data.txt", edits, k32, 0, 1, memory});
    cases.push_back({std::string(n) + " loss categories in 1 GiB", "fit-shipped-data.txt", edits, k64,
                     1024 * kMiB, 1, memory});
  }
  // A simulation whose distinct patterns outgrow the address space: one line,
  // status 1, no abort.
  cases.push_back({"a simulation that runs out of memory",
                   "simulate-and-fit.txt",
                   {{4, "number of leaves: 2000"},
                    {9, "number of genes: 1"},
                    {10, "number of sites: fixed 100000"},
                    {11, "fraction of unknowns: 0"},
                    {12, "track numbers of present characters: off"},
                    {13, "filter unknowns: non"}},
                   kAll,
                   32 * kMiB,
                   1,
                   "Error:Tamsel:Main: Not enough memory\n"});

  // Reads that fail are not the end of the file: a long blank line that
  // cannot be held, and a pipe fed without line ends.
  const Edits longLine = {{8, "source: pat long.wp.txt genes.ngp.txt"}, {41, "maximum # iterations: 1"}};
  cases.push_back({"a 40 MB line in 32 MiB", "fit-shipped-data.txt", longLine, kAll, 32 * kMiB, 1,
                   R + "pattern file 'long.wp.txt' line 22: cannot be read (Cannot allocate memory)\n",
                   {{"long.wp.txt", PatternsWithLongBlankLine}}});
  Case whole = {"a 40 MB line", "fit-shipped-data.txt", longLine, kAll, 0, 0, "",
                {{"long.wp.txt", PatternsWithLongBlankLine}}};
  whole.check = [](const Outcome& o) {
    EXPECT_NE(o.File("job.output.txt").find("total number of unique (filtered) patterns: 42\n"), std::string::npos);
  };
  cases.push_back(whole);
  const Edits endless = {{8, "source: pat endless.wp.txt genes.ngp.txt"}};
  Case noEnd = {"a pattern file without line ends in 256 MiB", "fit-shipped-data.txt", endless, kAll, 256 * kMiB, 1,
                R + "pattern file 'endless.wp.txt' line 1: cannot be read (Cannot allocate memory)\n"};
  noEnd.endless = "endless.wp.txt";
  cases.push_back(noEnd);
  noEnd.name = "a pattern file without line ends";
  noEnd.programs = kUnseeded;
  noEnd.addressSpace = 0;
  noEnd.err = R + "pattern file 'endless.wp.txt' line 1: line longer than 1073741824 characters\n";
  cases.push_back(noEnd);
  // A device of NUL bytes ends at its first one.
  cases.push_back({"/dev/zero as the pattern file", "fit-shipped-data.txt",
                   {{8, "source: pat /dev/zero genes.ngp.txt"}}, kAll, 0, 1,
                   R + "pattern file '/dev/zero' line 1: holds a NUL byte\n"});

  // A NUL byte neither hides the rest of a line nor cuts a name short: its
  // line ends the run, short or overlong, in every reader.  Line 41 (2080
  // bytes) holds a NUL after its value, blanks up to its 2046th byte and then
  // the text of line 42, and the file has no line 42 of its own: the tail
  // once became line 42 and the run made a detailed reconstruction.
  const std::string nul(1, '\0');
  Case control = {"a NUL in an overlong control line", "fit-shipped-data.txt",
                  {{41, "maximum # iterations: 3000" + nul + std::string(2019, ' ') + "ancestral reconstruction: detailed"}},
                  kAll, 0, 1, R + "Line 41 of the control file holds a NUL byte\n"};
  control.errUnseeded = R + "Line 40 of the control file holds a NUL byte\n";
  control.removed = {42};
  cases.push_back(control);
  cases.push_back({"a NUL in a control line", "fit-shipped-data.txt",
                   {{8, "source: pat genes.wp.txt" + nul + " genes.ngp.txt"}}, kAll, 0, 1,
                   R + "Line 8 of the control file holds a NUL byte\n"});
  const std::string tree = tamsel_test::ThreeLeafTree();
  const std::string node1 = "1: 'Node #1' 1000.00\n", node2 = "2: 'Node #2' 400.00\n";
  std::string overlongTree = tree;
  overlongTree.replace(overlongTree.find(node1), node1.size() + node2.size(),
                       "1: 'Node #1' 1000.00" + nul + std::string(2100, ' ') + node2);
  std::string nameTree = tree;
  nameTree.replace(nameTree.find("'Node #3'"), 9, "'Node" + nul + "#3'");
  const Edits nulTree = {{3, "tree: nul.phyl phyl"}, {8, "source: pat t.wp.txt t.ngp.txt"}};
  const std::string treeErr = R + "the phylogenetic tree 'nul.phyl' is not a valid phyl file: tree file line ";
  cases.push_back({"a NUL in an overlong tree line", "fit-shipped-data.txt", nulTree, kAll, 0, 1,
                   treeErr + "2: holds a NUL byte\n", {{"nul.phyl", [overlongTree] { return overlongTree; }}}});
  cases.push_back({"a NUL in a tree node's name", "fit-shipped-data.txt", nulTree, kAll, 0, 1,
                   treeErr + "4: holds a NUL byte\n", {{"nul.phyl", [nameTree] { return nameTree; }}}});
  const Edits nulPatterns = {{3, "tree: t.phyl phyl"}, {8, "source: pat nul.wp.txt t.ngp.txt"}};
  const Edits nulCounts = {{3, "tree: t.phyl phyl"}, {8, "source: pat t.wp.txt nul.ngp.txt"}};
  const std::string shortLine = "1 0 1\n0 0 1\n1 " + nul + "1 1\n0 2 1\n";
  const std::string overlongLine = "1 0 1\n0 0 1\n1 1 1 " + std::string(9000, '0') + nul + "\n0 2 1\n";
  const std::string nameLine = "geneA 4 2 1 0\ngene" + nul + "B 0 3 0 2\n";
  cases.push_back({"a NUL in a pattern line", "fit-shipped-data.txt", nulPatterns, kAll, 0, 1,
                   R + "pattern file 'nul.wp.txt' line 3: holds a NUL byte\n",
                   {{"nul.wp.txt", [shortLine] { return shortLine; }}}});
  cases.push_back({"a NUL in an overlong pattern line", "fit-shipped-data.txt", nulPatterns, kAll, 0, 1,
                   R + "pattern file 'nul.wp.txt' line 3: holds a NUL byte\n",
                   {{"nul.wp.txt", [overlongLine] { return overlongLine; }}}});
  cases.push_back({"a NUL in a gene name", "fit-shipped-data.txt", nulCounts, kAll, 0, 1,
                   R + "counts file 'nul.ngp.txt' line 2: holds a NUL byte\n",
                   {{"nul.ngp.txt", [nameLine] { return nameLine; }}}});

  // Files of 2 GiB and more, made sparse with truncate: every width opens
  // them and reads their lines; a hole where a line is read ends the run at
  // its first NUL line, one after the last lines are not read.
  const unsigned long long kGiB = 1024 * kMiB;
  Case sparse = {"a control file of more than 2 GiB", "fit-shipped-data.txt",
                 {{3, "tree: t.phyl phyl"}, {8, "source: pat t.wp.txt t.ngp.txt"}, {41, "maximum # iterations: 1"}},
                 kAll, 0, 0, ""};
  sparse.holes = {{"job.txt", 2 * kGiB + 4096}};
  sparse.check = [](const Outcome& o) {
    EXPECT_NE(o.File("job.output.txt").find("total number of unique (filtered) patterns: 4\n"), std::string::npos);
  };
  cases.push_back(sparse);
  sparse.name = "a tree file of more than 4 GiB";
  sparse.holes = {{"t.phyl", 4 * kGiB + 4096}};
  cases.push_back(sparse);
  auto endingInHole = [&](const std::string& what, const std::string& file, unsigned long long gib,
                          const std::string& err) {
    Case c = {"a " + what + " of more than " + std::to_string(gib) + " GiB ending in a hole", "fit-shipped-data.txt",
              {}, kAll, 0, 1, err};
    c.holes = {{file, gib * kGiB + 4096}};
    return c;
  };
  Case hole = endingInHole("control file", "job.txt", 2, R + "Line 21 of the control file holds a NUL byte\n");
  hole.removed = LineRange(21, 52);
  cases.push_back(hole);
  hole = endingInHole("tree file", "cut.phyl", 2,
                      R + "the phylogenetic tree 'cut.phyl' is not a valid phyl file: tree file line 4: holds a NUL byte\n");
  hole.edits = {{3, "tree: cut.phyl phyl"}};
  hole.files = {{"cut.phyl", [tree] { return tree.substr(0, tree.find("3: 'Node #3'")); }}};
  cases.push_back(hole);
  for (unsigned long long gib : {2, 4})
    cases.push_back(endingInHole("pattern file", "genes.wp.txt", gib,
                                 R + "pattern file 'genes.wp.txt' line 43: holds a NUL byte\n"));
  cases.push_back(endingInHole("counts file", "genes.ngp.txt", 4,
                               R + "counts file 'genes.ngp.txt' line 5: holds a NUL byte\n"));

  // A shape search whose objective keeps falling tries no shape at which the
  // gamma quantile cannot be had; the fit goes on to convergence.
  Case falling = {"g-lambda searched from a start of 100 on the three-leaf data",
                  "fit-shipped-data.txt",
                  {{3, "tree: t.phyl phyl"},
                   {8, "source: pat t.wp.txt t.ngp.txt"},
                   {32, "l-lambda: est"},
                   {33, "g-lambda: est"},
                   {36, "# categories (loss distribution): 4"},
                   {37, "# categories (gain distribution): 4"},
                   {40, "internal tolerance: 1e-1"},
                   {41, "maximum # iterations: 200"},
                   {52, "g-lambda: rand 100"}},
                  kUnseeded,
                  0,
                  0,
                  ""};
  falling.check = [](const Outcome& o) { ExpectWithin(o.History("glambda"), true, 0.06, 5000); };
  cases.push_back(falling);

  // Shape draws inside [lo, 5000] where the literal formula underflows or
  // rounds to 1: the random start of l-lambda, and a true value.
  Case start = {"an l-lambda start drawn with mean 1 above a minimal shape of 1706", "fit-shipped-data.txt",
                {{30, "minimal l-lambda value: 1706"}, {32, "l-lambda: est"}, {41, "maximum # iterations: 1"},
                 {51, "l-lambda: rand 1"}},
                kAll, 0, 0, ""};
  start.check = [](const Outcome& o) { ExpectWithin(o.History("llambda"), false, 1706, 5000); };
  cases.push_back(start);
  start.name = "an l-lambda start drawn with mean 1e23";
  start.edits = {{32, "l-lambda: est"}, {41, "maximum # iterations: 1"}, {51, "l-lambda: rand 1e23"}};
  start.check = [](const Outcome& o) { ExpectWithin(o.History("llambda"), false, 0.05, 5000); };
  cases.push_back(start);
  Case truth = {"a true l-lambda drawn with an infinite mean", "simulate-and-fit.txt",
                {{20, "l-lambda: inf"}, {32, "l-lambda: est"}, {41, "maximum # iterations: 1"}}, kAll, 0, 0, ""};
  truth.check = [](const Outcome& o) {
    double v = TrueValue(o.File("job_truemodel.m"), "llambda");
    EXPECT_GE(v, 0.05);
    EXPECT_LE(v, 5000);
  };
  cases.push_back(truth);

  // Integers past the range of int read alike in both widths.
  const std::string categories = R + "More than 65535 categories in control parameters -> # categories (gain distribution)\n";
  for (const char* n : {"4294967296", "2147483648"})
    cases.push_back({std::string(n) + " gain categories", "fit-shipped-data.txt",
                     {{33, "g-lambda: est"}, {37, std::string("# categories (gain distribution): ") + n}}, kAll, 0, 1,
                     categories});
  Case negative = {"-2147483649 gain categories", "fit-shipped-data.txt",
                   {{33, "g-lambda: est"}, {37, "# categories (gain distribution): -2147483649"},
                    {41, "maximum # iterations: 1"}},
                   kAll, 0, 0, ""};
  negative.check = [](const Outcome& o) {
    EXPECT_NE(o.File("job.output.txt").find("number of categories (gain distribution): 5\n"), std::string::npos);
  };
  cases.push_back(negative);
  cases.push_back({"4294967296 leaves", "simulate-and-fit.txt", {{4, "number of leaves: 4294967296"}}, kAll, 0, 1,
                   R + "A random tree of 4294967295 leaves needs more memory than this computer has in "
                       "phylogenetic tree -> number of leaves\n"});
  Case sites = {"a mean of -2147483649 sites", "simulate-and-fit.txt",
                {{9, "number of genes: 2"}, {10, "number of sites: rand -2147483649"}, {41, "maximum # iterations: 1"}},
                kUnseeded, 0, 0, ""};
  // The default mean of 5000 sites in both widths: the same simulated data.
  auto firstData = std::make_shared<std::string>();
  sites.check = [firstData](const Outcome& o) {
    const std::string data = o.File("job.wp.txt") + o.File("job.ngp.txt");
    if (firstData->empty()) *firstData = data;
    EXPECT_EQ(data, *firstData);
    const std::string report = o.File("job.output.txt");
    const size_t at = report.find("\ttotal number of sites [filtered (all)]: ");
    ASSERT_NE(at, std::string::npos);
    unsigned long filtered = 0, all = 0;
    ASSERT_EQ(sscanf(report.c_str() + at, "\ttotal number of sites [filtered (all)]: %lu (%lu)", &filtered, &all), 2);
    EXPECT_GT(all, 2000u);  // two genes of 1 to 10000 sites each, mean 5000
    EXPECT_LE(all, 20000u);
  };
  cases.push_back(sites);

  // True values of estimated parameters drawn from draw parameters above one
  // stand as drawn.  (A true nu of 1 or more leaves no gain in the data, so
  // the fit starts nu at random rather than from the observed gains.)
  Case drawn = {"true values drawn from draw parameters above one", "simulate-and-fit.txt",
                {{14, "p0: 1.5"}, {16, "phi: 1.1"}, {18, "xi: 3"}, {19, "nu: 1.2"}, {24, "p0: est"},
                 {29, "nu: est"}, {41, "maximum # iterations: 2"}, {50, "nu: rand 0.5"}},
                kAll, 0, 0, ""};
  drawn.check = [](const Outcome& o) {
    const std::string model = o.File("job_truemodel.m");
    EXPECT_GE(TrueValue(model, "p0"), 1.0) << model;
    EXPECT_LE(TrueValue(model, "p0"), 1.5) << model;
    EXPECT_GE(TrueValue(model, "nu"), 1.0) << model;
  };
  cases.push_back(drawn);
  return cases;
}

unsigned Mask(const Program& p) {
  return p.is32 ? (p.unseeded ? kUnseeded32 : kSeeded32) : (p.unseeded ? kUnseeded64 : kSeeded64);
}

TEST(EdgeInputs, TableThroughThePrograms) {
  for (const Case& c : Cases()) {
    // Address-space limits and gigabyte lines are for the release programs.
    if (TAMSEL_SANITIZED && (c.addressSpace != 0 || !c.endless.empty())) continue;
    std::vector<std::string> lines = Lines(ReadFile(std::string(TAMSEL_SOURCE_DIR) + "/examples/" + c.example));
    for (const auto& e : c.edits) lines.at(e.first - 1) = e.second;
    for (auto r = c.removed.rbegin(); r != c.removed.rend(); ++r) lines.erase(lines.begin() + (*r - 1));
    std::vector<std::pair<std::string, std::string>> files;
    for (const auto& f : c.files) files.push_back({f.first, f.second()});
    for (const Program& p : tamsel_test::Programs()) {
      if ((Mask(p) & c.programs) == 0) continue;
      SCOPED_TRACE(c.name + " / " + p.path);
      Outcome o;
      for (const char* f : {"species.phyl", "genes.wp.txt", "genes.ngp.txt"})
        WriteFile(o.dir.file(f), ReadFile(std::string(TAMSEL_SOURCE_DIR) + "/examples/" + f));
      WriteFile(o.dir.file("t.phyl"), tamsel_test::ThreeLeafTree());
      WriteFile(o.dir.file("t.wp.txt"), kSmallPatterns);
      WriteFile(o.dir.file("t.ngp.txt"), kSmallCounts);
      for (const auto& f : files) WriteFile(o.dir.file(f.first), f.second);
      WriteFile(o.dir.file("job.txt"), tamsel_app_test::Render(lines, p.unseeded));
      for (const auto& h : c.holes) ASSERT_EQ(truncate(o.dir.file(h.first).c_str(), (off_t)h.second), 0) << h.first;
      std::unique_ptr<EndlessWriter> writer;
      if (!c.endless.empty()) writer.reset(new EndlessWriter(o.dir.file(c.endless)));
      o.run = c.addressSpace != 0 ? tamsel_test::RunProgramLimited({p.path, "job.txt"}, o.dir.path(), c.addressSpace)
                                  : tamsel_test::RunProgram({p.path, "job.txt"}, o.dir.path());
      writer.reset();
      EXPECT_EQ(o.run.status, c.status) << o.run.err;
      if (o.run.status != c.status) continue;
      if (c.status != 0) {
        EXPECT_EQ(o.run.err, p.unseeded && !c.errUnseeded.empty() ? c.errUnseeded : c.err);
        EXPECT_FALSE(FileExists(o.dir.file("done.txt")));
        continue;
      }
      EXPECT_TRUE(FileExists(o.dir.file("done.txt")));
      EXPECT_EQ(o.run.err.find("Error:"), std::string::npos) << o.run.err;
      if (c.check) c.check(o);
    }
  }
}

}  // namespace
