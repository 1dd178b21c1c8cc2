/*
 * Holds a rooted binary tree in parallel arrays indexed by node, fills it from a text file of ages
 * and edges or by random joining, and reconstructs presence and absence of characters over it.
 * Both ways of filling end in one numbering for L leaves: root 0, other internal nodes 1 to L-2,
 * leaves L-1 to 2L-2, with the node count itself standing for "none". The lists upOrder,
 * innerNodes and downOrder follow from that numbering and let the reconstructions run as plain
 * loops. The upward likelihood pass must run before the downward one, which reads its gamma table.
 * The report writers combine a Dollo reconstruction with tables kept in the alignment.
 */
#include "app/stdafx.h"

#include "tree/PhylTree.h"

#include <algorithm>
#include <string>
#include <vector>

#include "app/TextInput.h"
#include "data/Alignment.h"
#include "data/GenePatterns.h"
#include "data/Pattern.h"
#include "stats/DRV_utils.h"

// ---------------------------------------------------------------------------
// Construction, storage and relabelling
// ---------------------------------------------------------------------------

PhylTree::PhylTree()
    : noNodes(0),
      noLeaves(0),
      firstChild(nullptr),
      secondChild(nullptr),
      parent(nullptr),
      leafNode(nullptr),
      branchLength(nullptr),
      upOrder(nullptr),
      innerNodes(nullptr),
      downOrder(nullptr),
      noDownNodes(0),
      nodeName(nullptr) {
  // The output section prints topology with %s, so it has to be a terminated string from the
  // start.
  topology[0] = '\0';
}

PhylTree::~PhylTree() { clear(); }

// Frees everything the tree holds and leaves the empty tree (topology kept).
void PhylTree::clear() {
  delete[] firstChild;
  delete[] secondChild;
  delete[] parent;
  delete[] leafNode;
  delete[] branchLength;
  delete[] upOrder;
  delete[] innerNodes;
  delete[] downOrder;
  if (nodeName != nullptr) {
    // The name buffers are counted by noNodes, so this loop has to run before the counts are
    // zeroed below.
    for (unsigned i = 0; i < noNodes; ++i) delete[] nodeName[i];
    delete[] nodeName;
  }
  // Null pointers make a second clear() harmless; the reader relies on this, since it clears on
  // entry, again on failure, and the destructor clears once more.
  firstChild = secondChild = parent = leafNode = nullptr;
  branchLength = nullptr;
  upOrder = innerNodes = downOrder = nullptr;
  nodeName = nullptr;
  noNodes = noLeaves = noDownNodes = 0;
}

// Allocates the node arrays of a tree of n nodes and L leaves.  Child and
// parent entries and the lists start at n (none), lengths at 0 and names
// empty, so that relabelling before the lists are built sees defined values.
void PhylTree::allocateNodes(unsigned n, unsigned L) {
  // Nothing is released here, so callers run clear() first. L must be at least 2, because L - 2 is
  // unsigned and would wrap, and n must be 2L - 1 for the numbering to hold.
  noNodes = n;
  noLeaves = L;
  noDownNodes = 0;
  leafNode = NewArray<unsigned>(L);
  parent = NewArray<unsigned>(n);
  firstChild = NewArray<unsigned>(n);
  secondChild = NewArray<unsigned>(n);
  branchLength = NewArray<double>(n);
  upOrder = NewArray<unsigned>(n);
  innerNodes = NewArray<unsigned>(L - 2);
  // downOrder stays null until its length is known; buildDerivedLists allocates it, and Swap tests
  // for null before renaming in it.
  downOrder = nullptr;
  nodeName = NewArray<char*>(n);
  for (unsigned i = 0; i < n; ++i) {
    parent[i] = firstChild[i] = secondChild[i] = upOrder[i] = n;
    branchLength[i] = 0.0;
    // Each name has room for 255 characters and the terminator, which is the limit the file reader
    // enforces before it copies a name in.
    nodeName[i] = new char[256];
    nodeName[i][0] = '\0';
  }
  for (unsigned j = 0; j < L; ++j) leafNode[j] = n;
  for (unsigned j = 0; j + 2 < L; ++j) innerNodes[j] = n;
}

// Exchanges the numbers of nodes a and b without changing the tree's shape. References to the two
// nodes are renamed in the lists first, then the entries stored at positions a and b trade places.
// Both halves are needed: if a is the parent of b, parent[b] = a is first renamed to b and then
// moved to parent[a], which correctly says that the old b, now a, hangs below the old a, now b.
void PhylTree::Swap(unsigned a, unsigned b) {
  if (a == b) return;
  const unsigned n = noNodes;
  const unsigned L = noLeaves;

  double t = branchLength[a];
  branchLength[a] = branchLength[b];
  branchLength[b] = t;
  char* name = nodeName[a];  // exchanging the buffers exchanges the texts
  nodeName[a] = nodeName[b];
  nodeName[b] = name;

  // The "none" value n is never equal to a or b, so empty entries pass through unchanged.
  auto rename = [a, b](unsigned* list, unsigned count) {
    for (unsigned i = 0; i < count; ++i) {
      if (list[i] == a)
        list[i] = b;
      else if (list[i] == b)
        list[i] = a;
    }
  };
  rename(leafNode, L);
  rename(firstChild, n);
  rename(secondChild, n);
  rename(parent, n);
  rename(upOrder, n);
  if (downOrder != nullptr) rename(downOrder, noDownNodes);
  if (L > 2) rename(innerNodes, L - 2);

  unsigned u = firstChild[a];
  firstChild[a] = firstChild[b];
  firstChild[b] = u;
  u = secondChild[a];
  secondChild[a] = secondChild[b];
  secondChild[b] = u;
  u = parent[a];
  parent[a] = parent[b];
  parent[b] = u;
}

// The root is the node whose parent is "none". Later code reads firstChild[0] and secondChild[0]
// as the root's children without searching for it.
void PhylTree::ForceRootToZero() {
  for (unsigned r = 0; r < noNodes; ++r) {
    if (parent[r] == noNodes) {
      Swap(r, 0);
      return;
    }
  }
}

// Moves the leaves to the top L numbers. It fills positions from n - 1 down to n - L, each with
// the nearest leaf at or below it. The root stays at 0 if it is there already, because only a leaf
// is swapped with a position of at least n - L, and the root is no leaf.
void PhylTree::ForceLeavesToTerminate() {
  const unsigned n = noNodes;
  const unsigned L = noLeaves;
  for (unsigned i = n - 1; i + 1 > n - L; --i) {
    // largest j <= i that is a leaf
    unsigned j = i;
    while (firstChild[j] != n && j > 0) --j;
    if (firstChild[j] == n && j != i) Swap(j, i);
    if (i == 0) break;
  }
  // Leaf j ends up as node L - 1 + j, since n - L equals L - 1. With 5 nodes and 3 leaves, the
  // leaves are nodes 2, 3 and 4.
  for (unsigned j = 0; j < L; ++j) leafNode[j] = n - L + j;
}

// upOrder read from the end is the breadth-first order from the root, each
// node's first child before its second.
void PhylTree::buildBreadthFirstUpOrder() {
  const unsigned n = noNodes;
  // The list is filled from its end. For a root 0 with children 1 and 2, where 1 has children 3
  // and 4, it becomes 4, 3, 2, 1, 0, so a forward walk meets children before their parent.
  upOrder[n - 1] = 0;
  upOrder[n - 2] = firstChild[0];
  upOrder[n - 3] = secondChild[0];
  std::vector<unsigned> queue(n);
  size_t head = 0, tail = 0;
  queue[tail++] = firstChild[0];
  queue[tail++] = secondChild[0];
  unsigned next = n - 4;  // next free position (wraps only when the list is full)
  while (head < tail) {
    unsigned x = queue[head++];
    // A leaf adds nothing to the queue; an internal node adds exactly two entries, so the queue
    // never holds more than the n - 1 nodes below the root.
    if (firstChild[x] == n) continue;
    upOrder[next] = firstChild[x];
    upOrder[next - 1] = secondChild[x];
    next -= 2;
    queue[tail++] = firstChild[x];
    queue[tail++] = secondChild[x];
  }
}

// innerNodes and downOrder from upOrder.
void PhylTree::buildDerivedLists() {
  // Needs the final numbering, in which x < L - 1 means an internal node, and a complete upOrder.
  const unsigned n = noNodes;
  const unsigned L = noLeaves;
  unsigned k = 0;
  // Positions 0 and 1 hold a pair of sibling leaves and the last position holds the root, so the
  // scan skips them. The L - 2 nodes it finds come out with children ahead of parents, as the
  // upward pass needs.
  for (unsigned pos = 2; pos + 1 < n; ++pos)
    if (upOrder[pos] < L - 1) innerNodes[k++] = upOrder[pos];

  unsigned count = 0;
  // Walking upOrder backwards gives parents before children. The root's two children are left out
  // because the downward pass treats them separately, together with the root.
  for (unsigned pos = n - 2; pos >= 2; --pos) {
    unsigned x = upOrder[pos];
    if (x < L - 1 && x != firstChild[0] && x != secondChild[0]) ++count;
  }
  delete[] downOrder;
  noDownNodes = count;
  // The first walk only counts, so that the array can be sized exactly. At least one element is
  // allocated, so downOrder is non-null even when no node qualifies.
  downOrder = NewArray<unsigned>(count > 0 ? count : 1);
  k = 0;
  for (unsigned pos = n - 2; pos >= 2; --pos) {
    unsigned x = upOrder[pos];
    if (x < L - 1 && x != firstChild[0] && x != secondChild[0]) downOrder[k++] = x;
  }
}

// Sum of the branch lengths along the chain of first children below x.
double PhylTree::firstChildChainHeight(unsigned x) const {
  double sum = 0.0;
  // An empty tree has no child array; it gets height 0, which lets the output section run on it.
  if (firstChild == nullptr) return sum;
  // When all leaves are equally far from x, as in a tree from BuildTree, any downward path has the
  // same length, so following first children is enough to get the height of x.
  for (unsigned y = firstChild[x]; y != noNodes; y = firstChild[y]) sum += branchLength[y];
  return sum;
}

// ---------------------------------------------------------------------------
// Phyl tree file
// ---------------------------------------------------------------------------

namespace {

// Ages of the file in the internal time unit.
inline double ScaleAge(double age) {
#ifdef TAMSEL_UNIT_OBJECT
  // The two forms can differ in the last bit, because 0.001 has no exact binary value. An age of
  // 250 becomes 0.25 here, and the writers multiply by 1000 to get back.
  return age / 1000;
#else
  return age * 0.001;
#endif
}

// Next token of the line at cursor, ended in place by a NUL as strtok with
// the separator set would end it; null when the line has no further token.
char* CutToken(char*& cursor) {
  char* const end = cursor + strlen(cursor);
  const char* p = cursor;
  const char* token;
  size_t length;
  if (!NextToken(p, end, token, length)) {
    cursor = end;
    return nullptr;
  }
  char* start = cursor + (token - cursor);
  cursor = start + length;
  // The separator is overwritten and stepped over, so the next call starts in the rest of the
  // line. At the end of the line the cursor stays on the terminator, and later calls find no
  // token.
  if (cursor != end) *cursor++ = '\0';
  return start;
}

// Leading decimal integer of a token (atoi-like); false when it has none.
bool LeadingInteger(const char* token, long long& value, const char** end = nullptr) {
  char* stop = nullptr;
  errno = 0;
  long long v = strtoll(token, &stop, 10);
  if (stop == token) return false;
  // An integer too large for the type is clamped and still reported as found; the range checks of
  // the callers then refuse it.
  if (errno == ERANGE) v = (v < 0) ? LLONG_MIN : LLONG_MAX;
  value = v;
  if (end != nullptr) *end = stop;
  return true;
}

// Couples the line buffer with a line counter for the messages. Tokens cut from text() point into
// the buffer, so they hold only until the next Read().
class LineReader {
 public:
  explicit LineReader(FILE* file) : file_(file), line_(0) {}
  LineStatus Read() {
    // Counted before the read, so that a message about a failed read names the line that was
    // expected.
    ++line_;
    return ReadBoundedLine(file_, buffer_);
  }
  char* text() { return buffer_; }
  unsigned line() const { return line_; }

 private:
  FILE* file_;
  unsigned line_;
  char buffer_[kBoundedLineBuffer];
};

}  // namespace

// Takes no message, so a refused file shows itself only as an empty tree.
void PhylTree::ReadPhyl(FILE* file) { ReadPhylChecked(file, nullptr); }

// Reads in stages: the count, n node lines, two skipped lines, n - 1 edge lines, then the shape
// checks and the renumbering. A false return leaves the tree empty, whatever it held before, and
// puts the reason in *why unless why is null.
bool PhylTree::ReadPhylChecked(FILE* file, std::string* why) {
  clear();
  char message[512];
  // Frees whatever has been built so far; the message text lives in the local buffer, so it is
  // copied into the string before returning.
  auto fail = [&](const char* text) {
    clear();
    if (why != nullptr) *why = text;
    return false;
  };
  LineReader reader(file);
  auto readLine = [&](const char* what) -> const char* {
    switch (reader.Read()) {
      case kLineRead:
        return nullptr;
      case kLineEnd:
        snprintf(message, sizeof message, "tree file line %u: missing %s (the file ends early)",
                 reader.line(), what);
        return message;
      case kLineTooLong:
        snprintf(message, sizeof message,
                 "tree file line %u: line longer than 2046 characters", reader.line());
        return message;
      case kLineNul:
        snprintf(message, sizeof message, "tree file line %u: holds a NUL byte", reader.line());
        return message;
      case kLineError:
        break;
    }
    snprintf(message, sizeof message, "tree file line %u: cannot be read (%s)", reader.line(),
             strerror(errno));
    return message;
  };

  // Line 1: the node count.
  if (const char* e = readLine("node count")) return fail(e);
  char* cursor = reader.text();
  char* token = CutToken(cursor);
  long long count = 0;
  if (token == nullptr || !LeadingInteger(token, count))
    return fail("tree file line 1: the line does not start with the node count");
  // A binary tree with L leaves has 2L - 1 nodes, so the count is odd, and 3 is the smallest with
  // a root and two leaves. The upper bound keeps the count and the arithmetic on it inside 32
  // bits. A count of 7 gives L = 4.
  if (count < 3 || count % 2 == 0 || count > 0x7FFFFFFFLL) {
    snprintf(message, sizeof message,
             "tree file line 1: node count %lld is not an odd number of at least 3", count);
    return fail(message);
  }
  const unsigned n = static_cast<unsigned>(count);
  const unsigned L = (n + 1) / 2;

  // Node lines.  What they hold is kept per line first, so that the memory
  // used grows with the lines actually present, then stored by ID.
  std::vector<std::string> names;
  std::vector<double> ages;
  std::vector<unsigned> ids;
  std::vector<unsigned> lines;
  for (unsigned u = 0; u < n; ++u) {
    if (const char* e = readLine("node line")) return fail(e);
    const unsigned line = reader.line();
    cursor = reader.text();
    token = CutToken(cursor);
    size_t len = token != nullptr ? strlen(token) : 0;
    long long id = 0;
    const char* stop = nullptr;
    // The number must run right up to the final colon: "12:" is accepted, while "12x:", "12" and
    // ":" are refused.
    if (token == nullptr || len < 2 || token[len - 1] != ':' || !LeadingInteger(token, id, &stop) ||
        stop != token + len - 1) {
      snprintf(message, sizeof message,
               "tree file line %u: a node line must start with its ID and a colon", line);
      return fail(message);
    }
    if (id < 1 || id > static_cast<long long>(n)) {
      snprintf(message, sizeof message, "tree file line %u: node ID %lld is not between 1 and %u",
               line, id, n);
      return fail(message);
    }

    // Name: from the opening quote to the first token ending in a quote; each
    // run of separators inside the name is read as one blank.
    token = CutToken(cursor);
    if (token == nullptr) {
      snprintf(message, sizeof message, "tree file line %u: node ID %lld has no name", line, id);
      return fail(message);
    }
    if (token[0] != '\'') {
      snprintf(message, sizeof message,
               "tree file line %u: the name of node ID %lld does not start with a quote", line, id);
      return fail(message);
    }
    if (token[1] == '\0') {
      snprintf(message, sizeof message,
               "tree file line %u: the name of node ID %lld starts with a separator", line, id);
      return fail(message);
    }
    // The opening quote is dropped and tokens are joined until one ends in a quote. The tokens
    // 'Homo and sapiens' give the name Homo sapiens, and a token of just two quotes gives an empty
    // name.
    std::string name(token + 1);
    bool closed = false;
    for (;;) {
      if (!name.empty() && name.back() == '\'') {
        name.pop_back();
        closed = true;
        break;
      }
      token = CutToken(cursor);
      if (token == nullptr) break;
      name += ' ';
      name += token;
      if (name.size() > 300) break;  // refused below as too long
    }
    if (!closed) {
      // The loop stops unclosed either because the line ran out or because the name passed 300
      // characters; the size tells the two apart.
      snprintf(message, sizeof message,
               name.size() > 300 ? "tree file line %u: the name of node ID %lld is longer than 255 characters"
                                 : "tree file line %u: the name of node ID %lld has no closing quote",
               line, id);
      return fail(message);
    }
    // A name that closes with 256 to 300 characters gets past the loop, so the limit of the
    // 256-byte name buffers is tested here again.
    if (name.size() > 255) {
      snprintf(message, sizeof message,
               "tree file line %u: the name of node ID %lld is longer than 255 characters", line, id);
      return fail(message);
    }
    token = CutToken(cursor);
    if (token == nullptr) {
      snprintf(message, sizeof message, "tree file line %u: node ID %lld has no age", line, id);
      return fail(message);
    }
    // IDs count from 1 in the file and from 0 in the arrays.
    ids.push_back(static_cast<unsigned>(id - 1));
    lines.push_back(line);
    names.push_back(name);
    // atof returns 0 for text that is not a number, so such an age counts as 0. An age that reads
    // as NaN is caught by the length check on its edges.
    ages.push_back(ScaleAge(atof(token)));
  }
  {
    std::vector<unsigned> lineOfNode(n, 0);
    for (unsigned k = 0; k < n; ++k) {
      if (lineOfNode[ids[k]] != 0) {
        snprintf(message, sizeof message, "tree file line %u: node ID %u is given twice", lines[k],
                 ids[k] + 1);
        return fail(message);
      }
      lineOfNode[ids[k]] = lines[k];
    }
    std::vector<std::string> byIdNames(n);
    std::vector<double> byIdAges(n);
    for (unsigned k = 0; k < n; ++k) {
      byIdNames[ids[k]].swap(names[k]);
      byIdAges[ids[k]] = ages[k];
    }
    names.swap(byIdNames);
    ages.swap(byIdAges);
  }

  // Two lines read and ignored.
  for (int k = 0; k < 2; ++k)
    if (const char* e = readLine("line before the edges")) return fail(e);

  // Allocation waits until all node lines are in, so a large count at the head of a short file
  // fails before the node arrays are made.
  allocateNodes(n, L);
  for (unsigned x = 0; x < n; ++x) {
    memcpy(nodeName[x], names[x].c_str(), names[x].size() + 1);
  }

  // Edge lines.
  for (unsigned k = 0; k + 1 < n; ++k) {
    if (const char* e = readLine("edge line")) return fail(e);
    const unsigned line = reader.line();
    cursor = reader.text();
    // The edge number must be present but its value is not used; edges are stored in the order of
    // the lines.
    char* number = CutToken(cursor);
    char* from = number != nullptr ? CutToken(cursor) : nullptr;
    char* to = from != nullptr ? CutToken(cursor) : nullptr;
    long long f = 0, t = 0;
    if (to == nullptr || !LeadingInteger(from, f) || !LeadingInteger(to, t)) {
      snprintf(message, sizeof message,
               "tree file line %u: an edge line needs an edge number, a parent ID and a child ID",
               line);
      return fail(message);
    }
    if (f < 1 || f > static_cast<long long>(n) || t < 1 || t > static_cast<long long>(n)) {
      snprintf(message, sizeof message,
               "tree file line %u: edge IDs %lld and %lld are not both between 1 and %u", line, f, t,
               n);
      return fail(message);
    }
    const unsigned pf = static_cast<unsigned>(f - 1);
    const unsigned ct = static_cast<unsigned>(t - 1);
    // Entries start at n, so anything else means that an earlier edge already named this child.
    if (parent[ct] != n) {
      snprintf(message, sizeof message, "tree file line %u: node ID %lld has two parents", line, t);
      return fail(message);
    }
    if (firstChild[pf] != n && secondChild[pf] != n) {
      snprintf(message, sizeof message, "tree file line %u: node ID %lld has more than two children",
               line, f);
      return fail(message);
    }
    // The order of the edge lines decides which child is first and which second.
    parent[ct] = pf;
    if (firstChild[pf] == n)
      firstChild[pf] = ct;
    else
      secondChild[pf] = ct;
    double length = ages[pf] - ages[ct];
    // Written as a negated comparison so that NaN fails as well. Equal ages give a length of 0,
    // which is allowed.
    if (!(length >= 0.0) || !std::isfinite(length)) {
      snprintf(message, sizeof message,
               "tree file line %u: the branch from node ID %lld to node ID %lld has a negative or "
               "undefined length (a parent must be older than its child)",
               line, f, t);
      return fail(message);
    }
    branchLength[ct] = length;
  }

  // Shape: one root, two children per internal node, every node reachable.
  unsigned root = n, roots = 0;
  for (unsigned x = 0; x < n; ++x) {
    if (parent[x] == n) {
      if (roots++ == 0) root = x;
    }
    // Edges fill firstChild before secondChild, so this one test finds a node with a single child.
    // After it, a node has two children or none, and the walk below can push both without
    // checking.
    if (firstChild[x] != n && secondChild[x] == n) {
      snprintf(message, sizeof message, "tree file: internal node ID %u has only one child", x + 1);
      return fail(message);
    }
  }
  if (roots != 1) {
    snprintf(message, sizeof message, roots == 0 ? "tree file: the tree has no root"
                                                 : "tree file: the tree has %u roots",
             roots);
    return fail(message);
  }
  {
    // No node has two parents, so a walk from the root cannot meet a node twice, and its count is
    // the size of the root's own part. A cycle has no link from the root, so its nodes are missing
    // from the count.
    std::vector<unsigned> stack;
    stack.push_back(root);
    unsigned reached = 0;
    while (!stack.empty() && reached <= n) {
      unsigned x = stack.back();
      stack.pop_back();
      ++reached;
      if (firstChild[x] != n) {
        stack.push_back(firstChild[x]);
        stack.push_back(secondChild[x]);
      }
    }
    if (reached != n)
      return fail("tree file: some nodes are not reachable from the root (the edges form a cycle)");
  }

  // The order matters. The leaf step relies on the root already being 0, the breadth-first walk
  // starts at node 0, and the derived lists need both upOrder and the leaves at the end. Names and
  // branch lengths move with their nodes, so node numbers may no longer match the file's IDs.
  ForceRootToZero();
  ForceLeavesToTerminate();
  buildBreadthFirstUpOrder();
  buildDerivedLists();
  return true;
}

// Writes the layout that ReadPhylChecked reads: the first line starts with the count, and the
// blank line and the edge heading are the two lines it skips. Names are made from the node number
// instead of nodeName.
void PhylTree::WriteToPhyl(FILE* file) {
  const unsigned n = noNodes;
  fprintf(file, "%d Nodes (ID name age):\n", static_cast<int>(n));
  for (unsigned i = 0; i < n; ++i) {
    // The height above the leaf at the end of the first-child chain serves as the age. For a node
    // at 0.25 the line shows 250.00; ages are rounded to two decimals.
    double age = 1000 * firstChildChainHeight(i);
    fprintf(file, "%d: 'Node #%d' %.2f\n", static_cast<int>(i + 1), static_cast<int>(i + 1), age);
  }
  fprintf(file, "\nEdges (ID from to):\n");
  // Node 0 is the root and has no edge above it, so each other node gives one edge, numbered by
  // its index.
  for (unsigned i = 1; i < n; ++i)
    fprintf(file, "%d: %d %d\n", static_cast<int>(i), static_cast<int>(parent[i] + 1),
            static_cast<int>(i + 1));
}

void PhylTree::ReadNewick(FILE* file) {
  char* buffer = new char[65535];
  if (fgets(buffer, 65535, file) == nullptr) buffer[0] = '\0';
  delete[] buffer;
}

void PhylTree::ReadNewick(char* /*text*/) {}

#ifdef TAMSEL_UNIT_OBJECT
// The first character picks the format: a digit from 1 to 9 means the node-count format. Rewinding
// gives that character back to the reader. The delegated constructor has already set the pointers
// to null, which the clear() inside ReadPhyl depends on.
PhylTree::PhylTree(FILE* file) : PhylTree() {
  int c = fgetc(file);
  rewind(file);
  if (c >= '1' && c <= '9')
    ReadPhyl(file);
  else
    ReadNewick(file);
}
#endif

// ---------------------------------------------------------------------------
// Random ultrametric tree
// ---------------------------------------------------------------------------

namespace {

// Both forms map a rand() result of 2147483647 to 1 and 0 to 0, so either end of the range can
// occur.
inline double UniformVariate() {
#ifdef TAMSEL_UNIT_OBJECT
  return rand() / 2147483647.0;
#else
  return rand() * 4.656612875245797e-10;
#endif
}

// Exponential step of mean 1; the uniform variate is drawn again while 0.
inline double ExponentialStep() {
  double u;
  // log(0) would give an infinite step; a variate of 1 is kept and gives a step of length 0.
  do {
    u = UniformVariate();
  } while (u == 0);
  return -log(u);
}

}  // namespace

// Joins random pairs of lineages from the leaves upward until two remain, then joins those at the
// root. Every leaf ends at distance span from the root, up to rounding. The order of the rand()
// calls fixes which tree a given seed yields. Fewer than two leaves leave the tree empty.
void PhylTree::BuildTree(unsigned L, double span) {
  clear();
  if (L < 2) return;  // no binary tree of fewer than two leaves
  const unsigned n = 2 * L - 1;
  allocateNodes(n, L);
  std::vector<double> height(n, 0.0);
  std::vector<unsigned> lineage(L);
  for (unsigned j = 0; j < L; ++j) {
    // Leaves get their final numbers straight away, so no renumbering is needed after building.
    lineage[j] = L - 1 + j;
    leafNode[j] = L - 1 + j;
  }

  for (unsigned s = 0; s + 2 < L; ++s) {
    // The number of lineages still open, which shrinks by one per join. For L = 4 it runs 4, 3,
    // and the new nodes are a - 2 = 2, 1; the root takes 0 after the loop.
    const unsigned a = L - s;
    unsigned u = static_cast<unsigned>(rand()) % a;
    unsigned w = static_cast<unsigned>(rand()) % a;
    while (w == u) w = static_cast<unsigned>(rand()) % a;
    unsigned A = lineage[u], B = lineage[w];
    // A has to be the higher of the two, so that the new node lies above both and B's branch
    // cannot come out negative.
    if (height[B] > height[A]) {
      unsigned t = A;
      A = B;
      B = t;
      t = u;
      u = w;
      w = t;
    }
    // Each pair is listed when it is joined. The new node can be listed only in a later step, so
    // children stand before their parents in upOrder.
    upOrder[2 * s] = A;
    upOrder[2 * s + 1] = B;
    double d = ExponentialStep();
    const unsigned m = a - 2;
    parent[A] = parent[B] = m;
    firstChild[m] = A;
    secondChild[m] = B;
    // Only A grows by the random step; B is stretched to meet it. With heights 0.5 and 0.2 and a
    // step of 0.3, the new node is at 0.8 and the branches are 0.3 and 0.6.
    branchLength[A] = d;
    height[m] = height[A] + d;
    branchLength[B] = height[m] - height[B];
    unsigned hi = u > w ? u : w, lo = u > w ? w : u;
    // The larger index goes first, since erasing the smaller one would shift the other lineage
    // down by one place.
    lineage.erase(lineage.begin() + hi);
    lineage.erase(lineage.begin() + lo);
    lineage.push_back(m);
  }

  unsigned P = lineage[0], Q = lineage[1];
  if (height[Q] > height[P]) {
    unsigned t = P;
    P = Q;
    Q = t;
  }
  upOrder[n - 3] = P;
  upOrder[n - 2] = Q;
  upOrder[n - 1] = 0;

  double d = ExponentialStep();
  parent[0] = n;
  parent[P] = parent[Q] = 0;
  firstChild[0] = P;
  secondChild[0] = Q;
  branchLength[P] = d;
  height[0] = height[P] + d;
  branchLength[Q] = height[0] - height[Q];
  buildDerivedLists();

  // Scaling all branches by one factor keeps the proportions and brings the root height to span,
  // which is in the same unit as branchLength. The root's own length stays 0.
  const double factor = span / height[0];
  for (unsigned x = 1; x < n; ++x) branchLength[x] *= factor;
  for (unsigned x = 0; x < n; ++x) snprintf(nodeName[x], 256, "node #%u", x);
}

// ---------------------------------------------------------------------------
// Dollo reconstruction
// ---------------------------------------------------------------------------

Pattern* PhylTree::Dollo(Pattern* patterns, unsigned count) {
  // Works in two passes per pattern. Going up, each node collects in first and second whether its
  // two subtrees hold a presence; going down, a node with presence on both sides is 1, with none
  // is 0, and otherwise copies its parent. This puts a single gain at the last common ancestor of
  // the present leaves. The caller frees the returned array with delete[]; each data member is a
  // new array of n states indexed by node.
  const unsigned n = noNodes;
  Pattern* result = NewArray<Pattern>(count);
  if (count == 0 || n == 0) return result;
  signed char* first = new signed char[n];
  signed char* second = new signed char[n];
  for (unsigned i = 0; i < n; ++i) second[i] = -2;
  for (unsigned k = 0; k < count; ++k) {
    const char* leaves = patterns[k].data;
    char* state = new char[n];
    // first tells whether a node has already received a child's value, so it is reset for each
    // pattern. Old values in second do no harm, because both children report before the node is
    // read.
    for (unsigned x = 0; x < n; ++x) first[x] = -2;
    for (unsigned j = 0; j < noLeaves; ++j) {
      unsigned x = leafNode[j];
      // A leaf gets its state in both slots, so the downward pass finds them equal and keeps the
      // leaf's code, 2 included.
      first[x] = second[x] = static_cast<signed char>(leaves[j]);
    }
    for (unsigned pos = 0; pos + 1 < n; ++pos) {
      unsigned x = upOrder[pos];
      signed char c;
      // An unknown leaf, code 2, falls through to 0 and so counts as no presence for its parent. A
      // code of -1 is passed on to every ancestor.
      if (first[x] == -1 || second[x] == -1)
        c = -1;
      else if (first[x] == 1 || second[x] == 1)
        c = 1;
      else
        c = 0;
      unsigned p = parent[x];
      if (first[p] == -2)
        first[p] = c;
      else
        second[p] = c;
    }
    // The root has no parent to copy from, so it is present only if both sides are. For leaves
    // ((1,0),1) the root and the inner node become 1 and the 0 leaf is a loss; for ((1,0),0) both
    // become 0 and the 1 leaf is a gain.
    if (first[0] == -1 || second[0] == -1)
      state[0] = -1;
    else if (first[0] != 0 && second[0] != 0)
      state[0] = 1;
    else
      state[0] = 0;
    // The reverse of upOrder, starting just after the root, ensures that a parent's state is set
    // before a child copies it.
    for (unsigned pos = n - 1; pos-- > 0;) {
      unsigned x = upOrder[pos];
      if (first[x] == -1 || second[x] == -1)
        state[x] = -1;
      else if (first[x] == second[x])
        state[x] = first[x];
      else
        state[x] = state[parent[x]];
    }
    result[k].data = state;
  }
  delete[] first;
  delete[] second;
  return result;
}

// ---------------------------------------------------------------------------
// Report sections
// ---------------------------------------------------------------------------

namespace {

// The value that "%d" shows for a counter: its low 32 bits as a signed number.
inline int AsPrintedInt(unsigned long long value) {
  uint32_t low = static_cast<uint32_t>(value);
  int32_t shown;
  // Copying the bits avoids a conversion of an out-of-range value; 4294967295 comes out as -1.
  memcpy(&shown, &low, sizeof shown);
  return shown;
}

// A base of zero gives 0 instead of a division by zero, so a node with no present characters shows
// 0.00%.
inline double Percent(double a, double b) { return b == 0 ? 0.0 : a * 100 / b; }

inline double PercentOfCount(unsigned long a, unsigned long b) {
  if (b == 0) return 0.0;
  return static_cast<double>(a) * 100 / static_cast<double>(b);
}

// Tallies of Dollo events per node, where the events of node x belong to the branch above it.
// AddGene adds to what is there: the summary report sums over genes that way, while the detailed
// one calls Reset() before each gene.
struct DolloCounts {
  std::vector<unsigned long> presences, losses, gains, retentions;
  explicit DolloCounts(unsigned n) : presences(n, 0), losses(n, 0), gains(n, 0), retentions(n, 0) {}
  void Reset() {
    std::fill(presences.begin(), presences.end(), 0);
    std::fill(losses.begin(), losses.end(), 0);
    std::fill(gains.begin(), gains.end(), 0);
    std::fill(retentions.begin(), retentions.end(), 0);
  }
  // Adds the sites of one gene.  A presence counts only where the state is 1,
  // an event only where both ends of the branch are known (0 or 1): an
  // unknown leaf keeps the code 2 in the reconstruction.
  void AddGene(const GenePatterns& gene, const Pattern* dollo, const unsigned* parent, unsigned n) {
    for (unsigned e = 0; e < gene.noPatterns; ++e) {
      // patternIndex leads from the gene's own pattern e to the reconstruction made for the whole
      // alignment, so genes can share one result.
      const char* s = dollo[gene.patternIndex[e]].data;
      const unsigned long w = gene.patternCount[e];
      // The root has no branch above it, so only its presence is counted, and the loop starts at
      // node 1.
      if (s[0] == 1) presences[0] += w;
      for (unsigned x = 1; x < n; ++x) {
        const int sx = s[x], sp = s[parent[x]];
        if (sx == 1) presences[x] += w;
        if ((sx == 0 || sx == 1) && (sp == 0 || sp == 1)) {
          if (sx == 1 && sp == 0) gains[x] += w;
          if (sx == 0 && sp == 1) losses[x] += w;
          if (sx == 1 && sp == 1) retentions[x] += w;
        }
      }
    }
  }
};

// A missing table or a missing row for a gene counts as 0, so the reports can be written without
// these results.
inline double TableValue(double** table, unsigned g, unsigned x) {
  return (table != nullptr && table[g] != nullptr) ? table[g][x] : 0.0;
}

}  // namespace

void PhylTree::WriteToOutput(FILE* file, char* /*projectName*/) {
  fprintf(file, "--------------------\n");
  fprintf(file, "%% Phylogenetic Tree:\n");
  fprintf(file, "--------------------\n");
  fprintf(file, "tree topology: %s\n", topology);
  fprintf(file, "number of leaves: %u\n", noLeaves);
  fprintf(file, "total time span: %lg MYears\n\n", 1000 * firstChildChainHeight(0));
}

void PhylTree::WriteAncestReconstToOutput(FILE* file, Alignment& alignment) {
  const unsigned n = noNodes;
  // One reconstruction covers all patterns, and the counts then accumulate over the genes.
  Pattern* dollo = Dollo(alignment.patterns, alignment.noPatterns);
  DolloCounts counts(n);
  for (unsigned g = 0; g < alignment.noGenes; ++g)
    counts.AddGene(alignment.genes[g], dollo, parent, n);

  std::vector<double> present(n, 0.0), lost(n, 0.0), gained(n, 0.0), retained(n, 0.0);
  for (unsigned g = 0; g < alignment.noGenes; ++g) {
    for (unsigned x = 0; x < n; ++x) {
      present[x] += TableValue(alignment.ancestPresent, g, x);
      lost[x] += TableValue(alignment.ancestLosses, g, x);
      gained[x] += TableValue(alignment.ancestGains, g, x);
      retained[x] += TableValue(alignment.ancestRetentions, g, x);
    }
  }

  fprintf(file, "\n---------------------------\n");
  fprintf(file, "%% Ancestral reconstruction:\n");
  fprintf(file, "---------------------------\n");
  fprintf(file, "information on ancestral reconstruction in individual nodes:\n");
  if (n > 0) {
    fprintf(file, "\tnode #0 (%s):\n", nodeName[0]);
    fprintf(file, "\t\tnumber of present characters:   %.2f\t\t[Dollo: %d]\n", present[0],
            AsPrintedInt(counts.presences[0]));
  }
  for (unsigned x = 1; x < n; ++x) {
    const unsigned p = parent[x];
    fprintf(file, "\tnode #%u (%s):\n", x, nodeName[x]);
    fprintf(file, "\t\tnumber of present characters:   %.2f\t\t[Dollo: %d]\n", present[x],
            AsPrintedInt(counts.presences[x]));
    // Losses and retentions are shown relative to the parent's presences, since only a character
    // present there can be lost or kept. With 200 present in the parent and 30 lost, the line
    // shows 15.00%.
    fprintf(file, "\t\tnumber of losses:    %.2f (%.2f%%)\t\t[Dollo: %d (%.2f%%)]\n", lost[x],
            Percent(lost[x], present[p]), AsPrintedInt(counts.losses[x]),
            PercentOfCount(counts.losses[x], counts.presences[p]));
    // Gains are relative to the node's own presences: the share of its characters that arose on
    // this branch.
    fprintf(file, "\t\tnumber of gains:     %.2f (%.2f%%)\t\t[Dollo: %d (%.2f%%)]\n", gained[x],
            Percent(gained[x], present[x]), AsPrintedInt(counts.gains[x]),
            PercentOfCount(counts.gains[x], counts.presences[x]));
    fprintf(file, "\t\tnumber of retentions: %.2f (%.2f%%)\t\t[Dollo: %d (%.2f%%)]\n", retained[x],
            Percent(retained[x], present[p]), AsPrintedInt(counts.retentions[x]),
            PercentOfCount(counts.retentions[x], counts.presences[p]));
  }
  fprintf(file, "\n");
  delete[] dollo;
}

void PhylTree::WriteDetailedAncestReconst(FILE* file, Alignment& alignment) {
  const unsigned n = noNodes;
  fprintf(file, "-----------------------------------\n");
  fprintf(file, "%% Detailed ancestral reconstruction:\n");
  fprintf(file, "-----------------------------------\n\n");
  Pattern* dollo = Dollo(alignment.patterns, alignment.noPatterns);
  DolloCounts counts(n);
  for (unsigned g = 0; g < alignment.noGenes; ++g) {
    const GenePatterns& gene = alignment.genes[g];
    // Without this the figures of earlier genes would be carried into this one.
    counts.Reset();
    counts.AddGene(gene, dollo, parent, n);

    double lossTotal = 0.0, gainTotal = 0.0, retentionTotal = 0.0;
    unsigned dolloLosses = 0, dolloGains = 0, dolloRetentions = 0;  // 32-bit in every build
    for (unsigned x = 1; x < n; ++x) {
      lossTotal += TableValue(alignment.ancestLosses, g, x);
      gainTotal += TableValue(alignment.ancestGains, g, x);
      retentionTotal += TableValue(alignment.ancestRetentions, g, x);
      dolloLosses += static_cast<unsigned>(counts.losses[x]);
      dolloGains += static_cast<unsigned>(counts.gains[x]);
      dolloRetentions += static_cast<unsigned>(counts.retentions[x]);
    }

    fprintf(file, "Gene #%d (%s): account on the number of present characters\n",
            static_cast<int>(g), gene.name);
    for (unsigned x = 0; x < n; ++x)
      fprintf(file, "\t\tNode #%d (%s): %.2f present characters \t [Dollo: %d]\n",
              static_cast<int>(x), nodeName[x], TableValue(alignment.ancestPresent, g, x),
              AsPrintedInt(counts.presences[x]));
    fprintf(file, "\taccount on events: ");
    fprintf(file, "%.2f losses; %.2f gains; %.2f retentions ", lossTotal, gainTotal,
            retentionTotal);
    fprintf(file, "[Dollo: %d loss(es); %d gain(s); %d retention(s)]\n", AsPrintedInt(dolloLosses),
            AsPrintedInt(dolloGains), AsPrintedInt(dolloRetentions));
    for (unsigned x = 1; x < n; ++x) {
      fprintf(file, "\t\tBranch #%d (%s): %.2f losses; %.2f gains; %.2f retentions",
              static_cast<int>(x), nodeName[x], TableValue(alignment.ancestLosses, g, x),
              TableValue(alignment.ancestGains, g, x),
              TableValue(alignment.ancestRetentions, g, x));
      fprintf(file, "\t[Dollo: %d losses; %d gains; %d retentions]\n",
              AsPrintedInt(counts.losses[x]), AsPrintedInt(counts.gains[x]),
              AsPrintedInt(counts.retentions[x]));
    }
    fprintf(file, "\n");
  }
  delete[] dollo;
}

// ---------------------------------------------------------------------------
// Likelihood and posterior recursions
// ---------------------------------------------------------------------------

namespace {

// sexp of the statistics library with the same body, expanded here because
// it runs up to 13 times per call: exp(x) when finite, else 0.  exp(-inf) is
// +0, so an argument of -inf gives +0 without the call.
inline double SafeExp(double x) {
  // Arguments of -inf come from the logarithm of a zero probability, that is, from a combination
  // of states that cannot occur.
  if (x == -HUGE_VAL) return 0;
  const double e = exp(x);
  // Overflow and NaN give 0 too. The downward pass counts on this when the likelihood is 0 and its
  // differences of logarithms become infinite or undefined.
  if (std::isfinite(e)) return e;
  return 0;
}

// The bits of a when c holds, else those of b, without a branch (leaf states
// are unpredictable).
inline double Select(bool c, double a, double b) {
  uint64_t ua, ub;
  memcpy(&ua, &a, sizeof ua);
  memcpy(&ub, &b, sizeof ub);
  // Subtracting 1 from zero sets all 64 bits, so the mask keeps the whole of a; with 0 it keeps
  // the whole of b.
  const uint64_t m = 0 - static_cast<uint64_t>(c);
  const uint64_t r = (ua & m) | (ub & ~m);
  double out;
  memcpy(&out, &r, sizeof out);
  return out;
}

// gamma entry of a leaf in state e given the branch probability P (G for the
// absent parent, R for the present one).
inline double LeafGamma(int e, double P) {
  if (e == 2) return 1;
  const double ed = e;
  // Gives 1 - P for state 0 and P for state 1. With P = 0.3 that is 1 - 0.3 = 0.7 and 0 + 0.3 =
  // 0.3.
  return (1 - ed) + (2 * ed - 1) * P;
}

// The root logarithms that do not depend on the pattern, from the branch
// probabilities of br: ln p0, ln(1 - p0), ln(1 - G1), ln G1, ln(1 - R1),
// ln R1, and the same four for the second root child.
template <class Branches>
const double* FillRootLogs(const Branches& br, double p0, unsigned c1, unsigned c2, double* out) {
  out[0] = log(p0);
  out[1] = log(1 - p0);
  const unsigned c[2] = {c1, c2};
  // Slots 2 to 5 belong to the first root child and 6 to 9 to the second. DownwardPass reads them
  // by these positions, so the order must match there.
  for (int i = 0; i < 2; ++i) {
    const double g = br.G(c[i]), r = br.R(c[i]);
    out[2 + 4 * i] = log(1 - g);
    out[3 + 4 * i] = log(g);
    out[4 + 4 * i] = log(1 - r);
    out[5 + 4 * i] = log(r);
  }
  return out;
}

// Branch probabilities evaluated afresh from the rates.
struct LiveBranches {
  // Offers the same four members as CachedBranches, which lets the passes be written once as
  // templates. phi, xi and t are indexed by node.
  const double* t;
  double lossRate;
  const double* phi;
  double gainRate;
  const double* xi;
  double G(unsigned x) const { return PhylTree::GainProbability(gainRate, t[x], xi[x]); }
  double R(unsigned x) const { return PhylTree::RetentionProbability(lossRate, t[x], phi[x]); }
  // ln gamma[s] of a leaf in state e that is the i-th of c1, c2 and their
  // children; value is that gamma entry
  double NearLeafLog(unsigned /*i*/, int /*e*/, unsigned /*s*/, double value) const {
    return log(value);
  }
  const double* RootLogs(double p0, unsigned c1, unsigned c2, double* out) const {
    return FillRootLogs(*this, p0, c1, c2, out);
  }
};

// The block of PhylTree::ComputePairConstants.  Leaf codes other than 0, 1
// and 2 take the logarithm afresh.
struct CachedBranches {
  const double* gr;        // [2N]: G, R by node
  const double* rootLogs;  // [10]
  const double* nearLogs;  // [36]
  double G(unsigned x) const { return gr[2 * (size_t)x]; }
  double R(unsigned x) const { return gr[2 * (size_t)x + 1]; }
  double NearLeafLog(unsigned i, int e, unsigned s, double value) const {
    // The cast turns negative codes into large numbers, so one comparison covers both ends. For i
    // = 2, e = 1 and s = 1 the slot is 12 + 2 + 1 = 15.
    if (static_cast<unsigned>(e) <= 2) return nearLogs[6 * i + 2 * e + s];
    return log(value);
  }
  // The arguments are ignored: the logarithms were fixed when the block was computed, p0 included.
  const double* RootLogs(double, unsigned, unsigned, double*) const { return rootLogs; }
};

// Fills gamma[s][x], the probability of the leaf states below x given state s in the parent of x,
// so the branch above x is included. innerNodes lists children first, so both child entries are
// ready when a node is reached. The root's entries are not written.
template <class Branches>
inline void UpwardPass(const PhylTree& tree, double** gamma, const char* states,
                       const Branches& br) {
  const unsigned L = tree.noLeaves;
  double* g0 = gamma[0];
  double* g1 = gamma[1];
  for (unsigned j = 0; j < L; ++j) {
    const unsigned x = tree.leafNode[j];
    const int e = states[j];
    // An unknown state fits either outcome, so its probability is 1 whatever the parent's state,
    // and the branch is not evaluated.
    if (e == 2) {
      g0[x] = 1;
      g1[x] = 1;
    } else {
      g0[x] = LeafGamma(e, br.G(x));
      g1[x] = LeafGamma(e, br.R(x));
    }
  }
  if (L == 2) return;
  const unsigned* inner = tree.innerNodes;
  const unsigned* fc = tree.firstChild;
  const unsigned* sc = tree.secondChild;
  for (unsigned i = 0; i + 2 < L; ++i) {
    const unsigned x = inner[i];
    const unsigned c = fc[x], d = sc[x];
    const double G = br.G(x);
    const double R = br.R(x);
    const double g0c = g0[c], g0d = g0[d], g1c = g1[c], g1d = g1[d];
    // Sums over the state of x itself. With G = 0.2, present entries 0.9 and 0.5 and absent
    // entries 0.1 and 0.4, this is 0.9 * 0.2 * 0.5 + 0.8 * 0.1 * 0.4 = 0.09 + 0.032 = 0.122.
    g0[x] = g1c * G * g1d + (1 - G) * g0c * g0d;
    g1[x] = g1c * R * g1d + (1 - R) * g0c * g0d;
  }
}

// Fills alpha[s][t][x], the posterior probability that the parent of x is in state s and x in
// state t, and beta[t][x], that x is in state t. gamma must come from UpwardPass with the same
// pattern and branch probabilities. Steps run from the root outward, because each node's values
// are scaled by the beta of its parent.
template <class Branches>
inline void DownwardPass(const PhylTree& tree, double*** alpha, double** beta, double& likelihood,
                         double** gamma, const char* states, double p0, const Branches& br) {
  const unsigned L = tree.noLeaves;
  const unsigned* fc = tree.firstChild;
  const unsigned* sc = tree.secondChild;
  const double* g0 = gamma[0];
  const double* g1 = gamma[1];
  double* a00 = alpha[0][0];
  double* a01 = alpha[0][1];
  double* a10 = alpha[1][0];
  double* a11 = alpha[1][1];
  double* b0 = beta[0];
  double* b1 = beta[1];

  const unsigned c1 = fc[0];
  const unsigned c2 = sc[0];
  // lp0, lq0, then ln(1 - G), ln G, ln(1 - R), ln R of c1 and of c2
  double rootLogs[10];
  const double* rl = br.RootLogs(p0, c1, c2, rootLogs);
  const double lp0 = rl[0];
  const double lq0 = rl[1];
  // leaf state of a root child: 0, 1, or -1 for an internal node or an unknown leaf
  auto childState = [&](unsigned y) -> int {
    if (y <= L - 2) return -1;
    // Finds the pattern entry from the node number, which is valid only because leaf j is node L -
    // 1 + j.
    const int e = states[y - (L - 1)];
    return (e == 0 || e == 1) ? e : -1;
  };
  // ln gamma[s][y] of y, the i-th of c1, c2, the children of c1 and the
  // children of c2
  auto logGamma = [&](unsigned s, unsigned y, unsigned i) -> double {
    const double v = s == 0 ? g0[y] : g1[y];
    if (y <= L - 2) return log(v);
    return br.NearLeafLog(i, states[y - (L - 1)], s, v);
  };

  // Step 1: the root and its first child.
  {
    const int e = childState(c1);
    const bool internal = c1 <= L - 2;
    double K0 = 0, K1 = 0;
    // An internal child adds the gamma entries of its own two children; a leaf has none, so K0 and
    // K1 stay 0 and are not used.
    if (internal) {
      K0 = logGamma(0, fc[c1], 2) + logGamma(0, sc[c1], 3);
      K1 = logGamma(1, fc[c1], 2) + logGamma(1, sc[c1], 3);
    }
    // each logarithm is taken once and reused where the formulas repeat it
    const double lg0c2 = logGamma(0, c2, 1);
    const double lg1c2 = logGamma(1, c2, 1);
    const double lqG1 = rl[2], lG1 = rl[3], lqR1 = rl[4], lR1 = rl[5];
    double A00 = 0, A01 = 0, A10 = 0, A11 = 0, lse;
    // Each A is the logarithm of one joint term: the root's state, its change or not towards c1,
    // and the data on both sides. A known leaf state rules out two of the four terms, and those
    // are left out of the sum.
    if (e == 0) {
      A00 = lqG1 + lg0c2 + lp0;
      A10 = lqR1 + lg1c2 + lq0;
      lse = log(SafeExp(A00) + SafeExp(A10));
    } else if (e == 1) {
      A01 = lg0c2 + lp0 + lG1;
      A11 = lg1c2 + lq0 + lR1;
      lse = log(SafeExp(A01) + SafeExp(A11));
    } else {
      if (internal) {
        A00 = lqG1 + lg0c2 + lp0 + K0;
        A01 = lg0c2 + lp0 + lG1 + K1;
        A10 = lqR1 + lg1c2 + lq0 + K0;
        A11 = lg1c2 + lq0 + lR1 + K1;
      } else {
        A00 = lqG1 + lg0c2 + lp0;
        A01 = lg0c2 + lp0 + lG1;
        A10 = lqR1 + lg1c2 + lq0;
        A11 = lg1c2 + lq0 + lR1;
      }
      lse = log(SafeExp(A00) + SafeExp(A01) + SafeExp(A10) + SafeExp(A11));
    }
    // If the sum is 0, lse is -inf and the differences below are +inf or NaN. SafeExp turns both
    // into 0, so the posteriors become 0 and no NaN spreads down the tree.
    likelihood = SafeExp(lse);
    const double v00 = (e == 1) ? 0.0 : SafeExp(A00 - lse);
    const double v01 = (e == 0) ? 0.0 : SafeExp(A01 - lse);
    const double v10 = (e == 1) ? 0.0 : SafeExp(A10 - lse);
    const double v11 = (e == 0) ? 0.0 : SafeExp(A11 - lse);
    a00[c1] = v00;
    a01[c1] = v01;
    a10[c1] = v10;
    a11[c1] = v11;
    b0[c1] = v00 + v10;
    b1[c1] = v01 + v11;
    // Summing over the state of c1 instead of the root's gives the posterior of the root itself.
    b0[0] = v00 + v01;
    b1[0] = v10 + v11;

    // Step 2: the second child.
    const double lqG2 = rl[6], lG2 = rl[7], lqR2 = rl[8], lR2 = rl[9];
    const int e2 = childState(c2);
    // The root's prior divided by the likelihood, in logarithms, so that the four terms for c2
    // come out already normalised. The whole side of c1 enters through its gamma entries.
    const double d0 = lp0 - lse;
    const double d1 = lq0 - lse;
    const double lg0c1 = logGamma(0, c1, 0);
    const double lg1c1 = logGamma(1, c1, 0);
    double w00, w01, w10, w11;
    if (c2 <= L - 2) {
      const double L0 = logGamma(0, fc[c2], 4) + logGamma(0, sc[c2], 5);
      const double L1 = logGamma(1, fc[c2], 4) + logGamma(1, sc[c2], 5);
      w00 = SafeExp(lg0c1 + d0 + lqG2 + L0);
      w01 = SafeExp(d0 + lg0c1 + lG2 + L1);
      w10 = SafeExp(lg1c1 + d1 + lqR2 + L0);
      w11 = SafeExp(d1 + lg1c1 + lR2 + L1);
    } else {
      // A known leaf state sets the two impossible terms to exactly 0; an unknown leaf, with e2 =
      // -1, keeps all four.
      w00 = (e2 == 1) ? 0.0 : SafeExp(lg0c1 + d0 + lqG2);
      w01 = (e2 == 0) ? 0.0 : SafeExp(d0 + lg0c1 + lG2);
      w10 = (e2 == 1) ? 0.0 : SafeExp(lg1c1 + d1 + lqR2);
      w11 = (e2 == 0) ? 0.0 : SafeExp(d1 + lg1c1 + lR2);
    }
    a00[c2] = w00;
    a01[c2] = w01;
    a10[c2] = w10;
    a11[c2] = w11;
    b0[c2] = w00 + w10;
    b1[c2] = w01 + w11;
  }

  // Step 3: downward through the internal nodes, parents first.
  const unsigned* down = tree.downOrder;
  const unsigned* par = tree.parent;
  for (unsigned i = 0; i < tree.noDownNodes; ++i) {
    const unsigned x = down[i];
    const unsigned p = par[x];
    const unsigned c = fc[x], d = sc[x];
    const double G = br.G(x);
    const double R = br.R(x);
    // every input read once into a register; the same products as written
    const double g0x = g0[x], g1x = g1[x];
    const double g0c = g0[c], g0d = g0[d], g1c = g1[c], g1d = g1[d];
    const double B0 = b0[p], B1 = b1[p];
    double v00, v01, v10, v11;
    // With a gamma of 0 the data cannot arise from this parent state, so its share is set to 0 and
    // the division is avoided.
    if (g0x == 0) {
      v00 = 0;
      v01 = 0;
    } else {
      // Divides the parent's beta between the two states of x in proportion to the terms that made
      // up g0x. With terms 0.032 and 0.09, g0x = 0.122 and B0 = 0.61, the shares are 0.16 and
      // 0.45, which add up to B0 again.
      const double inv0 = 1 / g0x;
      v00 = (1 - G) * g0c * g0d * B0 * inv0;
      v01 = G * g1c * g1d * B0 * inv0;
    }
    if (g1x == 0) {
      v10 = 0;
      v11 = 0;
    } else {
      const double inv1 = 1 / g1x;
      v10 = (1 - R) * g0c * g0d * B1 * inv1;
      v11 = R * g1c * g1d * B1 * inv1;
    }
    a00[x] = v00;
    a01[x] = v01;
    a10[x] = v10;
    a11[x] = v11;
    b0[x] = v00 + v10;
    b1[x] = v01 + v11;
  }

  // Step 4: the leaves that are not children of the root.
  for (unsigned j = 0; j < L; ++j) {
    const unsigned x = tree.leafNode[j];
    // The root's children were done in steps 1 and 2, where the root prior enters; the parents of
    // the other leaves have their beta by now.
    if (x == c1 || x == c2) continue;
    const unsigned p = par[x];
    const int e = states[j];
    const double B0 = b0[p], B1 = b1[p];
    double v00, v01, v10, v11;
    // With a known state the parent's whole beta goes to that state, so no branch probability is
    // needed.
    if (e == 0 || e == 1) {
      // state 0: (B0, 0, B1, 0); state 1: (0, B0, 0, B1)
      const bool absent = e == 0;
      v00 = Select(absent, B0, 0.0);
      v01 = Select(absent, 0.0, B0);
      v10 = Select(absent, B1, 0.0);
      v11 = Select(absent, 0.0, B1);
    } else {
      // Nothing was observed at this leaf, so the parent's beta is split by the branch
      // probabilities alone.
      const double G = br.G(x);
      const double R = br.R(x);
      v00 = (1 - G) * B0;
      v01 = B0 * G;
      v10 = (1 - R) * B1;
      v11 = B1 * R;
    }
    a00[x] = v00;
    a01[x] = v01;
    a10[x] = v10;
    a11[x] = v11;
    b0[x] = v00 + v10;
    b1[x] = v01 + v11;
  }
}

// Splits a pair-constants block into its parts.
inline CachedBranches CachedFromBlock(const PhylTree& tree, const double* block) {
  // The block holds 2N + 46 doubles: G and R per node, 10 root logarithms and 36 near-leaf
  // logarithms. For 5 nodes the parts start at 0, 10 and 20.
  const size_t N = tree.noNodes;
  return CachedBranches{block, block + 2 * N, block + 2 * N + 10};
}

}  // namespace

void PhylTree::gammaRec(double** gamma, Pattern& pattern, double /*p0*/, double lossRate,
                        double*& phi, double gainRate, double*& xi) {
  // Evaluates the branch probabilities from the rates on each use; gammaRecCached does the same
  // pass from a prepared block.
  const LiveBranches br{branchLength, lossRate, phi, gainRate, xi};
  UpwardPass(*this, gamma, pattern.data, br);
}

void PhylTree::alphaRec(double*** alpha, double** beta, double& likelihood, double** gamma,
                        Pattern& pattern, double p0, double lossRate, double*& phi,
                        double gainRate, double*& xi) {
  // Expects gamma as left by gammaRec for the same pattern and rates; p0 is the prior probability
  // that the root is in state 0.
  const LiveBranches br{branchLength, lossRate, phi, gainRate, xi};
  DownwardPass(*this, alpha, beta, likelihood, gamma, pattern.data, p0, br);
}

void PhylTree::ComputePairConstants(double p0, double lossRate, const double* phi,
                                    double gainRate, const double* xi, double* block) const {
  // Computes once what does not depend on the pattern, so that many patterns can share it. The
  // block must be computed again when p0, the rates, phi, xi or the tree change. A tree of fewer
  // than 3 nodes leaves the block untouched.
  if (noNodes < 3) return;
  const size_t N = noNodes;
  double* gr = block;
  double* rootLogs = block + 2 * N;
  double* nearLogs = rootLogs + 10;
  // The root has no branch above it; its two slots are filled so that node x can be found at 2x.
  gr[0] = 0;
  gr[1] = 0;
  for (unsigned x = 1; x < noNodes; ++x) {
    gr[2 * (size_t)x] = GainProbability(gainRate, branchLength[x], xi[x]);
    gr[2 * (size_t)x + 1] = RetentionProbability(lossRate, branchLength[x], phi[x]);
  }
  const unsigned c1 = firstChild[0], c2 = secondChild[0];
  // Only G and R are called on this temporary, and they read gr alone, so the two null pointers
  // are not used.
  FillRootLogs(CachedBranches{gr, nullptr, nullptr}, p0, c1, c2, rootLogs);
  // ln of the gamma entries of the leaves among c1, c2 and their children,
  // for each state, as the root combination takes them
  unsigned near[6] = {c1, c2, noNodes, noNodes, noNodes, noNodes};
  // True for an internal node, numbered at most L - 2; only then do its children exist to be
  // entered. Slots 2 to 5 otherwise keep the "none" value.
  if (c1 + 2 <= noLeaves) {
    near[2] = firstChild[c1];
    near[3] = secondChild[c1];
  }
  if (c2 + 2 <= noLeaves) {
    near[4] = firstChild[c2];
    near[5] = secondChild[c2];
  }
  for (unsigned i = 0; i < 6; ++i) {
    const unsigned y = near[i];
    double* v = nearLogs + 6 * i;
    if (y >= noNodes || y + 2 <= noLeaves) {
      for (unsigned k = 0; k < 6; ++k) v[k] = 0;  // an internal node: not read
      continue;
    }
    const double G = gr[2 * (size_t)y], R = gr[2 * (size_t)y + 1];
    for (int e = 0; e <= 2; ++e) {
      // The values match those UpwardPass stores for a leaf, so the cached logarithm equals the
      // one taken afresh; for an unknown state it is ln 1 = 0.
      const double g0 = e == 2 ? 1 : LeafGamma(e, G);
      const double g1 = e == 2 ? 1 : LeafGamma(e, R);
      v[2 * e] = log(g0);
      v[2 * e + 1] = log(g1);
    }
  }
}

void PhylTree::gammaRecCached(double** gamma, Pattern& pattern, const double* block) {
  // The block has to come from ComputePairConstants on this same tree, since its layout depends on
  // the node count.
  UpwardPass(*this, gamma, pattern.data, CachedFromBlock(*this, block));
}

void PhylTree::alphaRecCached(double*** alpha, double** beta, double& likelihood, double** gamma,
                              Pattern& pattern, const double* block) {
  // The 0.0 stands in the place of p0 and has no effect, as the root logarithms come from the
  // block. gamma should come from gammaRecCached with the same pattern and block.
  DownwardPass(*this, alpha, beta, likelihood, gamma, pattern.data, 0.0,
               CachedFromBlock(*this, block));
}
