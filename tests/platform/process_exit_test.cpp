#include "platform/process_exit.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "support/child_process.h"

namespace kv {
namespace {

// Ending at once must not lose what still sits in the standard streams' buffers.
TEST(ExitProcess, FlushesTheStandardStreamsAndEndsWithTheCode) {
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  std::fflush(nullptr);  // the child would write the test runner's pending output too
  auto child = testing::ChildProcess::run([&] {
    close(out[0]);
    if (dup2(out[1], STDOUT_FILENO) < 0) return 2;
    close(out[1]);
    std::fputs("no line end, so still buffered", stdout);
    platform::exit_process(7);
  });
  close(out[1]);
  const std::string written = testing::read_to_end(out[0]);
  EXPECT_EQ(child.wait(), testing::ChildEnd::exited(7));
  EXPECT_EQ(written, "no line end, so still buffered");
}

}  // namespace
}  // namespace kv
