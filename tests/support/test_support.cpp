/*
 * Gives tests a known process state and makes run-time errors visible as exceptions. The fixture
 * resets the process, then holds an ErrorCatcher while the test runs; the catcher swaps in its own
 * handler and puts the earlier one back when it goes. Tracing procedures and trace() share the
 * public TRACE list.
 */
#include "support/test_support.h"

#include <fstream>
#include <iterator>
#include <random>

#include "platform/processes.h"

namespace kv::testing {

ErrorCatcher::ErrorCatcher() {
  previous_ = set_error_handler([this](const ErrorRecord& e) -> Value {
    errors_.push_back(e);
    if (e.gencode == kGenZeroDiv) return Value(0);
    throw RaisedError(e);
  });
}

ErrorCatcher::~ErrorCatcher() { set_error_handler(std::move(previous_)); }

void FrameworkTest::SetUp() {
  reset_process();
  errors_ = std::make_unique<ErrorCatcher>();
  KV_ON();
}

void FrameworkTest::TearDown() {
  // The catcher goes before the reset, in the reverse order of SetUp, so its handler, which points
  // into the catcher, is out of use first.
  errors_.reset();
  reset_process();
}

void add_tracing_proc(const std::string& name) {
  process().procedures.add(name, [name](Args) -> Value {
    Value& t = process().publics.declare("TRACE");
    if (!t.is_list()) t = Value::new_list();
    t.list()->push_back(Value(name));
    return Value();
  });
}

std::vector<std::string> trace() {
  std::vector<std::string> out;
  const Value* t = process().publics.find("TRACE");
  if (t && t->is_list())
    for (const Value& v : *t->list()) out.push_back(v.text_or_empty());
  return out;
}

std::filesystem::path make_temp_dir(const std::string& prefix) {
  namespace fs = std::filesystem;
  static std::mt19937_64 random(std::random_device{}() ^
                                static_cast<uint64_t>(platform::current_process_id()));
  for (;;) {
    fs::path dir =
        fs::temp_directory_path() / (prefix + std::to_string(platform::current_process_id()) + "_" +
                                     std::to_string(random() % 1000000000));
    std::error_code ec;
    // A name already taken by a directory gives false with no error, so the loop draws another; a
    // real error throws below.
    if (fs::create_directory(dir, ec)) return dir;
    if (ec) throw fs::filesystem_error("cannot make a temporary directory", dir, ec);
  }
}

std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

}  // namespace kv::testing
