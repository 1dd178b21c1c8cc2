// Every reader tells a read that fails from the end of its file: a stream that
// fails part of the way through (an input/output error) stops the reader with
// one reason that names the file and the line, never with what was read
// before the failure.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "app/ReadInput.h"
#include "app_control_files.h"
#include "data/Alignment.h"
#include "em/EM.h"
#include "support/test_support.h"
#include "tree/PhylTree.h"

namespace {

using tamsel_test::TempDir;
using tamsel_test::WriteFile;

// A read-only stream over a text that fails with EIO once it reaches byte
// failAt, on the pass over the text numbered failPass (a seek back to the
// start begins the next pass).
struct Failing {
  std::string text;
  size_t failAt;
  int failPass;
  size_t pos = 0;
  int pass = 0;
};

ssize_t FailingRead(void* cookie, char* buf, size_t size) {
  Failing& s = *static_cast<Failing*>(cookie);
  if (s.pass == s.failPass && s.pos >= s.failAt) {
    errno = EIO;
    return -1;
  }
  size_t end = s.text.size();
  if (s.pass == s.failPass && s.failAt < end) end = s.failAt;
  size_t n = s.pos < end ? std::min(size, end - s.pos) : 0;
  memcpy(buf, s.text.data() + s.pos, n);
  s.pos += n;
  return (ssize_t)n;
}

int FailingSeek(void* cookie, off64_t* offset, int whence) {
  Failing& s = *static_cast<Failing*>(cookie);
  off64_t to = whence == SEEK_SET ? *offset : whence == SEEK_CUR ? (off64_t)s.pos + *offset : -1;
  if (to < 0) return -1;
  if (to == 0 && s.pos != 0) ++s.pass;
  s.pos = (size_t)to;
  *offset = to;
  return 0;
}

// The stream keeps its state in `state`, which must outlive it.
FILE* OpenFailing(Failing& state) {
  cookie_io_functions_t io = {FailingRead, nullptr, FailingSeek, nullptr};
  FILE* f = fopencookie(&state, "r", io);
  setvbuf(f, nullptr, _IONBF, 0);  // every read reaches the cookie
  return f;
}

const char* const kPatterns = "0 1 1\n1 1 1\n1 0 0\n0 0 1\n";
const char* const kCounts = "geneA 3 5 1 2\ngeneB 4 5 2 2\ngeneC 1 1 1 1\n";

TEST(ReadErrors, PatternFilesStopAtTheFailingLine) {
  struct Case {
    const char* name;
    bool patternFileFails;
    size_t failAt;
    int failPass;
    std::string why;
  } const cases[] = {
      {"pattern file, third line", true, 12, 0, "pattern file 'p.wp' line 3: cannot be read (Input/output error)"},
      {"pattern file, first line", true, 0, 0, "pattern file 'p.wp' line 1: cannot be read (Input/output error)"},
      {"counts file, first pass", false, 20, 0, "counts file 'p.ngp' line 2: cannot be read (Input/output error)"},
      {"counts file, second pass", false, 20, 1, "counts file 'p.ngp' line 2: cannot be read (Input/output error)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Failing wpState{kPatterns, c.patternFileFails ? c.failAt : std::string::npos, c.failPass};
    Failing ngpState{kCounts, c.patternFileFails ? std::string::npos : c.failAt, c.failPass};
    FILE* wp = OpenFailing(wpState);
    FILE* ngp = OpenFailing(ngpState);
    Alignment alignment;
    strcpy(alignment.wpFileName, "p.wp");
    strcpy(alignment.ngpFileName, "p.ngp");
    std::string why;
    EXPECT_FALSE(alignment.ReadWpNgpChecked(wp, ngp, 3, &why));
    EXPECT_EQ(why, c.why);
    EXPECT_EQ(alignment.noGenes, 0u);
    EXPECT_EQ(alignment.noPatterns, 0u);
    fclose(wp);
    fclose(ngp);
  }
  // The same streams without a failure read whole.
  Failing wpState{kPatterns, std::string::npos, 0}, ngpState{kCounts, std::string::npos, 0};
  FILE* wp = OpenFailing(wpState);
  FILE* ngp = OpenFailing(ngpState);
  Alignment alignment;
  std::string why;
  EXPECT_TRUE(alignment.ReadWpNgpChecked(wp, ngp, 3, &why)) << why;
  EXPECT_EQ(alignment.noGenes, 3u);
  EXPECT_EQ(alignment.noPatterns, 4u);
  fclose(wp);
  fclose(ngp);
}

TEST(ReadErrors, TreeFileStopsAtTheFailingLine) {
  const std::string text = tamsel_test::ThreeLeafTree();
  Failing state{text, text.find("4: 'Node #4'"), 0};  // line 5
  FILE* f = OpenFailing(state);
  PhylTree tree;
  std::string why;
  EXPECT_FALSE(tree.ReadPhylChecked(f, &why));
  EXPECT_EQ(why, "tree file line 5: cannot be read (Input/output error)");
  EXPECT_TRUE(ferror(f));
  EXPECT_EQ(tree.noNodes, 0u);
  fclose(f);
}

TEST(ReadErrors, ControlFileStopsAtTheFailingLine) {
  TempDir dir;
  WriteFile(dir.file("tree.phyl"), tamsel_test::ThreeLeafTree());
  WriteFile(dir.file("genes.wp.txt"), tamsel_app_test::PatternFile3());
  WriteFile(dir.file("genes.ngp.txt"), tamsel_app_test::CountsFile(2));
  const std::string text = tamsel_app_test::Render(
      tamsel_app_test::BaseLines(dir.file("tree.phyl"), dir.file("genes.wp.txt"), dir.file("genes.ngp.txt")),
      false);
  size_t line20 = 0;
  for (int n = 1; n < 20; ++n) line20 = text.find('\n', line20) + 1;
  for (size_t failAt : {line20, text.size() - 5}) {
    SCOPED_TRACE(failAt);
    Failing state{text, failAt, 0};
    FILE* f = OpenFailing(state);
    PhylTree tree;
    Alignment alignment;
    EM engine;
    std::string project = dir.file("proj");
    testing::internal::CaptureStderr();
    EXPECT_FALSE(ReadInput(tree, alignment, engine, f, &project[0]));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, failAt == line20
                       ? "Error:Tamsel:ReadInput: The control file cannot be read at line 20: Input/output error\n"
                       : "Error:Tamsel:ReadInput: The control file cannot be read at line 52: Input/output error\n");
    fclose(f);
  }
}

}  // namespace
