#include "platform/memory.h"

#include <cstdint>
#include <cstdlib>  // defines __GLIBC__ where the C library is glibc
#include <cstring>
#include <new>
#include <utility>

#if defined(__GLIBC__)
#include <malloc.h>
#endif
#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace kv::platform {

namespace {

constexpr std::align_val_t kLine{64};

#if defined(__linux__)
// A mapping of `bytes` (a multiple of kHugePage) that begins on a huge page's boundary, so that
// the kernel can back all of it by huge pages; null when the system has no such mapping.
void* map_huge(size_t bytes) {
  const size_t span = bytes + PageBlock::kHugePage;
  void* m = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (m == MAP_FAILED) return nullptr;
  const auto at = reinterpret_cast<uintptr_t>(m);
  const uintptr_t begin = (at + PageBlock::kHugePage - 1) & ~(uintptr_t{PageBlock::kHugePage} - 1);
  if (begin > at) munmap(m, begin - at);
  if (const size_t tail = at + span - (begin + bytes)) {
    munmap(reinterpret_cast<void*>(begin + bytes), tail);
  }
  void* block = reinterpret_cast<void*>(begin);
  // Only advice: where huge pages are off, the mapping is ordinary memory.
  madvise(block, bytes, MADV_HUGEPAGE);
  return block;
}
#endif

}  // namespace

void release_free_memory() {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

PageBlock::PageBlock(size_t bytes) : size_(bytes) {
#if defined(__linux__)
  if (bytes >= kHugePage) {
    const size_t whole = (bytes + kHugePage - 1) & ~(kHugePage - 1);
    if (void* m = map_huge(whole)) {
      data_ = m;  // a fresh mapping is zero-filled
      mapped_ = whole;
      return;
    }
    throw std::bad_alloc();
  }
#endif
  if (bytes == 0) return;
  data_ = ::operator new(bytes, kLine);
  std::memset(data_, 0, bytes);
}

PageBlock::~PageBlock() { release(); }

PageBlock::PageBlock(PageBlock&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      mapped_(std::exchange(other.mapped_, 0)) {}

PageBlock& PageBlock::operator=(PageBlock&& other) noexcept {
  if (this != &other) {
    release();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    mapped_ = std::exchange(other.mapped_, 0);
  }
  return *this;
}

void PageBlock::release() {
  if (!data_) return;
#if defined(__linux__)
  if (mapped_) {
    munmap(data_, mapped_);
    data_ = nullptr;
    return;
  }
#endif
  ::operator delete(data_, kLine);
  data_ = nullptr;
}

}  // namespace kv::platform
