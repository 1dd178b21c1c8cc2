// The rooted, strictly binary, dated species tree: node numbering, traversal
// lists, the phyl tree file, random ultrametric trees, the per-pattern
// likelihood and posterior recursions, the Dollo reconstruction and the
// tree's report sections.
//
// Numbering: node 0 is the root, nodes 0 .. noLeaves-2 are internal, leaf j
// (pattern column j) is node noLeaves-1+j; the value noNodes means "none".
#pragma once

#include <cmath>
#include <cstdio>
#include <string>

class Pattern;
class Alignment;

class PhylTree {
 public:
  unsigned noNodes;        // n = 2 * noLeaves - 1; also the "none" node number
  unsigned noLeaves;       // L, the length of every observed pattern
  unsigned* firstChild;    // [n], none for a leaf
  unsigned* secondChild;   // [n], none for a leaf
  unsigned* parent;        // [n], none for the root
  unsigned* leafNode;      // [L], node of pattern column j
  double* branchLength;    // [n], branch above each node, internal time unit
  unsigned* upOrder;       // [n], children before parents, root last
  unsigned* innerNodes;    // [L-2], internal nodes but the root, children first
  unsigned* downOrder;     // [noDownNodes], internal nodes but the root and its children, parents first
  unsigned noDownNodes;    // length of downOrder
  char** nodeName;         // [n] buffers of 256 characters
  char topology[4096];     // tree file path or "<project>.phyl"; written by the control-file reader

  PhylTree();
  virtual ~PhylTree();
  PhylTree(const PhylTree&) = delete;
  PhylTree& operator=(const PhylTree&) = delete;

#ifdef TAMSEL_UNIT_OBJECT
  // Reads a phyl file when its first character is a digit 1-9, otherwise
  // consumes its first line as ReadNewick does.
  explicit PhylTree(FILE* file);
#endif

  // Relabelling used by the reader.
  void Swap(unsigned a, unsigned b);
  void ForceRootToZero();
  void ForceLeavesToTerminate();

  // Reads a tree in the phyl format.  A malformed file leaves the empty tree.
  void ReadPhyl(FILE* file);
  // The same reader with a result: false for a malformed file, leaving the
  // empty tree, with the reason in *why when why is not null.
  bool ReadPhylChecked(FILE* file, std::string* why);
  // Writes the tree in the phyl format.
  void WriteToPhyl(FILE* file);
  // Consumes one line of the file; builds no tree.
  void ReadNewick(FILE* file);
  // Does nothing.
  void ReadNewick(char* text);

  // Random ultrametric tree of noLeaves leaves (at least 2) and root height
  // span (internal time unit); uses rand() in a fixed order.
  void BuildTree(unsigned noLeaves, double span);

  // Dollo reconstruction of count leaf patterns: a new[] array of count
  // patterns over all nodes, owned by the caller.
  Pattern* Dollo(Pattern* patterns, unsigned count);

  // Report sections.
  void WriteToOutput(FILE* file, char* projectName);
  void WriteAncestReconstToOutput(FILE* file, Alignment& alignment);
  void WriteDetailedAncestReconst(FILE* file, Alignment& alignment);

  // Upward pass: gamma[s][x] for every non-root node x.  p0 is not read.
  void gammaRec(double** gamma, Pattern& pattern, double p0, double lossRate, double*& phi,
                double gainRate, double*& xi);
  // Root combination and downward pass: likelihood, alpha[a][b][x], beta[s][x].
  void alphaRec(double*** alpha, double** beta, double& likelihood, double** gamma,
                Pattern& pattern, double p0, double lossRate, double*& phi, double gainRate,
                double*& xi);

  // The branch probabilities exactly as the recursions evaluate them.
  static inline double GainProbability(double gainRate, double t, double xi) {
    return (1.0 - exp(-gainRate * t)) * xi;
  }
  static inline double RetentionProbability(double lossRate, double t, double phi) {
    return (1.0 - phi) * exp(-lossRate * t);
  }
  // Every value of the recursions that depends on p0, the rates, phi and xi
  // but not on the pattern and is costly, computed once per gene and
  // category pair by the very expressions the recursions use, in one compact
  // block of PairConstantsSize() doubles (N nodes):
  //   [2x], [2x+1]          G(x), R(x) of node x (x >= 1; entries of 0 are 0)
  //   [2N + 0 .. 9]         ln p0, ln(1 - p0), ln(1 - G1), ln G1, ln(1 - R1),
  //                         ln R1, then the same four for c2
  //   [2N + 10 + 6i + 2e + s] ln gamma[s] of the i-th of c1, c2, the children of
  //                         c1, the children of c2, when it is a leaf in state
  //                         e (0, 1, 2)
  size_t PairConstantsSize() const { return 2 * (size_t)noNodes + 46; }
  void ComputePairConstants(double p0, double lossRate, const double* phi, double gainRate,
                            const double* xi, double* block) const;
  // The recursions reading that block; bit-identical to gammaRec / alphaRec.
  void gammaRecCached(double** gamma, Pattern& pattern, const double* block);
  void alphaRecCached(double*** alpha, double** beta, double& likelihood, double** gamma,
                      Pattern& pattern, const double* block);

 private:
  void clear();
  void allocateNodes(unsigned n, unsigned L);
  void buildBreadthFirstUpOrder();
  void buildDerivedLists();
  double firstChildChainHeight(unsigned x) const;
};
