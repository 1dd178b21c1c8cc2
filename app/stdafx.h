// Common header of the Tamsel sources: the standard C library interfaces the
// program uses, and the build switches of its variants.
//
// Build switches (compile-time definitions):
//   TAMSEL_UNSEEDED     the unseeded programs: the random generator is never
//                       seeded, the control file has the single line
//                       "minimal lambda value", the model section has no
//                       constant form for theta and eta, and simulated genes
//                       are not named.
//   TAMSEL_UNIT_OBJECT  a separately delivered relocatable object of one
//                       source unit: uniform variates divide rand() by
//                       2147483647.0 and tree-file ages are divided by 1000.
#pragma once

#include <cerrno>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <sys/timeb.h>

#include <new>

// ---------------------------------------------------------------------------
// Memory.  Array sizes are computed from the input (genes x patterns x
// categories x nodes, ...), and in the 32-bit programs such a size can pass
// what the address space can hold, in elements or in bytes.  Every array
// whose size comes from the input is allocated through these helpers, which
// check the size in bytes before the allocation, so that a size too large is
// a failed allocation like any other, never a wrapped size or an exception.

// a * b, or SIZE_MAX (an impossible size) when the product does not fit.
inline size_t CountProduct(size_t a, size_t b) { return (a != 0 && b > SIZE_MAX / a) ? SIZE_MAX : a * b; }

// Whether n elements of T fit in the address space.
template <typename T>
inline bool FitsInMemory(size_t n) {
  return n <= (size_t)PTRDIFF_MAX / sizeof(T);
}

// The end of a run that cannot get its memory: one line and status 1.  The
// programs also install it as the handler of every failed allocation.
[[noreturn]] inline void OutOfMemory() {
  fputs("Error:Tamsel:Main: Not enough memory\n", stderr);
  exit(1);
}

// An array of n elements of T, or the end of the run through OutOfMemory.
template <typename T>
inline T* NewArray(size_t n) {
  if (!FitsInMemory<T>(n)) OutOfMemory();
  return new T[n];
}

// NewArray with its elements value-initialised (numbers 0, flags false).
template <typename T>
inline T* NewZeroedArray(size_t n) {
  if (!FitsInMemory<T>(n)) OutOfMemory();
  return new T[n]();
}

// An array of n elements of T, or null when it cannot be had, for callers
// that report the failure themselves: the process's handler of failed
// allocations is set aside for the one attempt.
template <typename T>
inline T* TryNewArray(size_t n) {
  if (!FitsInMemory<T>(n)) return nullptr;
  std::new_handler handler = std::set_new_handler(nullptr);
  T* p = new (std::nothrow) T[n];
  std::set_new_handler(handler);
  return p;
}
