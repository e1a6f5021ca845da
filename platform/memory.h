// The process's memory as the operating system sees it.
#pragma once

namespace kv::platform {

// Gives the memory that the allocator holds free back to the operating system, where the
// system's allocator can; elsewhere does nothing.
void release_free_memory();

}  // namespace kv::platform
