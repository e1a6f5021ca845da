// Handles of tables kept open after their tables closed, their locks released, so that opening
// the same file again costs no open of the system: on the shared tables, which every operation
// opens and closes, the opens are most of the time spent. A kept handle is used again only
// while its path still names the file it was opened on: a file removed, or another moved over
// its name, has no name left, which the handle tells at once; a file moved away while another is
// made under its name is found by asking the path, at least every kPathCheckUs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/files.h"

namespace kv {

struct DbfLayout;  // base/dbf_table.h

class DbfHandles {
 public:
  // How many handles are kept at most; the one kept longest goes first.
  static constexpr size_t kMaxKept = 4;

  DbfHandles() = default;
  ~DbfHandles();  // closes the handles kept
  DbfHandles(const DbfHandles&) = delete;
  DbfHandles& operator=(const DbfHandles&) = delete;

  // How long a kept handle is trusted, while its file keeps a name, without asking whether the
  // path still names it; asking walks the path, a good part of a shared table's open.
  static constexpr int64_t kPathCheckUs = 20000;

  struct Kept {
    platform::FileHandle fd;
    platform::FileInfo file;  // the file the handle was opened on, as learned at its open
    int64_t path_checked_us;  // when the path was last seen naming that file (steady clock)
    // The fields as the last open on the handle read them; the next open takes them again
    // while the header keeps the same bytes. Null when none was read.
    std::shared_ptr<const DbfLayout> layout;
  };
  // Takes the handle kept for `path` out, if there is one; the caller checks that the path
  // still names its file, and closes it when not.
  std::optional<Kept> take(const std::string& path);
  // The handle kept for `path`, left kept; null when there is none.
  const Kept* find(const std::string& path);
  // Keeps a handle that holds no lock, opened on `file` at `path`.
  void keep(const std::string& path, const Kept& kept);
  // Closes every handle kept.
  void close_all();

 private:
  struct Entry {
    std::string path;
    Kept kept;
    int64_t process;  // the process that kept it
  };
  // Closes the handles inherited from a parent process.
  void drop_inherited();

  std::vector<Entry> entries_;
};

}  // namespace kv
