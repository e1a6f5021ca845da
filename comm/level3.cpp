#include "comm/level3.h"

#include "base/procedures.h"
#include "base/process.h"
#include "base/text.h"
#include "platform/files.h"
#include "runtime/framework.h"

namespace kv {

namespace {

// Before KV_ON the framework's table access raises the error and hands out an empty table.
List& sap_table() { return fw_table(process().publics.find("KV_SAP")); }

}  // namespace

void KV_DSAP(const Value& server, const Value& address, const Value& port) {
  Value rec = Value::new_list();
  rec.list()->assign({server, address, port});
  sap_table().push_back(std::move(rec));
}

std::optional<AccessPoint> find_access_point(const std::string& server) {
  for (const Value& rec : sap_table()) {
    if (!rec.is_list()) continue;
    if (exact_match(field_of(rec, sap::kServer).text_or_empty(), server))
      return AccessPoint{field_of(rec, sap::kAddress), field_of(rec, sap::kPort)};
  }
  return std::nullopt;
}

std::string read_vetopath() {
  int err = 0;
  platform::FileHandle h = platform::file_open("VETOPATH.TXT", false, err);
  if (h == platform::kNoFile) return {};
  std::string text;
  char buf[4096];
  int64_t n;
  while ((n = platform::file_read(h, buf, sizeof buf, err)) > 0)
    text.append(buf, static_cast<size_t>(n));
  platform::file_close(h);
  return trim(text);
}

namespace {
const BuiltinProcs kProcs{
    {"KV_DSAP", wrap<KV_DSAP>()},
};
}  // namespace

}  // namespace kv
