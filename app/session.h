// The window's session kept between starts: the four ranges as typed, the mode, and the
// history (list1 with AMCFIRST, AMCVALUE and AMCSTR), in the user's settings store.
#pragma once

#include <functional>
#include <memory>

#include "app/toolkit/settings.h"

namespace kv::app {

// Keeps sessions in the store that `open` gives (opened when the window is restored); with
// `fresh` the next restore forgets what was kept and starts with the defaults. Without this
// call nothing is restored or kept.
void keep_sessions(std::function<std::unique_ptr<tk::SettingsStore>()> open, bool fresh);

// Shows the kept session in win1 (defined, with its history variables made) and keeps the
// session again when the main window is released. Values that do not fit are left out.
void restore_session();
// Writes the session as win1 shows it now.
void save_session();

}  // namespace kv::app
