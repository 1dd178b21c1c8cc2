// Elementary helpers of the statistics library.
#pragma once

// x truncated toward zero.  (noexcept: the C-linkage erfc calls it.)
double fix(double x) noexcept;

// Derivative of the logarithm of a function from its value v[0] and its
// derivative v[1]: v[1] / v[0]; v[0] == 0 is refused.
double dln(const double* v);
