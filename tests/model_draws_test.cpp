// Random parameter draws from a known generator state (values and the number
// of generator values each draw consumes) and the invariant shifts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "model/EvolModel.h"
#include "model_fixture.h"
#include "tree/PhylTree.h"

namespace {

using model_test::RandSequence;
using model_test::U;

// Replays the generator's values: the reference for every draw.
struct Replay {
  std::vector<long> r;
  size_t next = 0;
  explicit Replay(unsigned seed) : r(RandSequence(seed, 4000)) {}
  double u() { return U(r[next++]); }
  double erand(double m) {
    double v = u();
    while (v == 0) v = u();
    return -m * std::log(v);
  }
  double innovation(double m) {
    double e = erand(m);
    return e - std::floor(e);
  }
  // The generator has consumed exactly as many values as the replay (the
  // check itself takes the next value on both sides).
  void ExpectInStep() {
    EXPECT_EQ(random(), r[next]) << "after " << next << " values";
    next++;
  }
};

TEST(DrawsTest, UniformAndExponentialDraws) {
  for (unsigned seed : {1u, 77u, 20240607u}) {
    Replay ref(seed);
    EvolModel m(3, 5);
    m.DrawP0(0.95);
    double p0 = 0.95 + (1 - 0.95) * ref.u();
    EXPECT_EQ(m.p0, p0);
    EXPECT_GE(m.p0, 0.95);
    m.DrawNu(0.8);
    EXPECT_EQ(m.nu, 0.8 + (1 - 0.8) * ref.u());
    m.DrawTheta(1.0);
    for (int g = 0; g < 3; g++) EXPECT_EQ(m.theta[g], ref.erand(1.0)) << g;
    m.DrawEta(1.5);
    for (int g = 0; g < 3; g++) EXPECT_EQ(m.eta[g], ref.erand(1.5)) << g;
    double e = m.erand(2.5);
    EXPECT_EQ(e, ref.erand(2.5));
    ref.ExpectInStep();
    // DrawP0 with lower bound 1 gives exactly 1.
    m.DrawP0(1.0);
    EXPECT_EQ(m.p0, 1.0);
  }
}

TEST(DrawsTest, TruncatedExponentialShapes) {
  Replay ref(4242);
  EvolModel m;
  for (int i = 0; i < 200; i++) {
    double mean = i % 2 ? 1.0 : 900.0;
    double lo = i % 3 ? 0.06 : 0.5;
    double v = m.DrawLambda(mean, lo);
    double u = ref.u();
    while (u == 0) u = ref.u();
    double d = std::exp(-5000 / mean), e = std::exp(-lo / mean);
    EXPECT_EQ(v, -mean * std::log(d + u * (e - d)));
    EXPECT_GE(v, lo * (1 - 1e-12));
    EXPECT_LE(v, 5000.0);
  }
  m.DrawLLambda(1.0, 0.06);
  m.DrawGLambda(2.0, 0.1);
  double u = ref.u();
  double d = std::exp(-5000 / 1.0), e = std::exp(-0.06 / 1.0);
  EXPECT_EQ(m.llambda, -1.0 * std::log(d + u * (e - d)));
  u = ref.u();
  d = std::exp(-5000 / 2.0), e = std::exp(-0.1 / 2.0);
  EXPECT_EQ(m.glambda, -2.0 * std::log(d + u * (e - d)));
  ref.ExpectInStep();
}

// Means and lower bounds at which the literal formula underflows (a mean
// small beside lo), rounds to 1 (a mean large beside 5000, an infinite one)
// or meets a lower bound above 5000: every draw still lies between lo and
// 5000, an infinite mean draws uniformly, and each draw takes the values of
// the generator that the literal formula takes.
TEST(DrawsTest, TruncatedExponentialAtExtremeArguments) {
  struct Case {
    double mean, lo;
  } const cases[] = {{1, 1706}, {1e23, 0.05}, {INFINITY, 0.05}, {INFINITY, 4000}, {1, 6000},
                     {1e-300, 0.05}, {1e300, 4999}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "mean " << c.mean << ", lo " << c.lo);
    Replay ref(99);
    EvolModel m;
    const double low = std::min(c.lo, 5000.0), high = std::max(c.lo, 5000.0);
    double smallest = high, largest = low;
    for (int i = 0; i < 500; i++) {
      double v = m.DrawLambda(c.mean, c.lo);
      double u = ref.u();
      while (u == 0) u = ref.u();
      ASSERT_GE(v, low);
      ASSERT_LE(v, high);
      if (std::isinf(c.mean)) EXPECT_EQ(v, c.lo + (1 - u) * (5000 - c.lo));
      smallest = std::min(smallest, v);
      largest = std::max(largest, v);
    }
    ref.ExpectInStep();
    // The draws spread over the range as the truncated exponential does:
    // near lo for a small mean, over the whole range for a large one.
    if (c.mean <= 1 && c.lo < 5000) EXPECT_LT(largest, c.lo + 30);
    if (c.mean > 1e20) EXPECT_GT(largest - smallest, 0.9 * (high - low));
  }
}

// Expected per-node draw: nodes in the given order, the first two taking the
// innovation alone.
void ExpectPerNode(const double* values, PhylTree& tree, Replay& ref, double c, double mean,
                   const std::vector<unsigned>& order) {
  std::vector<double> want(tree.noNodes, 0.0);
  for (size_t i = 0; i < order.size(); i++) {
    unsigned x = order[i];
    double w = ref.innovation(mean);
    want[x] = i < 2 ? w : c * want[tree.parent[x]] + (1 - c) * w;
  }
  for (unsigned x = 0; x < tree.noNodes; x++) EXPECT_EQ(values[x], want[x]) << "node " << x;
  ref.ExpectInStep();
}

TEST(DrawsTest, PerNodeDrawOrder) {
  struct Case {
    const char* name;
    std::vector<std::pair<unsigned, unsigned>> children;
    std::vector<unsigned> order;  // root children, downOrder, leaves
  };
  const std::vector<Case> cases = {
      {"two leaves", {{1, 2}}, {1, 2}},
      {"leaf first child", {{4, 1}, {2, 3}}, {4, 1, 2, 3}},
      {"leaf second child", {{1, 4}, {2, 3}}, {1, 4, 2, 3}},
      {"internal children", {{1, 2}, {3, 5}, {6, 4}, {7, 8}, {9, 10}},
       {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
      // root children 2 (internal) and 1 (internal); 1:(3,4) 2:(6,5) 3:(7,8)
      {"deeper first", {{2, 1}, {3, 4}, {6, 5}, {7, 8}}, {2, 1, 3, 4, 5, 6, 7, 8}},
  };
  for (const auto& cs : cases) {
    SCOPED_TRACE(cs.name);
    PhylTree tree;
    std::vector<double> len(2 * cs.children.size() + 1, 1.0);
    model_test::BuildTree(tree, cs.children, len);
    for (double c : {0.0, 0.4, 1.0}) {
      Replay ref(99);
      EvolModel m(1, tree.noNodes);
      m.phi[0] = 5;
      m.xi[0] = 5;
      m.DrawPhi(c, tree);
      ExpectPerNode(m.phi, tree, ref, c, 1.0, cs.order);
      m.DrawXi(c, tree);
      ExpectPerNode(m.xi, tree, ref, c, 0.2, cs.order);
      for (unsigned x = 0; x < tree.noNodes; x++) {
        EXPECT_GE(m.phi[x], 0.0);
        EXPECT_LT(m.phi[x], 1.0);
      }
    }
  }
}

TEST(DrawsTest, WeightOneCopiesTheRootChildrensInnovation) {
  PhylTree tree;
  model_test::SixLeafTree(tree);
  srandom(5);
  EvolModel m(1, tree.noNodes);
  m.DrawPhi(1.0, tree);
  // Subtree of node 1: 3, 5, 7, 8; of node 2: 4, 6, 9, 10.
  for (unsigned x : {3u, 5u, 7u, 8u}) EXPECT_EQ(m.phi[x], m.phi[1]);
  for (unsigned x : {4u, 6u, 9u, 10u}) EXPECT_EQ(m.phi[x], m.phi[2]);
  EXPECT_NE(m.phi[1], m.phi[2]);
}

// ---------------------------------------------------------------------------
// Invariant shifts

struct Snapshot {
  std::vector<double> theta, phi, eta, xi;
  explicit Snapshot(const EvolModel& m)
      : theta(m.theta, m.theta + m.noGenes),
        phi(m.phi, m.phi + m.noNodes),
        eta(m.eta, m.eta + m.noGenes),
        xi(m.xi, m.xi + m.noNodes) {}
  bool operator==(const Snapshot& o) const {
    return std::memcmp(theta.data(), o.theta.data(), theta.size() * 8) == 0 &&
           std::memcmp(phi.data(), o.phi.data(), phi.size() * 8) == 0 &&
           std::memcmp(eta.data(), o.eta.data(), eta.size() * 8) == 0 &&
           std::memcmp(xi.data(), o.xi.data(), xi.size() * 8) == 0;
  }
};

EvolModel* ShiftModel(PhylTree& tree, std::vector<double> theta, std::vector<double> phi) {
  EvolModel* m = new EvolModel((unsigned)theta.size(), tree.noNodes);
  for (size_t g = 0; g < theta.size(); g++) m->theta[g] = theta[g], m->eta[g] = theta[g];
  for (unsigned x = 0; x < tree.noNodes; x++) m->phi[x] = phi[x], m->xi[x] = phi[x];
  return m;
}

double Retention(const EvolModel& m, PhylTree& t, unsigned g, unsigned x) {
  return (1 - m.phi[x]) * std::exp(-m.theta[g] * t.branchLength[x]);
}

TEST(ShiftTest, ThetaPhiNotTriggeredLeavesModelUnchanged) {
  PhylTree tree;
  model_test::ThreeLeafTree(tree);
  EvolModel* m = ShiftModel(tree, {0.5, 0.01}, {0, 0.0001, 0.3, 0.9, 0.0002});
  Snapshot before(*m);
  m->ShiftThetaPhi(tree);
  EXPECT_TRUE(Snapshot(*m) == before);
  delete m;
}

TEST(ShiftTest, ThetaPhiKeepsProducts) {
  PhylTree tree;
  model_test::ThreeLeafTree(tree);
  struct Case {
    std::vector<double> theta, phi;
  };
  const std::vector<Case> cases = {
      {{0.5, 0.8, 0.3}, {0, 0.00005, 0.2, 0.6, 0.01}},  // every phi reaches 0.0001
      {{0.00015, 0.8}, {0, 0.0, 0.0, 0.3, 0.00002}},    // stopped by the smallest theta
      {{0.0001, 0.7}, {0, 0.0, 0.5, 0.3, 0.2}},         // smallest theta at its bound: c = 0
  };
  for (size_t k = 0; k < cases.size(); k++) {
    SCOPED_TRACE(k);
    EvolModel* m = ShiftModel(tree, cases[k].theta, cases[k].phi);
    std::vector<std::vector<double>> before(m->noGenes, std::vector<double>(tree.noNodes));
    for (unsigned g = 0; g < m->noGenes; g++)
      for (unsigned x = 1; x < tree.noNodes; x++) before[g][x] = Retention(*m, tree, g, x);
    double minTheta = *std::min_element(cases[k].theta.begin(), cases[k].theta.end());
    m->ShiftThetaPhi(tree);
    double newMin = m->theta[0];
    bool allAbove = true;
    for (unsigned g = 0; g < m->noGenes; g++) {
      EXPECT_GE(m->theta[g], 0.0001 * (1 - 1e-12));
      EXPECT_LE(m->theta[g], cases[k].theta[g]);
      newMin = std::min(newMin, m->theta[g]);
      for (unsigned x = 1; x < tree.noNodes; x++)
        EXPECT_NEAR(Retention(*m, tree, g, x), before[g][x], 1e-14) << g << " " << x;
    }
    for (unsigned x = 1; x < tree.noNodes; x++) {
      EXPECT_GE(m->phi[x], cases[k].phi[x] - 1e-16);
      if (m->phi[x] < 0.0001 * (1 - 1e-9)) allAbove = false;
    }
    EXPECT_TRUE(allAbove || std::fabs(newMin - 0.0001) < 1e-15) << newMin << " " << minTheta;
    delete m;
  }
}

TEST(ShiftTest, ThetaPhiRaisesFixedGeneBelowBound) {
  // A fixed gene below the theta bound: c = 0.0001 - m is greater than every
  // node's term, so every theta rises by it (to 0.0001 for that gene) and
  // every phi falls with it, one below 0, the branch products unchanged.
  PhylTree tree;
  model_test::ThreeLeafTree(tree);
  const std::vector<double> theta = {0.00001, 0.5}, phi = {0, 0.00005, 0.2, 0.0, 0.3};
  EvolModel* m = ShiftModel(tree, theta, phi);
  std::vector<std::vector<double>> before(2, std::vector<double>(tree.noNodes));
  for (unsigned g = 0; g < 2; g++)
    for (unsigned x = 1; x < tree.noNodes; x++) before[g][x] = Retention(*m, tree, g, x);
  m->ShiftThetaPhi(tree);
  const double c = 0.0001 - 0.00001;
  EXPECT_EQ(m->theta[0], 0.00001 + c);
  EXPECT_NEAR(m->theta[0], 0.0001, 1e-18);
  EXPECT_EQ(m->theta[1], 0.5 + c);
  for (unsigned x = 1; x < tree.noNodes; x++) {
    EXPECT_EQ(m->phi[x], 1 - (1 - phi[x]) * std::exp(tree.branchLength[x] * c)) << x;
    EXPECT_LT(m->phi[x], phi[x]) << x;
    for (unsigned g = 0; g < 2; g++)
      EXPECT_NEAR(Retention(*m, tree, g, x), before[g][x], 1e-15) << g << " " << x;
  }
  EXPECT_LT(m->phi[3], 0.0);  // phi 0 on a branch of positive length
  EXPECT_EQ(m->phi[0], 0.0);
  delete m;
}

TEST(ShiftTest, ThetaPhiZeroLengthBranch) {
  PhylTree tree;
  model_test::BuildTree(tree, {{1, 4}, {2, 3}}, {0, 0.5, 0.0, 1.5, 2.0});
  EvolModel* m = ShiftModel(tree, {0.3, 0.6}, {0, 0.2, 0.00001, 0.3, 0.4});
  m->ShiftThetaPhi(tree);
  EXPECT_NEAR(m->theta[0], 0.0001, 1e-15);
  EXPECT_EQ(m->phi[2], 1 - (1 - 0.00001));
  delete m;
}

double GainProduct(const EvolModel& m, PhylTree& t, unsigned x) {
  return m.xi[x] * (1 - std::exp(-m.eta[0] * t.branchLength[x]));
}

TEST(ShiftTest, EtaXiNotTriggeredLeavesModelUnchanged) {
  PhylTree tree;
  model_test::ThreeLeafTree(tree);
  EvolModel* m = ShiftModel(tree, {0.4}, {0, 0.9999, 0.5, 0.2, 0.0});
  Snapshot before(*m);
  m->ShiftEtaXi(tree);
  EXPECT_TRUE(Snapshot(*m) == before);
  delete m;
}

TEST(ShiftTest, EtaXiKeepsProducts) {
  PhylTree tree;
  model_test::ThreeLeafTree(tree);
  struct Case {
    double eta;
    std::vector<double> xi;
    bool capped;  // the new eta is the cap 0.9999
  };
  const std::vector<Case> cases = {
      {0.1, {0, 1.0, 0.5, 0.2, 0.99995}, false},
      {0.99995, {0, 1.0, 1.0, 1.0, 1.0}, true},  // would need a rate above the cap
      {2.0, {0, 0.99999, 0.1, 0.1, 0.1}, true},  // eta above the cap is lowered
  };
  for (size_t k = 0; k < cases.size(); k++) {
    SCOPED_TRACE(k);
    EvolModel* m = ShiftModel(tree, {cases[k].eta}, cases[k].xi);
    std::vector<double> before(tree.noNodes);
    for (unsigned x = 1; x < tree.noNodes; x++) before[x] = GainProduct(*m, tree, x);
    m->ShiftEtaXi(tree);
    for (unsigned x = 1; x < tree.noNodes; x++) {
      EXPECT_NEAR(GainProduct(*m, tree, x), before[x], 1e-14) << x;
      EXPECT_FALSE(std::isnan(m->xi[x]));
    }
    if (cases[k].capped) {
      EXPECT_DOUBLE_EQ(m->eta[0], 0.9999);
    } else {
      EXPECT_LT(m->eta[0], 0.9999);
      double mx = 0;
      for (unsigned x = 1; x < tree.noNodes; x++) mx = std::max(mx, m->xi[x]);
      EXPECT_NEAR(mx, 0.9999, 1e-12);
    }
    delete m;
  }
}

TEST(ShiftTest, EtaXiZeroLengthBranchStaysANumber) {
  PhylTree tree;
  model_test::BuildTree(tree, {{1, 4}, {2, 3}}, {0, 0.5, 0.0, 1.5, 2.0});
  // Node 2 (length 0) above 0.9999 alone still triggers the shift: eta is
  // lowered until the largest xi of a real branch is 0.9999; node 2 keeps
  // its xi (its product is 0 whatever xi is).
  EvolModel* m = ShiftModel(tree, {0.2}, {0, 0.5, 1.0, 0.3, 0.4});
  std::vector<double> prod(tree.noNodes);
  for (unsigned x = 1; x < tree.noNodes; x++) prod[x] = GainProduct(*m, tree, x);
  m->ShiftEtaXi(tree);
  EXPECT_LT(m->eta[0], 0.2);
  EXPECT_EQ(m->xi[2], 1.0);
  EXPECT_NEAR(std::max(m->xi[1], std::max(m->xi[3], m->xi[4])), 0.9999, 1e-12);
  for (unsigned x = 1; x < tree.noNodes; x++) {
    EXPECT_FALSE(std::isnan(m->xi[x])) << x;
    EXPECT_NEAR(GainProduct(*m, tree, x), prod[x], 1e-14) << x;
  }
  delete m;
  // Triggered by node 2 alone while no real branch gains: the new rate would
  // be 0, so the model is left as it is.
  m = ShiftModel(tree, {0.2}, {0, 0.0, 1.0, 0.0, 0.0});
  Snapshot before(*m);
  m->ShiftEtaXi(tree);
  EXPECT_TRUE(Snapshot(*m) == before);
  delete m;
  // With a long branch above 0.9999 too: the shift runs, node 2 keeps its xi.
  m = ShiftModel(tree, {0.2}, {0, 0.5, 1.0, 0.3, 1.0});
  for (unsigned x = 1; x < tree.noNodes; x++) prod[x] = GainProduct(*m, tree, x);
  m->ShiftEtaXi(tree);
  EXPECT_NE(m->eta[0], 0.2);
  EXPECT_EQ(m->xi[2], 1.0);
  for (unsigned x = 1; x < tree.noNodes; x++) {
    EXPECT_FALSE(std::isnan(m->xi[x])) << x;
    EXPECT_NEAR(GainProduct(*m, tree, x), prod[x], 1e-14) << x;
  }
  delete m;
}

}  // namespace
