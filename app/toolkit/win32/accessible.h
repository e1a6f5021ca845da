// What assistive tools (screen readers, UI Automation clients) call a control, given through
// the system's property service instead of the text of a label before it in z-order.
#pragma once

#include <windows.h>

#include <string>

namespace kv::tk::win32 {

// Sets the control's name and description; an empty one is left as the system makes it. Does
// nothing where the system has no property service.
void set_accessible_name(HWND control, const std::wstring& name, const std::wstring& description);

}  // namespace kv::tk::win32
