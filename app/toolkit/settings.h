// A store of the user's settings that outlives the process (the desktop's settings store on a
// real backend, memory in tests): texts by key. Keys are short paths such as "ranges/text5".
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace kv::tk {

class SettingsStore {
 public:
  virtual ~SettingsStore() = default;
  // The text kept under `key`, or nothing when none is.
  virtual std::optional<std::string> get(std::string_view key) const = 0;
  virtual void set(std::string_view key, std::string_view value) = 0;
  // Forgets every key.
  virtual void clear() = 0;
  // Writes what was set to where it lasts; false when that failed.
  virtual bool sync() { return true; }
};

// Settings in memory, for tests and where no desktop store exists.
class MemorySettings : public SettingsStore {
 public:
  std::optional<std::string> get(std::string_view key) const override {
    auto it = values_.find(std::string(key));
    if (it == values_.end()) return std::nullopt;
    return it->second;
  }
  void set(std::string_view key, std::string_view value) override {
    values_[std::string(key)] = std::string(value);
  }
  void clear() override { values_.clear(); }

 private:
  std::map<std::string, std::string> values_;
};

}  // namespace kv::tk
