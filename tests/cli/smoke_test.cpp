/*
 * Runs the two main programs without arguments and expects status 1 from each.
 */
#include <gtest/gtest.h>

#include "support/test_support.h"

using tamsel_test::RunProgram;

TEST(Programs, Exist) {
  for (const char* p : {"tamsel", "tamsel-unseeded"}) {
    auto r = RunProgram({std::string(TAMSEL_BIN_DIR) + "/" + p});
    EXPECT_EQ(r.status, 1) << p;
  }
}
