// Atoms, shells, subshells and their electrons: the definition calls, the selected path and
// its resolution, loading a subshell into public variables and uploading them, and the
// per-server counter getters.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/value.h"
#include "kv/operations.h"  // this module's KV_ operations, declared there alone

namespace kv {

// KV_ATOMS record fields.
namespace atom {
enum : int { kServer = 1, kId = 2, kName = 3, kFields = 3 };
}
// KV_SHELLS record fields.
namespace shell {
enum : int { kServer = 1, kAtom = 2, kId = 3, kName = 4, kFields = 4 };
}
// KV_SUBSHELLS record fields.
namespace subshell {
enum : int { kServer = 1, kAtom = 2, kShell = 3, kId = 4, kName = 5, kFields = 5 };
}
// KV_VARS record fields: one electron. Its position in KV_VARS is its identity in the domain
// and in named lists; it shifts down by one for every earlier record deleted.
namespace electron {
enum : int {
  kServer = 1,
  kAtom = 2,
  kShell = 3,
  kSubshell = 4,
  kId = 5,    // from the server's electron counter
  kType = 6,  // kVariable, kDataBlock or kReference
  kName = 7,
  kValue = 8,
  kFields = 8,
};
// Electron types.
enum : int { kVariable = 1, kDataBlock = 2, kReference = 3 };
}  // namespace electron

// Direct access to the four tables; each raises a run-time error when KV_ON has not run.
List& atom_table();
List& shell_table();
List& subshell_table();
List& var_table();
// KV_VARS held for a walk that runs program code, which could replace the table.
ListRef var_table_ref();

// The atom, shell and subshell ids of a path. Ids start at 1, so 0 means "did not resolve";
// a path whose three ids are not all set matches no record.
struct SubshellIds {
  int64_t atom = 0;
  int64_t shell = 0;
  int64_t subshell = 0;
  bool resolved() const { return atom > 0 && shell > 0 && subshell > 0; }
};

// How one level of a path compares a stored name with the given one.
enum class NameMatch {
  kPrefix,         // upper-cased; the stored name begins with the given one
  kPrefixTrimmed,  // the same after trimming both
  kExact,          // trimmed, upper-cased, equal in full
};
// True when `given` is a text and matches the stored name by `how`; a stored name that is no
// text never matches.
bool name_matches(const Value& stored, const Value& given, NameMatch how);

// Looks up a path level by level, the first record in table order winning at each level.
// `server` limits every level to that server's records; 0 takes records of any server.
SubshellIds resolve_path(const Value& atom_name, const Value& shell_name,
                         const Value& subshell_name, int64_t server,
                         NameMatch atom_how = NameMatch::kPrefix,
                         NameMatch shell_how = NameMatch::kPrefix,
                         NameMatch subshell_how = NameMatch::kPrefix);

// Resolves the selected path (KV_SYSMEM fields 1 to 3) by prefix match, for `server` (0: any).
// A level that was never selected is a run-time error naming `operation`; the result is then
// empty and the caller does nothing.
std::optional<SubshellIds> resolve_selected(std::string_view operation, int64_t server);

// True when the electron record belongs to the subshell (and to `server`, unless 0).
bool electron_in(const Value& record, const SubshellIds& ids, int64_t server);
// A field of an electron record read as a number (0 when missing or not a number).
int64_t electron_int(const Value& record, int field);

// Appends an electron record and returns its position in KV_VARS. The caller has raised the
// electron counter that gives `id`.
size_t append_electron(int64_t server, const SubshellIds& ids, int64_t id, const Value& type,
                       const Value& name, const Value& value);

// Evaluates a name as an expression text to write its value back (upload, record write-back).
// A plain name whose public variable is gone is a run-time error describing `what`; then
// false is returned and the stored value must stay.
bool evaluate_name(const std::string& name, const std::string& what, std::string_view operation,
                   Value& out);

// True when a server is active; otherwise raises a run-time error naming `operation`.
bool require_server(std::string_view operation);

// Definition seams for the veto and channel section (KV_FLAG3 = 3: the name completes the
// most recent channel) and the connection section (KV_FLAG3 = 4: KV_CONSET(name, 4 + level)).
// The framework's opening installs each once; until then the data calls do nothing in those
// sections.
enum class DataLevel : int { kAtom = 1, kShell = 2, kSubshell = 3 };
using DataCompletion = void (*)(DataLevel level, const Value& name);
// Each returns the completion it replaces (tests put the previous one back).
DataCompletion swap_channel_completion(DataCompletion f);
DataCompletion swap_connection_completion(DataCompletion f);

}  // namespace kv
