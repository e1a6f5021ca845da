// The test program's main: a start of it that names a child body runs that body alone; the
// framework is opened first, as a program on the framework does.
#include <gtest/gtest.h>

#include "kv.h"
#include "support/child_process.h"

int main(int argc, char** argv) {
  kv::testing::run_child_body_if_asked(argc, argv);
  kv::open_framework();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
