// The system's own words for an OS code of the DOS numbering the error records use, so that a
// program can show "No such file or directory" beside "DOS Error 2".
#pragma once

#include <string>

namespace kv::platform {

// The words for `os_code`; a code without DOS counterpart is the system's own number (see
// files.h). Empty for 0.
std::string os_error_text(int os_code);

}  // namespace kv::platform
