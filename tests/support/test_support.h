// Small helpers shared by the unit and end-to-end tests.
#pragma once
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace tamsel_test {

// The tree of three leaves in the phyl format: root 1 with the children 2
// (internal) and 5, node 2 with the leaves 3 and 4.
inline const char* ThreeLeafTree() {
  return "5 Nodes (ID name age):\n"
         "1: 'Node #1' 1000.00\n"
         "2: 'Node #2' 400.00\n"
         "3: 'Node #3' 0.00\n"
         "4: 'Node #4' 0.00\n"
         "5: 'Node #5' 0.00\n"
         "\n"
         "Edges (ID from to):\n"
         "1: 1 2\n"
         "2: 2 3\n"
         "3: 2 4\n"
         "4: 1 5\n";
}

// A temporary file holding text, open for reading at its start; the caller
// closes it.
FILE* TextStream(const std::string& text);

// What `write` writes to a temporary file.
std::string Captured(const std::function<void(FILE*)>& write);

// A fresh, empty directory below the system's temporary directory; removed by
// the destructor unless the environment variable TAMSEL_KEEP_TEST_DIRS is set.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  // path() + "/" + name
  std::string file(const std::string& name) const;

 private:
  std::string path_;
};

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& content);
bool FileExists(const std::string& path);

struct RunResult {
  int status = -1;      // exit status, or -1 when the process did not exit normally
  std::string out;      // standard output
  std::string err;      // standard error
};

// Runs argv[0] with the given arguments in working directory cwd (no shell),
// capturing standard output and standard error.
RunResult RunProgram(const std::vector<std::string>& argv, const std::string& cwd = ".");

// As RunProgram, with the program's address space limited to addressSpace bytes.
RunResult RunProgramLimited(const std::vector<std::string>& argv, const std::string& cwd,
                            unsigned long long addressSpace);

}  // namespace tamsel_test
