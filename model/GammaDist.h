// Loss-rate categories: a mean-1 gamma distribution discretised into
// noCategories categories of equal probability.
#pragma once

class GammaDist {
 public:
  unsigned short noCategories;
  double* rates;        // rate factor of each category
  double* probs;        // 1 / noCategories each
  double* percentiles;  // quantile level of each category (middle of its slice)

  GammaDist();
  explicit GammaDist(unsigned short n);
  ~GammaDist();
  void SetNoCategories(unsigned short n);
  void RenderDiscrete(double alpha);

  GammaDist(const GammaDist&) = delete;
  GammaDist& operator=(const GammaDist&) = delete;
};
