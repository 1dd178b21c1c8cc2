#include "app/stdafx.h"

#include "data/Alignment.h"

#include <string>
#include <unordered_map>
#include <vector>

#include "app/TextInput.h"

// ---------------------------------------------------------------------------
// Merge index of AddPattern.  A site is merged into the first stored pattern
// equal to it and into the gene's first entry naming that pattern; a linear
// scan finds both, but costs O(patterns) and O(entries) per site.  The index
// finds the very same first matches in constant time:
//  - an open-addressing table of stored-pattern indices keyed by a hash of
//    the states; a pattern equal to one already in the table is not entered,
//    so a lookup returns the lowest equal index;
//  - for the gene's entry: per stored pattern, the last gene that made an
//    entry for it and that entry's position.  While a gene's sites come in
//    one unbroken run (as the simulation hands them over), the marker alone
//    tells whether the gene has an entry for the pattern.  A gene whose sites
//    resume after another gene's, or whose list changed behind the index,
//    gets its own map pattern -> first entry position instead.
// Both are brought up to date from the data before use (patterns and entries
// only ever grow), and rebuilt from scratch when the data were replaced.
// ---------------------------------------------------------------------------
struct AlignmentInternals {
  static constexpr unsigned kEmpty = 0xffffffffu;

  bool valid = false;          // the index below describes the current data
  unsigned leaves = 0;         // noLeaves the index was built for
  unsigned genes = 0;          // noGenes the index was built for
  unsigned indexedPatterns = 0;
  // Table slots: a stored-pattern index (kEmpty: free) with the high half of
  // its hash, checked before the states are compared.
  struct Slot {
    unsigned index;
    unsigned tag;
  };
  std::vector<Slot> slots;
  std::vector<unsigned long long> hashes;  // hash per indexed stored pattern
  std::vector<unsigned> lastGene;   // per stored pattern, or kEmpty
  std::vector<unsigned> lastEntry;  // per stored pattern, entry position in lastGene
  unsigned previousGene = kEmpty;   // gene of the previous merged site
  std::vector<unsigned> indexedEntries;  // per gene, entries the index knows
  std::vector<char> resumed;             // per gene, 1: look entries up in its map
  std::vector<std::unordered_map<unsigned, unsigned>> geneMaps;

  // Rows of the reconstruction tables as AllocateAncestReconst made them,
  // and the first table then allocated.
  unsigned tableRows = 0;
  double** tablePresent = nullptr;

  // Reserves behind the visible capacities.  patternCapacity and each gene's
  // capacity rise in their fixed steps (256 and 16), but the arrays behind
  // them are allocated in geometrically growing sizes, so that a step within
  // the reserve costs no reallocation and a long run costs linear time.  A
  // reserve is used only while the array is still the one allocated here
  // with the visible capacity recorded then; otherwise the step allocates.
  Pattern* storeArray = nullptr;  // patterns as allocated by ReAllocatePattern
  unsigned storeVisible = 0;      // patternCapacity given with it
  unsigned storeSlots = 0;        // slots allocated
  struct EntryStore {
    unsigned* index = nullptr;    // the gene's arrays as allocated here
    unsigned* count = nullptr;
    unsigned visible = 0;         // capacity given with them
    unsigned slots = 0;           // positions allocated in each
  };
  std::vector<EntryStore> entryStores;  // per gene, grown on demand

  // Forgets the reserves (the arrays were released or replaced).
  void ForgetStores() {
    storeArray = nullptr;
    storeVisible = 0;
    storeSlots = 0;
    entryStores.clear();
  }

  void Reset() {
    valid = false;
    indexedPatterns = 0;
    slots.clear();
    hashes.clear();
    lastGene.clear();
    lastEntry.clear();
    previousGene = kEmpty;
    indexedEntries.clear();
    resumed.clear();
    geneMaps.clear();
    ForgetStores();
  }
};

namespace {

// The bookkeeping of each Alignment lives beside it, keyed by the object's
// address: the class holds exactly its documented fields.  An entry is made
// on first need and released by the destructor (and cleared by the
// constructor, in case an object was never destroyed at that address).  The
// last entry found is remembered, so that the merge of a site costs one
// comparison to reach its index.
struct InternalsRegistry {
  std::unordered_map<const Alignment*, AlignmentInternals*> entries;
  const Alignment* lastKey = nullptr;
  AlignmentInternals* lastValue = nullptr;
};
// Allocated with the first entry and released with the last, so that no
// object of static storage outlives it.
InternalsRegistry* registry = nullptr;

// The bookkeeping of a, or null when it has none yet.
AlignmentInternals* FindInternals(const Alignment* a) {
  if (registry == nullptr) return nullptr;
  if (registry->lastKey == a) return registry->lastValue;
  auto it = registry->entries.find(a);
  if (it == registry->entries.end()) return nullptr;
  registry->lastKey = a;
  registry->lastValue = it->second;
  return it->second;
}

// The bookkeeping of a, made when it has none yet.
AlignmentInternals& InternalsOf(const Alignment* a) {
  if (AlignmentInternals* ix = FindInternals(a)) return *ix;
  if (registry == nullptr) registry = new InternalsRegistry;
  AlignmentInternals* ix = new AlignmentInternals;
  registry->entries.emplace(a, ix);
  registry->lastKey = a;
  registry->lastValue = ix;
  return *ix;
}

// Releases the bookkeeping of a, if any.
void ReleaseInternals(const Alignment* a) {
  if (registry == nullptr) return;
  auto it = registry->entries.find(a);
  if (it != registry->entries.end()) {
    delete it->second;
    registry->entries.erase(it);
  }
  if (registry->lastKey == a) {
    registry->lastKey = nullptr;
    registry->lastValue = nullptr;
  }
  if (registry->entries.empty()) {
    delete registry;
    registry = nullptr;
  }
}

unsigned long long HashStates(const char* s, unsigned n) {
  unsigned long long h = 1469598103934665603ULL;  // FNV-1a
  for (unsigned i = 0; i < n; ++i) {
    h ^= (unsigned char)s[i];
    h *= 1099511628211ULL;
  }
  // Final mix so that the low bits, which pick the slot, depend on every state.
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdULL;
  h ^= h >> 33;
  h *= 0xc4ceb9fe1a85ec53ULL;
  h ^= h >> 33;
  return h;
}

// Lowest indexed stored pattern equal to s, or kEmpty; *slot receives the
// free slot where s would be entered.
unsigned FindPattern(const AlignmentInternals& ix, const Pattern* patterns, unsigned leaves,
                     const char* s, unsigned long long h, size_t* slot) {
  const size_t mask = ix.slots.size() - 1;
  size_t i = (size_t)h & mask;
  const unsigned tag = (unsigned)(h >> 32);
  while (ix.slots[i].index != AlignmentInternals::kEmpty) {
    const unsigned p = ix.slots[i].index;
    if (ix.slots[i].tag == tag && memcmp(patterns[p].data, s, leaves) == 0) return p;
    i = (i + 1) & mask;
  }
  if (slot) *slot = i;
  return AlignmentInternals::kEmpty;
}

// Puts p into the free slot of its probe sequence, unless an equal stored
// pattern is already there (that one has the lower index and stays the match).
void PlacePattern(AlignmentInternals& ix, const Pattern* patterns, unsigned leaves, unsigned p) {
  size_t slot = 0;
  if (FindPattern(ix, patterns, leaves, patterns[p].data, ix.hashes[p], &slot) ==
      AlignmentInternals::kEmpty)
    ix.slots[slot] = {p, (unsigned)(ix.hashes[p] >> 32)};
}

// Doubles the table (at least 1024 slots) and enters the indexed patterns
// again in index order.
void GrowSlots(AlignmentInternals& ix, const Pattern* patterns, unsigned leaves) {
  size_t size = ix.slots.empty() ? 1024 : ix.slots.size() * 2;
  ix.slots.assign(size, AlignmentInternals::Slot{AlignmentInternals::kEmpty, 0});
  for (unsigned p = 0; p < ix.indexedPatterns; ++p) PlacePattern(ix, patterns, leaves, p);
}

// Enters stored pattern p (states hashing to h); p is the next unindexed one.
// The table is kept at most half full.
void EnterPattern(AlignmentInternals& ix, const Pattern* patterns, unsigned leaves, unsigned p,
                  unsigned long long h) {
  if ((size_t)(p + 1) * 2 > ix.slots.size()) GrowSlots(ix, patterns, leaves);
  ix.hashes.push_back(h);
  ix.lastGene.push_back(AlignmentInternals::kEmpty);
  ix.lastEntry.push_back(0);
  ix.indexedPatterns = p + 1;
  PlacePattern(ix, patterns, leaves, p);
}

// Next allocation size of an array whose visible size steps by `step`:
// at least the next visible size, otherwise about twice the current one, a
// multiple of the step and within 32-bit counts.
unsigned ReserveSize(unsigned visible, unsigned step) {
  const unsigned long long next = (unsigned long long)visible + step;
  unsigned long long slots = (unsigned long long)visible * 2;
  if (slots < next) slots = next;
  slots = (slots + step - 1) / step * step;
  const unsigned long long limit = 0xffffffffULL / step * step;
  if (slots > limit) slots = next <= limit ? limit : next;
  return (unsigned)slots;
}

// Raises a gene's capacity by 16 when its entries fill it, exactly as
// GenePatterns::ReAllocate does (new positions hold 0), drawing on the
// reserve behind the arrays while it lasts.
void GrowEntries(AlignmentInternals& ix, unsigned geneCount, unsigned gene, GenePatterns& gp) {
  if (ix.entryStores.size() != geneCount) ix.entryStores.assign(geneCount, {});
  AlignmentInternals::EntryStore& store = ix.entryStores[gene];
  const unsigned visible = gp.capacity + 16;
  if (gp.patternIndex != nullptr && gp.patternIndex == store.index &&
      gp.patternCount == store.count && gp.capacity == store.visible &&
      gp.capacity <= 0xffffffffu - 16 && visible <= store.slots) {
    for (unsigned i = gp.noPatterns; i < visible; ++i) {
      gp.patternIndex[i] = 0;
      gp.patternCount[i] = 0;
    }
    gp.capacity = visible;
    store.visible = visible;
    return;
  }
  const unsigned slots = ReserveSize(gp.capacity, 16);
  unsigned* index = NewArray<unsigned>(slots);
  unsigned* count = NewArray<unsigned>(slots);
  for (unsigned i = 0; i < gp.noPatterns; ++i) {
    index[i] = gp.patternIndex[i];
    count[i] = gp.patternCount[i];
  }
  for (unsigned i = gp.noPatterns; i < slots; ++i) {
    index[i] = 0;
    count[i] = 0;
  }
  delete[] gp.patternIndex;
  delete[] gp.patternCount;
  gp.patternIndex = index;
  gp.patternCount = count;
  gp.capacity = visible;
  store = {index, count, visible, slots};
}

// Longest line of a pattern file, its newline included.  Far beyond any
// pattern or gene line of real data; it keeps a file without line ends (a
// device that never ends, say) from taking all memory.
const size_t kMaxLine = (size_t)1 << 30;

// One line of a pattern file in data[0, length): its characters up to and
// including the newline (a last line may lack it); a NUL byte inside a line
// stays part of the line.
struct LineBuffer {
  char* data = nullptr;
  size_t size = 0;
  size_t length = 0;
  int error = 0;  // errno of a read that failed
  LineBuffer() = default;
  LineBuffer(const LineBuffer&) = delete;
  LineBuffer& operator=(const LineBuffer&) = delete;
  ~LineBuffer() { free(data); }

  // A read that fails (an error of the stream, or memory for a long line
  // that cannot be had) is kLineError, never the end of the file.
  LineStatus Read(FILE* f) {
    length = 0;
    for (;;) {
      const int c = getc_unlocked(f);
      if (c == EOF) {
        if (ferror(f)) {
          error = errno != 0 ? errno : EIO;
          return kLineError;
        }
        return length > 0 ? kLineRead : kLineEnd;
      }
      if (length == size) {
        if (size >= kMaxLine) return kLineTooLong;
        size_t grown = size == 0 ? 256 : size * 2;
        if (grown > kMaxLine) grown = kMaxLine;
        char* p = static_cast<char*>(realloc(data, grown));
        if (p == nullptr) {
          error = ENOMEM;
          return kLineError;
        }
        data = p;
        size = grown;
      }
      data[length++] = (char)c;
      if (c == '\n') return kLineRead;
    }
  }
  const char* begin() const { return data; }
  const char* end() const { return data + length; }
};

// Tokens of a line, split at runs of blank, comma, tab and newline.
struct Tokenizer {
  const char* p;
  const char* end;
  Tokenizer(const char* begin, const char* stop) : p(begin), end(stop) {}
  bool Next(const char*& token, size_t& length) { return NextToken(p, end, token, length); }
};

// A count as atoi reads it (leading white space, an optional sign, the
// digits up to the first other character; 0 when there are none), refusing
// negative values and values above 4294967295.
enum CountStatus { kCountOk, kCountNegative, kCountTooLarge };
CountStatus ParseCount(const char* t, size_t n, unsigned& value) {
  size_t i = 0;
  while (i < n && (t[i] == ' ' || t[i] == '\t' || t[i] == '\n' || t[i] == '\v' || t[i] == '\f' ||
                   t[i] == '\r'))
    ++i;
  bool negative = false;
  if (i < n && (t[i] == '+' || t[i] == '-')) {
    negative = t[i] == '-';
    ++i;
  }
  unsigned long long v = 0;
  bool tooLarge = false;
  for (; i < n && t[i] >= '0' && t[i] <= '9'; ++i) {
    v = v * 10 + (unsigned)(t[i] - '0');
    if (v > 4294967295ULL) {
      tooLarge = true;
      v = 4294967296ULL;  // keep it bounded while the digits run on
    }
  }
  if (negative && v != 0) return kCountNegative;
  if (tooLarge) return kCountTooLarge;
  value = (unsigned)v;
  return kCountOk;
}

std::string FileLabel(const char* kind, const char* path) {
  std::string s = kind;
  if (path[0] != '\0') {
    s += " '";
    s += path;
    s += "'";
  }
  return s;
}

std::string Shown(const char* t, size_t n) {
  const size_t kMax = 40;
  std::string s;
  for (size_t i = 0; i < n && i < kMax; ++i) {
    const unsigned char c = (unsigned char)t[i];
    if (c == '\r') {
      s += "\\r";
    } else if (c < 32 || c == 127) {
      char hex[8];
      snprintf(hex, sizeof(hex), "\\x%02x", c);
      s += hex;
    } else {
      s += (char)c;
    }
  }
  if (n > kMax) s += "...";
  return "\"" + s + "\"";
}

}  // namespace

// ---------------------------------------------------------------------------

Alignment::Alignment()
    : noGenes(0), noPatterns(0), noLeaves(0), noNodes(0), patternCapacity(0), noFilteredSites(0),
      noSites(0), ukfThreshold(0), ancestPresent(nullptr), ancestLosses(nullptr),
      ancestGains(nullptr), ancestRetentions(nullptr), ancestEvents(nullptr), patterns(nullptr),
      genes(nullptr), ukfFilter(0) {
  wpFileName[0] = '\0';
  ngpFileName[0] = '\0';
  ReleaseInternals(this);
}

// Rows of the reconstruction tables: as allocated by AllocateAncestReconst,
// or noGenes for tables that it did not allocate.
static unsigned TableRows(const AlignmentInternals* ix, double** present, unsigned noGenes) {
  return ix != nullptr && ix->tablePresent == present ? ix->tableRows : noGenes;
}

static void ReleaseTable(double**& table, unsigned rows) {
  if (!table) return;
  for (unsigned g = 0; g < rows; ++g) delete[] table[g];
  delete[] table;
  table = nullptr;
}

Alignment::~Alignment() {
  delete[] patterns;
  delete[] genes;
  const unsigned rows = TableRows(FindInternals(this), ancestPresent, noGenes);
  ReleaseTable(ancestPresent, rows);
  ReleaseTable(ancestLosses, rows);
  ReleaseTable(ancestGains, rows);
  ReleaseTable(ancestRetentions, rows);
  ReleaseTable(ancestEvents, rows);
  ReleaseInternals(this);
}

void Alignment::Allocate(unsigned leaves, unsigned geneCount) {
  delete[] patterns;
  delete[] genes;
  patterns = nullptr;
  genes = nullptr;
  if (AlignmentInternals* ix = FindInternals(this)) ix->Reset();
  noGenes = geneCount;
  noPatterns = 0;
  noLeaves = leaves;
  noNodes = 2 * leaves - 1;
  patternCapacity = 0;
  noFilteredSites = 0;
  noSites = 0;
  genes = NewArray<GenePatterns>(geneCount);
}

bool Alignment::PassFilter(char* states) {
  if (ukfFilter == 0) return true;
  unsigned k = 0;
  for (unsigned i = 0; i < noLeaves; ++i)
    if (states[i] == 2) ++k;
  return ukfThreshold > (double)k / (double)noLeaves;
}

void Alignment::ReAllocatePattern() {
  AlignmentInternals& ix = InternalsOf(this);
  const unsigned visible = patternCapacity + 256;
  if (patterns != nullptr && patterns == ix.storeArray && patternCapacity == ix.storeVisible &&
      patternCapacity <= 0xffffffffu - 256 && visible <= ix.storeSlots) {
    // The next 256 slots are already allocated (empty); slots past the
    // stored patterns end up empty, as in a freshly grown array.
    for (unsigned i = noPatterns; i < patternCapacity; ++i) {
      delete[] patterns[i].data;
      patterns[i].data = nullptr;
    }
    patternCapacity = visible;
    ix.storeVisible = visible;
    return;
  }
  const unsigned slots = ReserveSize(patternCapacity, 256);
  Pattern* grown = NewArray<Pattern>(slots);
  // Hand the states over to the new slots: the same patterns in the same
  // slots as copying them, without copying.
  for (unsigned i = 0; i < noPatterns; ++i) {
    grown[i].data = patterns[i].data;
    patterns[i].data = nullptr;
  }
  delete[] patterns;
  patterns = grown;
  patternCapacity = visible;
  ix.storeArray = grown;
  ix.storeVisible = visible;
  ix.storeSlots = slots;
}

void Alignment::AddPattern(char* pattern, unsigned gene) {
  ++noSites;
  ++genes[gene].noSites;
  if (!PassFilter(pattern)) return;
  ++noFilteredSites;

  AlignmentInternals& ix = InternalsOf(this);
  if (ix.valid && (ix.leaves != noLeaves || ix.genes != noGenes || ix.indexedPatterns > noPatterns))
    ix.Reset();
  if (!ix.valid) {
    ix.valid = true;
    ix.leaves = noLeaves;
    ix.genes = noGenes;
    ix.indexedEntries.assign(noGenes, 0);
    ix.resumed.assign(noGenes, 0);
    ix.geneMaps.assign(noGenes, {});
  }
  if (ix.slots.empty()) GrowSlots(ix, patterns, noLeaves);
  // Stored patterns added since the index was last used (none in a run).
  while (ix.indexedPatterns < noPatterns) {
    unsigned p = ix.indexedPatterns;
    EnterPattern(ix, patterns, noLeaves, p, HashStates(patterns[p].data, noLeaves));
  }

  GenePatterns& gp = genes[gene];
  std::unordered_map<unsigned, unsigned>& map = ix.geneMaps[gene];
  const bool resumesWithEntries = gene != ix.previousGene && gp.noPatterns > 0;
  if (ix.indexedEntries[gene] != gp.noPatterns || (resumesWithEntries && !ix.resumed[gene])) {
    // From here on this gene's entries are found through its own map.
    ix.resumed[gene] = 1;
    map.clear();
    for (unsigned e = 0; e < gp.noPatterns; ++e) map.emplace(gp.patternIndex[e], e);
    ix.indexedEntries[gene] = gp.noPatterns;
  }
  ix.previousGene = gene;
  const bool useMap = ix.resumed[gene] != 0;

  const unsigned long long h = HashStates(pattern, noLeaves);
  unsigned match = FindPattern(ix, patterns, noLeaves, pattern, h, nullptr);
  if (match == AlignmentInternals::kEmpty) {
    if (noPatterns == patternCapacity) ReAllocatePattern();
    patterns[noPatterns].SetPattern(pattern, noLeaves);
    match = noPatterns;
    ++noPatterns;
    EnterPattern(ix, patterns, noLeaves, match, h);
  } else {
    unsigned entry = AlignmentInternals::kEmpty;
    if (useMap) {
      auto it = map.find(match);
      if (it != map.end()) entry = it->second;
    } else if (ix.lastGene[match] == gene) {
      entry = ix.lastEntry[match];
    }
    if (entry != AlignmentInternals::kEmpty) {
      ++gp.patternCount[entry];
      ++gp.noFilteredSites;
      return;
    }
  }
  if (gp.noPatterns == gp.capacity) GrowEntries(ix, noGenes, gene, gp);
  gp.AddNewPattern(match);
  const unsigned entry = gp.noPatterns - 1;
  ix.indexedEntries[gene] = gp.noPatterns;
  ix.lastGene[match] = gene;
  ix.lastEntry[match] = entry;
  if (useMap) map.emplace(match, entry);
}

void Alignment::DefaultGeneNames() {
  for (unsigned g = 0; g < noGenes; ++g) snprintf(genes[g].name, sizeof(genes[g].name), "gene_#%u", g);
}

void Alignment::CountPatterns(unsigned*& totals) {
  for (unsigned p = 0; p < noPatterns; ++p) totals[p] = 0;
  for (unsigned g = 0; g < noGenes; ++g)
    for (unsigned e = 0; e < genes[g].noPatterns; ++e)
      totals[genes[g].patternIndex[e]] += genes[g].patternCount[e];
}

void Alignment::AllocateAncestReconst() {
  // Called once per run; a second call starts from fresh zeroed tables.
  AlignmentInternals& ix = InternalsOf(this);
  const unsigned rows = TableRows(&ix, ancestPresent, noGenes);
  ReleaseTable(ancestPresent, rows);
  ReleaseTable(ancestLosses, rows);
  ReleaseTable(ancestGains, rows);
  ReleaseTable(ancestRetentions, rows);
  ReleaseTable(ancestEvents, rows);
  ancestPresent = NewArray<double*>(noGenes);
  ancestLosses = NewArray<double*>(noGenes);
  ancestGains = NewArray<double*>(noGenes);
  ancestRetentions = NewArray<double*>(noGenes);
  ancestEvents = NewArray<double*>(noGenes);
  for (unsigned g = 0; g < noGenes; ++g) {
    ancestPresent[g] = NewArray<double>(noNodes);
    ancestLosses[g] = NewArray<double>(noNodes);
    ancestGains[g] = NewArray<double>(noNodes);
    ancestRetentions[g] = NewArray<double>(noNodes);
    ancestEvents[g] = NewArray<double>(noNodes);
    for (unsigned x = 0; x < noNodes; ++x) {
      ancestPresent[g][x] = 0;
      ancestLosses[g][x] = 0;
      ancestGains[g][x] = 0;
      ancestRetentions[g][x] = 0;
      ancestEvents[g][x] = 0;
    }
  }
  ix.tableRows = noGenes;
  ix.tablePresent = ancestPresent;
}

// ---------------------------------------------------------------------------
// The two pattern files
// ---------------------------------------------------------------------------

namespace {

// Lines of the counts file that hold a token.  The first pass reads from
// where the file stands; the second reads the file again from its start, as
// a rewind does, or, when the file cannot seek (a pipe), takes the copy kept
// in memory during the first pass.
struct CountsLines {
  FILE* f;
  bool seekable;
  std::vector<std::string> kept;
  std::vector<unsigned long> keptNumbers;
  size_t next = 0;
  unsigned long lineNo = 0;
  LineBuffer buffer;
  const char* lineBegin = nullptr;  // the gene line of the second pass
  const char* lineEnd = nullptr;

  explicit CountsLines(FILE* file) : f(file) {
    // Seeking to the current position tells whether the file can seek
    // without moving it.
    long here = ftell(f);
    seekable = here >= 0 && fseek(f, here, SEEK_SET) == 0;
  }
  // First pass: count receives the number of lines with a token.  kLineEnd
  // when the file was read to its end, otherwise what stopped the reading
  // (the line that did is number lineNo + 1).
  LineStatus CountGeneLines(unsigned long& count) {
    count = 0;
    LineStatus status;
    while ((status = buffer.Read(f)) == kLineRead) {
      ++lineNo;
      if (!HasToken(buffer.begin(), buffer.end())) continue;
      ++count;
      if (!seekable) {
        kept.emplace_back(buffer.begin(), buffer.length);
        keptNumbers.push_back(lineNo);
      }
    }
    return status;
  }
  bool Rewind() {
    lineNo = 0;
    if (!seekable) return true;
    clearerr(f);
    return fseek(f, 0, SEEK_SET) == 0;
  }
  // Second pass: kLineRead with the next line with a token in
  // [lineBegin, lineEnd) and its line number, kLineEnd, or what stopped the
  // reading.
  LineStatus NextGeneLine(unsigned long& number) {
    if (!seekable) {
      if (next > 0) std::string().swap(kept[next - 1]);  // done with it
      if (next >= kept.size()) return kLineEnd;
      lineBegin = kept[next].data();
      lineEnd = lineBegin + kept[next].size();
      number = keptNumbers[next];
      ++next;
      return kLineRead;
    }
    LineStatus status;
    while ((status = buffer.Read(f)) == kLineRead) {
      ++lineNo;
      if (HasToken(buffer.begin(), buffer.end())) {
        number = lineNo;
        lineBegin = buffer.begin();
        lineEnd = buffer.end();
        return kLineRead;
      }
    }
    return status;
  }
};

// The reason for a read that did not give a line, at line number `line` of
// the file labelled `label`.
std::string ReadFailure(const std::string& label, unsigned long line, LineStatus status, int error) {
  std::string where = label + " line " + std::to_string(line) + ": ";
  if (status == kLineTooLong) return where + "line longer than " + std::to_string(kMaxLine) + " characters";
  return where + "cannot be read (" + strerror(error) + ")";
}

}  // namespace

void Alignment::ReadWpNgp(FILE* wp, FILE* ngp, unsigned leaves) {
  ReadWpNgpChecked(wp, ngp, leaves, nullptr);
}

bool Alignment::ReadWpNgpChecked(FILE* wp, FILE* ngp, unsigned leaves, std::string* why) {
  const std::string wpLabel = FileLabel("pattern file", wpFileName);
  const std::string ngpLabel = FileLabel("counts file", ngpFileName);

  // Reset the data (paths, filter settings and tables stay as they are).
  delete[] patterns;
  delete[] genes;
  patterns = nullptr;
  genes = nullptr;
  AlignmentInternals& ix = InternalsOf(this);
  ix.Reset();
  noGenes = 0;
  noPatterns = 0;
  patternCapacity = 0;
  noSites = 0;
  noFilteredSites = 0;
  noLeaves = leaves;
  noNodes = 2 * leaves - 1;

  auto refuse = [&](const std::string& reason) {
    delete[] patterns;
    delete[] genes;
    patterns = nullptr;
    genes = nullptr;
    ix.ForgetStores();
    noGenes = 0;
    noPatterns = 0;
    patternCapacity = 0;
    noSites = 0;
    noFilteredSites = 0;
    if (why) *why = reason;
    return false;
  };

  std::vector<char> passed;  // per pattern line, whether it passed the filter
  std::vector<char> states(leaves > 0 ? leaves : 1);
  unsigned long lineNo = 0;
  LineBuffer wpBuffer;
  LineStatus wpStatus;
  while ((wpStatus = wpBuffer.Read(wp)) == kLineRead) {
    ++lineNo;
    Tokenizer tokens(wpBuffer.begin(), wpBuffer.end());
    const char* t;
    size_t n;
    unsigned j = 0;
    bool any = false;
    for (; j < leaves && tokens.Next(t, n); ++j) {
      any = true;
      if (t[0] != '0' && t[0] != '1' && t[0] != '2')
        return refuse(wpLabel + " line " + std::to_string(lineNo) + ": leaf state " + Shown(t, n) +
                      " does not begin with 0, 1 or 2");
      states[j] = (char)(t[0] - '0');
    }
    if (!any && !HasToken(wpBuffer.begin(), wpBuffer.end())) continue;  // no token: not a pattern line
    if (j < leaves)
      return refuse(wpLabel + " line " + std::to_string(lineNo) + ": only " + std::to_string(j) +
                    " of " + std::to_string(leaves) + " leaf states");
    if (passed.size() >= 0xffffffffu)
      return refuse(wpLabel + ": more than 4294967295 pattern lines");
    const bool pass = PassFilter(states.data());
    passed.push_back(pass ? 1 : 0);
    if (pass) {
      if (noPatterns == patternCapacity) ReAllocatePattern();
      patterns[noPatterns].SetPattern(states.data(), leaves);
      ++noPatterns;
    }
  }
  if (wpStatus != kLineEnd) return refuse(ReadFailure(wpLabel, lineNo + 1, wpStatus, wpBuffer.error));
  const unsigned lines = (unsigned)passed.size();

  CountsLines counts(ngp);
  unsigned long geneLines = 0;
  const LineStatus firstPass = counts.CountGeneLines(geneLines);
  if (firstPass != kLineEnd)
    return refuse(ReadFailure(ngpLabel, counts.lineNo + 1, firstPass, counts.buffer.error));
  if (geneLines > 0xffffffffUL) return refuse(ngpLabel + ": more than 4294967295 gene lines");
  noGenes = (unsigned)geneLines;
  genes = NewArray<GenePatterns>(noGenes);
  if (!counts.Rewind()) return refuse(ngpLabel + ": cannot be read a second time (rewind failed)");
  if (noGenes == 0) {
    if (why) *why = ngpLabel + ": no gene line";
    return false;
  }

  for (unsigned g = 0; g < noGenes; ++g) {
    unsigned long number = 0;
    const LineStatus secondPass = counts.NextGeneLine(number);
    if (secondPass == kLineEnd)
      return refuse(ngpLabel + ": ended while its gene lines were read a second time");
    if (secondPass != kLineRead)
      return refuse(ReadFailure(ngpLabel, counts.lineNo + 1, secondPass, counts.buffer.error));
    const std::string where = ngpLabel + " line " + std::to_string(number);
    Tokenizer tokens(counts.lineBegin, counts.lineEnd);
    const char* t = "";
    size_t n = 0;
    tokens.Next(t, n);  // the line holds a token: the name
    if (n > 255)
      return refuse(where + ": gene name of " + std::to_string(n) +
                    " characters (at most 255)");
    GenePatterns& gene = genes[g];
    memcpy(gene.name, t, n);
    gene.name[n] = '\0';
    unsigned k = 0;  // stored-pattern index of the next passing line
    for (unsigned l = 0; l < lines; ++l) {
      if (!tokens.Next(t, n))
        return refuse(where + ": only " + std::to_string(l) + " of " + std::to_string(lines) +
                      " pattern counts");
      unsigned c = 0;
      CountStatus status = ParseCount(t, n, c);
      if (status == kCountNegative)
        return refuse(where + ": count " + Shown(t, n) + " is negative");
      if (status == kCountTooLarge)
        return refuse(where + ": count " + Shown(t, n) + " is above 4294967295");
      // The site counters are as wide as unsigned long (32 bits in the
      // 32-bit programs): a total that does not fit is refused, not wrapped.
      // The gene's and the filtered totals never exceed noSites.
      if (c > ULONG_MAX - noSites)
        return refuse(where + ": the counts add up to more than " + std::to_string(ULONG_MAX) +
                      " sites");
      noSites += c;
      gene.noSites += c;
      if (passed[l]) {
        if (c != 0 && gene.noPatterns == gene.capacity) GrowEntries(ix, noGenes, g, gene);
        gene.AddNewPattern(k, c);
        noFilteredSites += c;
        ++k;
      }
    }
  }
  return true;
}

void Alignment::WriteToTxt(FILE* wp, FILE* ngp) {
  for (unsigned p = 0; p < noPatterns; ++p) {
    for (unsigned j = 0; j < noLeaves; ++j) fprintf(wp, "%d ", patterns[p].data[j]);
    fprintf(wp, "\n");
  }
  unsigned* counts = NewArray<unsigned>(noPatterns > 0 ? noPatterns : 1);
  for (unsigned g = 0; g < noGenes; ++g) {
    fprintf(ngp, "%s ", genes[g].name);
    for (unsigned p = 0; p < noPatterns; ++p) counts[p] = 0;
    for (unsigned e = 0; e < genes[g].noPatterns; ++e)
      counts[genes[g].patternIndex[e]] = genes[g].patternCount[e];
    // Counts are unsigned: printed as such so that large ones read back.
    for (unsigned p = 0; p < noPatterns; ++p) fprintf(ngp, "%u ", counts[p]);
    fprintf(ngp, "\n");
  }
  delete[] counts;
}

// ---------------------------------------------------------------------------
// Data section of the report
// ---------------------------------------------------------------------------

void Alignment::WriteToOutput(FILE* out) {
  fprintf(out, "-----------------\n");
  fprintf(out, "%% Alignment data:\n");
  fprintf(out, "-----------------\n");
  fprintf(out, "number of genes: %u\n", noGenes);
  fprintf(out, "information on sites:\n");
  fprintf(out, "\ttotal number of sites [filtered (all)]: %lu (%lu)\n", noFilteredSites, noSites);
  if (noGenes > 0) {
    const double reciprocal = 1.0 / noGenes;
    fprintf(out, "\taverage gene length [filtered (all)]: %lg (%lg)\n",
            (double)noFilteredSites * reciprocal, (double)noSites * reciprocal);
    unsigned shortest = 0, longest = 0;
    for (unsigned g = 1; g < noGenes; ++g) {
      if (genes[g].noFilteredSites < genes[shortest].noFilteredSites) shortest = g;
      if (genes[g].noFilteredSites > genes[longest].noFilteredSites) longest = g;
    }
    fprintf(out, "\tshortest gene [filtered (all)]: %lu (%lu)\n", genes[shortest].noFilteredSites,
            genes[shortest].noSites);
    fprintf(out, "\tlongest gene [filtered (all)]: %lu (%lu)\n", genes[longest].noFilteredSites,
            genes[longest].noSites);
  } else {
    // No genes: no average and no shortest or longest gene to divide or pick.
    fprintf(out, "\taverage gene length [filtered (all)]: %lg (%lg)\n", 0.0, 0.0);
    fprintf(out, "\tshortest gene [filtered (all)]: %u (%u)\n", 0u, 0u);
    fprintf(out, "\tlongest gene [filtered (all)]: %u (%u)\n", 0u, 0u);
  }
  fprintf(out, "\tlist of gene lengths [filtered (all)]:\n");
  for (unsigned g = 0; g < noGenes; g += 10) {
    fprintf(out, "\t\t");
    for (unsigned i = g; i < noGenes && i < g + 10; ++i)
      fprintf(out, "%lu(%lu) ", genes[i].noFilteredSites, genes[i].noSites);
    fprintf(out, "\n");
  }
  fprintf(out, "information on patterns:\n");
  fprintf(out, "\tWP file name: %s\n", wpFileName);
  fprintf(out, "\tNGP file name: %s\n", ngpFileName);
  fprintf(out, "\ttotal number of unique (filtered) patterns: %u\n", noPatterns);
  fprintf(out, "\tlist of filtered patterns & their total count:\n");
  unsigned* counts = NewArray<unsigned>(noPatterns > 0 ? noPatterns : 1);
  CountPatterns(counts);
  for (unsigned p = 0; p < noPatterns; ++p) {
    for (unsigned j = 0; j < noLeaves; ++j)
      fprintf(out, j == 0 ? "\t\t%u " : "%u ", (unsigned)patterns[p].data[j]);
    fprintf(out, ": %u\n", counts[p]);
  }
  fprintf(out, "\tgene pattern profiles:\n");
  for (unsigned g = 0; g < noGenes; ++g) {
    fprintf(out, "\t\tgene #%u (%s):\n", g, genes[g].name);
    if (noPatterns == 0) continue;
    for (unsigned p = 0; p < noPatterns; ++p) counts[p] = 0;
    for (unsigned e = 0; e < genes[g].noPatterns; ++e)
      counts[genes[g].patternIndex[e]] = genes[g].patternCount[e];
    for (unsigned p = 0; p < noPatterns; p += 20) {
      fprintf(out, "\t\t\t");
      for (unsigned i = p; i < noPatterns && i < p + 20; ++i) fprintf(out, "%u ", counts[i]);
      fprintf(out, "\n");
    }
  }
  fprintf(out, "\n");
  delete[] counts;
}
