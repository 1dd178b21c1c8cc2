// The four programs that the end-to-end tests run (the 32-bit ones only where
// they are built).
#pragma once

#include <sstream>
#include <string>
#include <vector>

namespace tamsel_test {

// The parameters of the history files, "<project>.history.<name>.txt".
const char* const kHistoryNames[] = {"likelihood", "p0", "theta", "phi", "eta", "xi", "nu", "llambda", "glambda"};

// The lines of a text, without their line ends.
inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

struct Program {
  std::string path;
  bool unseeded;
  bool is32;
};

inline std::vector<Program> Programs() {
  std::vector<Program> programs = {{std::string(TAMSEL_BIN_DIR) + "/tamsel", false, false},
                                   {std::string(TAMSEL_BIN_DIR) + "/tamsel-unseeded", true, false}};
#if TAMSEL_HAVE_32
  programs.push_back({std::string(TAMSEL_BIN_DIR) + "/tamsel-i386", false, true});
  programs.push_back({std::string(TAMSEL_BIN_DIR) + "/tamsel-i386-unseeded", true, true});
#endif
  return programs;
}

}  // namespace tamsel_test
