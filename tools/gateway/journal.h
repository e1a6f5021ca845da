// The gateway's memory across restarts: a file of its own beside the shared tables, one record
// a line. Records are gathered and written together by commit(), with one write, so what one
// step of the gateway changed is kept whole or not at all; a step commits before it tells a
// peer that something is kept. A gateway killed at any moment finds every committed record on
// restart (a line cut short by the kill is ignored). The file is rewritten from the live state when
// it opens and when it has grown, so it stays the size of what is still owed. Written to the
// operating system, not synced: it survives the process, not a crash of the machine.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kvgw {

// A record: its kind, then its fields. Any bytes may be in a field.
using Record = std::vector<std::string>;

class Journal {
 public:
  Journal() = default;
  ~Journal();
  Journal(const Journal&) = delete;
  Journal& operator=(const Journal&) = delete;

  // Opens `path`, creating it; returns the records it holds, in order. Empty `path`: the
  // journal keeps nothing (records are dropped) and open returns none. False after setting
  // `error` when the file cannot be read or written.
  bool open(const std::string& path, std::vector<Record>* records, std::string* error);
  bool active() const { return fd_ >= 0; }
  // Lines of the file that open could not read (damaged: not a record), and where it put them
  // (the path with ".unreadable" after it) rather than let the next rewrite drop them unseen;
  // `unread_copy` is empty when they could not be copied.
  size_t unreadable() const { return unreadable_; }
  const std::string& unread_copy() const { return unread_copy_; }

  // Adds one record to the next commit.
  void append(const Record& r);
  // Writes what was added since the last commit. A failed write is logged once through
  // `on_error` and the gateway runs on with what it holds in memory.
  void commit();

  // Sources of the live state: each adds its records when the file is rewritten.
  void add_source(std::function<void(std::vector<Record>&)> source);
  // Rewrites the file from the sources (a new file in the same folder, then renamed over).
  void rewrite();
  // Rewrites once the records appended since the last rewrite pass `threshold`.
  void rewrite_if_grown(size_t threshold = 100000);

  std::function<void(const std::string&)> on_error;

 private:
  void fail(const std::string& what);
  std::string path_;
  int fd_ = -1;
  std::string pending_;
  size_t appended_ = 0;
  size_t unreadable_ = 0;
  std::string unread_copy_;
  bool failed_ = false;
  std::vector<std::function<void(std::vector<Record>&)>> sources_;
};

// A record as one line and back: fields joined by blanks, every byte that is no printable
// ASCII, blank or '%' written as %XX, an empty field as a lone '%'.
std::string record_line(const Record& r);
bool parse_record(std::string_view line, Record* r);

}  // namespace kvgw
