#include "platform/input_lines.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/child_process.h"

namespace kv {
namespace {

using platform::InputState;

// Standard input is the process's own, so a child reads its input from the test's pipe and
// writes back what each call gave, one line per call; a line "-" asks the test for more input.
KV_CHILD_BODY(input_line_reader) {
  (void)args;
  auto take = [](int64_t wait_ms) {
    std::string line = "unchanged";
    InputState s = platform::next_input_line(line, wait_ms);
    std::printf("%s\n", s == InputState::kLine      ? ("line " + line).c_str()
                        : s == InputState::kNothing ? "nothing"
                                                    : "closed");
  };
  auto ask = [] {
    std::puts("-");
    std::fflush(stdout);
  };
  take(0);
  take(20);
  ask();  // the test sends "one\r\ntwo\nthr"
  take(10000);
  take(0);
  take(0);
  ask();  // the test sends "ee"
  take(200);
  ask();  // the test closes the input
  take(10000);
  take(0);
  take(0);
  return std::fflush(stdout) == 0 ? 0 : 1;
}

TEST(NextInputLine, HandsOutWholeLinesThenTheLastPartThenTheEnd) {
  auto child = testing::ChildProcess::start("input_line_reader");
  const char* sends[] = {"one\r\ntwo\nthr", "ee", nullptr};
  std::vector<std::string> seen;
  int asked = 0;
  for (std::string line; child.read_line(line);) {
    if (line != "-") {
      seen.push_back(line);
      continue;
    }
    const char* next = sends[asked++];
    if (next)
      ASSERT_TRUE(child.send(next));
    else
      child.close_input();
  }
  EXPECT_EQ(child.wait(), testing::ChildEnd::exited(0));
  EXPECT_EQ(seen, (std::vector<std::string>{
                      "nothing",     // nothing written yet, and waiting brings nothing either
                      "nothing",     //
                      "line one",    // without its line end, a carriage return included
                      "line two",    //
                      "nothing",     // a part of a line waits for the rest
                      "nothing",     // still only a part
                      "line three",  // the end of input hands out the last part
                      "closed",      //
                      "closed",
                  }));
}

}  // namespace
}  // namespace kv
