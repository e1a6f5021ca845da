#include "base/dbf_check.h"

#include <optional>
#include <string>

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

// Walks the field descriptors up to the terminator; an error names the first bad one.
struct FieldScan {
  size_t fields = 0;
  size_t widths = 1;  // the deletion flag
  std::optional<std::string> error;
};

FieldScan scan_fields(std::string_view b, size_t header_len) {
  FieldScan s;
  for (;; ++s.fields) {
    size_t at = kHeaderSize + s.fields * kFieldSize;
    if (at >= header_len) {
      s.error = "no terminator after the field descriptors";
      return s;
    }
    if (static_cast<uint8_t>(b[at]) == kHeaderEnd) return s;
    if (at + kFieldSize > header_len) {
      s.error = "field descriptor cut short";
      return s;
    }
    if (b[at] == 0 || b[at] == ' ') {
      s.error = "field " + std::to_string(s.fields + 1) + " has no name";
      return s;
    }
    size_t width = static_cast<uint8_t>(b[at + kOffFieldWidth]);
    if (width == 0) {
      s.error = "field " + std::to_string(s.fields + 1) + " has width 0";
      return s;
    }
    s.widths += width;
  }
}

std::optional<std::string> check_flags(std::string_view b, size_t header_len, size_t record_len,
                                       int64_t count) {
  for (int64_t n = 1; n <= count; ++n) {
    char flag = b[static_cast<size_t>(record_offset(header_len, record_len, n))];
    if (flag != kLive && flag != kDeleted)
      return "record " + std::to_string(n) + " has no deletion flag";
  }
  return std::nullopt;
}

// Judges what follows the last counted record: the end-of-file mark, or one uncounted
// record and the mark (a writer stopped between appending and counting).
CheckResult check_tail(std::string_view b, int64_t end, size_t record_len, int64_t count) {
  CheckResult r;
  r.records = count;
  const int64_t size = static_cast<int64_t>(b.size());
  const int64_t tail = size - end;
  auto byte_at = [&](int64_t at) { return static_cast<uint8_t>(b[static_cast<size_t>(at)]); };
  if (tail == 1 && byte_at(end) == kEofByte) {
    r.sound = true;
  } else if (tail == static_cast<int64_t>(record_len) + 1 && byte_at(size - 1) == kEofByte &&
             (byte_at(end) == static_cast<uint8_t>(kLive))) {
    r.sound = true;
    r.uncounted = true;
  } else if (tail == 0) {
    r.reason = "no end-of-file mark after the last record";
  } else if (byte_at(end) == kEofByte) {
    r.reason = std::to_string(tail - 1) + " bytes after the end-of-file mark";
  } else {
    r.reason =
        "no end-of-file mark after the last record (" + std::to_string(tail) + " bytes follow it)";
  }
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
  const FieldScan fields = scan_fields(b, header_len);
  if (fields.error) return fail(*fields.error, count);
  if (fields.fields == 0) return fail("no fields", count);
  if (fields.fields > kMaxFields)
    return fail("more than " + std::to_string(kMaxFields) + " fields");
  if (fields.widths != record_len)
    return fail("record length " + std::to_string(record_len) + " is not the fields' " +
                    std::to_string(fields.widths),
                count);
  const int64_t end = records_end(header_len, record_len, count);
  const int64_t size = static_cast<int64_t>(b.size());
  if (end > size) {
    int64_t held = (size - static_cast<int64_t>(header_len)) / static_cast<int64_t>(record_len);
    return fail("the header counts " + std::to_string(count) + " records, the file holds " +
                    std::to_string(held),
                count);
  }
  if (auto bad = check_flags(b, header_len, record_len, count)) return fail(*bad, count);
  return check_tail(b, end, record_len, count);
}

}  // namespace kv::dbf
