// Control-file reader, 52-line layout of tamsel and tamsel-i386.
#include "app_readinput_cases.h"

namespace tamsel_app_test {

TEST_F(ReadInputTest, SeparateMinimalShapes) {
  auto lines = Lines();
  lines[29] = "minimal l-lambda value: 0.2";
  lines[30] = "minimal g-lambda value: 4000";
  lines[20] = "g-lambda: 1000";  // a mean that keeps the truncated draw finite
  lines[32] = "g-lambda: fix rand";
  srandom(3);
  ASSERT_TRUE(Read(lines)) << err;
  EXPECT_EQ(engine->minLLambda, 0.2);
  EXPECT_EQ(engine->minGLambda, 4000.0);
  EXPECT_GE(engine->model.glambda, 4000.0);  // drawn above the minimal g-lambda
  EXPECT_LE(engine->model.glambda, 5000.0);

  // Zero and negative minima are accepted but not kept as read: the engine holds 0.05 and 0.06,
  // with nothing left of the first read's 0.2 and 4000.
  lines[29] = "minimal l-lambda value: 0";
  lines[30] = "minimal g-lambda value: -1";
  ASSERT_TRUE(Read(lines)) << err;
  EXPECT_EQ(engine->minLLambda, 0.05);
  EXPECT_EQ(engine->minGLambda, 0.06);

  // The 51-line layout's wording is refused here.
  lines[30] = "minimal lambda value: 1";
  EXPECT_FALSE(Read(lines));
  EXPECT_EQ(err, "Error:Tamsel:ReadInput: Line 31 of the control file does not read "
                 "'minimal g-lambda value: <number>'\n");
}

TEST_F(ReadInputTest, ConstantThetaAndEta) {
  auto lines = Lines();
  lines[24] = "theta: con 0.3";
  lines[26] = "eta: constant 2";
  lines[45] = "theta: con 9";  // nothing estimated: nothing stored
  ASSERT_TRUE(Read(lines)) << err;
  EXPECT_FALSE(engine->status.theta);
  EXPECT_EQ(engine->status.eta, 0);
  // The one number after the keyword reaches both genes, with estimation off for each.
  for (unsigned g = 0; g < 2; ++g) {
    EXPECT_EQ(engine->model.theta[g], 0.3);
    EXPECT_EQ(engine->model.eta[g], 2.0);
    EXPECT_FALSE(engine->status.thetaByGene[g] || engine->status.etaByGene[g]);
  }
  // Without its number the keyword is refused, and the message says "constant" even for "con".
  lines[24] = "theta: con";
  EXPECT_FALSE(Read(lines));
  EXPECT_EQ(err, "Error:Tamsel:ReadInput: Numerical input is expected after model parameters -> theta: constant\n");
}

}  // namespace tamsel_app_test
