// Error functions of the statistics library: erf, erfc and the scaled erfc by
// rational Chebyshev approximations, and the inverse of erfc.
#pragma once

#include <cmath>

// type 0: erf(x); type 1: erfc(x); type 2: exp(x^2) * erfc(x).
double erfcore(double x, unsigned short type) noexcept;

// Complementary error function, erfcore(x, 1).  It carries the math library's
// name and C linkage so that it is the only erfc of the program.
extern "C" double erfc(double x) noexcept;

// Inverse of erfc on (0, 2).
double erfcinv(double y);
