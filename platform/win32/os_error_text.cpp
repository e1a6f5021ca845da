#include "platform/os_error_text.h"

#include <windows.h>

#include <string>

#include "platform/win32/text.h"

namespace kv::platform {

// The codes are Windows' own, so the system says what each means, in its language.
std::string os_error_text(int os_code) {
  if (os_code == 0) return {};
  wchar_t* words = nullptr;
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(os_code), 0, reinterpret_cast<wchar_t*>(&words), 0, nullptr);
  std::string text = n > 0 ? win32::narrow(std::wstring_view(words, n))
                           : "system error " + std::to_string(os_code);
  if (words) LocalFree(words);
  while (!text.empty() &&
         (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.'))
    text.pop_back();
  return text;
}

}  // namespace kv::platform
