/*
 * Finds the running program through Linux's /proc, and splits paths purely as text.
 */
#include "platform/paths.h"

#include <unistd.h>

#include <vector>

namespace kv::platform {

std::string executable_path() {
  std::vector<char> buf(4096);
  for (;;) {
    ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) return {};
    // readlink cuts a long target silently, so a completely full buffer counts as cut and is
    // retried at double size.
    if (static_cast<size_t>(n) < buf.size()) return std::string(buf.data(), static_cast<size_t>(n));
    buf.resize(buf.size() * 2);
  }
}

std::string directory_of(std::string_view path) {
  const size_t at = path.rfind('/');
  return at == std::string_view::npos ? std::string() : std::string(path.substr(0, at));
}

}  // namespace kv::platform
