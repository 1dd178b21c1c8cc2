// One column of presence/absence states: the state of a character in every
// leaf (observed pattern) or in every node (reconstructed pattern).
#pragma once

// State codes, one signed 8-bit value per position (char is signed on both
// x86 targets): 0 absent, 1 present, 2 unknown (observed leaves only).
class Pattern {
 public:
  // The states, or null until set.  The array has no stored length: callers
  // pass noLeaves for observed patterns and noNodes for reconstructed ones.
  char* data;

  Pattern();
  virtual ~Pattern();

  // Replaces the states by the first n states of another pattern.
  void Copy(const Pattern& source, unsigned n);
  // Replaces the states by n values copied from states (which stay the caller's).
  void SetPattern(char* states, unsigned n);
  // State at a position, by value; no bound check.
  char operator[](unsigned position) { return data[position]; }

  // Number of positions among the first n holding 2, 1 or 0.
  unsigned CountUnknowns(unsigned n);
  unsigned CountOnes(unsigned n);
  unsigned CountZeros(unsigned n);
};
