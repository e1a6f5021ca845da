// The cost model's procedures of the main window: the "Minimum Cost" and "Clear History"
// actions and the steps they are made of. Each is registered under its name; they reach the
// window only through the toolkit's procedures (GETPROPERTY, SETPROPERTY, DOMETHOD, MSGBOX,
// MSGINFO), and the history through the public variables AMCFIRST, AMCVALUE and AMCSTR, which
// RPEPPI1 creates.
#pragma once

#include <cstdint>

#include "base/value.h"

namespace kv::app {

// Largest result text a run may build for edit1; a wider run is refused before it starts.
inline constexpr uint64_t kMaxResultTextBytes = uint64_t{1} << 30;

// The last run that completed in the window since start (none before the first), as it ran.
struct RunInput;
const RunInput* last_run();

// Reads the ranges and the mode, checks the pump range against the mode, and runs MYGEN. Does
// nothing while a run is in progress.
void MYOPTIBTN();
// One run over the ranges shown in the window, for the selected mode, with the checks that keep
// it safe (the pump range as MYOPTIBTN checks it, hours that can be counted, a text that fits).
// A run of more than a moment shows its progress and can be cancelled; a cancelled run changes
// nothing.
void MYGEN();
// Whether `hours` lie in the window of hours of `pumps` pumps for the selected mode.
Value TESTHOUR(const Value& pumps, const Value& hours);
// The result line of one feasible combination, as a run writes it (without its line end).
Value MYRESULT(const Value& pumps, const Value& hours);
// The total cost of the combination for the selected mode; 3 decimals plus the arguments'.
Value MYCALC(const Value& pumps, const Value& hours);
// Empties the history: list1, text6 and the public variables.
void CLEARHIS();

}  // namespace kv::app
