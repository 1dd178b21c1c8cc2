// Small helpers shared by the unit and end-to-end tests.
#pragma once
#include <string>
#include <vector>

namespace tamsel_test {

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
