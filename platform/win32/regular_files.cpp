// On Windows a path names a regular file, a directory, a device ("NUL", "CON", "\\.\PIPE\...")
// or a reparse point such as a symbolic link; the handle's type tells the devices and pipes.
#include "platform/regular_files.h"

#include <windows.h>

#include "platform/win32/text.h"

namespace kv::platform {

Result<FileHandle, RegularRefusal> system_open_regular_file(const std::string& path,
                                                            RegularAccess access,
                                                            bool follow_links) {
  const std::wstring name = win32::wide(path);
  const DWORD attributes = GetFileAttributesW(name.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES) {
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return fail(RegularRefusal{FileKind::kDirectory, 0});
    if (!follow_links && (attributes & FILE_ATTRIBUTE_REPARSE_POINT))
      return fail(RegularRefusal{FileKind::kLink, 0});
  }
  const DWORD how =
      access == RegularAccess::kAppend ? FILE_APPEND_DATA | SYNCHRONIZE : GENERIC_READ;
  // A pipe's server end would wait for a client otherwise; the type check below refuses it.
  HANDLE h = CreateFileW(name.c_str(), how, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL | (follow_links ? 0 : FILE_FLAG_OPEN_REPARSE_POINT),
                         nullptr);
  if (h == INVALID_HANDLE_VALUE)
    return fail(RegularRefusal{FileKind::kRegular, static_cast<int>(GetLastError())});
  const DWORD type = GetFileType(h);
  if (type != FILE_TYPE_DISK) {
    const FileKind kind = type == FILE_TYPE_PIPE   ? FileKind::kFifo
                          : type == FILE_TYPE_CHAR ? FileKind::kDevice
                                                   : FileKind::kOther;
    CloseHandle(h);
    return fail(RegularRefusal{kind, 0});
  }
  return static_cast<FileHandle>(reinterpret_cast<intptr_t>(h));
}

}  // namespace kv::platform
