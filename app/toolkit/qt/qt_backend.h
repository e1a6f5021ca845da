// The Qt Widgets backend: one ToolkitWindow per toolkit window. Selected with kv::tk::use_qt;
// the lookups below serve the window's tests and return null under another backend.
#pragma once

#include <string_view>

class QWidget;

namespace kv::tk::qt {

class ToolkitWindow;

ToolkitWindow* top_level(std::string_view window);
QWidget* widget(std::string_view window, std::string_view control);
// Switches the application between inserting and overwriting (the Insert key).
void toggle_insert();
// Leaves out Qt's notices that tell a user nothing to act on (an unset XDG_RUNTIME_DIR, for
// which Qt picks a folder itself); every other message goes where it went before.
void quiet_qt_notices();

}  // namespace kv::tk::qt
