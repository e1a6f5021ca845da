// Texts between the toolkit's UTF-8 and the Win32 API's UTF-16.
#pragma once

#include <string>
#include <string_view>

namespace kv::tk::win32 {

// Invalid UTF-8 bytes become U+FFFD; nothing is dropped silently.
std::wstring wide(std::string_view utf8);
std::string narrow(std::wstring_view utf16);

}  // namespace kv::tk::win32
