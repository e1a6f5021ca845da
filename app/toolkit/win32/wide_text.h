// Texts between the toolkit's UTF-8 and the Win32 API's UTF-16: the platform layer's conversions.
#pragma once

#include "platform/win32/text.h"

namespace kv::tk::win32 {

using platform::win32::narrow;
using platform::win32::wide;

}  // namespace kv::tk::win32
