// Standard input on Windows may be a console, a pipe, a file or nothing, and no one call waits
// for all of them with a time limit; so one thread reads it with plain blocking reads and the
// caller waits for what that thread has gathered.
#include "platform/input_lines.h"

#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/file_watch.h"

namespace kv::platform {

namespace {

struct Reader {
  std::mutex mutex;
  std::condition_variable arrived;
  std::string pending;  // bytes read but not yet handed out
  bool ended = false;
  bool started = false;
};

// Never destroyed: its thread may still be blocked in a read when the process ends.
Reader& reader() {
  static Reader* r = new Reader;
  return *r;
}

void read_standard_input() {
  Reader& r = reader();
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  char buf[4096];
  for (;;) {
    DWORD n = 0;
    const bool ok = in != nullptr && in != INVALID_HANDLE_VALUE &&
                    ReadFile(in, buf, sizeof buf, &n, nullptr) && n > 0;
    std::lock_guard<std::mutex> lock(r.mutex);
    if (!ok) {
      r.ended = true;
      r.arrived.notify_all();
      return;
    }
    r.pending.append(buf, n);
    r.arrived.notify_all();
  }
}

bool take_line(std::string& pending, std::string& line) {
  size_t nl = pending.find('\n');
  if (nl == std::string::npos) return false;
  line.assign(pending, 0, nl);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  pending.erase(0, nl + 1);
  return true;
}

}  // namespace

namespace {

InputState next_line(std::string& line, int64_t wait_ms, FileWatch* watch) {
  Reader& r = reader();
  std::unique_lock<std::mutex> lock(r.mutex);
  if (!r.started) {
    r.started = true;
    std::thread(read_standard_input).detach();
  }
  auto ready = [&] { return r.ended || r.pending.find('\n') != std::string::npos; };
  if (!ready() && wait_ms > 0) {
    if (!watch) {
      r.arrived.wait_for(lock, std::chrono::milliseconds(wait_ms), ready);
    } else {
      // The watch has no handle to wait on here: it is asked every millisecond.
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
      while (!ready() && std::chrono::steady_clock::now() < deadline) {
        lock.unlock();
        const bool changed = watch->changed();
        lock.lock();
        if (changed) break;
        r.arrived.wait_for(lock, std::chrono::milliseconds(1), ready);
      }
    }
  }
  if (take_line(r.pending, line)) return InputState::kLine;
  if (!r.ended) return InputState::kNothing;
  if (!r.pending.empty()) {
    line.swap(r.pending);
    r.pending.clear();
    return InputState::kLine;
  }
  return InputState::kClosed;
}

}  // namespace

InputState next_input_line(std::string& line, int64_t wait_ms) {
  return next_line(line, wait_ms, nullptr);
}

InputState next_input_line(std::string& line, int64_t wait_ms, FileWatch& watch) {
  return next_line(line, wait_ms, &watch);
}

}  // namespace kv::platform
