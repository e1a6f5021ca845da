// A picture of the first toolkit window once it shows, saved as a PNG file; for a machine
// without a display, where the window runs inside a virtual one that nobody sees.
#pragma once

#include <string>

namespace kv::tk::qt {

// Once the first toolkit window has shown and been laid out, saves it (menu and status bar
// included) as a PNG file at `path`, says so on standard error and releases the window, which
// ends the process with exit code 0 for the main window. A file that cannot be written is
// reported on standard error and ends the process with exit code 1. Call before the window
// is activated; the Qt backend must be in use.
void screenshot_when_shown(const std::string& path);

}  // namespace kv::tk::qt
