// The application's step map: which design step of each resistance's code a line belongs to,
// so that a fatal error names the step it arose in.
#pragma once

namespace kv::app {

// Registers the base lines, goals and step rows of "Circuits\Main\Main\Main" and
// "Circuits\Main\Main\Mycalc". KV_ON must have run; call once, at start.
void register_step_map();

}  // namespace kv::app
