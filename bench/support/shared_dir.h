// A fresh shared directory for the benchmarks of what crosses processes: under KV_BENCH_DIR (a
// disk of the caller's choice) or the system's temporary directory, holding empty message and
// server tables.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "base/dbf_table.h"
#include "runtime/shared_tables.h"

namespace kv::bench {

// The directory `name`_<pid> of that base, emptied and made anew.
inline std::filesystem::path fresh_shared_dir(const std::string& name) {
  namespace fs = std::filesystem;
  const char* base = std::getenv("KV_BENCH_DIR");
  const fs::path dir =
      (base ? fs::path(base) : fs::temp_directory_path()) / (name + "_" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  DbfTable::create((dir / shared::kMessageFile).string(),
                   shared::dbf_fields(shared::kMessageFields));
  DbfTable::create((dir / shared::kServerFile).string(), shared::dbf_fields(shared::kServerFields));
  return dir;
}

}  // namespace kv::bench
