// One gene's pattern entries: pairs of (stored-pattern index, site count),
// the gene's site counters and its name.
#pragma once

class GenePatterns {
 public:
  unsigned noPatterns;            // entries in use
  unsigned capacity;              // allocated positions of each array; 0 or a multiple of 16
  unsigned* patternIndex;         // per entry, the index of a stored pattern of the alignment
  unsigned* patternCount;         // per entry, the gene's number of sites showing it
  unsigned long noFilteredSites;  // sites that passed the unknowns filter (sum of patternCount)
  unsigned long noSites;          // all sites, filtered-out ones included
  char name[256];                 // at most 255 characters, NUL-terminated

  GenePatterns();
  GenePatterns(const GenePatterns& source);
  virtual ~GenePatterns();
  GenePatterns operator=(GenePatterns source);

  // Grows both arrays by exactly 16 positions; new positions hold 0.
  void ReAllocate();
  // Appends (index, 1).
  void AddNewPattern(unsigned index);
  // Appends (index, count); does nothing when count is 0.
  void AddNewPattern(unsigned index, unsigned count);
  // Sets noSites to a random number of sites in 1 .. 2 * mean.
  void DrawNoSites(unsigned mean);
};
