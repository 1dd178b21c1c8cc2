// The four programs that the end-to-end tests run (the 32-bit ones only where
// they are built).
#pragma once

#include <string>
#include <vector>

namespace tamsel_test {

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
