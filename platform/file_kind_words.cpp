// The words for what stands at a path, the same on every system.
#include "platform/regular_files.h"

namespace kv::platform {

const char* file_kind_words(FileKind kind) {
  switch (kind) {
    case FileKind::kRegular:
      return "a regular file";
    case FileKind::kDirectory:
      return "a directory";
    case FileKind::kFifo:
      return "a FIFO";
    case FileKind::kDevice:
      return "a device";
    case FileKind::kSocket:
      return "a socket";
    case FileKind::kLink:
      return "a symbolic link";
    case FileKind::kOther:
      break;
  }
  return "not a regular file";
}

}  // namespace kv::platform
