// Hand-built trees and alignments for the model tests, made without the
// tree reader or the pattern-file reader.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "data/Alignment.h"
#include "data/GenePatterns.h"
#include "data/Pattern.h"
#include "tree/PhylTree.h"

namespace model_test {

// Fills an empty tree: children[x] = (first, second) for the internal nodes
// 0 .. L-2, lengths[x] for every node.  upOrder is built breadth-first as the
// tree reader does; innerNodes and downOrder are derived from it.
inline void BuildTree(PhylTree& t, const std::vector<std::pair<unsigned, unsigned>>& children,
                      const std::vector<double>& lengths) {
  const unsigned n = (unsigned)lengths.size();
  const unsigned L = (n + 1) / 2;
  t.noNodes = n;
  t.noLeaves = L;
  t.firstChild = new unsigned[n];
  t.secondChild = new unsigned[n];
  t.parent = new unsigned[n];
  t.leafNode = new unsigned[L];
  t.branchLength = new double[n];
  t.upOrder = new unsigned[n];
  t.innerNodes = new unsigned[L > 2 ? L - 2 : 1];
  t.nodeName = new char*[n];
  for (unsigned x = 0; x < n; x++) {
    t.firstChild[x] = t.secondChild[x] = n;
    t.parent[x] = n;
    t.branchLength[x] = lengths[x];
    t.nodeName[x] = new char[256];
    snprintf(t.nodeName[x], 256, "Node #%u", x + 1);
  }
  for (unsigned x = 0; x < children.size(); x++) {
    t.firstChild[x] = children[x].first;
    t.secondChild[x] = children[x].second;
    t.parent[children[x].first] = x;
    t.parent[children[x].second] = x;
  }
  for (unsigned j = 0; j < L; j++) t.leafNode[j] = L - 1 + j;
  // Breadth-first upOrder.
  std::vector<unsigned> queue;
  t.upOrder[n - 1] = 0;
  t.upOrder[n - 2] = t.firstChild[0];
  t.upOrder[n - 3] = t.secondChild[0];
  queue.push_back(t.firstChild[0]);
  queue.push_back(t.secondChild[0]);
  unsigned pos = n - 4;
  for (size_t h = 0; h < queue.size(); h++) {
    unsigned x = queue[h];
    if (t.firstChild[x] == n) continue;
    t.upOrder[pos] = t.firstChild[x];
    t.upOrder[pos - 1] = t.secondChild[x];
    pos -= 2;
    queue.push_back(t.firstChild[x]);
    queue.push_back(t.secondChild[x]);
  }
  unsigned k = 0;
  for (unsigned p = 2; p + 1 < n; p++)
    if (t.upOrder[p] < L - 1) t.innerNodes[k++] = t.upOrder[p];
  std::vector<unsigned> down;
  for (unsigned p = n - 2; p >= 2; p--) {
    unsigned x = t.upOrder[p];
    if (x < L - 1 && x != t.firstChild[0] && x != t.secondChild[0]) down.push_back(x);
  }
  t.noDownNodes = (unsigned)down.size();
  t.downOrder = new unsigned[down.size() ? down.size() : 1];
  for (size_t i = 0; i < down.size(); i++) t.downOrder[i] = down[i];
}

// Tree of three leaves: root 0 with children (1, 4), node 1 with (2, 3).
inline void ThreeLeafTree(PhylTree& t) {
  BuildTree(t, {{1, 4}, {2, 3}}, {0, 0.5, 1.0, 1.5, 2.0});
}

// Tree of six leaves whose root has two internal children (downOrder = 3, 4):
// 0:(1,2) 1:(3,5) 2:(6,4) 3:(7,8) 4:(9,10).
inline void SixLeafTree(PhylTree& t) {
  BuildTree(t, {{1, 2}, {3, 5}, {6, 4}, {7, 8}, {9, 10}},
            {0, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9, 1.0, 1.1, 1.2});
}

// Fills an empty alignment: patterns over L leaves (strings of '0', '1',
// '2'), and per gene a list of (pattern index, count) entries.
inline void BuildAlignment(Alignment& a, unsigned L, const std::vector<const char*>& patterns,
                           const std::vector<std::vector<std::pair<unsigned, unsigned>>>& genes) {
  a.noLeaves = L;
  a.noNodes = 2 * L - 1;
  a.noPatterns = (unsigned)patterns.size();
  a.patternCapacity = a.noPatterns;
  a.patterns = new Pattern[patterns.size() ? patterns.size() : 1];
  for (size_t i = 0; i < patterns.size(); i++) {
    char states[256];
    for (unsigned j = 0; j < L; j++) states[j] = (char)(patterns[i][j] - '0');
    a.patterns[i].SetPattern(states, L);
  }
  a.noGenes = (unsigned)genes.size();
  a.genes = new GenePatterns[genes.size()];
  for (size_t g = 0; g < genes.size(); g++)
    for (auto& e : genes[g]) a.genes[g].AddNewPattern(e.first, e.second);
}

// The programs' uniform variate.
inline double U(long r) { return r * 4.656612875245797e-10; }

// The generator's values after srandom(seed), as a replayable list.
inline std::vector<long> RandSequence(unsigned seed, size_t count) {
  srandom(seed);
  std::vector<long> v(count);
  for (auto& r : v) r = random();
  srandom(seed);
  return v;
}

}  // namespace model_test
