// The shared tables of a directory: their file names, the fields `kvtables init` creates and
// the texts the records carry. Everything that writes or reads "KV1.DBF" or "KV2.DBF" takes the
// names from here. The runtime finds fields by name and takes the widths of the file it opens,
// so a table made elsewhere with other widths works as well.
#pragma once

#include <array>
#include <cstddef>
#include <vector>

#include "base/dbf_table.h"

namespace kv::shared {

struct FieldSpec {
  const char* name;
  int width;  // what `kvtables init` gives the field
};

// "KV1.DBF", the shared server file: one record per server created at level 2.
inline constexpr const char* kServerFile = "KV1.DBF";
inline constexpr const char* kServerAlias = "KV1";
inline constexpr FieldSpec kServerName{"KV_F1", 30};
inline constexpr FieldSpec kServerType{"KV_F2", 30};
inline constexpr FieldSpec kServerEigen{"KV_F3", 60};
inline constexpr std::array<FieldSpec, 3> kServerFields{kServerName, kServerType, kServerEigen};

// "KV2.DBF", the message table: one record per request between processes.
inline constexpr const char* kMessageFile = "KV2.DBF";
inline constexpr const char* kMessageAlias = "KV2";
inline constexpr FieldSpec kOpCode{"OP_CODE", 1};
inline constexpr FieldSpec kR1{"KV_R1", 30};  // sender's name
inline constexpr FieldSpec kR2{"KV_R2", 30};  // sender's type (connect) or target name
// The value, the data or the sender's eigenvalue: data messages travel here, so it is as wide
// as a character field may be.
inline constexpr FieldSpec kR3{"KV_R3", 254};
// Target name (connect) or connection id; wide enough for a server name, and never below the
// id's 10 characters.
inline constexpr FieldSpec kR4{"KV_R4", 30};
inline constexpr FieldSpec kR5{"KV_R5", 5};  // "TRUE" or "FALSE"
inline constexpr std::array<FieldSpec, 6> kMessageFields{kOpCode, kR1, kR2, kR3, kR4, kR5};

// OP_CODE texts; a record's kind is the first character of its OP_CODE.
inline constexpr const char* kConnect = "1";
inline constexpr const char* kValue = "2";
inline constexpr const char* kData = "3";
inline constexpr const char* kDisconnect = "4";

// KV_R5 texts.
inline constexpr const char* kTrue = "TRUE";
inline constexpr const char* kFalse = "FALSE";

// A connection id is written right-aligned in this many characters.
inline constexpr int kIdWidth = 10;
static_assert(kR4.width >= kIdWidth);

// The console line for a refused lock.
inline constexpr const char* kLockFailed = "Lock Process Failed";

// A table's fields as DbfTable::create takes them.
template <size_t N>
std::vector<DbfField> dbf_fields(const std::array<FieldSpec, N>& specs) {
  std::vector<DbfField> out;
  for (const FieldSpec& f : specs) out.push_back({f.name, f.width});
  return out;
}

}  // namespace kv::shared
