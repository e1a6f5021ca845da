#include "base/dbf_handles.h"

namespace kv {

DbfHandles::~DbfHandles() { close_all(); }

void DbfHandles::drop_inherited() {
  // Handles inherited from the parent process are not used: closing this copy of one leaves
  // the parent's alone.
  const int64_t self = platform::current_process_id();
  std::erase_if(entries_, [self](const Entry& e) {
    if (e.process == self) return false;
    platform::file_close(e.kept.fd);
    return true;
  });
}

const DbfHandles::Kept* DbfHandles::find(const std::string& path) {
  drop_inherited();
  for (const Entry& e : entries_)
    if (e.path == path) return &e.kept;
  return nullptr;
}

std::optional<DbfHandles::Kept> DbfHandles::take(const std::string& path) {
  drop_inherited();
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (it->path != path) continue;
    Kept k = it->kept;
    entries_.erase(it);
    return k;
  }
  return std::nullopt;
}

void DbfHandles::keep(const std::string& path, const Kept& kept) {
  // Where an open handle keeps a removed file's name taken, none is kept.
  if (!platform::kRemovedFilesFreeTheirNames) {
    platform::file_close(kept.fd);
    return;
  }
  if (entries_.size() >= kMaxKept) {
    platform::file_close(entries_.front().kept.fd);
    entries_.erase(entries_.begin());
  }
  entries_.push_back({path, kept, platform::current_process_id()});
}

void DbfHandles::close_all() {
  for (const Entry& e : entries_) platform::file_close(e.kept.fd);
  entries_.clear();
}

}  // namespace kv
