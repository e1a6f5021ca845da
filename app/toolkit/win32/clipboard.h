// Text onto the system's clipboard.
#pragma once

#include <windows.h>

#include <string>

namespace kv::tk::win32 {

// Puts `text` (line ends CR LF) on the clipboard, owned by `owner`; false when the clipboard
// could not be opened or the memory not had.
bool copy_to_clipboard(HWND owner, const std::wstring& text);

}  // namespace kv::tk::win32
