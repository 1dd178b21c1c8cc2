// Bookkeeping of an Alignment that the object itself does not hold: the
// index that merges simulated sites into distinct stored patterns in constant
// time, the reserves behind the visible capacities of the pattern store and
// of each gene's entries, and the row count of the reconstruction tables.
// Alignment holds exactly its documented fields, laid out as programs that
// link the unit objects declare them, so this state lives beside the object:
// in a registry keyed by the object's address, made on first need and
// released by the destructor.  Every result is the one the plain operations
// give (the first equal stored pattern, the first entry of the gene, arrays
// grown by 256 and 16 as documented); only the cost differs.
#pragma once

class Alignment;

namespace alignment_index {

// The next visible size of a capacity that steps by `step` (256 for the
// pattern store, 16 for a gene's entries).  A capacity whose next size does
// not fit its 32-bit count cannot grow: the run ends with the memory message
// before anything is copied.
unsigned NextCapacity(unsigned visible, unsigned step);

// The number of slots to allocate behind a visible size about to take its
// step: at least the next visible size, otherwise about twice the current
// one, a multiple of the step and within 32-bit counts.  Ends the run as
// NextCapacity does when there is no next size.
unsigned ReserveSize(unsigned visible, unsigned step);

// Forgets what is known of a's data, whose patterns and genes were released
// or replaced.
void Forget(const Alignment* a);

// Releases a's bookkeeping (the destructor; and the constructor, in case an
// object at that address was never destroyed).
void Release(const Alignment* a);

// Raises a's patternCapacity by 256, as Alignment::ReAllocatePattern does.
void GrowPatternStore(Alignment& a);

// Raises the capacity of gene g's entries by 16, new positions holding 0, as
// GenePatterns::ReAllocate does.
void GrowEntries(Alignment& a, unsigned gene);

// Merges a site of gene `gene` that passed the filter into the first stored
// pattern equal to it (a new one when there is none) and the gene's entry
// for that pattern; the site counters are the caller's.
void MergeSite(Alignment& a, char* states, unsigned gene);

// Rows of a's reconstruction tables: those RecordTableRows noted for the
// tables that Alignment::AllocateAncestReconst made, noGenes for any others.
unsigned TableRows(const Alignment& a);
void RecordTableRows(const Alignment& a);

}  // namespace alignment_index
