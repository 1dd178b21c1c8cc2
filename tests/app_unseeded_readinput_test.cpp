// Control-file reader, 51-line layout of the unseeded programs.
#include "app_readinput_cases.h"

namespace tamsel_app_test {

TEST_F(ReadInputTest, OneMinimalLambdaLine) {
  auto lines = Lines();
  lines[29] = "minimal lambda value: 4000";  // rendered as line 30 of 51
  lines[20] = "g-lambda: 1000";  // a mean that keeps the truncated draw finite
  lines[32] = "g-lambda: fix rand";
  srandom(3);
  ASSERT_TRUE(Read(lines)) << err;
  EXPECT_EQ(engine->minLLambda, 4000.0);
  EXPECT_EQ(engine->minGLambda, 0.06);       // the engine's value stays
  EXPECT_GE(engine->model.glambda, 4000.0);  // but the draw is bounded by the one minimal value
  EXPECT_LE(engine->model.glambda, 5000.0);
  EXPECT_STREQ(engine->init.glambdaMethod, "rand");  // line 51 is the last line
}

TEST_F(ReadInputTest, NoConstantFormForThetaAndEta) {
  auto lines = Lines();
  lines[24] = "theta: con 0.3";
  EXPECT_FALSE(Read(lines));
  EXPECT_EQ(err, "Error:Tamsel:ReadInput: con. Unrecognized keyword in  model parameters -> theta\n");
  lines = Lines();
  lines[26] = "eta: constant 2";
  EXPECT_FALSE(Read(lines));
  EXPECT_EQ(err, "Error:Tamsel:ReadInput: constant. Unrecognized keyword in  model parameters -> eta\n");
  // phi and xi keep the constant form; the initialisation keeps it for theta.
  lines = Lines();
  lines[25] = "phi: con 0.5";
  lines[27] = "xi: con 0.25";
  lines[45] = "theta: con 0.7";
  ASSERT_TRUE(Read(lines)) << err;
  EXPECT_EQ(engine->model.phi[2], 0.5);
  EXPECT_EQ(engine->model.xi[2], 0.25);
  EXPECT_EQ(engine->model.theta[1], 0.7);
  EXPECT_STREQ(engine->init.thetaMethod, "fixed");
}

}  // namespace tamsel_app_test
