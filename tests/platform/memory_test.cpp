// A page block is what a large table is built in: it must be zero-filled however its memory was
// used before, aligned to a cache line, writable to its last byte, and owned by one block.
#include "platform/memory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <utility>

namespace kv::platform {
namespace {

bool all_zero(const PageBlock& b) {
  const auto* p = static_cast<const unsigned char*>(b.data());
  for (size_t i = 0; i < b.size(); ++i)
    if (p[i] != 0) return false;
  return true;
}

// Sizes on both sides of the huge page, where the block changes how it is made.
TEST(PageBlock, IsZeroFilledAlignedAndWritableWhateverItsSize) {
  constexpr size_t kHuge = PageBlock::kHugePage;
  for (const size_t size : {size_t{1}, size_t{64}, size_t{1000}, size_t{4096}, kHuge - 64, kHuge,
                            kHuge + 1, 3 * kHuge + 4096}) {
    SCOPED_TRACE(size);
    // The memory a block of this size had before is handed back dirty, so that a new one that
    // reuses it shows whether it was cleared.
    {
      PageBlock dirty(size);
      std::memset(dirty.data(), 0xA5, size);
    }
    PageBlock b(size);
    ASSERT_NE(b.data(), nullptr);
    EXPECT_EQ(b.size(), size);
    EXPECT_GE(b.memory(), size);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(b.data()) % 64, 0u);
    EXPECT_TRUE(all_zero(b));
    auto* p = static_cast<unsigned char*>(b.data());
    p[size - 1] = 2;
    EXPECT_EQ(p[size - 1], 2);
    p[0] = 1;
    EXPECT_EQ(p[0], 1);
  }
}

TEST(PageBlock, MovesItsMemoryToOneOwner) {
  PageBlock a(PageBlock::kHugePage);
  static_cast<unsigned char*>(a.data())[5] = 7;
  void* const at = a.data();
  PageBlock b(std::move(a));
  EXPECT_EQ(a.data(), nullptr);
  EXPECT_EQ(a.size(), 0u);
  EXPECT_EQ(b.data(), at);
  PageBlock c(64);
  c = std::move(b);  // c's own memory is given back
  EXPECT_EQ(b.data(), nullptr);
  ASSERT_EQ(c.data(), at);
  EXPECT_EQ(static_cast<unsigned char*>(c.data())[5], 7);
  EXPECT_EQ(PageBlock().data(), nullptr);
  EXPECT_EQ(PageBlock(0).memory(), 0u);
}

}  // namespace
}  // namespace kv::platform
