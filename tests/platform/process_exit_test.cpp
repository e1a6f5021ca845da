#include "platform/process_exit.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "support/child_process.h"

namespace kv {
namespace {

KV_CHILD_BODY(exit_with_buffered_output) {
  (void)args;
  std::fputs("no line end, so still buffered", stdout);
  platform::exit_process(7);
}

// Ending at once must not lose what still sits in the standard streams' buffers.
TEST(ExitProcess, FlushesTheStandardStreamsAndEndsWithTheCode) {
  auto child = testing::ChildProcess::start("exit_with_buffered_output");
  const std::string written = child.output();
  EXPECT_EQ(child.wait(), testing::ChildEnd::exited(7));
  EXPECT_EQ(written, "no line end, so still buffered");
}

}  // namespace
}  // namespace kv
