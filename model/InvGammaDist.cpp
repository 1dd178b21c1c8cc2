/*
 * Builds a rate mixture with a zero-rate category beside gamma categories. SetNoCategories sizes
 * the arrays and sets the quantile levels but leaves probabilities and rates at zero; the
 * two-argument constructor fills the probabilities, and RenderDiscrete rewrites both for a new
 * shape and zero weight.
 */
#include "app/stdafx.h"

#include "model/InvGammaDist.h"
#include "stats/DRV_gammadist.h"

InvGammaDist::InvGammaDist()
    : noCategories(0), rates(nullptr), probs(nullptr), percentiles(nullptr) {}

InvGammaDist::InvGammaDist(double nu, unsigned short n)
    : noCategories(0), rates(nullptr), probs(nullptr), percentiles(nullptr) {
  SetNoCategories(n);
  if (n == 0) return;  // no category to hold nu
  // probs[0] = nu whatever n is; a single category shares nothing.
  probs[0] = nu;
  if (n < 2) return;
  double d = 1.0 / (n - 1);
  for (unsigned i = 1; i < n; i++) probs[i] = (1 - nu) * d;
}

InvGammaDist::~InvGammaDist() {
  delete[] rates;
  delete[] probs;
  delete[] percentiles;
}

void InvGammaDist::SetNoCategories(unsigned short n) {
  delete[] rates;
  delete[] probs;
  delete[] percentiles;
  noCategories = n;
  unsigned levels = n > 0 ? n - 1u : 0u;
  rates = new double[n]();
  probs = new double[n]();
  percentiles = new double[levels]();
  if (levels == 0) return;
  // Levels of categories 1 .. n-1 by running addition; category 0 has none.
  double d = 1.0 / (n - 1);
  percentiles[0] = 0.5 * d;
  for (unsigned j = 1; j < levels; j++) percentiles[j] = percentiles[j - 1] + d;
}

void InvGammaDist::RenderDiscrete(double alpha, double nu) {
  if (noCategories == 0) return;
  probs[0] = nu;
  rates[0] = 0;
  // A lone positive category would be rescaled to 1 for whatever shape, so the quantile search is
  // skipped.
  if (noCategories == 2) {
    probs[1] = 1 - nu;
    rates[1] = 1;
    return;
  }
  // With nu = 0.8 and five categories, each positive category gets 0.2 / 4 = 0.05.
  double w = (1 - nu) * (1.0 / (noCategories - 1));
  double sum = 0;
  for (unsigned i = 1; i < noCategories; i++) {
    probs[i] = w;
    // Levels start at category 1, hence the index shifted by one.
    rates[i] = gammainv(percentiles[i - 1], alpha, 1 / alpha);
    sum += rates[i];
  }
  // Rates 1 .. n-1 average exactly 1 among themselves.
  double f = (noCategories - 1) / sum;
  for (unsigned i = 0; i < noCategories; i++) rates[i] *= f;
}
