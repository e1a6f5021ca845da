/*
 * Walks the table's bytes from front to back and returns at the first fault, with its reason. Each
 * stage vouches for the offsets the next one uses: the header length is held against the size
 * before the descriptors are read, and the field widths against the record length before records
 * are located. What follows the last counted record is judged at the end.
 */
#include "base/dbf_check.h"

#include "base/dbf_format.h"

namespace kv::dbf {

namespace {

// Goes from the highest byte down, so 0x41 0x01 gives 0x0141 = 321. The cast keeps bytes above
// 0x7F from sign-extending; the caller ensures the range lies within b.
uint32_t get(std::string_view b, size_t at, int size) {
  uint32_t v = 0;
  for (int i = size - 1; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(b[at + i]);
  return v;
}

CheckResult fail(std::string reason, int64_t records = 0) {
  CheckResult r;
  r.reason = std::move(reason);
  r.records = records;
  return r;
}

}  // namespace

CheckResult check_table(std::string_view b) {
  if (b.size() < kHeaderSize) return fail("shorter than a table header");
  uint8_t version = static_cast<uint8_t>(b[kOffVersion]);
  if (!known_version(version))
    return fail("not a dBASE table (version byte " + std::to_string(version) + ")");
  const size_t header_len = get(b, kOffHeaderLength, 2);
  const size_t record_len = get(b, kOffRecordLength, 2);
  const int64_t count = get(b, kOffRecordCount, 4);
  if (header_len < header_length(1)) return fail("header length too small", count);
  if (header_len > b.size()) return fail("cut short inside the header", count);
  size_t nfields = 0;
  // Starts at 1 for the deletion flag.
  size_t widths = 1;
  for (;; ++nfields) {
    size_t at = kHeaderSize + nfields * kFieldSize;
    if (at >= header_len) return fail("no terminator after the field descriptors", count);
    if (static_cast<uint8_t>(b[at]) == kHeaderEnd) break;
    if (at + kFieldSize > header_len) return fail("field descriptor cut short", count);
    if (b[at] == 0 || b[at] == ' ')
      return fail("field " + std::to_string(nfields + 1) + " has no name", count);
    size_t width = static_cast<uint8_t>(b[at + kOffFieldWidth]);
    if (width == 0) return fail("field " + std::to_string(nfields + 1) + " has width 0", count);
    widths += width;
  }
  if (nfields == 0) return fail("no fields", count);
  if (nfields > kMaxFields) return fail("more than " + std::to_string(kMaxFields) + " fields");
  if (widths != record_len)
    return fail("record length " + std::to_string(record_len) + " is not the fields' " +
                    std::to_string(widths),
                count);
  const int64_t end = records_end(header_len, record_len, count);
  const int64_t size = static_cast<int64_t>(b.size());
  if (end > size) {
    // The division is defined: record_len equals widths, so is at least 2. With header 65, record
    // 11, count 3 and size 90, end is 98 and held is 25 / 11 = 2.
    int64_t held = (size - static_cast<int64_t>(header_len)) / static_cast<int64_t>(record_len);
    return fail("the header counts " + std::to_string(count) + " records, the file holds " +
                    std::to_string(held),
                count);
  }
  // In range because end <= size.
  for (int64_t n = 1; n <= count; ++n) {
    char flag = b[static_cast<size_t>(record_offset(header_len, record_len, n))];
    if (flag != kLive && flag != kDeleted)
      return fail("record " + std::to_string(n) + " has no deletion flag", count);
  }
  CheckResult r;
  r.records = count;
  const int64_t tail = size - end;
  auto byte_at = [&](int64_t at) { return static_cast<uint8_t>(b[static_cast<size_t>(at)]); };
  if (tail == 1 && byte_at(end) == kEofByte) {
    r.sound = true;
  } else if (tail == static_cast<int64_t>(record_len) + 1 && byte_at(size - 1) == kEofByte &&
             (byte_at(end) == static_cast<uint8_t>(kLive))) {
    r.sound = true;
    // With 11-byte records this is a 12-byte tail: a blank flag, ten field bytes and the mark.
    r.uncounted = true;
  } else if (tail == 0) {
    // Must precede the next test, which would read past the last byte when end equals size.
    r.reason = "no end-of-file mark after the last record";
  } else if (byte_at(end) == kEofByte) {
    r.reason = std::to_string(tail - 1) + " bytes after the end-of-file mark";
  } else {
    r.reason =
        "no end-of-file mark after the last record (" + std::to_string(tail) + " bytes follow it)";
  }
  return r;
}

}  // namespace kv::dbf
