// The application's test programs start as the application does: framework and application
// opened first.
#include <gtest/gtest.h>

#include "app/registration.h"

int main(int argc, char** argv) {
  kv::open_app();
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
