#include "app/stdafx.h"

#include "data/GenePatterns.h"

GenePatterns::GenePatterns()
    : noPatterns(0), capacity(0), patternIndex(nullptr), patternCount(nullptr),
      noFilteredSites(0), noSites(0) {
  name[0] = '\0';
}

GenePatterns::GenePatterns(const GenePatterns& source)
    : noPatterns(source.noPatterns), capacity(source.capacity), patternIndex(nullptr),
      patternCount(nullptr), noFilteredSites(source.noFilteredSites), noSites(source.noSites) {
  memcpy(name, source.name, sizeof(name));
  if (capacity > 0) {
    patternIndex = NewArray<unsigned>(capacity);
    patternCount = NewArray<unsigned>(capacity);
    for (unsigned i = 0; i < capacity; ++i) {
      patternIndex[i] = i < noPatterns ? source.patternIndex[i] : 0;
      patternCount[i] = i < noPatterns ? source.patternCount[i] : 0;
    }
  }
}

GenePatterns::~GenePatterns() {
  delete[] patternIndex;
  delete[] patternCount;
}

GenePatterns GenePatterns::operator=(GenePatterns source) {
  // source is already a deep copy: take over its arrays and leave it ours.
  unsigned* oldIndex = patternIndex;
  unsigned* oldCount = patternCount;
  noPatterns = source.noPatterns;
  capacity = source.capacity;
  patternIndex = source.patternIndex;
  patternCount = source.patternCount;
  noFilteredSites = source.noFilteredSites;
  noSites = source.noSites;
  memcpy(name, source.name, sizeof(name));
  // The parameter's destructor frees the old arrays, and self-assignment works because source is a
  // separate copy.
  source.patternIndex = oldIndex;
  source.patternCount = oldCount;
  return *this;
}

void GenePatterns::ReAllocate() {
  // A capacity whose next step does not fit the 32-bit count ends the run
  // with the memory message before anything is copied.
  if (capacity > 0xffffffffu - 16) OutOfMemory();
  unsigned newCapacity = capacity + 16;
  unsigned* newIndex = NewArray<unsigned>(newCapacity);
  unsigned* newCount = NewArray<unsigned>(newCapacity);
  for (unsigned i = 0; i < noPatterns; ++i) {
    newIndex[i] = patternIndex[i];
    newCount[i] = patternCount[i];
  }
  for (unsigned i = noPatterns; i < newCapacity; ++i) {
    newIndex[i] = 0;
    newCount[i] = 0;
  }
  delete[] patternIndex;
  delete[] patternCount;
  patternIndex = newIndex;
  patternCount = newCount;
  capacity = newCapacity;
}

void GenePatterns::AddNewPattern(unsigned index) { AddNewPattern(index, 1); }

void GenePatterns::AddNewPattern(unsigned index, unsigned count) {
  if (count == 0) return;
  // From capacity 0, the 1st, 17th and 33rd entries trigger growth. An index added twice makes two
  // entries.
  if (noPatterns == capacity) ReAllocate();
  patternIndex[noPatterns] = index;
  patternCount[noPatterns] += count;
  ++noPatterns;
  noFilteredSites += count;
}

void GenePatterns::DrawNoSites(unsigned mean) {
  const unsigned twiceMean = 2 * mean;  // unsigned 32-bit, as the draw is defined
  // No draw can give a positive count when 2 * mean is 0 (a mean of 0, or
  // one whose double wraps to 0): no sites, instead of drawing forever.
  if (twiceMean == 0) {
    noSites = 0;
    return;
  }
  unsigned long v;
  do {
#ifdef TAMSEL_UNIT_OBJECT
    double u = rand() / 2147483647.0;
#else
    double u = rand() * 4.656612875245797e-10;
#endif
    // With mean 5 and u = 0.33, ceil(3.3) gives 4. Only u = 0 gives 0 and is drawn again.
    v = (unsigned long)ceil(twiceMean * u);
  } while (v == 0);
  noSites = v;
}
