// Waiting for a change of one file, for a process with nothing to do until another process
// writes it: a change is the file's bytes written, the file made, replaced or removed. Where the
// system tells of changes the wait sleeps until one comes; elsewhere it looks every millisecond.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace kv::platform {

class FileWatch {
 public:
  // Watches the file at `path`, which need not exist yet; its directory should (a watch on a
  // missing directory looks every millisecond). Changes count from here on.
  explicit FileWatch(const std::string& path);
  ~FileWatch();
  FileWatch(const FileWatch&) = delete;
  FileWatch& operator=(const FileWatch&) = delete;

  // Whether the file changed since the watch began or since the last call of changed() or
  // wait() that answered true; takes the change, and never waits. May answer true for a change
  // this process made, or once where a change cannot be ruled out: a waiter looks again.
  bool changed();
  // Waits until changed() answers true (true) or `timeout_ms` passed (false).
  bool wait(int64_t timeout_ms);

  // A handle of the system that becomes ready to read when a change may be pending, for a wait
  // on other sources as well (then changed() tells); -1 where there is none, and a waiter asks
  // changed() every millisecond instead.
  int64_t wait_handle() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace kv::platform
