// Safe exponential of the statistics library.
#pragma once

// exp(x), or 0 when exp(x) is not finite (overflow or NaN).
double sexp(double x);
