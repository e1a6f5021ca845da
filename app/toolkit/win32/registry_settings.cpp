/*
 * Stores settings as text values under one registry key, whose handle stays open for the object's
 * life except while clear() replaces it. Failures do not interrupt the caller: get() returns
 * nothing, and set() leaves a mark that sync() reports and resets.
 */
#include "app/toolkit/win32/registry_settings.h"

#include <windows.h>

#include "app/toolkit/win32/wide_text.h"

namespace kv::tk::win32 {

namespace {

class RegistrySettings : public SettingsStore {
 public:
  explicit RegistrySettings(const std::string& application)
      : path_(L"Software\\" + wide(application)) {
    open();
  }
  ~RegistrySettings() override {
    if (key_) RegCloseKey(key_);
  }
  std::optional<std::string> get(std::string_view key) const override {
    if (!key_) return std::nullopt;
    const std::wstring name = wide(key);
    DWORD type = 0, bytes = 0;
    // The first query fetches type and size alone; a value that is not text counts as absent.
    if (RegQueryValueExW(key_, name.c_str(), nullptr, &type, nullptr, &bytes) != ERROR_SUCCESS ||
        type != REG_SZ)
      return std::nullopt;
    // One character more than the stored size. "on" with its null is 6 bytes, so 4 characters are
    // reserved; the second query sets `bytes` to 6, and trimming the null leaves 2.
    std::wstring v(bytes / sizeof(wchar_t) + 1, L'\0');
    bytes = static_cast<DWORD>(v.size() * sizeof(wchar_t));
    if (RegQueryValueExW(key_, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(v.data()),
                         &bytes) != ERROR_SUCCESS)
      return std::nullopt;
    v.resize(bytes / sizeof(wchar_t));
    while (!v.empty() && v.back() == L'\0') v.pop_back();
    return narrow(v);
  }
  void set(std::string_view key, std::string_view value) override {
    if (!key_) {
      failed_ = true;
      return;
    }
    const std::wstring v = wide(value);
    if (RegSetValueExW(key_, wide(key).c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(v.c_str()),
                       static_cast<DWORD>((v.size() + 1) * sizeof(wchar_t))) != ERROR_SUCCESS)
      failed_ = true;
  }
  void clear() override {
    // The handle is closed first, as it would be useless once its key is deleted; open() then
    // makes an empty key.
    if (key_) RegCloseKey(key_);
    key_ = nullptr;
    RegDeleteTreeW(HKEY_CURRENT_USER, path_.c_str());
    open();
  }
  bool sync() override {
    const bool ok = key_ && !failed_ && RegFlushKey(key_) == ERROR_SUCCESS;
    failed_ = false;
    return ok;
  }

 private:
  void open() {
    if (RegCreateKeyExW(HKEY_CURRENT_USER, path_.c_str(), 0, nullptr, 0, KEY_READ | KEY_WRITE,
                        nullptr, &key_, nullptr) != ERROR_SUCCESS)
      key_ = nullptr;
  }
  std::wstring path_;
  HKEY key_ = nullptr;
  bool failed_ = false;  // a set since the last sync did not reach the registry
};

}  // namespace

std::unique_ptr<SettingsStore> open_registry_settings(const std::string& application) {
  return std::make_unique<RegistrySettings>(application);
}

}  // namespace kv::tk::win32
