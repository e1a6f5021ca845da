// Opening a file only when it is a regular one. A FIFO, a device, a socket or a directory at the
// path is refused at once, without waiting for a peer to open the other end, and a symbolic link
// is refused where links must not be followed. The error log and the table check open through
// here: anything else at their path would hang them or feed them without end.
#pragma once

#include <string>

#include "platform/files.h"

namespace kv::platform {

// "a directory", "a FIFO", "a device", "a socket", "a symbolic link", "not a regular file";
// "a regular file" for kRegular.
const char* file_kind_words(FileKind kind);

// Opens the existing regular file at `path` (FileKind, RegularAccess and RegularRefusal are in
// files.h). A refusal says what else is there, or the system's code when nothing could be
// opened. With `follow_links` false a symbolic link as the last part of the path is refused as
// kLink. Never blocks. Goes through the file calls' table, as the calls of files.h do.
Result<FileHandle, RegularRefusal> open_regular_file(const std::string& path, RegularAccess access,
                                                     bool follow_links);

// The system's own open, which the file calls' table starts with.
Result<FileHandle, RegularRefusal> system_open_regular_file(const std::string& path,
                                                            RegularAccess access,
                                                            bool follow_links);

}  // namespace kv::platform
