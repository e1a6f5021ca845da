// Key files for CURVE tests in a fresh directory of their own, removed afterwards.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "tools/gateway/keys.h"

namespace kvgw::testing {

struct KeyDir {
  KeyDir() {
    // The name holds just the process id, so keep one KeyDir alive at a time in a process: a
    // second would share the directory, and whichever is destroyed first removes it for both.
    dir = std::filesystem::temp_directory_path() / ("kvgw-keys-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
  }
  ~KeyDir() { std::filesystem::remove_all(dir); }
  std::string pair(const std::string& name) {
    std::string err;
    // A failed write marks the test failed but does not stop it; the caller then gets an empty
    // string.
    std::optional<std::string> pub = write_key_pair((dir / name).string(), &err);
    EXPECT_TRUE(pub) << err;
    return pub.value_or("");
  }
  std::string peers(const std::string& name, const std::vector<std::string>& lines) {
    std::ofstream f(dir / name);
    for (const std::string& l : lines) f << l << "\n";
    return (dir / name).string();
  }
  // `secret` is a bare name inside `dir`, while `peers_file` is a full path as peers() returns it.
  CurveKeys keys(const std::string& secret, const std::string& peers_file) {
    std::string err;
    std::optional<CurveKeys> k = read_curve_keys((dir / secret).string(), peers_file, &err);
    EXPECT_TRUE(k) << err;
    return k.value_or(CurveKeys{});
  }
  std::filesystem::path dir;
};

}  // namespace kvgw::testing
