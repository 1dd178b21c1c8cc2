// Control files for the driver tests: a complete file of the 52-line layout,
// given as a table of lines that a test edits by line number, and rendered in
// either layout (the unseeded one drops the minimal g-lambda line and names
// its minimal-lambda line differently).  Also pattern files to go beside it
// and the three-leaf tree (tamsel_test::ThreeLeafTree).
#pragma once

#include <string>
#include <vector>

#include "support/test_support.h"

namespace tamsel_app_test {

// Lines of the 52-line layout; lines[n - 1] is line n.
inline std::vector<std::string> BaseLines(const std::string& tree = "tree.phyl",
                                          const std::string& wp = "genes.wp.txt",
                                          const std::string& ngp = "genes.ngp.txt") {
  return {
      "Tamsel control file",                           // 1
      "time units: M",                                 // 2
      "tree: " + tree + " phyl",                       // 3
      "number of leaves: 4",                           // 4
      "total time span: 100",                          // 5
      "------------------------",                      // 6
      "alignment data",                                // 7
      "source: pat " + wp + " " + ngp,                 // 8
      "number of genes: 2",                            // 9
      "number of sites: rand 50",                      // 10
      "fraction of unknowns: 0",                       // 11
      "track numbers of present characters: off",      // 12
      "filter unknowns: non",                          // 13
      "p0: 0.95",                                      // 14
      "theta: 1.0",                                    // 15
      "phi: 0.4",                                      // 16
      "eta: 1.5",                                      // 17
      "xi: 0.4",                                       // 18
      "nu: 0.8",                                       // 19
      "l-lambda: 1.0",                                 // 20
      "g-lambda: 1.0",                                 // 21
      "------------------------",                      // 22
      "model parameters",                              // 23
      "p0: est",                                       // 24
      "theta: est",                                    // 25
      "phi: est",                                      // 26
      "eta: est",                                      // 27
      "xi: est",                                       // 28
      "nu: est",                                       // 29
      "minimal l-lambda value: 0.05",                  // 30
      "minimal g-lambda value: 0.06",                  // 31
      "l-lambda: fix inf",                             // 32
      "g-lambda: fix inf",                             // 33
      "------------------------",                      // 34
      "control parameters",                            // 35
      "# categories (loss distribution): 4",           // 36
      "# categories (gain distribution): 5",           // 37
      "likelihood tolerance: 1e-6",                    // 38
      "parameter tolerance: 1e-4",                     // 39
      "internal tolerance: 1e-8",                      // 40
      "maximum # iterations: 50",                      // 41
      "ancestral reconstruction: off",                 // 42
      "------------------------",                      // 43
      "initialization parameters",                     // 44
      "p0: observed 0",                                // 45
      "theta: rand 1.0",                               // 46
      "phi: dollo",                                    // 47
      "eta: rand 1.5",                                 // 48
      "xi: dollo",                                     // 49
      "nu: observed 0",                                // 50
      "l-lambda: rand 1.0",                            // 51
      "g-lambda: rand 1.0",                            // 52
  };
}

// The text of the control file.  In the unseeded layout line 30 becomes
// "minimal lambda value: " with line 30's number and line 31 is dropped.
inline std::string Render(const std::vector<std::string>& lines, bool unseeded, const char* eol = "\n") {
  std::string text;
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string line = lines[i];
    if (unseeded && i == 29) {
      size_t colon = line.find(':');
      line = "minimal lambda value:" + (colon == std::string::npos ? std::string(" 0.05") : line.substr(colon + 1));
    }
    if (unseeded && i == 30) continue;
    text += line;
    text += eol;
  }
  return text;
}

// A random tree of 7 leaves and a simulation of 3 genes with every kind of
// draw (gamma rate factors, unknown leaves, the filter, the track file); a
// short fit after it.  p0 and nu are fixed so that every run's data are rich
// enough for a fit.
inline std::vector<std::string> SimulationLines() {
  auto lines = BaseLines();
  lines[2] = "tree: rand";
  lines[3] = "number of leaves: 7";
  lines[4] = "total time span: 800";
  lines[7] = "source: sim";
  lines[8] = "number of genes: 3";
  lines[9] = "number of sites: rand 60";
  lines[10] = "fraction of unknowns: 0.1";
  lines[11] = "track numbers of present characters: on";
  lines[12] = "filter unknowns: ukf 0.5";
  lines[23] = "p0: fix 0.4";
  lines[28] = "nu: fix 0.3";
  lines[31] = "l-lambda: fix 1.5";
  lines[32] = "g-lambda: est";
  lines[40] = "maximum # iterations: 2";
  return lines;
}

// Line number of line n of the 52-line layout in the given layout.
inline unsigned LayoutLine(unsigned n, bool unseeded) { return unseeded && n > 30 ? n - 1 : n; }

// Patterns over three leaves and a counts file of noGenes genes.
inline const char* PatternFile3() { return "0 1 1\n1 1 1\n1 0 0\n0 0 1\n"; }
inline std::string CountsFile(unsigned noGenes) {
  std::string text;
  for (unsigned g = 0; g < noGenes; ++g)
    text += "gene" + std::to_string(g) + " " + std::to_string(3 + g % 4) + " 5 " +
            std::to_string(1 + g % 3) + " 2\n";
  return text;
}

}  // namespace tamsel_app_test
