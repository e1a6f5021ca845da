#include "base/dbf_table.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "base/dbf_format.h"
#include "base/error.h"
#include "base/process.h"
#include "base/text.h"
#include "platform/clock.h"

namespace kv {

namespace {

constexpr const char* kSubsystem = "DBF";
// Codes within the table subsystem.
enum : int {
  kSubOpen = 1001,
  kSubCreate = 1004,
  kSubField = 1009,
  kSubRead = 1010,
  kSubWrite = 1011,
  kSubCorrupt = 1012,
  kSubUnlocked = 1022,
  kSubAppendLock = 1024,
};

TableError table_error(int gencode, int subcode, const char* description, std::string file,
                       int os_error, bool candefault, std::string operation = {}) {
  return {gencode,    subcode,         description,         os_error,
          candefault, std::move(file), std::move(operation)};
}

uint16_t get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t get32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
void put16(uint8_t* p, size_t v) {
  p[0] = static_cast<uint8_t>(v & 0xFF);
  p[1] = static_cast<uint8_t>((v >> 8) & 0xFF);
}
void put32(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>((v >> (8 * i)) & 0xFF);
}

void stamp_date(uint8_t* header) {
  platform::LocalTime t = platform::local_now();
  header[dbf::kOffUpdated] = static_cast<uint8_t>(std::clamp(t.year - 1900, 0, 255));
  header[dbf::kOffUpdated + 1] = static_cast<uint8_t>(t.month);
  header[dbf::kOffUpdated + 2] = static_cast<uint8_t>(t.day);
}

// An exclusive lock of the range, asked for again while another holder keeps it, for the lock
// patience at most; `patient` false asks once. The patience is measured by the clock: the sleeps
// asked for last longer on a loaded machine, and counting them would stretch it without bound.
bool lock_range(platform::FileHandle fd, int64_t offset, int64_t length, bool patient) {
  int64_t start = -1;  // the clock is asked from the first refusal on
  int64_t wait = kLockFirstWaitUs;
  for (int yields = 0;;) {
    platform::Result<void> locked = platform::file_lock(fd, offset, length, true);
    if (locked) return true;
    const int64_t now = platform::steady_us();
    if (start < 0) start = now;
    const int64_t waited = now - start;
    if (!patient || locked.error().code != platform::kOsLockConflict || waited >= kLockPatienceUs)
      return false;
    // The holder is usually in the middle of an append of some microseconds, on another
    // processor: the first tries follow at once, since giving the processor away on a loaded
    // machine may cost a whole time slice; then they only give it away, since a sleep lasts
    // longer than the system's timer allows.
    if (waited < kLockSpinUs) continue;
    if (yields < kLockYields) {
      ++yields;
      platform::yield_processor();
      continue;
    }
    platform::sleep_us(std::min(wait, kLockPatienceUs - waited));
    wait = std::min(wait * 2, kLockLongestWaitUs);
  }
}

std::string alias_of(const std::string& path) {
  size_t slash = path.find_last_of("/\\");
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  size_t dot = name.rfind('.');
  if (dot != std::string::npos && dot > 0) name.resize(dot);
  return upper(name);
}

}  // namespace

bool raise_table_error(const TableError& t) {
  ErrorRecord e;
  e.gencode = t.gencode;
  e.oscode = t.os_code;
  e.candefault = t.candefault;
  e.subsystem = Value(kSubsystem);
  e.subcode = Value(t.subcode);
  e.description = Value(t.description);
  e.filename = t.file;
  e.operation = t.operation;
  const Value answer = raise(e);
  return t.candefault && answer.is_logical() && answer.logical();
}

bool DbfTable::create(const std::string& path, const std::vector<DbfField>& fields, bool replace) {
  return run_at_edge([&] { return try_create(path, fields, replace); }).has_value();
}

int DbfTable::open(const std::string& path, Share share) {
  return run_at_edge([&] { return try_open(path, share); }).value_or(0);
}

int64_t DbfTable::count() {
  return run_at_edge([&] { return try_count(); }).value_or(0);
}
void DbfTable::go(int64_t n) {
  (void)run_at_edge([&] { return try_go(n); });
}
bool DbfTable::append(std::span<const FieldText> values) {
  return run_at_edge([&] { return try_append(values); }).value_or(false);
}
std::string DbfTable::field(size_t n) {
  TableResult<std::string> text = run_at_edge([&] { return try_field(n); });
  return text ? std::move(*text) : std::string();
}
void DbfTable::replace(size_t n, std::string_view text) {
  (void)run_at_edge([&] { return try_replace(n, text); });
}
void DbfTable::replace(std::string_view field_name, std::string_view text) {
  (void)run_at_edge([&] { return try_replace(field_name, text); });
}
bool DbfTable::deleted() {
  return run_at_edge([&] { return try_deleted(); }).value_or(false);
}
void DbfTable::mark_deleted() {
  (void)run_at_edge([&] { return try_mark_deleted(); });
}
void DbfTable::flush(bool sync) {
  (void)run_at_edge([&] { return try_flush(sync); });
}

TableResult<void> DbfTable::try_create(const std::string& path, const std::vector<DbfField>& fields,
                                       bool replace) {
  bool valid = !fields.empty() && fields.size() <= dbf::kMaxFields;
  for (const DbfField& f : fields)
    valid = valid && !f.name.empty() && f.name.size() < dbf::kFieldNameSize && f.width >= 1 &&
            static_cast<size_t>(f.width) <= dbf::kMaxFieldWidth;
  if (!valid)
    return platform::fail(
        table_error(kGenCreate, kSubCreate, "Invalid field list", path, 0, false, "create"));
  size_t record_len = 1;
  for (const DbfField& f : fields) record_len += static_cast<size_t>(f.width);
  std::vector<uint8_t> bytes(dbf::header_length(fields.size()), 0);
  bytes[dbf::kOffVersion] = dbf::kVersion;
  stamp_date(bytes.data());
  put32(&bytes[dbf::kOffRecordCount], 0);
  put16(&bytes[dbf::kOffHeaderLength], bytes.size());
  put16(&bytes[dbf::kOffRecordLength], record_len);
  for (size_t i = 0; i < fields.size(); ++i) {
    uint8_t* d = &bytes[dbf::kHeaderSize + i * dbf::kFieldSize];
    std::string name = upper(fields[i].name);
    std::memcpy(d, name.data(), name.size());
    d[dbf::kOffFieldType] = static_cast<uint8_t>(dbf::kCharacterType);
    d[dbf::kOffFieldWidth] = static_cast<uint8_t>(fields[i].width);
    d[dbf::kOffFieldDecimals] = 0;
  }
  bytes.back() = dbf::kHeaderEnd;
  bytes.push_back(dbf::kEofByte);

  platform::Result<platform::FileHandle> fd =
      replace ? platform::file_create(path) : platform::file_create_new(path);
  if (!fd)
    return platform::fail(
        table_error(kGenCreate, kSubCreate, "Create error", path, fd.error().code, false));
  platform::Result<void> wrote = platform::file_write(*fd, bytes.data(), bytes.size());
  platform::file_close(*fd);
  if (!wrote)
    return platform::fail(
        table_error(kGenWrite, kSubWrite, "Write error", path, wrote.error().code, false));
  return {};
}

TableResult<int> DbfTable::try_open(const std::string& path, Share share) {
  bool fresh = false;  // a kept handle turned out stale: open the path itself
  for (;;) {
    std::optional<DbfHandles::Kept> kept;
    if (!fresh) kept = process().table_handles.take(path);
    platform::Result<platform::FileHandle> fd =
        kept ? platform::Result<platform::FileHandle>(kept->fd) : platform::file_open(path, true);
    if (fd) {
      platform::Result<void> shared =
          platform::file_lock(*fd, dbf::kShareByte, 1, share == Share::kExclusive);
      if (!shared) {
        platform::file_close(*fd);
        fd = platform::failure(shared.error().code);
      }
    }
    if (!fd)
      return platform::fail(
          table_error(kGenOpen, kSubOpen, "Open error", path, fd.error().code, true));
    std::unique_ptr<DbfTable> t(new DbfTable());
    t->path_ = path;
    t->alias_ = alias_of(path);
    t->fd_ = *fd;
    t->share_ = share;
    // The read of the first record included; a table that fails here stays closed.
    Result<bool> header = t->read_header(kept ? &*kept : nullptr);
    if (!header) return platform::fail(t->fail(header.error()));
    if (!*header) {
      t->close_handle();
      fresh = true;
      continue;
    }
    return process().areas.open(std::move(t));
  }
}

namespace {
const std::shared_ptr<const DbfLayout>& no_fields() {
  static const std::shared_ptr<const DbfLayout> none = std::make_shared<const DbfLayout>();
  return none;
}
}  // namespace

DbfTable::DbfTable() : layout_(no_fields()) {}

bool DbfTable::unchanged_since_close(const std::string& path, int64_t records) {
  const DbfHandles::Kept* kept = process().table_handles.find(path);
  if (!kept || !kept->layout || kept->layout->header.size() < dbf::kHeaderSize) return false;
  if (platform::steady_us() - kept->path_checked_us >= DbfHandles::kPathCheckUs) return false;
  platform::Result<bool> free = platform::file_lock_free(kept->fd, dbf::kShareByte, 1, false);
  if (!free || !*free) return false;
  const std::vector<uint8_t>& before = kept->layout->header;  // from the header length on
  uint8_t h[dbf::kOffHeaderLength + 1024];
  const size_t header_len = dbf::kOffHeaderLength + before.size();
  if (header_len > sizeof h) return false;
  platform::Result<int64_t> read = platform::file_read_some_at(kept->fd, 0, h, header_len);
  if (!read || *read != static_cast<int64_t>(header_len) || !dbf::known_version(h[0]) ||
      std::memcmp(h + dbf::kOffHeaderLength, before.data(), before.size()) != 0)
    return false;
  const int64_t count = get32(&h[dbf::kOffRecordCount]);
  if (count < records || count > dbf::kMaxRecords) return false;
  platform::Result<platform::FileInfo> info = platform::file_info(kept->fd);
  const size_t record_len = get16(&h[dbf::kOffRecordLength]);
  return info && info->same_file(kept->file) && info->links > 0 &&
         dbf::records_end(header_len, record_len, count) <= info->size;
}

DbfTable* DbfTable::selected() { return dynamic_cast<DbfTable*>(process().areas.current()); }

DbfTable::~DbfTable() { close(); }

namespace {
DbfTable::Error read_error(int os_code) {
  return {kGenRead, kSubRead, "Read error", os_code, true, ""};
}
DbfTable::Error write_error(int os_code) {
  return {kGenWrite, kSubWrite, "Write error", os_code, true, ""};
}
DbfTable::Error corrupt() {
  return {kGenCorruption, kSubCorrupt, "Corruption detected", 0, true, ""};
}

// A header longer than the read ahead: the rest of it, after the bytes already read into
// `longer`. False when the file ends first.
platform::Result<bool, DbfTable::Error> read_rest(platform::FileHandle fd, int64_t got,
                                                  size_t header_len, std::vector<uint8_t>& longer) {
  longer.resize(header_len);
  platform::Result<void> rest =
      platform::file_read_at(fd, got, longer.data() + got, header_len - got);
  if (!rest && rest.error().code != platform::kOsEndOfFile)
    return platform::fail(read_error(rest.error().code));
  return rest.has_value();
}

// The descriptors end at the terminator; some writers pad the header after it, and the
// records start at the header length whatever lies between. 0 unless the terminator lies
// within the header (so every descriptor before it is whole) after 1 to kMaxFields of them.
size_t count_fields(const uint8_t* desc, size_t desc_size) {
  size_t nfields = 0;
  while (nfields * dbf::kFieldSize < desc_size &&
         desc[nfields * dbf::kFieldSize] != dbf::kHeaderEnd)
    ++nfields;
  bool ok = nfields > 0 && nfields <= dbf::kMaxFields && nfields * dbf::kFieldSize < desc_size;
  return ok ? nfields : 0;
}

// Appends each field and its offset within a record; the record length they add up to, or 0
// at the first field with no name or no width.
size_t add_fields(const uint8_t* desc, size_t nfields, std::vector<DbfField>& fields,
                  std::vector<size_t>& offsets) {
  size_t offset = 1;
  for (size_t i = 0; i < nfields; ++i) {
    const uint8_t* d = &desc[i * dbf::kFieldSize];
    size_t len = 0;
    while (len < dbf::kFieldNameSize && d[len] != 0) ++len;
    // Some writers pad names with blanks instead of NULs.
    std::string name(rtrim(std::string_view(reinterpret_cast<const char*>(d), len)));
    DbfField f{std::move(name), d[dbf::kOffFieldWidth]};
    bool bad = f.width == 0 || f.name.empty();
    fields.push_back(f);
    offsets.push_back(offset);
    if (bad) return 0;
    offset += static_cast<size_t>(f.width);
  }
  return offset;
}
}  // namespace

DbfTable::Result<bool> DbfTable::read_header(const DbfHandles::Kept* kept) {
  // One read for the header, the descriptors and usually record 1: the shared tables' headers
  // and first records lie well within it. Each byte more is copied at every open.
  constexpr size_t kReadAhead = 1024;
  uint8_t ahead[kReadAhead];
  platform::Result<int64_t> read = platform::file_read_some_at(fd_, 0, ahead, sizeof ahead);
  if (!read && kept) return false;
  if (!read) return platform::fail(read_error(read.error().code));
  // Learned after the header, so that the size covers every record the header counts. A kept
  // handle whose file lost its names is stale; one whose path was not asked for a while asks it
  // (the size is the same), which tells whether the path still names the handle's file.
  const int64_t now = platform::steady_us();
  const bool ask_path = kept && now - kept->path_checked_us >= DbfHandles::kPathCheckUs;
  platform::Result<platform::FileInfo> info =
      ask_path ? platform::file_info(path_) : platform::file_info(fd_);
  if (kept && (!info || !info->same_file(kept->file) || info->links == 0)) return false;
  path_checked_us_ = kept && !ask_path ? kept->path_checked_us : now;
  const int64_t got = *read;
  if (got < static_cast<int64_t>(dbf::kHeaderSize)) return platform::fail(corrupt());
  const uint8_t* h = ahead;
  header_len_ = get16(&h[dbf::kOffHeaderLength]);
  record_len_ = get16(&h[dbf::kOffRecordLength]);
  count_ = get32(&h[dbf::kOffRecordCount]);
  bool ok = dbf::known_version(h[dbf::kOffVersion]) && header_len_ >= dbf::header_length(1) &&
            record_len_ > 1 && count_ <= dbf::kMaxRecords;
  if (!ok) return platform::fail(corrupt());
  if (!info) return platform::fail(read_error(info.error().code));
  file_ = *info;
  const int64_t size = info->size;
  known_size_ = size;
  // The header must lie within the file, and so must every record it counts: a count past the
  // end would read beyond it and make the next append write far past it.
  ok = static_cast<int64_t>(header_len_) <= size &&
       dbf::records_end(header_len_, record_len_, count_) <= size;
  if (!ok) return platform::fail(corrupt());
  // The fields the last open on this handle read hold while the header's bytes are the same:
  // the shared tables are opened at every operation, and their headers do not change.
  const DbfLayout* before = kept && kept->layout ? kept->layout.get() : nullptr;
  const uint8_t* from = h + dbf::kOffHeaderLength;
  const size_t from_len = header_len_ - dbf::kOffHeaderLength;
  if (before && static_cast<int64_t>(header_len_) <= got && before->header.size() == from_len &&
      std::memcmp(before->header.data(), from, from_len) == 0) {
    layout_ = kept->layout;
  } else {
    std::vector<uint8_t> longer;
    if (static_cast<int64_t>(header_len_) > got) {
      longer.assign(ahead, ahead + got);
      Result<bool> whole = read_rest(fd_, got, header_len_, longer);
      if (!whole) return platform::fail(whole.error());
      if (!*whole) return platform::fail(corrupt());
      h = longer.data();
    }
    auto layout = std::make_shared<DbfLayout>();
    layout->header.assign(h + dbf::kOffHeaderLength, h + header_len_);
    const uint8_t* desc = h + dbf::kHeaderSize;
    const size_t nfields = count_fields(desc, header_len_ - dbf::kHeaderSize);
    layout->fields.reserve(nfields);
    layout->offsets.reserve(nfields);
    if (add_fields(desc, nfields, layout->fields, layout->offsets) != record_len_)
      return platform::fail(corrupt());
    layout_ = std::move(layout);
  }
  // The table opens on record 1, taken from the read ahead when it came whole and otherwise
  // read when first asked for.
  move_to(1);
  if (pending_ && dbf::records_end(header_len_, record_len_, 1) <= got) {
    record_.assign(reinterpret_cast<const char*>(ahead) + header_len_, record_len_);
    pending_ = false;
  }
  return true;
}

DbfTable::Done DbfTable::write_header() {
  // The date and the count only: the version byte and the layout stay as the file has them.
  uint8_t h[dbf::kOffHeaderLength];
  stamp_date(h);
  put32(&h[dbf::kOffRecordCount], static_cast<uint64_t>(count_));
  platform::Result<void> wrote = platform::file_write_at(
      fd_, dbf::kOffUpdated, h + dbf::kOffUpdated, dbf::kOffHeaderLength - dbf::kOffUpdated);
  if (!wrote) return platform::fail(write_error(wrote.error().code));
  return {};
}

DbfTable::Done DbfTable::read_count() {
  uint8_t c[4];
  platform::Result<void> read = platform::file_read_at(fd_, dbf::kOffRecordCount, c, sizeof c);
  if (read)
    count_ = get32(c);
  else if (read.error().code != platform::kOsEndOfFile)
    return platform::fail(read_error(read.error().code));
  return {};
}

TableError DbfTable::fail(const Error& e) {
  // A table whose file fails is not used again: closed before the edge raises, since the
  // handler may end the process.
  if (e.closes) close_handle();
  return table_error(e.gencode, e.subcode, e.description, path_, e.os_code, false, e.operation);
}

TableError DbfTable::error(int gencode, int subcode, const char* description, std::string operation,
                           bool candefault) const {
  return table_error(gencode, subcode, description, path_, 0, candefault, std::move(operation));
}

TableResult<int64_t> DbfTable::try_count() {
  if (fd_ == platform::kNoFile) return 0;
  if (Done read = read_count(); !read) return platform::fail(fail(read.error()));
  return count_;
}

TableResult<void> DbfTable::try_go(int64_t n) {
  if (fd_ == platform::kNoFile) return {};
  if (n < 1 || n > count_) {
    if (Done read = read_count(); !read) return platform::fail(fail(read.error()));
  }
  move_to(n);
  return {};
}

void DbfTable::move_to(int64_t n) {
  deleted_mark_ = false;
  if (n < 1 || n > count_) {
    recno_ = count_ + 1;
    record_.assign(record_len_, ' ');
    pending_ = false;
    return;
  }
  recno_ = n;
  pending_ = true;
}

DbfTable::Done DbfTable::load_record() {
  pending_ = false;
  deleted_mark_ = false;
  record_.assign(record_len_, ' ');
  platform::Result<void> read = platform::file_read_at(
      fd_, dbf::record_offset(header_len_, record_len_, recno_), record_.data(), record_len_);
  if (read) return {};
  if (read.error().code != platform::kOsEndOfFile)
    return platform::fail(read_error(read.error().code));
  // The file ends before a record of the count read earlier: when the table was made anew
  // since, what it counts now decides, as it would have had the move asked.
  if (Done counted = read_count(); !counted) return counted;
  if (recno_ > count_) {
    recno_ = count_ + 1;
    return {};
  }
  return platform::fail(corrupt());
}

TableResult<void> DbfTable::read_record() {
  if (!pending_) return {};
  if (Done loaded = load_record(); !loaded) return platform::fail(fail(loaded.error()));
  return {};
}

void DbfTable::close() {
  if (fd_ == platform::kNoFile) return;
  // The lock still held goes with the share lock, in one release where the system allows: a
  // table holds at most one besides, and no other lock lies between it and the share byte.
  platform::LockRange held[2];
  size_t n = 0;
  if (file_locked_)
    held[n++] = {dbf::kLockBase, dbf::kLockSpan};
  else if (locked_record_ > 0)
    held[n++] = {dbf::record_lock_offset(locked_record_), 1};
  held[n++] = {dbf::kShareByte, 1};
  platform::file_unlock_ranges(fd_, std::span<const platform::LockRange>(held, n));
  process().table_handles.keep(path_, {fd_, file_, path_checked_us_, layout_});
  forget_state();
}

void DbfTable::close_handle() {
  if (fd_ == platform::kNoFile) return;
  platform::file_close(fd_);  // also drops the locks
  forget_state();
}

void DbfTable::forget_state() {
  fd_ = platform::kNoFile;
  recno_ = 0;
  count_ = 0;
  known_size_ = 0;
  record_.clear();
  pending_ = false;
  deleted_mark_ = false;
  file_locked_ = false;
  locked_record_ = 0;
}

size_t DbfTable::field_number(std::string_view name) const {
  const std::string_view wanted = trim_view(name);
  for (size_t i = 0; i < layout_->fields.size(); ++i)
    if (iequals(layout_->fields[i].name, wanted)) return i + 1;
  return 0;
}

bool DbfTable::lock_file() {
  if (fd_ == platform::kNoFile) return false;
  if (file_locked_) return true;
  unlock();
  file_locked_ = lock_range(fd_, dbf::kLockBase, dbf::kLockSpan, true);
  return file_locked_;
}

bool DbfTable::lock_record(int64_t n) {
  if (fd_ == platform::kNoFile || n < 1 || n > dbf::kMaxRecords) return false;
  if (locked_record_ == n && !file_locked_) return true;
  unlock();
  if (!lock_range(fd_, dbf::record_lock_offset(n), 1, true)) return false;
  locked_record_ = n;
  return true;
}

void DbfTable::unlock() {
  if (fd_ == platform::kNoFile) return;
  if (file_locked_) platform::file_unlock(fd_, dbf::kLockBase, dbf::kLockSpan);
  if (locked_record_ > 0) platform::file_unlock(fd_, dbf::record_lock_offset(locked_record_), 1);
  file_locked_ = false;
  locked_record_ = 0;
}

namespace {
// The append byte, held while a record is appended without a file lock; let go as the guard
// ends, on every path.
class AppendLock {
 public:
  explicit AppendLock(platform::FileHandle fd) : fd_(fd) {}
  ~AppendLock() { platform::file_unlock(fd_, dbf::kLockBase, 1); }
  AppendLock(const AppendLock&) = delete;
  AppendLock& operator=(const AppendLock&) = delete;

 private:
  platform::FileHandle fd_;
};
}  // namespace

TableResult<bool> DbfTable::try_append(std::span<const FieldText> values) {
  if (fd_ == platform::kNoFile) return false;
  for (const FieldText& v : values) {
    if (v.field < 1 || v.field > layout_->fields.size())
      return platform::fail(error(kGenNoVar, kSubField, "Field does not exist", "append"));
  }
  std::optional<AppendLock> append_lock;
  if (!file_locked_ && share_ == Share::kShared) {
    // Waits only when no record lock of this table is held.
    if (!lock_range(fd_, dbf::kLockBase, 1, locked_record_ == 0))
      return platform::fail(
          error(kGenAppendLock, kSubAppendLock, "Append lock failed", "append", true));
    append_lock.emplace(fd_);
  }
  const bool took_append_lock = append_lock.has_value();
  Result<std::string> written = write_record(values);
  append_lock.reset();
  if (!written) return platform::fail(fail(written.error()));
  if (took_append_lock) lock_record(count_);
  // The record just written is the current one; no need to read it back.
  recno_ = count_;
  record_ = std::move(*written);
  pending_ = false;
  deleted_mark_ = false;
  return true;
}

DbfTable::Result<std::string> DbfTable::write_record(std::span<const FieldText> values) {
  if (Done counted = read_count(); !counted) return platform::fail(counted.error());
  const int64_t at = dbf::records_end(header_len_, record_len_, count_);
  // The size last learned vouches for every record end within it; only a count past it asks
  // the file.
  int64_t size = known_size_;
  if (at > known_size_) {
    platform::Result<int64_t> now = platform::file_size(fd_);
    if (!now) return platform::fail(read_error(now.error().code));
    size = *now;
  }
  // Another writer left a count past the end: writing there would leave a hole.
  if (size < at) return platform::fail(corrupt());
  if (count_ >= dbf::kMaxRecords)
    return platform::fail(Error{kGenLimit, kSubWrite, "Too many records", 0, false, "append"});
  // The whole record and the EOF byte first, then the count that makes it visible.
  std::string bytes(record_len_ + 1, ' ');
  bytes[0] = dbf::kLive;
  for (const FieldText& v : values) {
    size_t width = static_cast<size_t>(layout_->fields[v.field - 1].width);
    std::string_view text = v.text.substr(0, width);
    std::memcpy(&bytes[layout_->offsets[v.field - 1]], text.data(), text.size());
  }
  bytes.back() = static_cast<char>(dbf::kEofByte);
  platform::Result<void> wrote = platform::file_write_at(fd_, at, bytes.data(), bytes.size());
  if (!wrote) return platform::fail(write_error(wrote.error().code));
  ++count_;
  known_size_ = std::max(size, at + static_cast<int64_t>(bytes.size()));
  if (Done header = write_header(); !header) return platform::fail(header.error());
  bytes.pop_back();
  return bytes;
}

TableResult<std::string> DbfTable::try_field(size_t n) {
  if (n < 1 || n > layout_->fields.size()) return std::string();
  if (TableResult<void> read = read_record(); !read) return platform::fail(read.error());
  if (record_.size() != record_len_) return std::string();
  return record_.substr(layout_->offsets[n - 1], static_cast<size_t>(layout_->fields[n - 1].width));
}

TableResult<bool> DbfTable::try_deleted() {
  if (pending_ && deleted_mark_) return true;  // marked by us, and never unmarked
  if (TableResult<void> read = read_record(); !read) return platform::fail(read.error());
  return !record_.empty() && record_[0] == dbf::kDeleted;
}

TableResult<bool> DbfTable::may_write(const char* operation) {
  if (fd_ == platform::kNoFile) return false;
  if (eof()) return platform::fail(error(kGenBound, kSubWrite, "No current record", operation));
  if (share_ == Share::kShared && !file_locked_ && locked_record_ != recno_)
    return platform::fail(error(kGenUnlocked, kSubUnlocked, "Lock required", operation));
  return true;
}

TableResult<void> DbfTable::try_replace(size_t n, std::string_view text) {
  if (n < 1 || n > layout_->fields.size())
    return platform::fail(error(kGenNoVar, kSubField, "Field does not exist", "replace"));
  TableResult<bool> may = may_write("replace");
  if (!may) return platform::fail(may.error());
  if (!*may) return {};
  size_t width = static_cast<size_t>(layout_->fields[n - 1].width);
  std::string bytes(text.substr(0, width));
  bytes.resize(width, ' ');
  int64_t at = dbf::record_offset(header_len_, record_len_, recno_) +
               static_cast<int64_t>(layout_->offsets[n - 1]);
  platform::Result<void> wrote = platform::file_write_at(fd_, at, bytes.data(), bytes.size());
  if (!wrote) return platform::fail(fail(write_error(wrote.error().code)));
  if (!pending_)
    record_.replace(layout_->offsets[n - 1], width, bytes);  // else read as the file has it
  return {};
}

TableResult<void> DbfTable::try_replace(std::string_view field_name, std::string_view text) {
  size_t n = field_number(field_name);
  if (n == 0)
    return platform::fail(
        error(kGenNoVar, kSubField, "Field does not exist", std::string(field_name)));
  return try_replace(n, text);
}

TableResult<void> DbfTable::try_mark_deleted() {
  TableResult<bool> may = may_write("delete");
  if (!may) return platform::fail(may.error());
  if (!*may) return {};
  const char flag = dbf::kDeleted;
  platform::Result<void> wrote =
      platform::file_write_at(fd_, dbf::record_offset(header_len_, record_len_, recno_), &flag, 1);
  if (!wrote) return platform::fail(fail(write_error(wrote.error().code)));
  if (pending_)
    deleted_mark_ = true;
  else
    record_[0] = flag;
  return {};
}

TableResult<void> DbfTable::try_flush(bool sync) {
  if (fd_ == platform::kNoFile || !sync) return {};
  platform::Result<void> synced = platform::file_sync(fd_, platform::Sync::kData);
  if (!synced) return platform::fail(fail(write_error(synced.error().code)));
  return {};
}

std::vector<TableError> try_flush_all_tables(bool sync) {
  std::vector<TableError> failed;
  // WorkAreas hands out tables by area number only: walk the areas until every open one is seen.
  WorkAreas& areas = process().areas;
  const int selected = areas.selected();
  size_t seen = 0;
  for (int n = 1; seen < areas.open_count(); ++n) {
    areas.select(n);
    if (AreaTable* t = areas.current()) {
      ++seen;
      if (auto* d = dynamic_cast<DbfTable*>(t))
        if (TableResult<void> flushed = d->try_flush(sync); !flushed)
          failed.push_back(flushed.error());
    }
  }
  areas.select(selected);
  return failed;
}

void raise_table_errors(const std::vector<TableError>& errors) {
  for (const TableError& e : errors) raise_table_error(e);
}

void flush_all_tables(bool sync) { raise_table_errors(try_flush_all_tables(sync)); }

}  // namespace kv
