/*
 * Keeps an append-only log of records, one text line each, that is read back whole at start and
 * now and then replaced by a shorter one. Appended records gather in memory and reach the file at
 * a commit, so a caller commits before acting on what it logged. Opening comes first: until a file
 * is open, appends, commits and rewrites do nothing. A rewrite asks the registered sources for the
 * records that still matter and puts those in place of the history.
 */
#include "tools/gateway/journal.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace kvgw {

namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// A write may take only part of the bytes, so this goes on from where the last one stopped.
bool write_all(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

// Fields are split by spaces and records by newlines, so both are escaped inside a field, as is
// the percent sign itself. An empty field becomes a lone percent sign: the fields D, "a b" and ""
// give D a%20b %.
std::string record_line(const Record& r) {
  static const char* kHex = "0123456789ABCDEF";
  std::string line;
  for (size_t i = 0; i < r.size(); ++i) {
    if (i) line += ' ';
    if (r[i].empty()) line += '%';
    for (unsigned char c : r[i]) {
      if (c > ' ' && c < 0x7f && c != '%') {
        line += static_cast<char>(c);
      } else {
        line += '%';
        line += kHex[c >> 4];
        line += kHex[c & 15];
      }
    }
  }
  return line;
}

bool parse_record(std::string_view line, Record* r) {
  r->clear();
  size_t i = 0;
  // The bound is inclusive so that an empty field after a trailing space still counts.
  while (i <= line.size()) {
    size_t end = line.find(' ', i);
    if (end == std::string_view::npos) end = line.size();
    std::string_view f = line.substr(i, end - i);
    std::string field;
    if (f != "%") {
      for (size_t k = 0; k < f.size(); ++k) {
        if (f[k] != '%') {
          field += f[k];
          continue;
        }
        if (k + 2 >= f.size()) return false;
        int hi = hex_digit(f[k + 1]), lo = hex_digit(f[k + 2]);
        if (hi < 0 || lo < 0) return false;
        field += static_cast<char>(hi * 16 + lo);
        k += 2;
      }
    }
    r->push_back(std::move(field));
    i = end + 1;
  }
  // Callers read the first field as the record's kind without checking, so a record without one is
  // refused.
  return !r->empty() && !(*r)[0].empty();
}

Journal::~Journal() {
  if (fd_ >= 0) ::close(fd_);
}

bool Journal::open(const std::string& path, std::vector<Record>* records, std::string* error) {
  records->clear();
  // With no path the descriptor stays negative, which turns journaling off without an error.
  if (path.empty()) return true;
  path_ = path;
  fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd_ < 0) {
    *error = "cannot open " + path + ": " + std::strerror(errno);
    return false;
  }
  std::string text;
  char buf[65536];
  for (;;) {
    ssize_t n = ::pread(fd_, buf, sizeof buf, static_cast<off_t>(text.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *error = "cannot read " + path + ": " + std::strerror(errno);
      return false;
    }
    if (n == 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  // A last line without its end was cut by a kill: it was never acted on.
  size_t start = 0;
  std::string bad;
  unreadable_ = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    Record r;
    const std::string_view line = std::string_view(text).substr(start, end - start);
    if (parse_record(line, &r)) {
      records->push_back(std::move(r));
    } else if (!line.empty()) {
      ++unreadable_;
      bad.append(line);
      bad += '\n';
    }
  }
  // A later rewrite writes only what the sources give, which would drop these lines, so they are
  // set aside first.
  if (!bad.empty()) {
    const std::string copy = path + ".unreadable";
    int fd = ::open(copy.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0 && write_all(fd, bad)) unread_copy_ = copy;
    if (fd >= 0) ::close(fd);
  }
  return true;
}

void Journal::fail(const std::string& what) {
  // Only the first failure is reported.
  if (failed_) return;
  failed_ = true;
  if (on_error)
    on_error(what + " " + path_ + ": " + std::strerror(errno) +
             "; what is owed now lives in memory only");
}

void Journal::append(const Record& r) {
  if (fd_ < 0) return;
  pending_ += record_line(r);
  pending_ += '\n';
  ++appended_;
}

void Journal::commit() {
  if (fd_ < 0 || pending_.empty()) return;
  if (!write_all(fd_, pending_)) fail("cannot write");
  pending_.clear();
}

void Journal::add_source(std::function<void(std::vector<Record>&)> source) {
  sources_.push_back(std::move(source));
}

void Journal::rewrite() {
  if (fd_ < 0) return;
  // Pending records are already reflected in what the sources give. Left pending, they would land
  // after the snapshot and be replayed twice, which would queue a kept message a second time.
  commit();
  std::vector<Record> live;
  for (auto& s : sources_) s(live);
  std::string text;
  for (const Record& r : live) text += record_line(r) + "\n";
  const std::string tmp = path_ + ".new";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  // The rename swaps the whole file at once, so a kill before it leaves the old journal in place.
  // On failure the old descriptor stays in use and the count is not reset, so the next growth
  // check tries again.
  if (fd < 0 || !write_all(fd, text) || ::rename(tmp.c_str(), path_.c_str()) != 0) {
    if (fd >= 0) ::close(fd);
    ::unlink(tmp.c_str());
    fail("cannot rewrite");
    return;
  }
  ::close(fd_);
  // The old descriptor still points at the replaced file, where further appends would be lost.
  fd_ = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW);
  ::close(fd);
  if (fd_ < 0) fail("cannot reopen");
  appended_ = 0;
}

void Journal::rewrite_if_grown(size_t threshold) {
  // Growth is counted in records appended since the last rewrite, not in bytes.
  if (appended_ >= threshold) rewrite();
}

}  // namespace kvgw
