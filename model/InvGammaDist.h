// Gain-rate categories: category 0 has rate 0 and probability nu, the other
// noCategories - 1 categories share 1 - nu equally and carry mean-1 gamma rates.
#pragma once

class InvGammaDist {
 public:
  unsigned short noCategories;
  double* rates;        // rates[0] is 0
  double* probs;        // probs[0] is nu
  double* percentiles;  // noCategories - 1 levels; index i belongs to category i + 1

  InvGammaDist();
  InvGammaDist(double nu, unsigned short n);
  ~InvGammaDist();
  void SetNoCategories(unsigned short n);
  void RenderDiscrete(double alpha, double nu);

  InvGammaDist(const InvGammaDist&) = delete;
  InvGammaDist& operator=(const InvGammaDist&) = delete;
};
