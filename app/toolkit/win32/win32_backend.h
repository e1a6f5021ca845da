// The Win32 backend of the toolkit (user32, gdi32, comctl32): one ToolkitWindow per toolkit
// window, the system's message boxes and save dialog, a progress window with Cancel, and the
// user's settings in the registry. Selected at build time for the Windows program.
#pragma once

#include <windows.h>

#include <memory>
#include <string_view>

namespace kv::tk {

class Backend;

// The Win32 backend, started by INIT; it says why when the window system cannot start.
void use_win32_at_init();
std::unique_ptr<Backend> make_win32_backend();

namespace win32 {
// The window of a toolkit window or control, for the window's tests; null when the Win32
// backend is not the one selected or the name is unknown.
HWND window_hwnd(std::string_view window);
HWND control_hwnd(std::string_view window, std::string_view control);
}  // namespace win32

}  // namespace kv::tk
