// The process's memory as the operating system sees it.
#pragma once

#include <cstddef>

namespace kv::platform {

// Gives the memory that the allocator holds free back to the operating system, where the
// system's allocator can; elsewhere does nothing.
void release_free_memory();

// Zero-filled memory for a table read at random, aligned to a cache line (64 bytes). A block of
// kHugePage bytes or more is asked to be backed by huge pages where the system offers them on
// request (Linux's transparent huge pages), so that reading it at random misses the address
// translation cache less; elsewhere, and for smaller blocks, it is ordinary memory. Throws
// std::bad_alloc when there is no memory.
class PageBlock {
 public:
  static constexpr size_t kHugePage = size_t{2} << 20;

  PageBlock() = default;
  explicit PageBlock(size_t bytes);
  ~PageBlock();
  PageBlock(PageBlock&& other) noexcept;
  PageBlock& operator=(PageBlock&& other) noexcept;
  PageBlock(const PageBlock&) = delete;
  PageBlock& operator=(const PageBlock&) = delete;

  void* data() const { return data_; }
  // The bytes asked for; the block may hold more (memory() tells).
  size_t size() const { return size_; }
  // The bytes the block holds from the system.
  size_t memory() const { return mapped_ ? mapped_ : size_; }

 private:
  void release();

  void* data_ = nullptr;
  size_t size_ = 0;
  size_t mapped_ = 0;  // non-zero: the block is a mapping of this many bytes, not the heap's
};

}  // namespace kv::platform
