// The soundness check of a dBASE table's bytes, stricter than opening: the header, the field
// descriptors, the record count against the size, each record's deletion flag and the
// end-of-file mark. `kvtables check` runs it; it reads nothing beyond the bytes it is given.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kv::dbf {

struct CheckResult {
  bool sound = false;
  std::string reason;      // why not, when not sound
  int64_t records = 0;     // the count the header gives
  bool uncounted = false;  // one whole record after the counted ones, left by an append
                           // that was cut off before it counted it (the next one replaces it)
};

CheckResult check_table(std::string_view bytes);

}  // namespace kv::dbf
