// Start values of the estimated parameters: observed, Dollo, random and
// fixed starts, their flags, and the exits of the observed starts.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "model/EvolModel.h"
#include "model/ParameterInit.h"
#include "model/ParameterStatus.h"
#include "model_fixture.h"

namespace {

using model_test::U;

// Three leaves (columns 0, 1, 2 = nodes 2, 3, 4); root 0:(1, 4), 1:(2, 3).
// Dollo states by node 0..4:
//   P0 110 -> 0 1 1 1 0    P1 011 -> 1 1 0 1 1    P2 000 -> 0 0 0 0 0
//   P3 201 -> 0 0 2 0 1    P4 111 -> 1 1 1 1 1
struct InitFixture : ::testing::Test {
  PhylTree tree;
  Alignment alignment;
  EvolModel model;
  ParameterStatus status;
  ParameterInit init;

  void SetUp() override {
    model_test::ThreeLeafTree(tree);
    // Each gene's list pairs a pattern index with its number of sites. Over both genes P0 to P4
    // occur 3, 4, 6, 2 and 1 times, 16 sites in all, and the expected values of the observed and
    // Dollo tests rest on these counts.
    model_test::BuildAlignment(alignment, 3, {"110", "011", "000", "201", "111"},
                               {{{0, 3}, {2, 5}, {3, 2}}, {{1, 4}, {4, 1}, {2, 1}}});
    status.allocate(5, 2);
    model.allocate(5, 2);
    SetValues();
    SetWords("fixed");
  }
  // Recognisable "fixed" values.
  void SetValues() {
    model.p0 = 0.7;
    model.nu = 0.6;
    model.llambda = 2.5;
    model.glambda = 3.5;
    for (unsigned g = 0; g < 2; g++) model.theta[g] = 0.1 + g, model.eta[g] = 0.2 + g;
    // Entry 0 belongs to the root, which has no branch above it, so both loops start at node 1.
    for (unsigned x = 1; x < 5; x++) model.phi[x] = 0.01 * x, model.xi[x] = 0.02 * x;
  }
  void SetWords(const char* w) {
    for (char* f : {init.p0Method, init.thetaMethod, init.phiMethod, init.etaMethod,
                    init.xiMethod, init.nuMethod, init.llambdaMethod, init.glambdaMethod})
      strcpy(f, w);
  }
  void EstimateAll() {
    status.p0 = status.theta = status.phi = status.xi = status.nu = true;
    status.llambda = status.glambda = true;
    status.eta = 2;
    for (unsigned g = 0; g < 2; g++) status.thetaByGene[g] = status.etaByGene[g] = true;
    for (unsigned x = 1; x < 5; x++) status.phiByNode[x] = status.xiByNode[x] = true;
  }
  // 0.06 and 0.1 are the lower ends of the ranges from which llambda and glambda are drawn at
  // random; RandomStartsDrawInOrder works them into its expected values.
  void Run(bool fixNu = false) { model.Initialize(tree, alignment, status, init, fixNu, 0.06, 0.1); }
  void ExpectUnchanged() {
    EXPECT_EQ(model.p0, 0.7);
    EXPECT_EQ(model.nu, 0.6);
    EXPECT_EQ(model.llambda, 2.5);
    EXPECT_EQ(model.glambda, 3.5);
    for (unsigned g = 0; g < 2; g++) {
      EXPECT_EQ(model.theta[g], 0.1 + g);
      EXPECT_EQ(model.eta[g], 0.2 + g);
    }
    for (unsigned x = 1; x < 5; x++) {
      EXPECT_EQ(model.phi[x], 0.01 * x);
      EXPECT_EQ(model.xi[x], 0.02 * x);
    }
  }
};

TEST_F(InitFixture, NothingEstimatedLeavesEverythingWhateverTheWords) {
  for (const char* w : {"observed", "rand", "dollo", "fixed"}) {
    SetWords(w);
    // The first number after the seed is noted and the seed is set again, so the last check of the
    // loop sees that number only if Run drew nothing.
    srandom(3);
    long next = random();
    srandom(3);
    Run(true);
    ExpectUnchanged();
    EXPECT_EQ(random(), next);  // nothing drawn
  }
}

TEST_F(InitFixture, FixedWordsKeepEstimatedValues) {
  EstimateAll();
  SetWords("fixed");
  Run();
  ExpectUnchanged();
  EXPECT_TRUE(status.nu);
  // Words a step does not know, or that differ only by extra characters.
  SetWords("randx");
  // Words are compared with their case, so the capital D alone makes this one unknown.
  strcpy(init.phiMethod, "Dollo");
  Run();
  ExpectUnchanged();
}

// Present leaves are 2 * 3 from P0, 2 * 4 from P1, 1 * 2 from P3 and 3 * 1 from P4, which makes
// 19. p0 becomes the absent share of the known states, 27 / 46, and nu the share of all-absent
// sites among those without an unknown leaf, 6 / 14.
TEST_F(InitFixture, ObservedP0AndNuIgnoreUnknownStates) {
  EstimateAll();
  strcpy(init.p0Method, "observed");
  strcpy(init.nuMethod, "observed");
  Run();
  // Known leaf states: 19 present, 27 absent.  Patterns without unknowns:
  // 14 sites, 6 of them all absent (pattern 201 is left out).
  EXPECT_EQ(model.p0, 1 - 19.0 / 46.0);
  EXPECT_EQ(model.nu, 6.0 / 14.0);
  EXPECT_TRUE(status.nu);
}

// phi is lost / (lost + retained), counted where the parent is present; xi is gained / (gained +
// retained), the part of a node's presences that its parent lacks. For node 2 the parent, node 1,
// is present in P0, P1 and P4: P1 loses it at 4 sites, P0 and P4 keep it at 3 + 1, so phi is 4 /
// 8.
TEST_F(InitFixture, DolloStartsOfPhiAndXi) {
  EstimateAll();
  strcpy(init.phiMethod, "dollo");
  strcpy(init.xiMethod, "dollo");
  status.phiByNode[3] = false;  // keeps its value
  status.xiByNode[2] = false;
  Run();
  EXPECT_EQ(model.phi[0], 0.0);
  EXPECT_EQ(model.phi[1], 0.0);  // lost 0, retained 5
  EXPECT_EQ(model.phi[2], 0.5);  // lost 4, retained 4
  EXPECT_EQ(model.phi[3], 0.03);
  EXPECT_EQ(model.phi[4], 0.0);  // lost 0, retained 5
  EXPECT_EQ(model.xi[1], 3.0 / 8.0);  // gained 3, retained 5
  EXPECT_EQ(model.xi[2], 0.04);
  EXPECT_EQ(model.xi[3], 0.0);  // gained 0, retained 8
  EXPECT_EQ(model.xi[4], 2.0 / 7.0);  // gained 2, retained 5
}

TEST_F(InitFixture, DolloOnOneSideOnly) {
  EstimateAll();
  strcpy(init.phiMethod, "dollo");
  Run();
  EXPECT_EQ(model.phi[2], 0.5);
  for (unsigned x = 1; x < 5; x++) EXPECT_EQ(model.xi[x], 0.02 * x);
  // The first run has overwritten phi, so the fixed values are put back before the roles are
  // swapped.
  SetValues();
  strcpy(init.phiMethod, "fixed");
  strcpy(init.xiMethod, "dollo");
  Run();
  EXPECT_EQ(model.xi[4], 2.0 / 7.0);
  for (unsigned x = 1; x < 5; x++) EXPECT_EQ(model.phi[x], 0.01 * x);
}

// Pattern 000 has no presence at a node and 222 has no known leaf, so losses, gains and retentions
// are all 0 and both ratios would be 0 / 0. The start must then be 0 and not NaN.
TEST_F(InitFixture, DolloWithEmptyDenominatorsGivesZero) {
  Alignment empty;
  model_test::BuildAlignment(empty, 3, {"000", "222"}, {{{0, 4}}, {{1, 2}}});
  EstimateAll();
  strcpy(init.phiMethod, "dollo");
  strcpy(init.xiMethod, "dollo");
  model.Initialize(tree, empty, status, init, false, 0.06, 0.1);
  for (unsigned x = 0; x < 5; x++) {
    EXPECT_EQ(model.phi[x], 0.0);
    EXPECT_EQ(model.xi[x], 0.0);
  }
}

// Replays the draws by hand: p0, theta of gene 1, nu, llambda, glambda, one number each unless a
// zero has to be replaced. The expected values repeat the arithmetic in the same form, 1 - 0.9 and
// not 0.1, because EXPECT_EQ compares doubles exactly.
TEST_F(InitFixture, RandomStartsDrawInOrder) {
  EstimateAll();
  status.thetaByGene[0] = false;  // a fixed gene draws nothing
  SetWords("rand");
  strcpy(init.phiMethod, "fixed");
  strcpy(init.xiMethod, "fixed");
  init.p0 = 0.9;
  init.theta = 2.0;
  init.nu = 0.5;
  init.llambda = 3.0;
  init.glambda = 4.0;
  std::vector<long> r = model_test::RandSequence(11, 20);
  Run();
  size_t k = 0;
  auto u = [&]() { return U(r[k++]); };
  // The logarithm of 0 is infinite, so a zero is dropped and the next number taken.
  auto nonzero = [&]() {
    double v = u();
    while (v == 0) v = u();
    return v;
  };
  EXPECT_EQ(model.p0, 0.9 + (1 - 0.9) * u());
  EXPECT_EQ(model.theta[0], 0.1);
  EXPECT_EQ(model.theta[1], -2.0 * std::log(nonzero()));
  EXPECT_EQ(model.eta[0], 1.1920928955078125e-07);
  EXPECT_EQ(model.eta[1], 1.1920928955078125e-07);
  EXPECT_EQ(model.nu, 0.5 + (1 - 0.5) * u());
  double v = nonzero();
  // This inverts an exponential distribution with mean 3 that is cut to the range 0.06 to 5000: v
  // = 1 gives -3 ln b = 0.06, and v close to 0 comes close to 5000.
  double a = std::exp(-5000 / 3.0), b = std::exp(-0.06 / 3.0);
  EXPECT_EQ(model.llambda, -3.0 * std::log(a + v * (b - a)));
  v = nonzero();
  a = std::exp(-5000 / 4.0), b = std::exp(-0.1 / 4.0);
  EXPECT_EQ(model.glambda, -4.0 * std::log(a + v * (b - a)));
  EXPECT_GE(model.llambda, 0.06);
  EXPECT_LE(model.glambda, 5000.0);
  EXPECT_EQ(random(), r[k]);  // exactly these draws
  for (unsigned x = 1; x < 5; x++) EXPECT_EQ(model.phi[x], 0.01 * x);
}

TEST_F(InitFixture, EtaStartFollowsItsOwnWord) {
  EstimateAll();
  strcpy(init.thetaMethod, "rand");  // theta random, eta fixed: eta keeps its values
  Run();
  EXPECT_EQ(model.eta[0], 0.2);
  EXPECT_EQ(model.eta[1], 1.2);
  SetValues();
  strcpy(init.thetaMethod, "fixed");
  strcpy(init.etaMethod, "rand");
  status.etaByGene[0] = false;
  srandom(1);
  // Seeding again after this look ahead lets the final check prove that Run used no random number.
  long next = random();
  srandom(1);
  Run();
  EXPECT_EQ(model.eta[0], 0.2);
  EXPECT_EQ(model.eta[1], 1.1920928955078125e-07);
  EXPECT_EQ(model.theta[0], 0.1);
  EXPECT_EQ(random(), next);  // the eta start draws nothing
}

TEST_F(InitFixture, FixNuAfterInit) {
  struct Case {
    const char* word;
    double expected;
  };
  // With fixNu set, nu gets its start first and is then held at 0.9 times that value: 0.6 becomes
  // 0.54. Run also clears status.nu, so each case must set the flag again.
  for (const Case& c : {Case{"fixed", 0.6 * 0.9}, Case{"observed", 0.9 * (6.0 / 14.0)}}) {
    SCOPED_TRACE(c.word);
    SetValues();
    status.nu = true;
    strcpy(init.nuMethod, c.word);
    Run(true);
    EXPECT_EQ(model.nu, c.expected);
    EXPECT_FALSE(status.nu);
  }
  // With the flag clear nothing changes.
  SetValues();
  Run(true);
  EXPECT_EQ(model.nu, 0.6);
  EXPECT_FALSE(status.nu);
  // A random start is scaled all the same.
  status.nu = true;
  strcpy(init.nuMethod, "rand");
  std::vector<long> r = model_test::RandSequence(8, 2);
  Run(true);
  // The test leaves init.nu at its default, which this value requires to be 0.8.
  EXPECT_EQ(model.nu, 0.9 * (0.8 + (1 - 0.8) * U(r[0])));
  EXPECT_FALSE(status.nu);
}

using InitDeathTest = InitFixture;

// Only 000 is free of unknown states. It has 4 + 1 sites, all of them absent, so nu would be 5 / 5
// = 1. Each EXPECT_EXIT runs its statement in a child process, so the fixture here stays as it was
// for the second check.
TEST_F(InitDeathTest, ObservedNuOfOneExits) {
  Alignment a;
  model_test::BuildAlignment(a, 3, {"000", "201", "222"}, {{{0, 4}, {1, 3}}, {{2, 1}, {0, 1}}});
  status.nu = true;
  strcpy(init.nuMethod, "observed");
  EXPECT_EXIT(model.Initialize(tree, a, status, init, false, 0.06, 0.1),
              ::testing::ExitedWithCode(1), "^Error: NU is estimated as 1 \\(insufficient data\\)\n$");
  EXPECT_EXIT(model.EstimateInitNu(a), ::testing::ExitedWithCode(1),
              "^Error: NU is estimated as 1 \\(insufficient data\\)\n$");
}

// Both patterns contain a 2, so no site is left to count and the share of all-absent sites has no
// denominator.
TEST_F(InitDeathTest, ObservedNuWithoutCompletePatternsExits) {
  Alignment a;
  model_test::BuildAlignment(a, 3, {"201", "222"}, {{{0, 4}}, {{1, 2}}});
  EXPECT_EXIT(model.EstimateInitNu(a), ::testing::ExitedWithCode(1),
              "^Error: NU cannot be estimated \\(no pattern without unknown states\\)\n$");
}

TEST_F(InitDeathTest, ObservedP0WithoutKnownStatesExits) {
  Alignment a;
  model_test::BuildAlignment(a, 3, {"222"}, {{{0, 4}}, {}});
  status.p0 = true;
  strcpy(init.p0Method, "observed");
  EXPECT_EXIT(model.Initialize(tree, a, status, init, false, 0.06, 0.1),
              ::testing::ExitedWithCode(1),
              "^Error: P0 cannot be estimated \\(no known leaf state\\)\n$");
}


// A random start from a lower bound above 1 is above 1 (unless u is 1): the
// run ends there.  Held at 0.9 times its start, a nu that ends at 1 or below
// is a probability and goes on.
TEST_F(InitDeathTest, RandomStartsAboveOneExit) {
  status.p0 = true;
  strcpy(init.p0Method, "rand");
  init.p0 = 1.5;
  srandom(3);
  EXPECT_EXIT(Run(), ::testing::ExitedWithCode(1),
              "^Error: P0 starts at [0-9.]+, above 1 \\(random start with a lower bound above 1\\)\n$");
  // Cleared so that p0 cannot end the next run before nu is reached.
  status.p0 = false;
  status.nu = true;
  strcpy(init.nuMethod, "rand");
  init.nu = 1.05;
  EXPECT_EXIT(Run(), ::testing::ExitedWithCode(1),
              "^Error: NU starts at [0-9.]+, above 1 \\(random start with a lower bound above 1\\)\n$");
  std::vector<long> r = model_test::RandSequence(8, 1);
  // The start lies between 1 and 1.05, so 0.9 times it is at most 0.945. The limit of 1 must
  // therefore be tested after the scaling, not before it.
  Run(true);
  EXPECT_EQ(model.nu, 0.9 * (1.05 + (1 - 1.05) * U(r[0])));
  EXPECT_FALSE(status.nu);
}

}  // namespace
