#include "app/stdafx.h"

#include "data/AlignmentIndex.h"

#include <unordered_map>
#include <vector>

#include "data/Alignment.h"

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

namespace {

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
// again in index order.  A table that cannot double within the largest size
// of a vector ends the run with the memory message.
void GrowSlots(AlignmentInternals& ix, const Pattern* patterns, unsigned leaves) {
  if (ix.slots.size() > ix.slots.max_size() / 2) OutOfMemory();
  size_t size = ix.slots.empty() ? 1024 : ix.slots.size() * 2;
  ix.slots.assign(size, AlignmentInternals::Slot{AlignmentInternals::kEmpty, 0});
  for (unsigned p = 0; p < ix.indexedPatterns; ++p) PlacePattern(ix, patterns, leaves, p);
}

// Enters stored pattern p (states hashing to h); p is the next unindexed one.
// The table is kept at most half full.
void EnterPattern(AlignmentInternals& ix, const Pattern* patterns, unsigned leaves, unsigned p,
                  unsigned long long h) {
  if ((unsigned long long)p * 2 + 2 > ix.slots.size()) GrowSlots(ix, patterns, leaves);
  ix.hashes.push_back(h);
  ix.lastGene.push_back(AlignmentInternals::kEmpty);
  ix.lastEntry.push_back(0);
  ix.indexedPatterns = p + 1;
  PlacePattern(ix, patterns, leaves, p);
}

// Raises a gene's capacity by 16 when its entries fill it, exactly as
// GenePatterns::ReAllocate does (new positions hold 0), drawing on the
// reserve behind the arrays while it lasts.
void GrowEntryStore(AlignmentInternals& ix, unsigned geneCount, unsigned gene, GenePatterns& gp) {
  if (ix.entryStores.size() != geneCount) ix.entryStores.assign(geneCount, {});
  AlignmentInternals::EntryStore& store = ix.entryStores[gene];
  const unsigned visible = alignment_index::NextCapacity(gp.capacity, 16);
  if (gp.patternIndex != nullptr && gp.patternIndex == store.index &&
      gp.patternCount == store.count && gp.capacity == store.visible && visible <= store.slots) {
    for (unsigned i = gp.noPatterns; i < visible; ++i) {
      gp.patternIndex[i] = 0;
      gp.patternCount[i] = 0;
    }
    gp.capacity = visible;
    store.visible = visible;
    return;
  }
  const unsigned slots = alignment_index::ReserveSize(gp.capacity, 16);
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

}  // namespace

namespace alignment_index {

unsigned NextCapacity(unsigned visible, unsigned step) {
  if (visible > 0xffffffffu - step) OutOfMemory();
  return visible + step;
}

unsigned ReserveSize(unsigned visible, unsigned step) {
  const unsigned long long next = NextCapacity(visible, step);
  unsigned long long slots = (unsigned long long)visible * 2;
  if (slots < next) slots = next;
  slots = (slots + step - 1) / step * step;
  const unsigned long long limit = 0xffffffffULL / step * step;
  if (slots > limit) slots = next <= limit ? limit : next;
  return (unsigned)slots;
}

void Forget(const Alignment* a) {
  if (AlignmentInternals* ix = FindInternals(a)) ix->Reset();
}

void Release(const Alignment* a) { ReleaseInternals(a); }

void GrowPatternStore(Alignment& a) {
  AlignmentInternals& ix = InternalsOf(&a);
  const unsigned visible = NextCapacity(a.patternCapacity, 256);
  if (a.patterns != nullptr && a.patterns == ix.storeArray && a.patternCapacity == ix.storeVisible &&
      visible <= ix.storeSlots) {
    // The next 256 slots are already allocated (empty); slots past the
    // stored patterns end up empty, as in a freshly grown array.
    for (unsigned i = a.noPatterns; i < a.patternCapacity; ++i) {
      delete[] a.patterns[i].data;
      a.patterns[i].data = nullptr;
    }
    a.patternCapacity = visible;
    ix.storeVisible = visible;
    return;
  }
  const unsigned slots = ReserveSize(a.patternCapacity, 256);
  Pattern* grown = NewArray<Pattern>(slots);
  // Hand the states over to the new slots: the same patterns in the same
  // slots as copying them, without copying.
  for (unsigned i = 0; i < a.noPatterns; ++i) {
    grown[i].data = a.patterns[i].data;
    a.patterns[i].data = nullptr;
  }
  delete[] a.patterns;
  a.patterns = grown;
  a.patternCapacity = visible;
  ix.storeArray = grown;
  ix.storeVisible = visible;
  ix.storeSlots = slots;
}

void GrowEntries(Alignment& a, unsigned gene) { GrowEntryStore(InternalsOf(&a), a.noGenes, gene, a.genes[gene]); }

void MergeSite(Alignment& a, char* pattern, unsigned gene) {
  AlignmentInternals& ix = InternalsOf(&a);
  const unsigned L = a.noLeaves;
  if (ix.valid && (ix.leaves != L || ix.genes != a.noGenes || ix.indexedPatterns > a.noPatterns)) ix.Reset();
  if (!ix.valid) {
    ix.valid = true;
    ix.leaves = L;
    ix.genes = a.noGenes;
    ix.indexedEntries.assign(a.noGenes, 0);
    ix.resumed.assign(a.noGenes, 0);
    ix.geneMaps.assign(a.noGenes, {});
  }
  if (ix.slots.empty()) GrowSlots(ix, a.patterns, L);
  // Stored patterns added since the index was last used (none in a run).
  while (ix.indexedPatterns < a.noPatterns) {
    unsigned p = ix.indexedPatterns;
    EnterPattern(ix, a.patterns, L, p, HashStates(a.patterns[p].data, L));
  }

  GenePatterns& gp = a.genes[gene];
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

  const unsigned long long h = HashStates(pattern, L);
  unsigned match = FindPattern(ix, a.patterns, L, pattern, h, nullptr);
  if (match == AlignmentInternals::kEmpty) {
    if (a.noPatterns == a.patternCapacity) a.ReAllocatePattern();
    a.patterns[a.noPatterns].SetPattern(pattern, L);
    match = a.noPatterns;
    ++a.noPatterns;
    EnterPattern(ix, a.patterns, L, match, h);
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
  if (gp.noPatterns == gp.capacity) GrowEntryStore(ix, a.noGenes, gene, gp);
  gp.AddNewPattern(match);
  const unsigned entry = gp.noPatterns - 1;
  ix.indexedEntries[gene] = gp.noPatterns;
  ix.lastGene[match] = gene;
  ix.lastEntry[match] = entry;
  if (useMap) map.emplace(match, entry);
}

unsigned TableRows(const Alignment& a) {
  const AlignmentInternals* ix = FindInternals(&a);
  return ix != nullptr && ix->tablePresent == a.ancestPresent ? ix->tableRows : a.noGenes;
}

void RecordTableRows(const Alignment& a) {
  AlignmentInternals& ix = InternalsOf(&a);
  ix.tableRows = a.noGenes;
  ix.tablePresent = a.ancestPresent;
}

}  // namespace alignment_index
