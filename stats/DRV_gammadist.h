// Gamma-family functions of the statistics library: log-gamma, digamma, the
// regularised lower incomplete gamma function and the gamma distribution
// (density, distribution function, quantile and random variates).
// Misuse is reported as "Error:Dravnik:<function>: ..." on standard error and
// ends the process with status 1.
#pragma once

// ln Gamma(x) for x >= 0 (gammaln(0) = +inf).
double gammaln(double x);

// Digamma function psi(x) = d ln Gamma(x) / dx for x > 0.
double psi(double x);

// Regularised lower incomplete gamma function P(a, x) and its derivative with
// respect to the shape a.  A NaN x leaves P and dPda untouched.
void gammainc(double x, double a, double& P, double& dPda);

// Gamma density at x for shape a and scale b.
double gammapdf(double x, double a, double b);

// Gamma distribution function at x for shape a and scale b.
double gammacdf(double x, double a, double b);

// Gamma quantile of p in [0, 1) for shape a and scale b.
double gammainv(double p, double a, double b);

// One gamma random variate for shape a and scale b, by inversion of a uniform
// draw from rand().
double gammarnd(double a, double b);
