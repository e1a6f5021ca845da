#include "runtime/handles.h"

#include <gtest/gtest.h>

#include <string>

namespace kv {
namespace {

// Every length across the word-sized steps, with a difference at each position: a compare that
// skipped a byte of the tail or of an overlapping word would call two texts the same.
TEST(SameText, FindsADifferenceAtEveryPositionOfEveryLength) {
  for (size_t n = 0; n <= 25; ++n) {
    const std::string a(n, 'x');
    std::string b = a;
    EXPECT_TRUE(handles::same_text(a, b)) << n;
    for (size_t i = 0; i < n; ++i) {
      b[i] = 'y';
      EXPECT_FALSE(handles::same_text(a, b)) << "length " << n << ", position " << i;
      b[i] = 'x';
    }
    EXPECT_FALSE(handles::same_text(a, a + "x")) << n;
  }
}

}  // namespace
}  // namespace kv
