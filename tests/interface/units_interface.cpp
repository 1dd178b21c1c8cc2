// An outside program of the eleven unit objects: it declares the classes and
// functions itself, from their documented fields and signatures (none of the
// project's headers is included), defines the Pattern and Alignment
// operations that the units call, links the unit objects with nothing else
// of the project and calls documented operations of every unit.  Every
// documented operation of the units is referenced by its address, so that a
// unit that defines one with another signature, or needs a symbol outside
// this interface, makes the link fail; a wrong result makes the program exit
// with status 1.
//
//   units_interface          run the operations and check their results
//   units_interface layout   print the size of every class and the offset
//                            and width of each field (compared with the
//                            project's headers by the layout test)
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "declarations.h"

// ---------------------------------------------------------------------------
// The harness's own Pattern and the Alignment operations the units call
// ---------------------------------------------------------------------------

Pattern::Pattern() : data(nullptr) {}
// Pattern declares no copy constructor, so a plain copy of an object would share this buffer and
// release it twice. Patterns are therefore duplicated through SetPattern.
Pattern::~Pattern() { delete[] data; }
// Replaces the content with a private copy of n codes. The old buffer is released before the
// copying starts, so states must not point into this object's own data.
void Pattern::SetPattern(char* states, unsigned n) {
  delete[] data;
  data = new char[n];
  for (unsigned i = 0; i < n; ++i) data[i] = states[i];
}
char Pattern::operator[](unsigned position) { return data[position]; }
// Counts the positions holding one code, the shared loop behind the three counters below. For {1,
// 2, 0} with n = 3 each counter returns 1; with n = 0 data is not touched, so a null pointer is
// then acceptable.
static unsigned CountCode(const char* data, unsigned n, char code) {
  unsigned k = 0;
  for (unsigned i = 0; i < n; ++i)
    if (data[i] == code) ++k;
  return k;
}
unsigned Pattern::CountUnknowns(unsigned n) { return CountCode(data, n, 2); }
unsigned Pattern::CountOnes(unsigned n) { return CountCode(data, n, 1); }
unsigned Pattern::CountZeros(unsigned n) { return CountCode(data, n, 0); }

// The null pointers matter: Allocate and the destructor call delete[] without testing, which is
// harmless on null. A zero ukfFilter makes PassFilter accept every pattern until a caller turns
// filtering on.
Alignment::Alignment()
    : noGenes(0), noPatterns(0), noLeaves(0), noNodes(0), patternCapacity(0), noFilteredSites(0),
      noSites(0), ukfThreshold(0), ancestPresent(nullptr), ancestLosses(nullptr),
      ancestGains(nullptr), ancestRetentions(nullptr), ancestEvents(nullptr), patterns(nullptr),
      genes(nullptr), ukfFilter(0) {
  wpFileName[0] = ngpFileName[0] = '\0';
}
Alignment::~Alignment() {
  delete[] patterns;
  delete[] genes;
}
// Starts the alignment afresh for the given leaves and genes. Previous patterns and counts are
// dropped, and the new GenePatterns start empty. No pattern storage is reserved: with noPatterns
// and patternCapacity both 0, the first AddPattern triggers the growth step.
void Alignment::Allocate(unsigned leaves, unsigned geneCount) {
  delete[] patterns;
  delete[] genes;
  patterns = nullptr;
  noGenes = geneCount;
  noPatterns = 0;
  noLeaves = leaves;
  // A rooted binary tree with n leaves has n - 1 inner nodes, so 3 leaves give 5 nodes. The
  // expression needs at least one leaf, because 0 would wrap around in unsigned arithmetic.
  noNodes = 2 * leaves - 1;
  patternCapacity = 0;
  noFilteredSites = noSites = 0;
  genes = new GenePatterns[geneCount];
}
// Decides whether a site enters the pattern table, based on its share of unknown codes. Nothing is
// modified, so AddPattern can call it before touching the filtered counts.
bool Alignment::PassFilter(char* states) {
  if (ukfFilter == 0) return true;
  unsigned k = 0;
  for (unsigned i = 0; i < noLeaves; ++i)
    if (states[i] == 2) ++k;
  // The comparison is strict. One unknown among 3 leaves is a share of 0.33, which passes a
  // threshold of 0.5, while a threshold of 0 rejects even a complete pattern because 0 > 0 is
  // false. The cast avoids integer division.
  return ukfThreshold > (double)k / noLeaves;
}
// Grows the table by a fixed 256 entries, from 0 to 256 to 512. Each stored pattern is rebuilt in
// the new array by SetPattern, so the old array must stay alive until the loop has finished.
// Indices do not change, which keeps the patternIndex entries of the genes valid.
void Alignment::ReAllocatePattern() {
  Pattern* grown = new Pattern[patternCapacity + 256];
  for (unsigned i = 0; i < noPatterns; ++i) grown[i].SetPattern(patterns[i].data, noLeaves);
  delete[] patterns;
  patterns = grown;
  patternCapacity += 256;
}
// Records one site of gene g. A new pattern is appended to the shared table, while a known one
// only raises a count. Adding {1,1,0} twice to gene 0 and then {0,0,0} and {1,0,2} to gene 1
// leaves three patterns, with counts {2} for gene 0 and {1, 1} for gene 1.
void Alignment::AddPattern(char* s, unsigned g) {
  // The raw totals are raised before the filter, so noSites includes rejected sites and
  // noFilteredSites does not.
  ++noSites;
  ++genes[g].noSites;
  if (!PassFilter(s)) return;
  ++noFilteredSites;
  // A linear search that leaves i equal to noPatterns when the pattern is new. The bound is tested
  // first, so memcmp never reads an unused entry.
  unsigned i = 0;
  while (i < noPatterns && memcmp(patterns[i].data, s, noLeaves) != 0) ++i;
  if (i < noPatterns) {
    // The pattern is known to the alignment, but perhaps not to this gene. AddNewPattern appends
    // without merging, so an existing entry has to be found here or the gene would list the same
    // index twice.
    for (unsigned e = 0; e < genes[g].noPatterns; ++e)
      if (genes[g].patternIndex[e] == i) {
        // AddNewPattern is bypassed on this path, so the gene's filtered count must be raised by
        // hand together with the entry's count.
        ++genes[g].patternCount[e];
        ++genes[g].noFilteredSites;
        return;
      }
    // First occurrence of a known pattern in this gene. The one-argument form adds an entry that
    // stands for a single site and raises the gene's noFilteredSites itself.
    genes[g].AddNewPattern(i);
    return;
  }
  // Room must be made before the entry below is written. This also covers the first pattern after
  // Allocate, when patterns is still null.
  if (noPatterns == patternCapacity) ReAllocatePattern();
  patterns[noPatterns].SetPattern(s, noLeaves);
  // Uses noPatterns as the index of the pattern just stored, so the increment has to come
  // afterwards.
  genes[g].AddNewPattern(noPatterns);
  ++noPatterns;
}

// ---------------------------------------------------------------------------
// Checks
// ---------------------------------------------------------------------------

namespace {

// Shared by all checks; main turns a nonzero value into exit status 1.
int failures = 0;

// Reports a failed check and goes on, so one run lists all the mismatches it reaches. Code that
// would index missing arrays after a failure needs its own guard.
void Check(bool ok, const char* what) {
  if (!ok) {
    fprintf(stderr, "FAILED: %s\n", what);
    ++failures;
  }
}

// Absolute, not relative, difference with an inclusive bound. A NaN on either side makes the final
// comparison false, so it counts as a failure.
bool Near(double a, double b, double tolerance) {
  double d = a - b;
  if (d < 0) d = -d;
  return d <= tolerance;
}

// The example tree of three leaves: root 0 with the internal node 1 (leaves
// 2 and 3) and the leaf 4; heights 1 and 0.4 in the internal time unit.
const char kTree[] =
    "5 Nodes (ID name age):\n"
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

// Gives the readers, which take a FILE*, an in-memory text to work on. The rewind is required
// between writing and reading the same stream. The caller closes the file, and a tmpfile is
// deleted at that point.
FILE* TextFile(const char* text) {
  FILE* f = tmpfile();
  fputs(text, f);
  rewind(f);
  return f;
}

// Uses arguments whose results are known in closed form. Exact comparison is used where the result
// must be exact, such as at 0, and Near where rounding can enter.
void CheckStatistics() {
  Check(gammaln(1.0) == 0.0, "gammaln(1) = 0");
  Check(Near(psi(1.0), -0.5772156649015329, 1e-15), "psi(1) = -Euler's constant");
  // The start value -1 cannot be a correct result, so a gammainc that leaves an output unwritten
  // is detected.
  double P = -1, dPda = -1;
  gammainc(0.0, 2.0, P, dPda);
  Check(P == 0.0 && dPda == 0.0, "gammainc at x = 0");
  gammainc(1.0, 1.0, P, dPda);
  Check(Near(P, 0.6321205588285577, 1e-15), "gammainc(1, 1) = 1 - exp(-1)");
  Check(gammapdf(0.0, 1.0, 2.0) == 0.5, "gammapdf(0, 1, 2) = 0.5");
  Check(gammacdf(0.0, 2.0, 1.0) == 0.0, "gammacdf(0, a, b) = 0");
  Check(gammainv(0.0, 2.0, 3.0) == 0.0, "gammainv(0, a, b) = 0");
  Check(Near(gammainv(0.5, 1.0, 1.0), 0.6931471805599453, 1e-11), "gammainv(0.5, 1, 1) = ln 2");
  srand(5);
  double r = gammarnd(2.0, 0.5);
  Check(r >= 0.0 && r < 100.0, "gammarnd gives a variate");
  Check(erfc(0.0) == 1.0, "erfc(0) = 1");
  Check(erfcore(0.0, 0) == 0.0, "erf(0) = 0");
  Check(erfcinv(1.0) == 0.0, "erfcinv(1) = 0");
  Check(fix(-2.7) == -2.0 && fix(2.7) == 2.0, "fix truncates toward zero");
  const double v[2] = {2.0, 1.0};
  Check(dln(v) == 0.5, "dln({2, 1}) = 0.5");
  Check(sexp(0.0) == 1.0 && sexp(710.0) == 0.0, "sexp(0) = 1, sexp(710) = 0");
}

void CheckGenePatterns() {
  GenePatterns g;
  Check(g.noPatterns == 0 && g.capacity == 0 && g.patternIndex == nullptr && g.name[0] == '\0',
        "GenePatterns starts empty");
  // Two appends of index 5 must remain two entries, and the count of 0 must add none. That leaves
  // 2 entries and 3 + 2 = 5 sites.
  g.AddNewPattern(5, 3);
  g.AddNewPattern(5, 2);
  g.AddNewPattern(9, 0);
  Check(g.noPatterns == 2 && g.capacity == 16 && g.noFilteredSites == 5,
        "GenePatterns appends without merging and skips count 0");
  strcpy(g.name, "geneA");
  GenePatterns copy(g);
  // Changing the copy exposes shared arrays: the copy moves to 3 entries and 5 + 1 = 6 sites,
  // while g has to stay at 2 entries.
  copy.AddNewPattern(7);
  Check(g.noPatterns == 2 && copy.noPatterns == 3 && copy.patternIndex != g.patternIndex &&
            strcmp(copy.name, "geneA") == 0 && copy.noFilteredSites == 6,
        "GenePatterns copy is independent");
  GenePatterns assigned;
  assigned = g;
  assigned.AddNewPattern(8, 4);
  Check(g.noPatterns == 2 && assigned.noPatterns == 3 && assigned.patternCount[0] == 3 &&
            assigned.patternCount[1] == 2 && g.noFilteredSites == 5,
        "GenePatterns assignment is independent");
  srand(1);
  // The draws are random, so only their range is checked: 1 to twice the mean, over 20 repetitions
  // of each mean.
  for (int k = 0; k < 20; ++k) {
    g.DrawNoSites(1);
    Check(g.noSites == 1 || g.noSites == 2, "DrawNoSites(1) gives 1 or 2");
    g.DrawNoSites(10);
    Check(g.noSites >= 1 && g.noSites <= 20, "DrawNoSites(10) gives 1 to 20");
  }
}

// Reads the example tree into the caller's object, which the Dollo, recursion and model checks
// then reuse. The other trees built here are local and cover malformed, Newick and generated
// input.
void CheckTree(PhylTree& tree) {
  FILE* f = TextFile(kTree);
  tree.ReadPhyl(f);
  fclose(f);
  Check(tree.noNodes == 5 && tree.noLeaves == 3, "ReadPhyl: 5 nodes, 3 leaves");
  // The comparisons below read five elements of each array, so a failed read must stop here. main
  // applies the same test before it passes the tree on.
  if (tree.noNodes != 5) return;
  // File ids are reduced by one: edge "4: 1 5" makes index 4 the second child of index 0. The
  // root's parent is the node count, 5.
  Check(tree.firstChild[0] == 1 && tree.secondChild[0] == 4 && tree.firstChild[1] == 2 &&
            tree.secondChild[1] == 3 && tree.parent[0] == 5,
        "ReadPhyl: children and parents");
  // Breadth-first from the root the nodes are 0, 1, 4, 2, 3; read backwards this gives the order
  // in which children precede their parents.
  const unsigned up[5] = {3, 2, 4, 1, 0};
  Check(memcmp(tree.upOrder, up, sizeof up) == 0, "ReadPhyl: breadth-first upOrder");
  Check(tree.innerNodes[0] == 1 && tree.noDownNodes == 0, "ReadPhyl: derived lists");
  // A branch is the parent's height minus the child's: 1.0 - 0.4 = 0.6 above node 1, and 1.0 - 0 =
  // 1.0 above leaf 4.
  Check(Near(tree.branchLength[1], 0.6, 1e-15) && Near(tree.branchLength[4], 1.0, 1e-15),
        "ReadPhyl: branch lengths");
  Check(strcmp(tree.nodeName[4], "Node #5") == 0, "ReadPhyl: names");

  // The header announces four nodes but one follows. The reader has to leave the tree empty
  // instead of partly filled.
  FILE* bad = TextFile("4\n1: 'r' 1\n");
  PhylTree refused;
  refused.ReadPhyl(bad);
  fclose(bad);
  Check(refused.noNodes == 0 && refused.firstChild == nullptr, "ReadPhyl: malformed file, empty tree");

  // The constructor must take exactly the Newick line from the stream and build nothing. Reading
  // "rest" afterwards proves that the stream stands at the start of the next line.
  FILE* newick = TextFile("((a,b),c);\nrest\n");
  PhylTree none(newick);
  char rest[8] = {0};
  Check(fgets(rest, sizeof rest, newick) != nullptr && strcmp(rest, "rest\n") == 0 &&
            none.noNodes == 0,
        "PhylTree(FILE*): a Newick line is consumed");
  fclose(newick);
  FILE* phyl = TextFile(kTree);
  PhylTree fromFile(phyl);
  fclose(phyl);
  Check(fromFile.noNodes == 5 && fromFile.secondChild[0] == 4, "PhylTree(FILE*) reads phyl");
  // A writable array, because ReadNewick takes a char* and a string literal does not convert to
  // that.
  char text[] = "(a,b);";
  none.ReadNewick(text);
  Check(none.noNodes == 0, "ReadNewick(text) does nothing");

  // The report prints this field, so a known text is set for the comparison with the expected
  // section.
  strcpy(tree.topology, "trees/x.phyl");
  FILE* out = tmpfile();
  char project[] = "project";
  tree.WriteToOutput(out, project);
  rewind(out);
  char section[512] = {0};
  // One byte is held back so that the terminator can be stored at section[got] even if the buffer
  // is filled.
  size_t got = fread(section, 1, sizeof section - 1, out);
  fclose(out);
  section[got] = '\0';
  Check(strcmp(section,
               "--------------------\n% Phylogenetic Tree:\n--------------------\n"
               "tree topology: trees/x.phyl\nnumber of leaves: 3\n"
               "total time span: 1000 MYears\n\n") == 0,
        "WriteToOutput: the tree section");

  // Four leaves need 2 * 4 - 1 = 7 nodes, so the root's parent is 7 and the root takes the last
  // place, index 6, of upOrder. The shape itself is random and is not checked.
  PhylTree random;
  srand(3);
  random.BuildTree(4, 2.0);
  Check(random.noNodes == 7 && random.parent[0] == 7 && random.upOrder[6] == 0,
        "BuildTree: four leaves");
}

// Leaf states are given in leaf order, so positions 0, 1 and 2 belong to nodes 2, 3 and 4. The
// result holds one state for each of the five nodes.
void CheckDollo(PhylTree& tree) {
  char siblings[3] = {1, 1, 0}, across[3] = {1, 0, 1};
  Pattern* in = new Pattern[2];
  in[0].SetPattern(siblings, 3);
  in[1].SetPattern(across, 3);
  Pattern* out = tree.Dollo(in, 2);
  // In the first case both present leaves lie under node 1, so presence begins there and the root
  // stays 0. In the second, nodes 2 and 4 lie on either side of the root, so the root and node 1
  // must be present too, with node 3 as a loss.
  const char want0[5] = {0, 1, 1, 1, 0}, want1[5] = {1, 1, 1, 0, 1};
  Check(memcmp(out[0].data, want0, 5) == 0, "Dollo: present siblings");
  Check(memcmp(out[1].data, want1, 5) == 0, "Dollo: present on both sides of the root");
  delete[] out;
  delete[] in;
}

// The likelihoods of all eight leaf patterns of the example tree add up to 1.
void CheckRecursions(PhylTree& tree) {
  // One gene and five nodes, to match the example tree. The recursions take phi and xi from this
  // model and the loss and gain rates as plain numbers.
  EvolModel m(1, 5);
  m.p0 = 0.3;
  double phiValues[5] = {0, 0.1, 0.2, 0.05, 0.3}, xiValues[5] = {0, 0.4, 0.7, 0.2, 0.5};
  for (unsigned x = 0; x < 5; ++x) {
    m.phi[x] = phiValues[x];
    m.xi[x] = xiValues[x];
  }
  // Caller-owned tables with one value per node: gamma and beta are indexed by state and node,
  // alpha by two states and then the node. The pointer arrays below only arrange these rows and
  // allocate nothing.
  double g0[5], g1[5], b0[5], b1[5], a00[5], a01[5], a10[5], a11[5];
  double* gamma[2] = {g0, g1};
  double* beta[2] = {b0, b1};
  double* alpha0[2] = {a00, a01};
  double* alpha1[2] = {a10, a11};
  double** alpha[2] = {alpha0, alpha1};
  double total = 0;
  bool positive = true;
  // The three low bits of the counter become the three leaf states, so 0 to 7 visits every pattern
  // without unknowns once; 5 gives {1, 0, 1}.
  for (int bits = 0; bits < 8; ++bits) {
    char states[3] = {char(bits & 1), char((bits >> 1) & 1), char((bits >> 2) & 1)};
    Pattern p;
    p.SetPattern(states, 3);
    double likelihood = -1;
    // gammaRec fills the table that alphaRec reads, so the order is fixed, and both calls need the
    // same pattern, rates and node parameters.
    tree.gammaRec(gamma, p, m.p0, 0.8, m.phi, 1.5, m.xi);
    tree.alphaRec(alpha, beta, likelihood, gamma, p, m.p0, 0.8, m.phi, 1.5, m.xi);
    positive = positive && likelihood > 0 && likelihood < 1;
    total += likelihood;
  }
  Check(positive, "alphaRec: every pattern has a likelihood in (0, 1)");
  // The eight patterns are all the possible outcomes at three leaves, so their probabilities must
  // add up to 1 whatever the parameters are. An error in a transition probability would tend to
  // show up here.
  Check(Near(total, 1.0, 1e-12), "alphaRec: the likelihoods of all patterns add up to 1");
}

void CheckModel(PhylTree& tree) {
  EvolModel empty;
  Check(empty.theta == nullptr && empty.phi == nullptr && empty.eta == nullptr &&
            empty.xi == nullptr && empty.noGenes == 1,
        "EvolModel(): arrays absent, noGenes 1");
  // Unequal numbers reveal a swapped argument order: 5 must arrive in noNodes and 2 in noGenes.
  empty.allocate(5, 2);
  Check(empty.noNodes == 5 && empty.noGenes == 2 && empty.theta != nullptr &&
            empty.eta != nullptr && empty.phi != nullptr && empty.xi != nullptr,
        "EvolModel::allocate: nodes first, then genes");

  EvolModel sized(3, 5);
  Check(sized.noGenes == 3 && sized.noNodes == 5 && sized.theta != nullptr &&
            sized.eta != nullptr && sized.phi != nullptr && sized.xi != nullptr,
        "EvolModel(genes, nodes) sizes the arrays");
  // Gene 1 has no loss rate and gene 2 has theta 2 and eta 1. Together with phi 1 at node 3 and xi
  // 0 at node 2, this isolates the boundary cases of the two formulas.
  sized.theta[1] = 0.0;
  sized.theta[2] = 2.0;
  sized.eta[2] = 1.0;
  for (unsigned x = 0; x < 5; ++x) {
    sized.phi[x] = x == 3 ? 1.0 : 0.0;
    sized.xi[x] = x == 2 ? 0.0 : 0.5;
  }
  double values[5];
  double* out = values;
  sized.computeLoss(out, 1, tree);
  // The pointer is passed by reference, so the method could replace it; this makes sure that it
  // still points at values.
  Check(out == values, "computeLoss writes into the caller's array");
  Check(values[0] == 0 && values[1] == 0 && values[2] == 0 && values[3] == 1 && values[4] == 0,
        "computeLoss: phi 1 gives 1, theta 0 and phi 0 give 0");
  // Node 4 has phi 0 and a branch of length 1, so theta 2 gives 1 - exp(-2), about 0.865.
  sized.computeLoss(out, 2, tree);
  Check(Near(values[4], 1 - 0.1353352832366127, 1e-15), "computeLoss: 1 - exp(-theta t)");
  // For the same branch, eta 1 and xi 0.5 give (1 - exp(-1)) * 0.5, about 0.316.
  sized.computeGain(out, 2, tree);
  Check(values[0] == 0 && values[2] == 0 && Near(values[4], (1 - 0.36787944117144233) * 0.5, 1e-15),
        "computeGain: xi 0 gives 0, else (1 - exp(-eta t)) xi");

  // A small simulation into the harness's alignment.
  EvolModel model(1, 5);
  model.p0 = 0.5;
  model.theta[0] = 1.0;
  model.eta[0] = 1.0;
  for (unsigned x = 0; x < 5; ++x) {
    model.phi[x] = x == 0 ? 0.0 : 0.1;
    model.xi[x] = x == 0 ? 0.0 : 0.5;
  }
  model.nu = 0.2;
  model.llambda = 0;
  model.glambda = 0;
  Alignment simulated;
  // Must precede Simulate, because the sites are stored through AddPattern, which relies on the
  // leaf count and the gene array. Filtering stays off, so all 40 sites are expected in the
  // filtered count as well.
  simulated.Allocate(3, 1);
  unsigned sites[1] = {40};
  unsigned* noSites = sites;
  char project[] = "harness";
  srand(7);
  model.Simulate(simulated, tree, 0.0, noSites, false, project);
  Check(simulated.noSites == 40 && simulated.genes[0].noSites == 40 &&
            simulated.noFilteredSites == 40 && simulated.noPatterns >= 1,
        "Simulate hands every site to AddPattern");

  // Observed starts of p0 and nu on fixed patterns.
  Alignment data;
  data.Allocate(3, 2);
  char s110[3] = {1, 1, 0}, s000[3] = {0, 0, 0}, s102[3] = {1, 0, 2};
  data.AddPattern(s110, 0);
  data.AddPattern(s110, 0);
  data.AddPattern(s000, 1);
  data.AddPattern(s102, 1);
  ParameterStatus status;
  status.allocate(5, 2);
  // All per-gene and per-node flags are set explicitly, so the result does not depend on what
  // allocate leaves in the arrays. With p0 as the one flag raised, Initialize has a single
  // parameter to derive.
  for (unsigned g = 0; g < 2; ++g) status.thetaByGene[g] = status.etaByGene[g] = false;
  for (unsigned x = 0; x < 5; ++x) status.phiByNode[x] = status.xiByNode[x] = false;
  status.p0 = true;
  ParameterInit init;
  strcpy(init.p0Method, "observed");
  strcpy(init.thetaMethod, "fixed");
  strcpy(init.phiMethod, "fixed");
  strcpy(init.etaMethod, "fixed");
  strcpy(init.xiMethod, "fixed");
  strcpy(init.nuMethod, "fixed");
  strcpy(init.llambdaMethod, "fixed");
  strcpy(init.glambdaMethod, "fixed");
  EvolModel start(2, 5);
  // An impossible probability, so that a p0 left untouched by Initialize cannot pass the check.
  // The nu of 0.5 serves the opposite purpose: it has to survive.
  start.p0 = -1;
  start.nu = 0.5;
  start.llambda = start.glambda = 0;
  // Of the 4 * 3 = 12 leaf states one is unknown and is left out, which gives 5 ones among 11
  // known states.
  start.Initialize(tree, data, status, init, false, 0.06, 0.06);
  // Ones 2 + 2 + 0 + 1, zeros 1 + 1 + 3 + 1.
  Check(Near(start.p0, 1.0 - 5.0 / 11.0, 1e-15), "Initialize: observed p0");
  Check(start.nu == 0.5, "Initialize: fixed nu kept");
  // The site {1, 0, 2} contains an unknown and is left out. Among the remaining three sites one is
  // all absent, hence 1/3.
  start.EstimateInitNu(data);
  Check(Near(start.nu, 1.0 / 3.0, 1e-15), "EstimateInitNu: all-absent share without unknowns");
}

void CheckCategories() {
  InvGammaDist one(0.3, 1);
  Check(one.noCategories == 1 && one.probs[0] == 0.3, "InvGammaDist(nu, 1): probs[0] = nu");
  InvGammaDist five(0.2, 5);
  // Category 0 has rate 0 and probability nu. The four others must rise strictly and sum to 4,
  // which is an average rate of 1.
  five.RenderDiscrete(1.0, 0.2);
  double sum = 0;
  bool rising = true;
  for (unsigned i = 1; i < 5; ++i) {
    sum += five.rates[i];
    // Starts comparing at i = 2, since index 1 would be compared with the zero-rate category. The
    // negated form also rejects a NaN.
    if (i > 1 && !(five.rates[i] > five.rates[i - 1])) rising = false;
  }
  Check(five.rates[0] == 0.0 && five.probs[0] == 0.2 && rising && Near(sum, 4.0, 1e-12),
        "InvGammaDist::RenderDiscrete: five categories");
  InvGammaDist two;
  two.SetNoCategories(2);
  // With two categories a single nonzero rate remains, and it must be 1, so even a shape of 0 has
  // to be accepted here.
  two.RenderDiscrete(0.0, 0.3);
  Check(two.percentiles[0] == 0.5 && two.rates[0] == 0.0 && two.rates[1] == 1.0 &&
            two.probs[0] == 0.3 && two.probs[1] == 1 - 0.3,
        "InvGammaDist: two categories at any shape");
}

void CheckSettings() {
  ParameterStatus status;
  Check(!status.p0 && !status.theta && status.eta == 0 && status.thetaByGene == nullptr &&
            status.xiByNode == nullptr,
        "ParameterStatus starts with every flag false");
  // Set before allocate to show that sizing the arrays leaves the scalar flags alone.
  status.eta = 1000;
  status.allocate(5, 3);
  Check(status.thetaByGene != nullptr && status.etaByGene != nullptr &&
            status.phiByNode != nullptr && status.xiByNode != nullptr && status.eta == 1000,
        "ParameterStatus::allocate keeps the step flags");
  ParameterInit init;
  Check(init.p0 == 0.95 && init.theta == 1.0 && init.eta == 1.5 && init.nu == 0.8 &&
            init.llambda == 1.0 && init.glambda == 1.0,
        "ParameterInit defaults");
}

// The calls build on one another: the changes recorded first are what the later tolerance tests
// examine, so their order matters.
void CheckConvergence() {
  ParameterConvergence c;
  Check(c.p0 == 0 && c.maxChange == 0 && c.likelihoodChange == 0, "ParameterConvergence starts at 0");
  // (0.5 - 0.4) / 0.4 = 0.25; as the first update it is also the overall maximum.
  c.UpdateP0(0.5, 0.4);
  Check(Near(c.p0, 0.25, 1e-15) && c.maxChange == c.p0, "UpdateP0: relative change");
  c.UpdateTheta(1.1, 1.0);
  // The middle value is the largest, 0.3, so neither keeping the first nor the last change would
  // pass.
  c.UpdateTheta(1.3, 1.0);
  c.UpdateTheta(1.2, 1.0);
  Check(Near(c.theta, 0.3, 1e-15), "UpdateTheta keeps the largest change");
  // An old value of 0 would otherwise divide by zero. 0.001 / 2^-52 is about 4.5e12, inside the
  // bounds tested next.
  c.UpdatePhi(0.001, 0.0);
  Check(c.phi > 1e12 && c.phi < 1e14, "UpdatePhi divides by old + 2^-52");
  c.UpdateLikelihood(-99.0, -100.0);
  Check(Near(c.likelihoodChange, 0.01, 1e-15), "UpdateLikelihood: (old - new) / old");
  // The likelihood change of 0.01 is within 0.1, so the refusal can come only from the parameter
  // side.
  Check(!c.isConverged(0.1, 0.5), "isConverged: a large phi change blocks");
  // p0, theta and phi all exceed 0.1 at this point, and the code returned is that of the first, 1.
  Check(c.WhoDidNotConverge(0.1) == 1, "WhoDidNotConverge names p0 first");
  c.ResetParameters();
  Check(c.maxChange == 0 && c.likelihoodChange != 0, "ResetParameters keeps likelihoodChange");
  // Both values sit exactly on their limits, 0.01 for the likelihood and 0 for the parameters, so
  // a strict comparison would fail here.
  Check(c.isConverged(0.01, 0.0), "isConverged: inclusive bounds");
  Check(c.WhoDidNotConverge(0.0) == 0, "WhoDidNotConverge: none");
}

// Every documented operation that the units define, by address.  (The
// Pattern and Alignment operations belong to no unit: this harness defines
// those the units call, and the data-interface program references all of
// them against the project's own definitions.)
void ReferenceUnitOperations() {
  // unit-gamma, unit-normal, unit-general, unit-utils
  KEEP(double (*)(double), gammaln);
  KEEP(double (*)(double), psi);
  KEEP(void (*)(double, double, double&, double&), gammainc);
  KEEP(double (*)(double, double, double), gammapdf);
  KEEP(double (*)(double, double, double), gammacdf);
  KEEP(double (*)(double, double, double), gammainv);
  KEEP(double (*)(double, double), gammarnd);
  KEEP(double (*)(double, unsigned short), erfcore);
  KEEP(double (*)(double), erfc);
  KEEP(double (*)(double), erfcinv);
  KEEP(double (*)(double), fix);
  KEEP(double (*)(const double*), dln);
  KEEP(double (*)(double), sexp);

  // unit-genepatterns
  KEEP(GenePatterns (GenePatterns::*)(GenePatterns), GenePatterns::operator=);
  KEEP(void (GenePatterns::*)(), GenePatterns::ReAllocate);
  KEEP(void (GenePatterns::*)(unsigned), GenePatterns::AddNewPattern);
  // Same name as the line before; the written type is what selects the two-argument overload.
  KEEP(void (GenePatterns::*)(unsigned, unsigned), GenePatterns::AddNewPattern);
  KEEP(void (GenePatterns::*)(unsigned), GenePatterns::DrawNoSites);

  // unit-tree
  KEEP(void (PhylTree::*)(unsigned, unsigned), PhylTree::Swap);
  KEEP(void (PhylTree::*)(), PhylTree::ForceRootToZero);
  KEEP(void (PhylTree::*)(), PhylTree::ForceLeavesToTerminate);
  KEEP(void (PhylTree::*)(FILE*), PhylTree::ReadPhyl);
  KEEP(void (PhylTree::*)(FILE*), PhylTree::WriteToPhyl);
  KEEP(void (PhylTree::*)(FILE*), PhylTree::ReadNewick);
  KEEP(void (PhylTree::*)(char*), PhylTree::ReadNewick);
  KEEP(void (PhylTree::*)(unsigned, double), PhylTree::BuildTree);
  KEEP(Pattern * (PhylTree::*)(Pattern*, unsigned), PhylTree::Dollo);
  KEEP(void (PhylTree::*)(FILE*, char*), PhylTree::WriteToOutput);
  KEEP(void (PhylTree::*)(FILE*, Alignment&), PhylTree::WriteAncestReconstToOutput);
  KEEP(void (PhylTree::*)(FILE*, Alignment&), PhylTree::WriteDetailedAncestReconst);
  KEEP(void (PhylTree::*)(double**, Pattern&, double, double, double*&, double, double*&),
       PhylTree::gammaRec);
  KEEP(void (PhylTree::*)(double***, double**, double&, double**, Pattern&, double, double,
                          double*&, double, double*&),
       PhylTree::alphaRec);

  // unit-model
  KEEP(void (EvolModel::*)(unsigned, unsigned), EvolModel::allocate);
  KEEP(void (EvolModel::*)(double*&, unsigned, PhylTree&), EvolModel::computeLoss);
  KEEP(void (EvolModel::*)(double*&, unsigned, PhylTree&), EvolModel::computeGain);
  KEEP(double (EvolModel::*)(double), EvolModel::erand);
  KEEP(void (EvolModel::*)(double), EvolModel::DrawP0);
  KEEP(void (EvolModel::*)(double), EvolModel::DrawNu);
  KEEP(void (EvolModel::*)(double), EvolModel::DrawTheta);
  KEEP(void (EvolModel::*)(double), EvolModel::DrawEta);
  KEEP(void (EvolModel::*)(double, PhylTree&), EvolModel::DrawPhi);
  KEEP(void (EvolModel::*)(double, PhylTree&), EvolModel::DrawXi);
  KEEP(double (EvolModel::*)(double, double), EvolModel::DrawLambda);
  KEEP(void (EvolModel::*)(double, double), EvolModel::DrawLLambda);
  KEEP(void (EvolModel::*)(double, double), EvolModel::DrawGLambda);
  KEEP(void (EvolModel::*)(FILE*), EvolModel::WriteToStruct);
  KEEP(void (EvolModel::*)(Alignment&, PhylTree&, double, unsigned*&, bool, char*),
       EvolModel::Simulate);
  // ParameterInit is passed by value, and that is part of the signature: a const reference here
  // would name a different symbol.
  KEEP(void (EvolModel::*)(PhylTree&, const Alignment&, ParameterStatus&, ParameterInit, bool,
                           double, double),
       EvolModel::Initialize);
  KEEP(void (EvolModel::*)(const Alignment&), EvolModel::EstimateInitNu);
  KEEP(void (EvolModel::*)(PhylTree&), EvolModel::ShiftThetaPhi);
  KEEP(void (EvolModel::*)(PhylTree&), EvolModel::ShiftEtaXi);

  // unit-invgamma, unit-status
  KEEP(void (InvGammaDist::*)(unsigned short), InvGammaDist::SetNoCategories);
  KEEP(void (InvGammaDist::*)(double, double), InvGammaDist::RenderDiscrete);
  KEEP(void (ParameterStatus::*)(unsigned, unsigned), ParameterStatus::allocate);

  // unit-convergence
  KEEP(void (ParameterConvergence::*)(), ParameterConvergence::ResetParameters);
  KEEP(void (ParameterConvergence::*)(double, double), ParameterConvergence::UpdateP0);
  KEEP(void (ParameterConvergence::*)(double, double), ParameterConvergence::UpdateTheta);
  KEEP(void (ParameterConvergence::*)(double, double), ParameterConvergence::UpdatePhi);
  KEEP(void (ParameterConvergence::*)(double, double), ParameterConvergence::UpdateEta);
  KEEP(void (ParameterConvergence::*)(double, double), ParameterConvergence::UpdateXi);
  KEEP(void (ParameterConvergence::*)(double, double), ParameterConvergence::UpdateNu);
  KEEP(void (ParameterConvergence::*)(double, double), ParameterConvergence::UpdateLLambda);
  KEEP(void (ParameterConvergence::*)(double, double), ParameterConvergence::UpdateGLambda);
  KEEP(void (ParameterConvergence::*)(double, double), ParameterConvergence::UpdateLikelihood);
  KEEP(bool (ParameterConvergence::*)(double, double), ParameterConvergence::isConverged);
  KEEP(unsigned short (ParameterConvergence::*)(double), ParameterConvergence::WhoDidNotConverge);
}

void PrintLayout() {
// layout_fields.h supplies the list and these two macros decide what becomes of an entry. The
// output format has to stay identical to that of project_layout.cpp, since the two listings are
// compared.
#define LAYOUT_CLASS(c) printf("%s size %u\n", #c, (unsigned)sizeof(c));
// sizeof does not evaluate its operand, so the null pointer is never followed. The casts make the
// arguments match %u whatever the width of size_t.
#define LAYOUT_FIELD(c, f)                                               \
  printf("%s.%s offset %u width %u\n", #c, #f, (unsigned)offsetof(c, f), \
         (unsigned)sizeof(((c*)nullptr)->f));
#include "layout_fields.h"
#undef LAYOUT_CLASS
#undef LAYOUT_FIELD
}

}  // namespace

// The layout mode prints and leaves before any check, so its output contains nothing but the
// listing. In the normal mode the failure count decides the exit status.
int main(int argc, char** argv) {
  ReferenceUnitOperations();
  if (argc == 2 && strcmp(argv[1], "layout") == 0) {
    PrintLayout();
    return 0;
  }
  CheckStatistics();
  CheckGenePatterns();
  PhylTree tree;
  CheckTree(tree);
  // Dollo, the recursions and the model checks use arrays sized for five nodes, so they are
  // skipped if the tree was not read. CheckTree has already recorded that failure, so the program
  // still exits with 1.
  if (tree.noNodes == 5) {
    CheckDollo(tree);
    CheckRecursions(tree);
    CheckModel(tree);
  }
  CheckCategories();
  CheckSettings();
  CheckConvergence();
  if (failures != 0) {
    fprintf(stderr, "%d check(s) failed\n", failures);
    return 1;
  }
  printf("all checks passed\n");
  return 0;
}
