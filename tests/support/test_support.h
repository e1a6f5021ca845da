// Helpers shared by the framework tests: a handler that turns run-time errors into exceptions,
// and a fixture that starts every test from a fresh process state.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "kv.h"

namespace kv::testing {

// Thrown by the test handler for every error it is not told to answer.
struct RaisedError : std::runtime_error {
  explicit RaisedError(const ErrorRecord& e) : std::runtime_error(describe(e)), record(e) {}
  ErrorRecord record;
};

// Installs a handler for the guard's lifetime: errors are recorded; division by zero is
// answered with 0 (as the real handler does) and every other error throws RaisedError.
class ErrorCatcher {
 public:
  ErrorCatcher();
  ~ErrorCatcher();
  const std::vector<ErrorRecord>& errors() const { return errors_; }

 private:
  std::vector<ErrorRecord> errors_;
  ErrorHandler previous_;
};

// Fresh process state before and after each test, the framework not switched on.
class FreshProcessTest : public ::testing::Test {
 protected:
  void SetUp() override { reset_process(); }
  void TearDown() override { reset_process(); }
};

// Fresh process state, the framework switched on, errors caught.
class FrameworkTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  std::unique_ptr<ErrorCatcher> errors_;
};

// Registers a procedure that appends its name to the public list TRACE (the list is created on
// first use), so tests can compare the order in which code ran.
void add_tracing_proc(const std::string& name);
std::vector<std::string> trace();

// Makes a new directory of this run's own under the system's temporary directory, its name
// beginning with `prefix` (as mkdtemp does, on every system).
std::filesystem::path make_temp_dir(const std::string& prefix);

// The whole file as bytes (empty when it cannot be read).
std::string read_file(const std::filesystem::path& p);

}  // namespace kv::testing
