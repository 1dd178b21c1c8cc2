// Rate categories, the parameter flags and start settings, the model's
// arrays, its per-branch probabilities and the true-model file.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "model/EvolModel.h"
#include "model/GammaDist.h"
#include "model/InvGammaDist.h"
#include "model/ParameterInit.h"
#include "model/ParameterStatus.h"
#include "model_fixture.h"
#include "support/test_support.h"
#include "tree/PhylTree.h"

namespace {

// Exponential quantile: the gamma quantile for shape 1, scale 1.
double ExpQuantile(double p) { return -std::log(1 - p); }

// With one category the level is the middle of the whole range, 0.5, and scaling the rates to a
// mean of 1 leaves no freedom: the rate is 1 whatever the shape, 0 included.
TEST(GammaDistTest, OneCategoryHasRateOneAtAnyShape) {
  GammaDist d(1);
  EXPECT_EQ(d.noCategories, 1);
  EXPECT_EQ(d.probs[0], 1.0);
  EXPECT_EQ(d.percentiles[0], 0.5);
  d.RenderDiscrete(0.0);
  EXPECT_EQ(d.rates[0], 1.0);
  d.RenderDiscrete(3.7);
  EXPECT_EQ(d.rates[0], 1.0);
}

// The levels are the midpoints of four equal slices: the first is 0.5 / 4 = 0.125, and each next
// one adds 1 / 4.
TEST(GammaDistTest, FourCategoriesAtShapeOne) {
  GammaDist d;
  EXPECT_EQ(d.noCategories, 0);
  EXPECT_EQ(d.rates, nullptr);
  d.SetNoCategories(4);
  const double levels[4] = {0.125, 0.375, 0.625, 0.875};
  for (int i = 0; i < 4; i++) {
    EXPECT_EQ(d.percentiles[i], levels[i]);
    EXPECT_EQ(d.probs[i], 0.25);
  }
  d.RenderDiscrete(1.0);
  // The rates are the quantiles rescaled to sum to the number of categories, so a common scale
  // factor cancels and the scale 1 reference is enough. The quantiles 0.1335, 0.4700, 0.9808 and
  // 2.0794 sum to 3.6638; multiplied by 4 / 3.6638 they become about 0.146, 0.513, 1.071 and
  // 2.270.
  double sumQ = 0;
  for (int i = 0; i < 4; i++) sumQ += ExpQuantile(levels[i]);
  double sum = 0;
  for (int i = 0; i < 4; i++) {
    EXPECT_NEAR(d.rates[i], ExpQuantile(levels[i]) * 4 / sumQ, 1e-10) << i;
    if (i > 0) EXPECT_GT(d.rates[i], d.rates[i - 1]);
    sum += d.rates[i];
  }
  EXPECT_NEAR(sum, 4.0, 1e-12);
  for (int i = 0; i < 4; i++) EXPECT_EQ(d.probs[i], 0.25);  // untouched by rendering
}

TEST(GammaDistTest, LevelsAreRunningSums) {
  // For 10 categories the running sum differs from (i + 0.5) / n in the last
  // bits for some levels; the categories use the running sum.
  GammaDist d(10);
  // The comparison is exact, so the reference has to repeat the same additions in the same order;
  // 1.0 / 10 has no exact binary form and each addition may round.
  double level = 0.5 * (1.0 / 10);
  for (int i = 0; i < 10; i++) {
    EXPECT_EQ(d.percentiles[i], level) << i;
    level += 1.0 / 10;
  }
}

// A gamma variable of shape 5000 has a relative spread of 1 / sqrt(5000), about 0.014. The outer
// levels 0.125 and 0.875 lie about 1.15 spreads from the middle, so the rates stay within roughly
// 0.016 of 1, inside the 0.02 tolerance, yet still differ from each other.
TEST(GammaDistTest, LargeShapeGivesRatesNearOneAndRenderingRepeats) {
  GammaDist d(4);
  d.RenderDiscrete(5000);
  double first[4];
  for (int i = 0; i < 4; i++) {
    EXPECT_NEAR(d.rates[i], 1.0, 0.02) << i;
    if (i > 0) EXPECT_GT(d.rates[i], d.rates[i - 1]);
    first[i] = d.rates[i];
  }
  // A second rendering at the same shape must give identical bits, so the result may not depend on
  // the rates left by the first.
  d.RenderDiscrete(5000);
  for (int i = 0; i < 4; i++) EXPECT_EQ(d.rates[i], first[i]);
}

// Category 0 is the invariant one, with rate 0 and probability nu. The single remaining category
// takes level 0.5, rate 1 and the rest of the probability.
TEST(InvGammaDistTest, TwoCategoriesAtAnyShape) {
  InvGammaDist d(0.3, 2);
  EXPECT_EQ(d.noCategories, 2);
  EXPECT_EQ(d.percentiles[0], 0.5);
  d.RenderDiscrete(0.0, 0.3);
  EXPECT_EQ(d.rates[0], 0.0);
  EXPECT_EQ(d.rates[1], 1.0);
  EXPECT_EQ(d.probs[0], 0.3);
  EXPECT_EQ(d.probs[1], 1 - 0.3);
}

// The constructor with nu sets probs[0] = nu for any number of categories,
// a single one included (it has no level and nothing to share).
TEST(InvGammaDistTest, ConstructorSetsNuForOneCategory) {
  InvGammaDist d(0.35, 1);
  EXPECT_EQ(d.noCategories, 1);
  EXPECT_EQ(d.probs[0], 0.35);
  InvGammaDist empty(0.35, 0);  // no category: nothing to set, nothing written
  EXPECT_EQ(empty.noCategories, 0);
}

// Five categories are one invariant and four gamma ones, so there are only four levels and
// percentiles[i] belongs to rates[i + 1]. The gamma categories share 1 - nu equally: (1 - 0.2) / 4
// = 0.2 each.
TEST(InvGammaDistTest, FiveCategories) {
  InvGammaDist d(0.2, 5);
  const double levels[4] = {0.125, 0.375, 0.625, 0.875};
  for (int i = 0; i < 4; i++) EXPECT_EQ(d.percentiles[i], levels[i]);
  EXPECT_EQ(d.probs[0], 0.2);
  for (int i = 1; i < 5; i++) EXPECT_DOUBLE_EQ(d.probs[i], 0.2);
  d.RenderDiscrete(1.0, 0.2);
  EXPECT_EQ(d.rates[0], 0.0);
  double sumQ = 0;
  for (int i = 0; i < 4; i++) sumQ += ExpQuantile(levels[i]);
  double sum = 0;
  for (int i = 1; i < 5; i++) {
    EXPECT_NEAR(d.rates[i], ExpQuantile(levels[i - 1]) * 4 / sumQ, 1e-10) << i;
    if (i > 1) EXPECT_GT(d.rates[i], d.rates[i - 1]);
    sum += d.rates[i];
  }
  // The mean of 1 holds over the four gamma categories alone; the invariant category is not
  // compensated for, so the mean weighted by probability is 1 - nu = 0.8.
  EXPECT_NEAR(sum, 4.0, 1e-12);
  double psum = 0;
  for (int i = 0; i < 5; i++) psum += d.probs[i];
  EXPECT_NEAR(psum, 1.0, 1e-15);
}

// SetNoCategories is given no nu, so the probabilities can only be filled in by RenderDiscrete,
// here with (1 - 0.4) / 4 = 0.15 for each gamma category.
TEST(InvGammaDistTest, SetNoCategoriesLeavesProbabilitiesZeroUntilRendered) {
  InvGammaDist d;
  EXPECT_EQ(d.noCategories, 0);
  EXPECT_EQ(d.probs, nullptr);
  d.SetNoCategories(5);
  for (int i = 0; i < 5; i++) {
    EXPECT_EQ(d.probs[i], 0.0);
    EXPECT_EQ(d.rates[i], 0.0);
  }
  d.RenderDiscrete(5000, 0.4);
  EXPECT_EQ(d.probs[0], 0.4);
  for (int i = 1; i < 5; i++) {
    EXPECT_DOUBLE_EQ(d.probs[i], 0.15);
    EXPECT_NEAR(d.rates[i], 1.0, 0.02);
  }
  double first[5];
  for (int i = 0; i < 5; i++) first[i] = d.rates[i];
  d.RenderDiscrete(5000, 0.4);
  for (int i = 0; i < 5; i++) EXPECT_EQ(d.rates[i], first[i]);
}

TEST(ParameterSettingsTest, Defaults) {
  ParameterInit init;
  EXPECT_EQ(init.p0, 0.95);
  EXPECT_EQ(init.theta, 1.0);
  EXPECT_EQ(init.eta, 1.5);
  EXPECT_EQ(init.nu, 0.8);
  EXPECT_EQ(init.llambda, 1.0);
  EXPECT_EQ(init.glambda, 1.0);
  EXPECT_STREQ(init.thetaMethod, "");

  ParameterStatus st;
  EXPECT_FALSE(st.p0 || st.theta || st.phi || st.xi || st.nu || st.llambda || st.glambda);
  EXPECT_EQ(st.eta, 0);
  EXPECT_EQ(st.thetaByGene, nullptr);
  EXPECT_EQ(st.xiByNode, nullptr);
  // These are set before the sizing to show that allocate leaves the scalar settings alone while
  // the new arrays start out false.
  st.theta = true;
  st.eta = 1000;
  st.allocate(5, 3);
  st.allocate(7, 2);  // a second sizing replaces the arrays
  EXPECT_TRUE(st.theta);
  EXPECT_EQ(st.eta, 1000);
  for (int x = 0; x < 7; x++) EXPECT_FALSE(st.phiByNode[x] || st.xiByNode[x]);
  for (int g = 0; g < 2; g++) EXPECT_FALSE(st.thetaByGene[g] || st.etaByGene[g]);
}

TEST(EvolModelTest, ConstructionAndSizing) {
  EvolModel empty;
  EXPECT_EQ(empty.noGenes, 1u);
  EXPECT_EQ(empty.theta, nullptr);
  EXPECT_EQ(empty.phi, nullptr);
  EXPECT_EQ(empty.eta, nullptr);
  EXPECT_EQ(empty.xi, nullptr);

  EvolModel sized(3, 5);  // genes first
  EXPECT_EQ(sized.noGenes, 3u);
  EXPECT_EQ(sized.noNodes, 5u);
  for (int g = 0; g < 3; g++) EXPECT_EQ(sized.theta[g] + sized.eta[g], 0.0);
  for (int x = 0; x < 5; x++) EXPECT_EQ(sized.phi[x] + sized.xi[x], 0.0);

  EvolModel m;
  m.allocate(5, 3);  // nodes first
  // Nonzero entries placed before the second allocate show that resizing zeroes the arrays instead
  // of carrying old values over.
  m.theta[2] = 7;
  m.phi[4] = 0.5;
  m.allocate(9, 4);
  EXPECT_EQ(m.noNodes, 9u);
  EXPECT_EQ(m.noGenes, 4u);
  for (int g = 0; g < 4; g++) EXPECT_EQ(m.theta[g] + m.eta[g], 0.0);
  for (int x = 0; x < 9; x++) EXPECT_EQ(m.phi[x] + m.xi[x], 0.0);
}

// For a gene and a branch of length t, loss is 1 - exp(-theta * t) * (1 - phi) and gain is (1 -
// exp(-eta * t)) * xi. Node 2 with gene 1 has t = 2, so its loss is 1 - exp(-3), about 0.950, and
// its gain (1 - exp(-1.5)) * 0.4, about 0.311.
TEST(EvolModelTest, BranchLossAndGainProbabilities) {
  PhylTree tree;
  model_test::BuildTree(tree, {{1, 4}, {2, 3}}, {0, 0.5, 2.0, 1e9, 0.25});
  EvolModel m(2, 5);
  m.theta[1] = 1.5;
  m.eta[1] = 0.75;
  const double phi[5] = {0, 1.0, 0.0, 0.2, 0.3};
  const double xi[5] = {0, 0.0, 0.4, 0.6, 1.0};
  for (int x = 0; x < 5; x++) {
    m.phi[x] = phi[x];
    m.xi[x] = xi[x];
  }
  double* out = new double[5];
  // The root has no branch above it; the stale 99 proves that its entry is written as 0 and not
  // skipped.
  out[0] = 99;
  double* keep = out;
  m.computeLoss(out, 1, tree);
  EXPECT_EQ(out, keep);
  EXPECT_EQ(out[0], 0.0);
  EXPECT_EQ(out[1], 1.0);  // phi 1: always lost
  for (int x = 2; x < 5; x++)
    EXPECT_DOUBLE_EQ(out[x], 1 - std::exp(-1.5 * tree.branchLength[x]) * (1 - phi[x])) << x;
  m.computeGain(out, 1, tree);
  EXPECT_EQ(out[0], 0.0);
  EXPECT_EQ(out[1], 0.0);  // xi 0: never gained
  // At length 1e9 the exponential underflows to 0, which leaves xi itself.
  EXPECT_DOUBLE_EQ(out[3], 0.6);  // a very long branch reaches the ceiling
  EXPECT_DOUBLE_EQ(out[2], (1 - std::exp(-0.75 * 2.0)) * 0.4);
  // With theta and phi both 0 nothing can be lost, even on a branch of length 2: 1 - exp(0) * 1 is
  // exactly 0.
  m.theta[0] = 0;
  m.phi[2] = 0;
  m.computeLoss(out, 0, tree);
  EXPECT_EQ(out[2], 0.0);
  delete[] out;
}

// The file is closed before it is read back so that buffered output has reached it.
std::string WriteStruct(EvolModel& m) {
  tamsel_test::TempDir dir;
  std::string path = dir.file("x_truemodel.m");
  FILE* f = fopen(path.c_str(), "w");
  m.WriteToStruct(f);
  fclose(f);
  return tamsel_test::ReadFile(path);
}

// The p0 entry is a pair, p0 and 1 - p0, and the lists follow gene order for theta and eta and
// node order for phi and xi.
TEST(EvolModelTest, TrueModelFile) {
  EvolModel m(2, 3);
  m.p0 = 0.95;
  m.theta[0] = 1.2;
  m.theta[1] = 0.5;
  m.eta[0] = 1.5;
  m.eta[1] = 2;
  m.phi[0] = 0.77;  // the root's entry is always written as 0
  m.phi[1] = 0.1;
  m.phi[2] = 0.2;
  m.xi[1] = 0.3;
  m.xi[2] = 0.4;
  m.nu = 0.8;
  m.llambda = 0;
  m.glambda = 2;
  EXPECT_EQ(WriteStruct(m),
            "pv = struct('p0',[0.95 0.05]','theta',[1.2,0.5],'phi',[0,0.1,0.2],'eta',[1.5,2],"
            "'xi',[0,0.3,0.4],'nu',0.8,'llambda',0,'glambda',2);");

  // One gene and one node give lists without commas, the node lists holding just the root's 0. The
  // long values show the six significant digits: 123456789 becomes 1.23457e+08 and 0.123456789
  // becomes 0.123457.
  EvolModel one(1, 1);
  one.p0 = 1;
  one.theta[0] = 0.00001;
  one.eta[0] = 123456789;
  one.nu = 0.123456789;
  one.llambda = 5000;
  one.glambda = 0.06;
  EXPECT_EQ(WriteStruct(one),
            "pv = struct('p0',[1 0]','theta',[1e-05],'phi',[0],'eta',[1.23457e+08],'xi',[0],"
            "'nu',0.123457,'llambda',5000,'glambda',0.06);");
}

}  // namespace
