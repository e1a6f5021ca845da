// The terminal behind the console, the part of it that differs between systems. Used by
// console.cpp only.
#pragma once

namespace kv::platform {

// Readies the terminal for the console's first output: UTF-8 text and ANSI colour codes.
void terminal_prepare();
// Waits for one key when the standard input is a terminal; returns at once otherwise.
void terminal_wait_key();

}  // namespace kv::platform
