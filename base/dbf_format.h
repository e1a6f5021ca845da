// The dBASE III table layout and the lock convention, in one place for everything that reads,
// writes or locks a shared table. Every process sharing a directory must use the same numbers.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kv::dbf {

// File layout: a 32-byte header, one 32-byte descriptor per field, the header terminator,
// then the records (each a deletion flag and the fields' bytes, blank padded), then the EOF
// byte. Integers are little-endian.
inline constexpr uint8_t kVersion = 0x03;  // dBASE III without memo; what we create
// Version bytes of the dBASE family that we open: dBASE III and IV with or without memo, and
// FoxPro's (whose extra header bytes lie within the header length). Appends keep the byte.
inline constexpr bool known_version(uint8_t v) {
  return v == 0x03 || v == 0x83 || v == 0x8B || v == 0x8E || v == 0xF5 || v == 0x30 || v == 0x31;
}
inline constexpr size_t kHeaderSize = 32;
inline constexpr size_t kFieldSize = 32;
inline constexpr uint8_t kHeaderEnd = 0x0D;
inline constexpr uint8_t kEofByte = 0x1A;
inline constexpr char kLive = ' ';
inline constexpr char kDeleted = '*';
inline constexpr char kCharacterType = 'C';

// Header offsets.
inline constexpr size_t kOffVersion = 0;
inline constexpr size_t kOffUpdated = 1;        // YY MM DD, year less 1900
inline constexpr size_t kOffRecordCount = 4;    // uint32, deleted records included
inline constexpr size_t kOffHeaderLength = 8;   // uint16: header, descriptors and terminator
inline constexpr size_t kOffRecordLength = 10;  // uint16: deletion flag plus the field widths

// Field descriptor offsets.
inline constexpr size_t kFieldNameSize = 11;  // zero padded; at most 10 characters used
inline constexpr size_t kOffFieldType = 11;
inline constexpr size_t kOffFieldWidth = 16;
inline constexpr size_t kOffFieldDecimals = 17;
inline constexpr size_t kMaxFieldWidth = 254;
inline constexpr size_t kMaxFields = 128;

inline constexpr size_t header_length(size_t fields) {
  return kHeaderSize + fields * kFieldSize + 1;
}
// The end of the counted records: a sound file holds these bytes and then the EOF byte. Bytes
// past that are left by an append that did not finish, and are not records.
inline constexpr int64_t records_end(size_t header_len, size_t record_len, int64_t count) {
  return static_cast<int64_t>(header_len) + count * static_cast<int64_t>(record_len);
}
// Offset of record `recno` (from 1).
inline constexpr int64_t record_offset(size_t header_len, size_t record_len, int64_t recno) {
  return static_cast<int64_t>(header_len) + (recno - 1) * static_cast<int64_t>(record_len);
}

// Lock convention. Locks lie in a region far past any real table's data, so they never cover
// bytes another process reads:
//   the share byte: a shared open holds a shared lock on it, an exclusive open an exclusive
//     one, so the two kinds of opening refuse each other;
//   record n: the byte kLockBase + n, locked exclusively;
//   the append byte: kLockBase (record 0), taken while a record is appended without a file lock;
//   the whole file: [kLockBase, kLockBase + kLockSpan), which covers every record lock and the
//     append byte, so it is refused while any of them is held elsewhere, and refuses them.
inline constexpr int64_t kLockBase = 0x40000000;
inline constexpr int64_t kLockSpan = 0x3FFFFFFF;
inline constexpr int64_t kShareByte = kLockBase + kLockSpan;
inline constexpr int64_t kMaxRecords = kLockSpan - 1;

inline constexpr int64_t record_lock_offset(int64_t recno) { return kLockBase + recno; }

}  // namespace kv::dbf
