// The application's main window `win1`: RPEPPI1 defines it, creates the history variables and
// runs it; RPEPPI2, the code of the calculation resistance, does nothing.
#pragma once

namespace kv::app {

// Defines and activates win1. With the Qt backend it does not return (the window's release
// ends the process); with the headless backend it returns once the event queue is empty.
void RPEPPI1();
void RPEPPI2();

}  // namespace kv::app
