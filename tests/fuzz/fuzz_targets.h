// What the fuzz targets do with one input, shared by the libFuzzer targets
// (fuzz_*.cpp) and the replay of the regression inputs
// (tests/app_fuzz_regressions_test.cpp).
//
//   phyl:     the input is a tree file for PhylTree::ReadPhylChecked.
//   patterns: byte 0 is the number of leaves (0 to 255); byte 1 selects the
//             unknowns filter (bit 0: on, bits 1-7: threshold in 1/127); the
//             rest is the pattern file up to the first NUL byte, then the
//             counts file, for Alignment::ReadWpNgpChecked.
//   control:  the input is a control file for ReadInput, read in a directory
//             prepared by WriteControlFixtures with the project name "fz";
//             random trees and simulations are read only when small, and a
//             fit of at most two iterations follows only for small data.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/ReadInput.h"
#include "app/TextInput.h"
#include "app/WriteOutput.h"
#include "data/Alignment.h"
#include "em/EM.h"
#include "tests/support/test_support.h"
#include "tree/PhylTree.h"

namespace tamsel_fuzz {

// A FILE reading the bytes [data, data + size); an empty input reads as an
// empty file.
inline FILE* OpenMemory(const unsigned char* data, size_t size) {
  if (size == 0) return fopen("/dev/null", "r");
  return fmemopen(const_cast<unsigned char*>(data), size, "r");
}

inline void ReplayPhyl(const unsigned char* data, size_t size) {
  FILE* file = OpenMemory(data, size);
  if (file == nullptr) return;
  PhylTree tree;
  std::string why;
  bool ok = tree.ReadPhylChecked(file, &why);
  fclose(file);
  if (!ok) {
    if (why.empty()) __builtin_trap();  // a refusal always says why
    return;
  }
  if (tree.noLeaves > 4096) return;  // large valid trees: reading was the point
  // A tree that is read is written back and reported, to walk its lists.
  FILE* sink = fopen("/dev/null", "w");
  tree.WriteToPhyl(sink);
  char project[] = "fuzz";
  tree.WriteToOutput(sink, project);
  fclose(sink);
}

inline void ReplayPatterns(const unsigned char* data, size_t size) {
  if (size < 2) return;
  const unsigned leaves = data[0];
  const unsigned char filter = data[1];
  data += 2;
  size -= 2;
  const unsigned char* nul = static_cast<const unsigned char*>(memchr(data, 0, size));
  const size_t wpSize = nul ? (size_t)(nul - data) : size;
  const size_t ngpStart = nul ? wpSize + 1 : size;
  FILE* wp = OpenMemory(data, wpSize);
  FILE* ngp = OpenMemory(data + ngpStart, size - ngpStart);
  if (wp == nullptr || ngp == nullptr) {
    if (wp) fclose(wp);
    if (ngp) fclose(ngp);
    return;
  }
  Alignment alignment;
  alignment.ukfFilter = filter & 1;
  alignment.ukfThreshold = (filter >> 1) / 127.0;
  std::string why;
  bool ok = alignment.ReadWpNgpChecked(wp, ngp, leaves, &why);
  fclose(wp);
  fclose(ngp);
  if (!ok) {
    if (why.empty()) __builtin_trap();
    return;
  }
  // What was read is written back and reported.
  FILE* sink = fopen("/dev/null", "w");
  alignment.WriteToTxt(sink, sink);
  alignment.WriteToOutput(sink);
  fclose(sink);
}

// Fixture files a control file may name, written into the current directory:
// a 3-leaf tree t.phyl with the pattern files t.wp.txt and t.ngp.txt, and the
// example files species.phyl, genes.wp.txt and genes.ngp.txt.
inline void WriteControlFixtures(const std::string& sourceDir) {
  auto put = [](const std::string& name, const std::string& text) {
    FILE* f = fopen(name.c_str(), "w");
    if (f == nullptr) return;
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
  };
  put("t.phyl", tamsel_test::ThreeLeafTree());
  put("t.wp.txt", "1 0 1\n0 0 1\n1 1 1\n0 2 1\n");
  put("t.ngp.txt", "geneA 4 2 1 0\ngeneB 0 3 0 2\n");
  for (const char* name : {"species.phyl", "genes.wp.txt", "genes.ngp.txt"}) {
    std::string text;
    FILE* f = fopen((sourceDir + "/examples/" + name).c_str(), "r");
    if (f != nullptr) {
      char buf[4096];
      size_t n;
      while ((n = fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
      fclose(f);
    }
    put(name, text);
  }
}

// False for a random tree or a simulation too large to be made quickly:
// lines 4, 9 and 10 converted as the reader converts them.
inline bool ControlSmallEnough(const unsigned char* data, size_t size) {
  std::vector<std::string> raw;
  std::vector<std::vector<std::string>> lines;
  FILE* f = OpenMemory(data, size);
  if (f == nullptr) return false;
  char line[2048];
  while (lines.size() < 10 && fgets(line, 2047, f) != nullptr) {
    std::vector<std::string> tokens;
    const char* p = line;
    const char* token;
    size_t length;
    while (NextToken(p, line + strlen(line), token, length)) tokens.emplace_back(token, length);
    lines.push_back(tokens);
    raw.emplace_back(line);
  }
  fclose(f);
  auto tok = [&](size_t l, size_t t) -> std::string {
    return l < lines.size() && t < lines[l].size() ? lines[l][t] : std::string();
  };
  auto scan = [&](size_t l, const char* format) -> unsigned {
    unsigned v = 0;
    if (l < raw.size() && sscanf(raw[l].c_str(), format, &v) != 1) v = 0;
    return v;
  };
  if (tok(2, 1).compare(0, 4, "rand") == 0 && scan(3, "number of leaves: %u") > 64) return false;
  if (tok(7, 1).compare(0, 3, "sim") == 0) {
    if (scan(8, "number of genes: %u") > 16) return false;
    const std::string mode = tok(9, 3);
    if (mode.compare(0, 4, "rand") == 0) {
      long long m = atoi(tok(9, 4).c_str());
      if (m < 0 || m > 300) return false;
    } else {
      for (size_t t = 4; t < 4 + 16; ++t)
        if (atoi(tok(9, t).c_str()) > 1000) return false;
    }
  }
  return true;
}

// Reads the control file into the three objects and, for small data, runs a
// fit of at most two iterations and writes its report.
inline void ReplayControl(const unsigned char* data, size_t size, PhylTree& tree, Alignment& alignment,
                          EM& engine) {
  FILE* control = OpenMemory(data, size);
  if (control == nullptr) return;
  srand(1);
  char project[] = "fz";
  bool ok = ReadInput(tree, alignment, engine, control, project);
  fclose(control);
  if (ok && tree.noLeaves <= 16 && alignment.noGenes <= 8 && alignment.noPatterns <= 64 &&
      (unsigned)engine.lossDist.noCategories * engine.gainDist.noCategories <= 20) {
    if (engine.maxIterations > 2) engine.maxIterations = 2;
    if (engine.Run(alignment, tree, project)) WriteOutput(tree, alignment, engine, 0, project);
  }
}

}  // namespace tamsel_fuzz
