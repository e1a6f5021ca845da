// The toolkit on the headless backend, from a fresh process state, with the process end turned
// into an exception; for the tests of the toolkit and of the main window it shows.
#pragma once

#include <gtest/gtest.h>

#include "app/toolkit/headless.h"
#include "app/toolkit/toolkit.h"
#include "base/value.h"
#include "support/test_support.h"

namespace kv::testing {

// Thrown by the exit hook in place of ending the process.
struct ExitCalled {
  int code;
};

class ToolkitTest : public FrameworkTest {
 protected:
  void SetUp() override {
    FrameworkTest::SetUp();
    tk::use_headless();
    tk::headless::on_exit([](int code) { throw ExitCalled{code}; });
  }
  // Runs RPEPPI1 as the start-up does, through its procedure.
  void start() { call("RPEPPI1"); }
  Value get(const char* c, const char* prop) {
    return tk::GETPROPERTY(Value("win1"), Value(c), Value(prop), Value());
  }
};

}  // namespace kv::testing
