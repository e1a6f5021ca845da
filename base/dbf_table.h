// A dBASE III table of character fields in a work area: the shared files between processes.
// Each operation comes in two forms: try_x returns a result and raises nothing, leaving the
// table sound (closed when its file failed); x is the edge for a caller with nothing to do about
// a failure but report it, and raises what try_x met once through the run-time error path,
// running it again while the handler asks for that. A lock another holder
// has is asked for again for a moment (another process's append holds it for microseconds), then
// refused.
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

// The fields a table's header describes, read from the header once and shared by the later
// opens of the same file while those bytes stay the same.
struct DbfLayout {
  std::vector<uint8_t> header;  // the header's bytes from its length on, as read
  std::vector<DbfField> fields;
  std::vector<size_t> offsets;  // of each field within a record
};

// A text for one field of a record being appended; fields not named stay blank.
struct FieldText {
  size_t field;  // from 1
  std::string_view text;
};

// What an operation of a table met: the error record its edge raises (subsystem "DBF").
struct TableError {
  int gencode = 0;
  int subcode = 0;
  const char* description = "";  // a text that lives as long as the program
  int os_code = 0;
  bool candefault = false;  // the operation can be abandoned quietly, or tried again
  std::string file;
  std::string operation;
};
template <typename T>
using TableResult = platform::Result<T, TableError>;

// Raises the error once through the error path; true when it can be defaulted and the handler
// answered "try again" (true).
bool raise_table_error(const TableError& e);

// The edge of an operation that returns a TableResult: runs it, raises what it met once, and
// runs it again while the handler asks for that. Returns the last result.
template <typename Op>
auto run_at_edge(Op&& op) {
  for (;;) {
    auto r = op();
    if (r || !raise_table_error(r.error())) return r;
  }
}

class DbfTable : public AreaTable {
 public:
  enum class Share { kShared, kExclusive };

  // Creates the file with the fields and no records; an existing file is replaced, or with
  // `replace` false left alone and refused (OS code 80), a create error; an invalid field list is
  // a create error without an OS code, a failed write a write error.
  static TableResult<void> try_create(const std::string& path, const std::vector<DbfField>& fields,
                                      bool replace = true);
  // The edge: false when it was not created.
  static bool create(const std::string& path, const std::vector<DbfField>& fields,
                     bool replace = true);

  // Opens the table in the first free work area and selects it; the alias is the file name
  // without directory and extension, upper-cased. Returns the area number. A file that is no
  // dBASE table, whose header is cut short or whose header counts more records than the file
  // holds is corrupt (gencode 32), and stays closed. A missing file or a refused share (another
  // process holds the table exclusively, or shared when an exclusive open is asked) is an open
  // error (gencode 21, with the OS code, 32 for a refused share) that can be defaulted.
  static TableResult<int> try_open(const std::string& path, Share share = Share::kShared);
  // The edge: an open error the handler answers true to is tried again, any other answer
  // abandons it. 0 when the open was abandoned.
  static int open(const std::string& path, Share share = Share::kShared);

  // Whether an open of `path` would find the table as its last close left it: a shared open
  // granted, the same file under the path, the header's bytes as they were (the count aside)
  // and at least `records` records. Asked through the handle that close kept, without opening:
  // for a caller that would open the table only to close it again. False when any of that does
  // not hold, cannot be told, or the path is due to be asked again (see DbfHandles); an open
  // then tells what is wrong.
  static bool unchanged_since_close(const std::string& path, int64_t records);

  // The table of the selected work area, or null when it holds none or another kind of table.
  static DbfTable* selected();

  ~DbfTable() override;

  // AreaTable.
  const std::string& alias() const override { return alias_; }
  int64_t recno() const override { return recno_; }
  // Moves to record n; a number outside 1..count moves to the end position (count + 1) with a
  // blank record. Only a number outside the count last read asks the file for the count again:
  // records are never taken away from a shared table. The record's bytes are read when field()
  // or deleted() first asks for them, as the file holds them then. A failed read of the count is
  // a read error, and closes the table.
  TableResult<void> try_go(int64_t n);
  void go(int64_t n) override;
  // Closes the table; its handle, its locks released, is kept for the next open of the path.
  void close() override;

  const std::string& path() const { return path_; }
  // False once closed, also when a failure of the file closed it.
  bool is_open() const { return fd_ != platform::kNoFile; }
  const std::vector<DbfField>& fields() const { return layout_->fields; }
  // Field number (from 1) by name without regard to case, or 0.
  size_t field_number(std::string_view name) const;

  // Number of records in the file now, deleted ones included (other processes may have
  // appended since the open); 0 once closed. A failed read is a read error, and closes the table.
  TableResult<int64_t> try_count();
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
  // append. Returns whether a record was added: false on a closed table. Without a file lock the
  // new record is left record-locked. An unknown field number is a run-time error and appends
  // nothing. A failed write closes the table.
  TableResult<bool> try_append(std::span<const FieldText> values);
  // The edge: true tries a refused append lock again, any other answer abandons the append.
  bool append(std::span<const FieldText> values);
  bool append_blank() { return append({}); }

  // Field n of the current record, as stored (blank padded); empty for an unknown field or a
  // closed table. A failed read of the record is a read error, and closes the table.
  TableResult<std::string> try_field(size_t n);
  // The edge: a failed read gives an empty text.
  std::string field(size_t n);
  // Stores the text in field n of the current record, cut or blank padded to the width. On a
  // shared table the record (or the file) must be locked by this table; otherwise, and for an
  // unknown field or the end position, it is a run-time error and nothing is written. Nothing
  // happens on a closed table. A failed write closes the table.
  TableResult<void> try_replace(size_t n, std::string_view text);
  TableResult<void> try_replace(std::string_view field_name, std::string_view text);
  void replace(size_t n, std::string_view text);
  void replace(std::string_view field_name, std::string_view text);

  // Whether the current record is marked deleted; reads it as field() does.
  TableResult<bool> try_deleted();
  bool deleted();
  // Marks the current record deleted; the same rules as replace.
  TableResult<void> try_mark_deleted();
  void mark_deleted();

  // What was written has reached the operating system already; with `sync` this also waits
  // until the device holds it. A failed sync is a write error, and closes the table.
  TableResult<void> try_flush(bool sync = false);
  void flush(bool sync = false);

  // What an inner step of an operation met; the operation hands it on as a TableError, closing
  // the table first when the file failed.
  struct Error {
    int gencode = 0;
    int subcode = 0;
    const char* description = "";  // a text that lives as long as the program
    int os_code = 0;
    bool closes = false;  // the file failed: the table is not used again
    const char* operation = "";
  };

 private:
  template <typename T>
  using Result = platform::Result<T, Error>;
  using Done = Result<void>;

  DbfTable();
  // Reads the header and the descriptors, and record 1 when the same read brought it whole. On
  // a kept handle it first makes sure that the path still names the handle's file (see
  // DbfHandles), and answers false when not.
  Result<bool> read_header(const DbfHandles::Kept* kept);
  // Reads the count from the header; a header cut short leaves the count as it was.
  Done read_count();
  // Makes record n current against the count last read, leaving its bytes to read_record.
  void move_to(int64_t n);
  // Reads the current record's bytes when a move left them unread; a failed read closes the
  // table.
  TableResult<void> read_record();
  Done load_record();
  // Writes a record holding the values at the end and counts it; the record's bytes.
  Result<std::string> write_record(std::span<const FieldText> values);
  Done write_header();
  // Whether a write to the current record may go ahead: false on a closed table, an error
  // without a current record or the lock it needs.
  TableResult<bool> may_write(const char* operation);
  // What a step met, as the operation answers it: the table closed first when the file failed.
  TableError fail(const Error& e);
  // An error of an operation on this table that leaves it open.
  TableError error(int gencode, int subcode, const char* description, std::string operation,
                   bool candefault = false) const;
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
  std::shared_ptr<const DbfLayout> layout_;  // never null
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

// Flushes every open dBASE table, each whatever the others met; the selected area stays
// selected. What failed, in the order of the areas: each such table is closed.
std::vector<TableError> try_flush_all_tables(bool sync = false);
// Raises each error once, in order; the handler's answers are not asked for.
void raise_table_errors(const std::vector<TableError>& errors);
// The edge: raises what each failed flush met, after every table was flushed.
void flush_all_tables(bool sync = false);

}  // namespace kv
