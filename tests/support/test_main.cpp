// The framework's test program starts as a program on the framework does: opened first.
#include <gtest/gtest.h>

#include "kv.h"

int main(int argc, char** argv) {
  kv::open_framework();
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
