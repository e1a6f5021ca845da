// Peak resident memory of this process, for benchmarks that report memory beside time (Linux:
// /proc/self/status and clear_refs).
#pragma once

#include <fstream>
#include <sstream>
#include <string>

namespace kv::bench {

// A field of /proc/self/status in bytes ("VmHWM" the peak, "VmRSS" the current).
inline double status_bytes(const std::string& field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(field + ":", 0) == 0) {
      std::istringstream s(line.substr(field.size() + 1));
      double kb = 0;
      s >> kb;
      return kb * 1024;
    }
  }
  return 0;
}

// Starts a new peak from the memory resident now.
inline void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

}  // namespace kv::bench
