/*
 * Copies a wide string into movable global memory and hands that block to the clipboard as Unicode
 * text, replacing what was there.
 */
#include "app/toolkit/win32/clipboard.h"

#include <cstring>

namespace kv::tk::win32 {

bool copy_to_clipboard(HWND owner, const std::wstring& text) {
  if (!OpenClipboard(owner)) return false;
  EmptyClipboard();
  // The terminating null is copied too: "abc" takes 8 bytes.
  const size_t bytes = (text.size() + 1) * sizeof(wchar_t);
  HGLOBAL mem = GlobalAlloc(GMEM_MOVEABLE, bytes);
  bool ok = false;
  if (mem) {
    if (void* p = GlobalLock(mem)) {
      std::memcpy(p, text.c_str(), bytes);
      GlobalUnlock(mem);
      ok = SetClipboardData(CF_UNICODETEXT, mem) != nullptr;
    }
    if (!ok) GlobalFree(mem);  // the clipboard took it only on success
  }
  CloseClipboard();
  return ok;
}

}  // namespace kv::tk::win32
