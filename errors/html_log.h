// The HTML error log: a header once, then one section per fatal error appended after the
// closing tags of the previous one. The file is never rewritten.
#pragma once

#include <string>
#include <string_view>

#include "base/value.h"

namespace kv {

// Handle of the log at the log path opened for appending (a new file appears with its header
// and a rule in it), or -1 when the log switch is off or the file cannot be opened or created.
// Processes failing at once each append their own sections; the header is written once.
Value HTML_ERRORLOG();
// Creates the file at `path` (empty) with the header lines and returns its handle; a file that
// cannot be created is reported in a stop box titled "Error" and gives -1.
Value HTML_INI(const Value& path, const Value& title);
// Adds the text less trailing blanks, then "<BR>" and a line end. The text is written as
// given: the caller escapes what came from outside (html_escape).
void HTML_LINETEXT(const Value& handle, const Value& text);
// Adds the rule "<HR>" and a line end.
void HTML_LINE(const Value& handle);
// Adds the closing tags, appends the section to the file in one write and closes the log.
void HTML_END(const Value& handle);
// The three writers above act only on a handle that HTML_ERRORLOG or HTML_INI returned and
// HTML_END has not closed; they add nothing while the log switch is off. A handle of -1 (no
// log) does nothing; any other handle is a run-time error and touches no file.

// `&`, `<` and `>` as entities, so that a text taken from an error cannot add markup.
std::string html_escape(std::string_view text);

}  // namespace kv
