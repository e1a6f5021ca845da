// UTF-8 texts to and from the UTF-16 of the Windows calls, for the Win32 sides of the platform
// layer and of the window toolkit.
#pragma once

#include <string>
#include <string_view>

namespace kv::platform::win32 {

// Invalid UTF-8 bytes become U+FFFD; nothing is dropped silently.
std::wstring wide(std::string_view utf8);
std::string narrow(std::wstring_view utf16);

}  // namespace kv::platform::win32
