/*
 * Holds one column of states in an owned array and counts its codes up to a length the caller
 * supplies.
 */
#include "app/stdafx.h"

#include "data/Pattern.h"

Pattern::Pattern() : data(nullptr) {}

Pattern::~Pattern() { delete[] data; }

void Pattern::Copy(const Pattern& source, unsigned n) {
  // The old array is freed before the read, so source must be a different pattern holding at least
  // n states.
  delete[] data;
  data = new char[n];
  for (unsigned i = 0; i < n; ++i) data[i] = source.data[i];
}

void Pattern::SetPattern(char* states, unsigned n) {
  delete[] data;
  data = new char[n];
  for (unsigned i = 0; i < n; ++i) data[i] = states[i];
}

static unsigned CountCode(const char* data, unsigned n, char code) {
  unsigned count = 0;
  for (unsigned i = 0; i < n; ++i)
    if (data[i] == code) ++count;
  return count;
}

unsigned Pattern::CountUnknowns(unsigned n) { return CountCode(data, n, 2); }
unsigned Pattern::CountOnes(unsigned n) { return CountCode(data, n, 1); }
unsigned Pattern::CountZeros(unsigned n) { return CountCode(data, n, 0); }
