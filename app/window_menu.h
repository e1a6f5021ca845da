// The main window's menu entries beyond File, Exit: each is a procedure registered under its
// name, run as the entry's action.
#pragma once

#include <string>

namespace kv::app {

// File, "Save Results…": asks for a file and writes the last run's results there, as text
// (.txt) or CSV rows (.csv), with pumpcost's bytes for the same inputs (results_file.h). The
// file is written whole or not at all.
void SAVERESULTS();
// View, "Cost Chart": the last run's cost against hours, one line per pump count.
void COSTCHART();
// Help, "About": the name, version and licence.
void ABOUT();

// The About box's text.
std::string about_text();

}  // namespace kv::app
