#include "platform/input_lines.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <string_view>
#include <vector>

#include "support/child_process.h"

namespace kv {
namespace {

using platform::InputState;

// Standard input is the process's own, so a child reads it from a pipe that it writes itself,
// and sends back what each call gave.
TEST(NextInputLine, HandsOutWholeLinesThenTheLastPartThenTheEnd) {
  int back[2];
  ASSERT_EQ(pipe(back), 0);
  auto child = testing::ChildProcess::run([&] {
    close(back[0]);
    int in[2];
    if (pipe(in) != 0 || dup2(in[0], STDIN_FILENO) < 0) return 2;
    close(in[0]);
    auto take = [&](int64_t wait_ms) {
      std::string line = "unchanged";
      InputState s = platform::next_input_line(line, wait_ms);
      std::string seen = s == InputState::kLine      ? "line " + line
                         : s == InputState::kNothing ? "nothing"
                                                     : "closed";
      seen += '\n';
      return write(back[1], seen.data(), seen.size()) == static_cast<ssize_t>(seen.size());
    };
    auto send = [&](std::string_view text) {
      return write(in[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
    };
    bool ok = take(0) && take(20) && send("one\r\ntwo\nthr") && take(0) && take(0) && take(0) &&
              send("ee") && take(0);
    close(in[1]);
    ok = ok && take(1000) && take(0) && take(0);
    return ok ? 0 : 1;
  });
  close(back[1]);
  const std::string out = testing::read_to_end(back[0]);
  EXPECT_EQ(child.wait(), testing::ChildEnd::exited(0));
  EXPECT_EQ(out,
            "nothing\n"  // nothing written yet, and waiting brings nothing either
            "nothing\n"
            "line one\n"  // without its line end, a carriage return included
            "line two\n"
            "nothing\n"     // a part of a line waits for the rest
            "nothing\n"     // still only a part
            "line three\n"  // the end of input hands out the last part
            "closed\n"
            "closed\n");
}

}  // namespace
}  // namespace kv
