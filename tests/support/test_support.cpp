/*
 * Gives the tests scratch directories, whole-file reads and writes, and child processes whose
 * output is captured. Text passes through temporary files, from tmpfile or mkstemp, and these have
 * to be rewound before reading, because writing leaves the position at the end. Both RunProgram
 * variants go through Run, which forks, redirects the child's streams and waits for it to end
 * before it reads what was printed.
 */
#include "support/test_support.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace tamsel_test {

TempDir::TempDir() {
  const char* base = getenv("TMPDIR");
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/tamsel-test-XXXXXX";
  // mkdtemp replaces the six X's in place, so it needs a writable, NUL-terminated copy; the final
  // name is read back from the same buffer.
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
  path_ = buf.data();
}

TempDir::~TempDir() {
  if (getenv("TAMSEL_KEEP_TEST_DIRS")) return;
  std::string cmd = "rm -rf '" + path_ + "'";
  if (system(cmd.c_str()) != 0) {
  }
}

std::string TempDir::file(const std::string& name) const { return path_ + "/" + name; }

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void WriteFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

FILE* TextStream(const std::string& text) {
  FILE* f = tmpfile();
  if (f == nullptr) throw std::runtime_error("tmpfile failed");
  fwrite(text.data(), 1, text.size(), f);
  rewind(f);
  return f;
}

std::string Captured(const std::function<void(FILE*)>& write) {
  FILE* f = tmpfile();
  if (f == nullptr) throw std::runtime_error("tmpfile failed");
  write(f);
  fflush(f);
  rewind(f);
  std::string s;
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
  fclose(f);
  return s;
}

bool FileExists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

static std::string Drain(int fd) {
  std::string s;
  char buf[65536];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) s.append(buf, static_cast<size_t>(n));
  return s;
}

static RunResult Run(const std::vector<std::string>& argv, const std::string& cwd,
                     unsigned long long addressSpace) {
  RunResult r;
  // Files rather than pipes take the output: a child that prints a lot cannot block on a full pipe
  // while the parent sits in waitpid.
  char outName[] = "/tmp/tamsel-out-XXXXXX";
  char errName[] = "/tmp/tamsel-err-XXXXXX";
  int outFd = mkstemp(outName);
  int errFd = mkstemp(errName);
  if (outFd < 0 || errFd < 0) throw std::runtime_error("mkstemp failed");
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(cwd.c_str()) != 0) _exit(127);
    if (addressSpace != 0) {
      struct rlimit limit = {(rlim_t)addressSpace, (rlim_t)addressSpace};
      if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(127);
    }
    int devnull = open("/dev/null", O_RDONLY);
    dup2(devnull, 0);
    dup2(outFd, 1);
    dup2(errFd, 2);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    // Reached only when execv fails. _exit skips the stdio flush and the exit handlers inherited
    // from the parent, which would otherwise run in the child as well.
    _exit(127);
  }
  int st = 0;
  waitpid(pid, &st, 0);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  // Parent and child share one file offset through the forked descriptor, so it stands behind the
  // child's output until it is moved back.
  lseek(outFd, 0, SEEK_SET);
  lseek(errFd, 0, SEEK_SET);
  r.out = Drain(outFd);
  r.err = Drain(errFd);
  close(outFd);
  close(errFd);
  unlink(outName);
  unlink(errName);
  return r;
}

RunResult RunProgram(const std::vector<std::string>& argv, const std::string& cwd) { return Run(argv, cwd, 0); }

RunResult RunProgramLimited(const std::vector<std::string>& argv, const std::string& cwd,
                            unsigned long long addressSpace) {
  return Run(argv, cwd, addressSpace);
}

}  // namespace tamsel_test
