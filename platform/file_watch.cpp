#include "platform/file_watch.h"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#ifdef __linux__
#include <sys/inotify.h>
#endif

namespace kv::platform {

namespace {

// What the file looks like to a watch that cannot be told of changes.
struct Look {
  bool exists = false;
  ino_t inode = 0;
  off_t size = 0;
  int64_t modified_ns = 0;
  bool operator==(const Look&) const = default;
};

Look look_at(const std::string& path) {
  struct stat st {};
  Look l;
  if (::stat(path.c_str(), &st) != 0) return l;
  l.exists = true;
  l.inode = st.st_ino;
  l.size = st.st_size;
  l.modified_ns = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  return l;
}

int64_t now_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

struct FileWatch::State {
  std::string path;
  std::string dir;
  std::string name;
  int notify = -1;  // the inotify instance; -1 when looking instead
  int dir_watch = -1;
  int file_watch = -1;  // -1 while the file is missing
  Look last;

  // Two watches: the directory's, whose events name the files in it, for the file's making,
  // replacing and removing whichever file the name stands for; and the file's own, for its
  // writes. The file's is told of one change only and then made again as that change is taken:
  // a process busy with the file (its own appends included) is not told of every write, which
  // would cost each writer of the file time; what comes before the watch is made again is seen
  // by the look that the change it takes leads to.
  bool start_notify() {
#ifdef __linux__
    if (notify < 0) notify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (notify < 0) return false;
    dir_watch = ::inotify_add_watch(notify, dir.c_str(),
                                    IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                        IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR);
    if (dir_watch >= 0) {
      watch_file();
      return true;
    }
    stop_notify();
#endif
    return false;
  }
  // `moved`: the name may stand for another file now, and the old file's watch goes.
  void watch_file(bool moved = false) {
#ifdef __linux__
    if (moved && file_watch >= 0) ::inotify_rm_watch(notify, file_watch);
    file_watch = ::inotify_add_watch(notify, path.c_str(), IN_MODIFY | IN_ATTRIB | IN_ONESHOT);
#endif
  }
  void stop_notify() {
    if (notify >= 0) ::close(notify);
    notify = -1;
    dir_watch = -1;
    file_watch = -1;
  }

  // Reads the pending events; whether one concerns the file (or the directory itself went,
  // which ends the watch's notices: it looks from then on).
  bool take_events() {
#ifdef __linux__
    alignas(inotify_event) char buf[8192];
    bool hit = false;
    bool lost_dir = false;
    bool rewatch = false;  // the file's watch was used up
    bool renamed = false;  // the name may stand for another file
    for (;;) {
      ssize_t n = ::read(notify, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      for (ssize_t at = 0; at < n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
        at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
        if (e->mask & IN_Q_OVERFLOW) {
          hit = rewatch = renamed = true;
        } else if (e->wd == dir_watch) {
          if (e->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_UNMOUNT)) {
            hit = lost_dir = true;
          } else if (e->len > 0 && std::strcmp(e->name, name.c_str()) == 0) {
            hit = rewatch = renamed = true;
          }
        } else if (e->wd == file_watch) {
          // A change, or the end of the watch: after its one change (whose event may have been
          // taken before the watch ended, and a write between its end and the new watch is told
          // by nobody), or the file gone. Either way a change cannot be ruled out.
          hit = rewatch = true;
        }
      }
    }
    if (lost_dir) {
      stop_notify();
      last = look_at(path);
    } else if (rewatch) {
      watch_file(renamed);
    }
    return hit;
#else
    return false;
#endif
  }
};

FileWatch::FileWatch(const std::string& path) : state_(std::make_unique<State>()) {
  State& s = *state_;
  s.path = path;
  size_t slash = path.find_last_of('/');
  s.dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  s.name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (!s.start_notify()) s.last = look_at(path);
}

FileWatch::~FileWatch() { state_->stop_notify(); }

bool FileWatch::changed() {
  State& s = *state_;
  if (s.notify >= 0) return s.take_events();
  // A directory that comes (back) is watched again; what happened meanwhile is a change.
  if (s.start_notify()) return true;
  Look now = look_at(s.path);
  if (now == s.last) return false;
  s.last = now;
  return true;
}

bool FileWatch::wait(int64_t timeout_ms) {
  const int64_t deadline = now_ms() + (timeout_ms > 0 ? timeout_ms : 0);
  for (;;) {
    if (changed()) return true;
    int64_t left = deadline - now_ms();
    if (left <= 0) return false;
    if (state_->notify >= 0) {
      pollfd p{state_->notify, POLLIN, 0};
      ::poll(&p, 1, static_cast<int>(std::min<int64_t>(left, 60000)));
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
}

int64_t FileWatch::wait_handle() const { return state_->notify; }

}  // namespace kv::platform
