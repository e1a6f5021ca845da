/*
 * Gives a control an accessible name and description through a COM property service. The service
 * is created by the first call with a text to set and kept for later calls.
 */
#include "app/toolkit/win32/accessible.h"

#include <initguid.h>
#include <oleacc.h>

namespace kv::tk::win32 {

namespace {

// The property service, made once per process; COM is started for it on this, the window's,
// thread.
IAccPropServices* services() {
  static IAccPropServices* service = [] {
    IAccPropServices* s = nullptr;
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    if (FAILED(CoCreateInstance(CLSID_AccPropServices, nullptr, CLSCTX_INPROC_SERVER,
                                IID_IAccPropServices, reinterpret_cast<void**>(&s))))
      s = nullptr;
    // A null from a failed start is kept in the static as well, so creation is tried once and
    // later calls return early.
    return s;
  }();
  return service;
}

}  // namespace

void set_accessible_name(HWND control, const std::wstring& name, const std::wstring& description) {
  if (name.empty() && description.empty()) return;
  IAccPropServices* s = services();
  if (!s) return;
  if (!name.empty())
    s->SetHwndPropStr(control, static_cast<DWORD>(OBJID_CLIENT), CHILDID_SELF, PROPID_ACC_NAME,
                      name.c_str());
  if (!description.empty())
    s->SetHwndPropStr(control, static_cast<DWORD>(OBJID_CLIENT), CHILDID_SELF,
                      PROPID_ACC_DESCRIPTION, description.c_str());
}

}  // namespace kv::tk::win32
