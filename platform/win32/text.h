// UTF-8 texts to and from the UTF-16 of the Windows calls, for the Win32 side of this layer.
#pragma once

#include <string>
#include <string_view>

namespace kv::platform::win32 {

std::wstring wide(std::string_view utf8);
std::string narrow(std::wstring_view utf16);

}  // namespace kv::platform::win32
