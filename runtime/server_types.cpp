/*
 * Answers what the active server is: its type text mapped to a number, its name normalised for
 * comparison and its eigenvalue as stored. Nothing is cached here, so each answer follows the
 * server's fields at the time of the call.
 */
#include "runtime/server_types.h"

#include <array>

#include "base/procedures.h"
#include "base/text.h"
#include "runtime/framework.h"
#include "runtime/registration.h"

namespace kv {

namespace {
// Row order is the numbering: the index plus one must equal the server_type constant, so "NETWORK"
// at index 4 gives 5.
constexpr std::array<std::string_view, 13> kTypeTexts{
    "PROCEDURE", "CLASS", "SLAVE",      "MASTER",     "NETWORK",    "CONNECTION", "DATA",
    "CODE",      "VETO",  "SUPER DATA", "SUPER CODE", "SUPER VETO", "KORVANT"};
}  // namespace

int server_type_number(std::string_view type_text) {
  std::string key = upper(trim_view(type_text));
  for (size_t i = 0; i < kTypeTexts.size(); ++i)
    if (key == kTypeTexts[i]) return static_cast<int>(i + 1);
  return server_type::kOther;
}

int64_t KV_SERTYPE() { return server_type_number(server_field(srv::kType).text_or_empty()); }

Value KV_SERNAME() { return Value(upper(trim_view(server_field(srv::kName).text_or_empty()))); }

Value KV_SEREIGEN() { return server_field(srv::kEigen); }

namespace {
const BuiltinProc kProcs[] = {
    {"KV_SERTYPE", wrap<KV_SERTYPE>()},
    {"KV_SERNAME", wrap<KV_SERNAME>()},
    {"KV_SEREIGEN", wrap<KV_SEREIGEN>()},
};
}  // namespace

ProcTable server_types_procs() { return kProcs; }

}  // namespace kv
