// The rules of a numeric text box: which characters stay, and the number its text stands for.
#pragma once

#include <string>
#include <string_view>

namespace kv::tk {

// Keeps the digits, and a minus sign only as the first character of `text`; every other
// character goes. Applying it twice changes nothing.
std::string filter_numeric(std::string_view text);

// The whole part of the number the text begins with (optional minus, then digits), 0 when it
// begins with none; a lone minus gives 0. The result is exact up to 2^53; beyond that it is
// the nearest double (a text of up to 255 digits stays finite); a text of more than 308
// significant digits gives the largest double. No text overflows.
double numeric_value(std::string_view text);

}  // namespace kv::tk
