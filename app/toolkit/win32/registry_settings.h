// The user's settings of an application in the registry, under HKEY_CURRENT_USER\Software\<name>,
// one text value per key.
#pragma once

#include <memory>
#include <string>

#include "app/toolkit/settings.h"

namespace kv::tk::win32 {

std::unique_ptr<SettingsStore> open_registry_settings(const std::string& application);

}  // namespace kv::tk::win32
