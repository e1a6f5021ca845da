// The gateway's test program starts as the gateway does: the framework opened first.
#include <gtest/gtest.h>

#include "kv.h"

int main(int argc, char** argv) {
  kv::open_framework();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
