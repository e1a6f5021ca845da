#include "base/error.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "support/child_process.h"
#include "support/test_support.h"

namespace kv {
namespace {

class ErrorTest : public testing::FreshProcessTest {};

TEST_F(ErrorTest, DefaultHandlerReportsAndStops) {
  KV_REQUIRE_FORK();
  EXPECT_EXIT(
      {
        raise_base(kGenArg, 1, "Boom", "X");
        std::_Exit(3);  // not reached: the default handler must not return
      },
      ::testing::ExitedWithCode(1), "Error BASE/1  Boom: X");
}

}  // namespace
}  // namespace kv
