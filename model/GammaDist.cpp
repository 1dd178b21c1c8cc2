/*
 * Turns a gamma shape into equally likely rate factors. SetNoCategories sizes the arrays and fixes
 * probabilities and quantile levels, which depend on the count alone; RenderDiscrete then refills
 * only the rates, so it comes second and can be repeated for each new shape.
 */
#include "app/stdafx.h"

#include "model/GammaDist.h"
#include "stats/DRV_gammadist.h"

GammaDist::GammaDist() : noCategories(0), rates(nullptr), probs(nullptr), percentiles(nullptr) {}

GammaDist::GammaDist(unsigned short n)
    : noCategories(0), rates(nullptr), probs(nullptr), percentiles(nullptr) {
  SetNoCategories(n);
}

GammaDist::~GammaDist() {
  delete[] rates;
  delete[] probs;
  delete[] percentiles;
}

void GammaDist::SetNoCategories(unsigned short n) {
  delete[] rates;
  delete[] probs;
  delete[] percentiles;
  noCategories = n;
  rates = new double[n]();
  probs = new double[n]();
  percentiles = new double[n]();
  if (n == 0) return;
  double d = 1.0 / n;
  // For n = 4 each probability is 0.25 and the levels become 0.125, 0.375, 0.625, 0.875.
  for (unsigned i = 0; i < n; i++) probs[i] = d;
  // Levels by running addition: the middle of each probability slice.
  percentiles[0] = 0.5 * d;
  for (unsigned i = 1; i < n; i++) percentiles[i] = percentiles[i - 1] + d;
}

void GammaDist::RenderDiscrete(double alpha) {
  if (noCategories == 1) {
    rates[0] = 1;
    return;
  }
  double sum = 0;
  for (unsigned i = 0; i < noCategories; i++) {
    // Scale 1 / alpha gives the continuous distribution mean 1.
    rates[i] = gammainv(percentiles[i], alpha, 1 / alpha);
    sum += rates[i];
  }
  // Rescale so that the rates average exactly 1.
  double f = noCategories / sum;
  for (unsigned i = 0; i < noCategories; i++) rates[i] *= f;
}
