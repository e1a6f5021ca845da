// A dBASE III table of character fields in a work area: the shared files between processes.
// Failures go through the run-time error path; a lock another holder has is asked for again for
// a moment (another process's append holds it for microseconds), then refused.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/dbf_handles.h"
#include "base/work_areas.h"
#include "platform/files.h"

namespace kv {

// How long a lock that another holder has is asked for again before it counts as refused: the
// waits double from the first, each at most the longest, until the patience is spent. No wait
// happens while this table holds another lock of its own (but its share lock). An append holds a
// lock for microseconds, but a loaded machine may leave its holder off the processor, or stall
// its write, for a good part of a second: the patience outlasts that, measured by the clock.
inline constexpr int64_t kLockSpinUs = 30;  // tries at once for so long, the holder being busy
inline constexpr int kLockYields = 8;  // then tries that only yield the processor, before the waits
inline constexpr int64_t kLockFirstWaitUs = 25;
inline constexpr int64_t kLockLongestWaitUs = 1000;
inline constexpr int64_t kLockPatienceUs = 250000;

struct DbfField {
  std::string name;  // at most 10 characters, stored upper-cased
  int width = 10;    // 1 to 254
};

// A text for one field of a record being appended; fields not named stay blank.
struct FieldText {
  size_t field;  // from 1
  std::string_view text;
};

class DbfTable : public AreaTable {
 public:
  enum class Share { kShared, kExclusive };

  // Creates the file with the fields and no records; an existing file is replaced, or with
  // `replace` false left alone and refused (OS code 80). A failure is a run-time error (create
  // error); returns false when it was not created.
  static bool create(const std::string& path, const std::vector<DbfField>& fields,
                     bool replace = true);

  // Opens the table in the first free work area and selects it; the alias is the file name
  // without directory and extension, upper-cased. Returns the area number, or 0 when the open
  // was abandoned. A file that is no dBASE table, whose header is cut short or whose header
  // counts more records than the file holds is corrupt (gencode 32), and stays closed. A missing
  // file or a refused share (another process holds the table exclusively, or shared when an
  // exclusive open is asked) is an open error (gencode 21, with the OS code, 32 for a refused
  // share) that can be defaulted: when the handler answers true the open is tried again, any other
  // answer abandons it.
  static int open(const std::string& path, Share share = Share::kShared);

  // The table of the selected work area, or null when it holds none or another kind of table.
  static DbfTable* selected();

  ~DbfTable() override;

  // AreaTable.
  const std::string& alias() const override { return alias_; }
  int64_t recno() const override { return recno_; }
  // Moves to record n; a number outside 1..count moves to the end position (count + 1) with a
  // blank record. Only a number outside the count last read asks the file for the count again:
  // records are never taken away from a shared table. The record's bytes are read when field()
  // or deleted() first asks for them, as the file holds them then.
  void go(int64_t n) override;
  // Closes the table; its handle, its locks released, is kept for the next open of the path.
  void close() override;

  const std::string& path() const { return path_; }
  // False once closed, also when a failure of the file closed it.
  bool is_open() const { return fd_ != platform::kNoFile; }
  const std::vector<DbfField>& fields() const { return fields_; }
  // Field number (from 1) by name without regard to case, or 0.
  size_t field_number(std::string_view name) const;

  // Number of records in the file now, deleted ones included (other processes may have
  // appended since the open).
  int64_t count();
  // The count as last read from the file (by the open, count(), a move past it or an append),
  // without asking the file again: right after the open this is the count of that moment.
  int64_t known_count() const { return count_; }
  bool eof() const { return recno_ > count_; }

  // Locks of this table. Each answers false when another holder keeps the range through the
  // lock patience above; a file lock drops this table's record lock first, a record lock drops
  // any earlier lock, so neither waits while holding one.
  bool lock_file();
  bool lock_record(int64_t n);
  bool file_locked() const { return file_locked_; }
  int64_t locked_record() const { return locked_record_; }
  void unlock();

  // Appends a record holding the texts (cut or blank padded to the widths, other fields blank)
  // and moves to it. The whole record and the end mark are written before the header counts
  // it, so another process reads either no new record or all of it, and a process killed in
  // between leaves an uncounted record that the next append overwrites. Under a file lock it
  // just appends; otherwise it takes the append lock (with the lock patience when it holds no
  // record lock, else at once), and a refused one is an append-lock
  // error (gencode 40) that can be defaulted: true tries again, any other answer abandons the
  // append. Returns whether a record was added. Without a file lock the new record is left
  // record-locked. An unknown field number is a run-time error and appends nothing.
  bool append(std::span<const FieldText> values);
  bool append_blank() { return append({}); }

  // Field n of the current record, as stored (blank padded). A failed read of the record is
  // reported through the error path and gives an empty text.
  std::string field(size_t n);
  // Stores the text in field n of the current record, cut or blank padded to the width. On a
  // shared table the record (or the file) must be locked by this table; otherwise, and for an
  // unknown field or the end position, it is a run-time error and nothing is written.
  void replace(size_t n, std::string_view text);
  void replace(std::string_view field_name, std::string_view text);

  // Whether the current record is marked deleted; reads it as field() does.
  bool deleted();
  // Marks the current record deleted; the same lock rule as replace.
  void mark_deleted();

  // What was written has reached the operating system already; with `sync` this also waits
  // until the device holds it.
  void flush(bool sync = false);

  // What an inner step of an operation met; the operation raises it once, through the error
  // path, closing the table first when the file failed.
  struct Error {
    int gencode = 0;
    int subcode = 0;
    const char* description = "";
    int os_code = 0;
    bool closes = false;  // the file failed: the table is not used again
    const char* operation = "";
  };

 private:
  template <typename T>
  using Result = platform::Result<T, Error>;
  using Done = Result<void>;

  DbfTable() = default;
  // Reads the header and the descriptors, and record 1 when the same read brought it whole. On
  // a kept handle it first makes sure that the path still names the handle's file (see
  // DbfHandles), and answers false when not.
  Result<bool> read_header(const DbfHandles::Kept* kept);
  // Reads the count from the header; a header cut short leaves the count as it was.
  Done read_count();
  // Makes record n current against the count last read, leaving its bytes to read_record.
  void move_to(int64_t n);
  // Reads the current record's bytes when a move left them unread; false when the read failed
  // (reported, and the table closed).
  bool read_record();
  Done load_record();
  // Writes a record holding the values at the end and counts it; the record's bytes.
  Result<std::string> write_record(std::span<const FieldText> values);
  Done write_header();
  bool may_write(const char* operation);
  // Raises what a step met, once.
  void fail(const Error& e);
  // Closes the table and its handle, which is not kept: after a failure of the file, or when
  // the path names another file now.
  void close_handle();
  void forget_state();

  std::string path_;
  std::string alias_;
  platform::FileHandle fd_ = platform::kNoFile;
  platform::FileInfo file_;      // the file the handle is open on
  int64_t path_checked_us_ = 0;  // when the path was last seen naming it (DbfHandles::Kept)
  Share share_ = Share::kShared;
  std::vector<DbfField> fields_;
  std::vector<size_t> offsets_;  // of each field within a record
  size_t header_len_ = 0;
  size_t record_len_ = 0;
  int64_t count_ = 0;
  // The file size as last learned (at the open, or after an append of ours). Appends only ever
  // lengthen a shared table, so the file holds at least this many bytes.
  int64_t known_size_ = 0;
  int64_t recno_ = 0;
  std::string record_;         // bytes of the current record, unless pending_
  bool pending_ = false;       // the current record is not read yet
  bool deleted_mark_ = false;  // marked deleted by this table while pending_
  bool file_locked_ = false;
  int64_t locked_record_ = 0;
};

// Flushes every open dBASE table.
void flush_all_tables(bool sync = false);

}  // namespace kv
