// Opening a file only when it is a regular one. A FIFO, a device, a socket or a directory at the
// path is refused at once, without waiting for a peer to open the other end, and a symbolic link
// is refused where links must not be followed. The error log and the table check open through
// here: anything else at their path would hang them or feed them without end.
#pragma once

#include <string>

#include "platform/files.h"

namespace kv::platform {

// What was found at a path that is no regular file.
enum class FileKind { kRegular, kDirectory, kFifo, kDevice, kSocket, kLink, kOther };

// "a directory", "a FIFO", "a device", "a socket", "a symbolic link", "not a regular file";
// "a regular file" for kRegular.
const char* file_kind_words(FileKind kind);

enum class RegularAccess {
  kRead,    // reading from the start
  kAppend,  // writing at the end, as file_open_append's handle does
  kCreate,  // writing from the start of a file made anew: a missing one is made, a regular one
            // emptied (nothing else is)
};

// Opens the regular file at `path`, which must exist but for kCreate. On failure returns kNoFile
// and sets either `kind` (something else is there; `os_error` 0) or `os_error` (nothing could be
// opened: the path is missing, access is denied; `kind` kRegular). With `follow_links` false a
// symbolic link as the last part of the path is refused as kLink. Never blocks.
FileHandle open_regular_file(const std::string& path, RegularAccess access, bool follow_links,
                             FileKind& kind, int& os_error);

}  // namespace kv::platform
