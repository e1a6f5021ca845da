// A framework fixture with one server and short helpers for building and reading the data
// model in the tests of model/.
#pragma once

#include <string>
#include <vector>

#include "platform/console.h"
#include "runtime/state_cache.h"
#include "support/test_support.h"

namespace kv::testing {

class ModelTest : public FrameworkTest {
 protected:
  void SetUp() override {
    FrameworkTest::SetUp();
    KV_NEWSERVER(Value("S1"), Value("DATA"), Value("000"));
    modes(1, 1, 1);
  }
  static void modes(int flag, int flag2, int flag3) {
    process().publics.set("KV_FLAG", Value(flag));
    process().publics.set("KV_FLAG2", Value(flag2));
    process().publics.set("KV_FLAG3", Value(flag3));
  }
  static void select(const std::string& a, const std::string& s, const std::string& ss) {
    KV_SELECT(Value(1), Value(a));
    KV_SELECT(Value(2), Value(s));
    KV_SELECT(Value(3), Value(ss));
  }
  // Defines atom/shell/subshell with the given variables (all type 1, value = name + "!").
  static void define(const std::string& a, const std::string& s, const std::string& ss,
                     const std::vector<std::string>& vars = {}) {
    KV_NEWATOM(Value(a));
    KV_NEWSHELL(Value(s));
    KV_NEWSUBSHELL(Value(ss));
    for (const auto& v : vars) KV_NEWVAR(Value(v), Value(1), Value(v + "!"));
  }
  static Value pub(const std::string& name) {
    const Value* v = process().publics.find(name);
    return v ? *v : Value("<undeclared>");
  }
  static List& table(Value* slot) { return fw_table(slot); }
  static List& vars() { return fw_table(runtime_state().vars); }
  static const Value& var_field(size_t pos, int field) {
    return vars()[pos - 1][static_cast<size_t>(field)];
  }
  static std::vector<std::string> var_names() {
    std::vector<std::string> out;
    for (const Value& r : vars()) out.push_back(r[electron::kName].text_or_empty());
    return out;
  }
  static std::vector<int64_t> domain() {
    std::vector<int64_t> out;
    for (const Value& v : *sysmem(sm::kDomain).list()) out.push_back(v.int_or(-1));
    return out;
  }
  static int64_t cursor() { return sysmem(sm::kElementCursor).int_or(-1); }
};

// Installs a handler that records errors and answers with nothing, so the tests can see what
// an operation does after the handler returns.
class ReturningHandler {
 public:
  ReturningHandler() {
    previous_ = set_error_handler([this](const ErrorRecord& e) -> Value {
      errors.push_back(e);
      return Value();
    });
  }
  ~ReturningHandler() { set_error_handler(std::move(previous_)); }
  std::vector<ErrorRecord> errors;

 private:
  ErrorHandler previous_;
};

// Captures the console lines (colour and clear codes left out) for the guard's lifetime, with
// KV_VISIBLE switched on.
class ConsoleCapture {
 public:
  ConsoleCapture() {
    process().publics.set("KV_VISIBLE", Value(true));
    platform::console_capture([this](std::string_view s) {
      if (!s.empty() && s.back() == '\n') lines.emplace_back(s.substr(0, s.size() - 1));
    });
  }
  ~ConsoleCapture() {
    platform::console_capture({});
    process().publics.set("KV_VISIBLE", Value(false));
  }
  std::vector<std::string> lines;
};

}  // namespace kv::testing
