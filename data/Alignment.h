// The whole presence/absence data set of a run: stored patterns over the
// leaves, one GenePatterns record per gene, site counters, the unknowns
// filter, the paths of the two pattern files and the tables of the ancestral
// reconstruction.
#pragma once

#include <cstdio>
#include <string>

#include "data/GenePatterns.h"
#include "data/Pattern.h"

class Alignment {
 public:
  unsigned noGenes;               // number of records in genes
  unsigned noPatterns;            // stored patterns in use
  unsigned noLeaves;              // length of every stored pattern
  unsigned noNodes;               // 2 * noLeaves - 1
  unsigned patternCapacity;       // allocated slots of patterns; 0 or a multiple of 256
  unsigned long noFilteredSites;  // sites of all genes that passed the unknowns filter
  unsigned long noSites;          // sites of all genes, filtered-out ones included
  double ukfThreshold;            // threshold of the unknowns filter, in [0, 1]
  // Ancestral reconstruction tables [noGenes][noNodes], or null.
  double** ancestPresent;
  double** ancestLosses;
  double** ancestGains;
  double** ancestRetentions;
  double** ancestEvents;
  char wpFileName[4096];          // path of the pattern file
  char ngpFileName[4096];         // path of the pattern counts file
  Pattern* patterns;              // patternCapacity slots, or null
  GenePatterns* genes;            // noGenes records, or null
  int ukfFilter;                  // 1: unknowns filter on ("ukf"), 0: off ("non")

  // The object holds exactly the fields above.  The merge index of
  // AddPattern, the reserves behind the capacities and the row count of the
  // reconstruction tables are kept by AlignmentIndex.cpp beside the object,
  // keyed by its address, and released by the destructor.

  Alignment();
  virtual ~Alignment();
  Alignment(const Alignment&) = delete;
  Alignment& operator=(const Alignment&) = delete;

  // Empty data set of noGenes genes over noLeaves leaves, for a simulation.
  void Allocate(unsigned noLeaves, unsigned noGenes);
  // True when the noLeaves states pass the unknowns filter.
  bool PassFilter(char* states);
  // Grows patterns by exactly 256 slots, keeping the stored patterns.
  void ReAllocatePattern();
  // Counts one simulated site of a gene and merges it into the stored
  // patterns and the gene's entries.
  void AddPattern(char* pattern, unsigned gene);
  // Names gene g "gene_#g".
  void DefaultGeneNames();
  // Fills totals[0 .. noPatterns-1] (the caller's array) with each stored
  // pattern's total count over all genes.
  void CountPatterns(unsigned*& totals);
  // Allocates the five reconstruction tables, zeroed.
  void AllocateAncestReconst();

  // Replaces the data by the pattern file and the pattern counts file.
  // The counts file is read twice: its gene lines are counted from where it
  // stands, then read from its start, as after a rewind (a counts file that
  // cannot seek, a pipe, is read once and its lines kept in memory).
  // Neither file is closed.  A file that ReadWpNgpChecked refuses as
  // malformed leaves an empty data set.
  void ReadWpNgp(FILE* wp, FILE* ngp, unsigned noLeaves);
  // The same reader with a result: false for a malformed file (the data set
  // is then empty) and for a counts file without any gene line (the patterns
  // read are kept), with the reason in *why when why is not null.  The
  // counts file may be a pipe.
  bool ReadWpNgpChecked(FILE* wp, FILE* ngp, unsigned noLeaves, std::string* why);
  // Writes the stored patterns and the gene entries as the two files.
  void WriteToTxt(FILE* wp, FILE* ngp);
  // Appends the data section of the report.
  void WriteToOutput(FILE* out);
};
