#include "platform/os_error_text.h"

#include <cerrno>
#include <cstring>

#include "platform/files.h"

namespace kv::platform {

namespace {

// The system error a DOS code of files.h stands for.
int errno_of(int os_code) {
  switch (os_code) {
    case kOsFileNotFound:
    case kOsPathNotFound:  // a missing directory: the system says the same as for a file
      return ENOENT;
    case kOsTooManyFiles:
      return EMFILE;
    case kOsAccessDenied:
      return EACCES;
    case kOsLockConflict:
      return EAGAIN;
    case kOsFileExists:
      return EEXIST;
    default:
      return os_code;
  }
}

}  // namespace

std::string os_error_text(int os_code) {
  if (os_code == 0) return {};
  return std::strerror(errno_of(os_code));
}

}  // namespace kv::platform
