// Windows tells of changes by directory (FindFirstChangeNotification), and a file's appends
// through another handle may reach the directory's notices only later, so this watch looks at
// the file itself every millisecond: its existence, size and times.
#include "platform/file_watch.h"

#include <windows.h>

#include <chrono>
#include <thread>

#include "platform/paths.h"
#include "platform/win32/text.h"

namespace kv::platform {

namespace {

struct Look {
  bool dir_exists = false;  // a directory that comes or goes is a change too
  bool exists = false;
  uint64_t size = 0;
  uint64_t created = 0;
  uint64_t modified = 0;
  bool operator==(const Look&) const = default;
};

uint64_t ticks(const FILETIME& t) {
  return (static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
}

Look look_at(const std::wstring& path, const std::wstring& dir) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  Look l;
  const DWORD attributes = GetFileAttributesW(dir.c_str());
  l.dir_exists = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
  if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return l;
  l.exists = true;
  l.size = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  l.created = ticks(data.ftCreationTime);
  l.modified = ticks(data.ftLastWriteTime);
  return l;
}

}  // namespace

struct FileWatch::State {
  std::wstring path;
  std::wstring dir;
  Look last;
};

FileWatch::FileWatch(const std::string& path) : state_(std::make_unique<State>()) {
  state_->path = win32::wide(path);
  std::string dir = directory_of(path);
  state_->dir = win32::wide(dir.empty() ? "." : dir);
  state_->last = look_at(state_->path, state_->dir);
}

FileWatch::~FileWatch() = default;

bool FileWatch::changed() {
  const Look now = look_at(state_->path, state_->dir);
  if (now == state_->last) return false;
  state_->last = now;
  return true;
}

bool FileWatch::wait(int64_t timeout_ms) {
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms > 0 ? timeout_ms : 0);
  for (;;) {
    if (changed()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

int64_t FileWatch::wait_handle() const { return -1; }

}  // namespace kv::platform
