// The classes and free functions of the unit objects as an outside program
// declares them: written from their documented field tables and signatures,
// not from the project's headers.  Shared by the interface harness (linked
// against the unit objects) and the data-interface program (linked against
// the project's 32-bit data library).
#pragma once

#include <cstdio>

// Statistics library (unit-gamma, unit-normal, unit-general, unit-utils).
double gammaln(double x);
double psi(double x);
// P and dPda are pure outputs returned through references, and x comes before a. The harness
// expects gammainc(1, 1) to set P to 1 - exp(-1), and both outputs to be 0 at x = 0.
void gammainc(double x, double a, double& P, double& dPda);
double gammapdf(double x, double a, double b);
double gammacdf(double x, double a, double b);
double gammainv(double p, double a, double b);
double gammarnd(double a, double b);
double erfcore(double x, unsigned short type);
// C linkage keeps the name unmangled, so this declares the same symbol as the C library's erfc and
// not a C++ overload of it.
extern "C" double erfc(double x);
double erfcinv(double y);
double fix(double x);
double dln(const double* v);
double sexp(double x);

// A row of character codes, 0 absent, 1 present and 2 unknown, one per leaf. The object stores no
// length, so the caller must pass the same n to each operation that was used to fill it.
class Pattern {
 public:
  char* data;

  Pattern();
  virtual ~Pattern();
  void Copy(const Pattern& source, unsigned n);
  void SetPattern(char* states, unsigned n);
  char operator[](unsigned position);
  unsigned CountUnknowns(unsigned n);
  unsigned CountOnes(unsigned n);
  unsigned CountZeros(unsigned n);
};

// One gene's sites in compressed form. Entry e says that the pattern at patternIndex[e] in
// Alignment::patterns occurs at patternCount[e] sites, so the two arrays must stay parallel and
// hold noPatterns used entries out of capacity.
class GenePatterns {
 public:
  unsigned noPatterns;
  unsigned capacity;
  unsigned* patternIndex;
  unsigned* patternCount;
  // Sites that passed the alignment's filter, whereas noSites also counts the rejected ones. Both
  // are unsigned long, whose width depends on the platform, so layouts compare equal only between
  // builds with the same data model.
  unsigned long noFilteredSites;
  unsigned long noSites;
  char name[256];

  GenePatterns();
  GenePatterns(const GenePatterns& source);
  virtual ~GenePatterns();
  // The argument and the result both travel by value, so an assignment goes through the copy
  // constructor. Taking a reference instead would change the signature and break the link.
  GenePatterns operator=(GenePatterns source);
  void ReAllocate();
  void AddNewPattern(unsigned index);
  void AddNewPattern(unsigned index, unsigned count);
  void DrawNoSites(unsigned mean);
};

// The distinct patterns of all genes, stored once in patterns, with the per-gene counts in genes.
// Allocate has to come before AddPattern, which indexes genes and compares noLeaves codes.
class Alignment {
 public:
  unsigned noGenes;
  unsigned noPatterns;
  unsigned noLeaves;
  unsigned noNodes;
  unsigned patternCapacity;
  unsigned long noFilteredSites;
  unsigned long noSites;
  double ukfThreshold;
  double** ancestPresent;
  double** ancestLosses;
  double** ancestGains;
  double** ancestRetentions;
  double** ancestEvents;
  char wpFileName[4096];
  char ngpFileName[4096];
  Pattern* patterns;
  GenePatterns* genes;
  int ukfFilter;

  Alignment();
  virtual ~Alignment();
  void Allocate(unsigned noLeaves, unsigned noGenes);
  bool PassFilter(char* states);
  void ReAllocatePattern();
  void AddPattern(char* pattern, unsigned gene);
  void DefaultGeneNames();
  void AllocateAncestReconst();
  void CountPatterns(unsigned*& totals);
  void ReadWpNgp(FILE* wp, FILE* ngp, unsigned noLeaves);
  void WriteToTxt(FILE* wp, FILE* ngp);
  void WriteToOutput(FILE* file);
};

// A binary tree held as parallel arrays indexed by node number. Numbers start at 0 for the root,
// while the ids in a phyl file start at 1, so file node 5 is index 4 here.
class PhylTree {
 public:
  unsigned noNodes;
  unsigned noLeaves;
  unsigned* firstChild;
  unsigned* secondChild;
  // The root has no parent and holds noNodes instead, 5 in a five-node tree. That value is outside
  // the arrays and must be tested before it is used as an index.
  unsigned* parent;
  unsigned* leafNode;
  double* branchLength;
  // Children come before their parents and the root is last, so one pass over it can combine
  // results from the leaves upward.
  unsigned* upOrder;
  unsigned* innerNodes;
  unsigned* downOrder;
  unsigned noDownNodes;
  char** nodeName;
  char topology[4096];

  PhylTree();
  PhylTree(FILE* file);
  virtual ~PhylTree();
  void Swap(unsigned a, unsigned b);
  void ForceRootToZero();
  void ForceLeavesToTerminate();
  void ReadPhyl(FILE* file);
  void WriteToPhyl(FILE* file);
  void ReadNewick(FILE* file);
  void ReadNewick(char* text);
  void BuildTree(unsigned noLeaves, double span);
  // Returns a new array with one pattern per input, extended from leaf states to the states of all
  // nodes. The caller releases it with delete[].
  Pattern* Dollo(Pattern* patterns, unsigned count);
  void WriteToOutput(FILE* file, char* project);
  void WriteAncestReconstToOutput(FILE* file, Alignment& alignment);
  void WriteDetailedAncestReconst(FILE* file, Alignment& alignment);
  void gammaRec(double** gamma, Pattern& pattern, double p0, double lossRate, double*& phi,
                double gainRate, double*& xi);
  // Takes the gamma tables that gammaRec filled for the same pattern and parameters, so gammaRec
  // has to run first. The likelihood comes back through the reference.
  void alphaRec(double*** alpha, double** beta, double& likelihood, double** gamma,
                Pattern& pattern, double p0, double lossRate, double*& phi, double gainRate,
                double*& xi);
};

// The destructor is not virtual here, so the object has no hidden virtual table pointer and p0
// sits at offset 0. Making it virtual would shift the fields.
class ParameterStatus {
 public:
  bool p0;
  bool* thetaByGene;
  bool theta;
  bool* phiByNode;
  bool phi;
  bool* etaByGene;
  int eta;
  bool* xiByNode;
  bool xi;
  bool nu;
  bool llambda;
  bool glambda;

  ParameterStatus();
  ~ParameterStatus();
  void allocate(unsigned noNodes, unsigned noGenes);
};

class ParameterInit {
 public:
  char p0Method[64];
  char thetaMethod[64];
  char phiMethod[64];
  char etaMethod[64];
  char xiMethod[64];
  char nuMethod[64];
  char llambdaMethod[64];
  char glambdaMethod[64];
  double p0;
  double theta;
  double eta;
  double nu;
  double llambda;
  double glambda;

  ParameterInit();
  ~ParameterInit();
};

class EvolModel {
 public:
  double p0;
  double* theta;
  double* phi;
  double* eta;
  double* xi;
  double nu;
  double llambda;
  double glambda;
  unsigned noGenes;
  unsigned noNodes;

  EvolModel();
  EvolModel(unsigned noGenes, unsigned noNodes);
  virtual ~EvolModel();
  // The order is nodes, then genes, the reverse of the constructor above. Both are unsigned, so
  // the compiler cannot notice swapped arguments.
  void allocate(unsigned noNodes, unsigned noGenes);
  void computeLoss(double*& out, unsigned gene, PhylTree& tree);
  void computeGain(double*& out, unsigned gene, PhylTree& tree);
  double erand(double m);
  void DrawP0(double b);
  void DrawNu(double b);
  void DrawTheta(double m);
  void DrawEta(double m);
  void DrawPhi(double c, PhylTree& tree);
  void DrawXi(double c, PhylTree& tree);
  double DrawLambda(double m, double lo);
  void DrawLLambda(double m, double lo);
  void DrawGLambda(double m, double lo);
  void WriteToStruct(FILE* file);
  void Simulate(Alignment& alignment, PhylTree& tree, double unknownFraction, unsigned*& noSites,
                bool track, char* project);
  void Initialize(PhylTree& tree, const Alignment& alignment, ParameterStatus& status,
                  ParameterInit init, bool fixNuAfterInit, double minLLambda, double minGLambda);
  void EstimateInitNu(const Alignment& alignment);
  void ShiftThetaPhi(PhylTree& tree);
  void ShiftEtaXi(PhylTree& tree);
};

// Loss-rate categories: no unit carries them; declared for the layout only.
class GammaDist {
 public:
  unsigned short noCategories;
  double* rates;
  double* probs;
  double* percentiles;
};

class InvGammaDist {
 public:
  unsigned short noCategories;
  double* rates;
  double* probs;
  double* percentiles;

  InvGammaDist();
  InvGammaDist(double nu, unsigned short n);
  ~InvGammaDist();
  void SetNoCategories(unsigned short n);
  void RenderDiscrete(double alpha, double nu);
};

// Holds the largest relative change per parameter since the last reset, with maxChange as the
// largest of them all. likelihoodChange is kept apart and survives ResetParameters.
class ParameterConvergence {
 public:
  double p0;
  double theta;
  double phi;
  double eta;
  double xi;
  double nu;
  double llambda;
  double glambda;
  double maxChange;
  double likelihoodChange;

  ParameterConvergence();
  ~ParameterConvergence();
  void ResetParameters();
  void UpdateP0(double newValue, double oldValue);
  void UpdateTheta(double newValue, double oldValue);
  void UpdatePhi(double newValue, double oldValue);
  void UpdateEta(double newValue, double oldValue);
  void UpdateXi(double newValue, double oldValue);
  void UpdateNu(double newValue, double oldValue);
  void UpdateLLambda(double newValue, double oldValue);
  void UpdateGLambda(double newValue, double oldValue);
  void UpdateLikelihood(double newLogLikelihood, double oldLogLikelihood);
  bool isConverged(double likelihoodTolerance, double parameterTolerance);
  // Returns 0 when no parameter exceeds the tolerance, otherwise a code for the first one that
  // does; p0 is 1.
  unsigned short WhoDidNotConverge(double parameterTolerance);
};

// Referencing an operation: Keep stores its address, taken with the exact
// type written beside it, where the optimiser must keep it.  An operation
// whose definition has another signature is then an undefined reference at
// link time, whether or not a check calls it.  Constructors and destructors
// have no address; a program references them by constructing and destroying
// objects.
template <typename T>
void Keep(T operation) {
  // There is one slot per type T, so operations with equal signatures overwrite one another. The
  // volatile store still has to be performed for each, which keeps the reference to the
  // overwritten one as well.
  static T volatile slot;
  slot = operation;
}
// Naming the type explicitly also picks the overload: the two AddNewPattern functions could not be
// told apart from &operation alone.
#define KEEP(type, operation) Keep<type>(&operation)
