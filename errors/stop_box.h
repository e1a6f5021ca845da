// The stop box of the error handler: the installed user interface's box, else the text on
// standard error (a program without the window toolkit).
#pragma once

#include <string>

namespace kv {

// Shows the box and returns once it is closed.
void stop_box(const std::string& text, const std::string& title);

}  // namespace kv
