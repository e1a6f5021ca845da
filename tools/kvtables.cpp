// kvtables: makes and reads the shared tables of a directory, which the runtime never creates.
//   kvtables init DIR         creates "KV1.DBF" and "KV2.DBF" there, refusing to replace any
//   kvtables dump FILE        prints each record with its number and deleted mark (--json: JSON
//                             lines)
//   kvtables check FILE       checks header, record count against size and end mark: exit 0
//                             when sound, 1 with the reason when not
//   kvtables append FILE NAME=TEXT...
//                             appends one record under the whole-file lock, as a server
//                             would; a refused lock is reported and appends nothing (exit 1)
#include <CLI/CLI.hpp>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/dbf_check.h"
#include "base/dbf_table.h"
#include "base/process.h"
#include "base/text.h"
#include "kv.h"
#include "platform/files.h"
#include "runtime/shared_files.h"
#include "runtime/shared_tables.h"

namespace {

namespace fs = std::filesystem;

int init(const std::string& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) {
    std::fprintf(stderr, "kvtables: cannot make %s: %s\n", dir.c_str(), ec.message().c_str());
    return 1;
  }
  std::string servers = kv::shared_path(dir, kv::shared::kServerFile);
  std::string messages = kv::shared_path(dir, kv::shared::kMessageFile);
  // Neither is made when either exists: a half-made directory would hide the refusal.
  for (const std::string& p : {servers, messages}) {
    if (kv::platform::file_exists(p)) {
      std::fprintf(stderr, "kvtables: %s exists already; nothing was created\n", p.c_str());
      return 1;
    }
  }
  // A create that fails goes through the error path, which reports it and ends with 1. The
  // exclusive create also refuses a file that appeared since the test above.
  if (!kv::DbfTable::create(servers, kv::shared::dbf_fields(kv::shared::kServerFields), false))
    return 1;
  if (!kv::DbfTable::create(messages, kv::shared::dbf_fields(kv::shared::kMessageFields), false))
    return 1;
  std::printf("created %s and %s\n", servers.c_str(), messages.c_str());
  return 0;
}

int dump(const std::string& file, bool json) {
  if (kv::DbfTable::open(file) == 0) return 1;
  kv::DbfTable* t = kv::DbfTable::selected();
  const std::vector<kv::DbfField>& fields = t->fields();
  std::string line;
  if (!json) {
    line = "record del";
    for (const kv::DbfField& f : fields) line += " " + f.name;
    std::puts(line.c_str());
  }
  const int64_t count = t->count();
  for (int64_t n = 1; n <= count && t->is_open(); ++n) {
    t->go(n);
    if (!t->is_open()) break;
    if (json) {
      nlohmann::ordered_json rec;
      rec["record"] = n;
      rec["deleted"] = t->deleted();
      nlohmann::ordered_json values = nlohmann::ordered_json::object();
      for (size_t i = 0; i < fields.size(); ++i)
        values[fields[i].name] = kv::rtrim(t->field(i + 1));
      rec["fields"] = std::move(values);
      line = rec.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    } else {
      char head[32];
      std::snprintf(head, sizeof head, "%6lld %c  ", static_cast<long long>(n),
                    t->deleted() ? '*' : ' ');
      line = head;
      for (size_t i = 0; i < fields.size(); ++i) {
        line += '|';
        line += t->field(i + 1);
      }
      line += '|';
    }
    std::puts(line.c_str());
  }
  kv::process().areas.close_all();
  return std::fflush(stdout) == 0 ? 0 : 1;
}

int append(const std::string& file, const std::vector<std::string>& assignments) {
  if (kv::DbfTable::open(file) == 0) return 1;
  kv::DbfTable* t = kv::DbfTable::selected();
  std::vector<kv::FieldText> values;
  for (const std::string& a : assignments) {
    size_t eq = a.find('=');
    size_t n = eq == std::string::npos ? 0 : t->field_number(std::string_view(a).substr(0, eq));
    if (n == 0) {
      std::fprintf(stderr, "kvtables: %s names no field of %s\n", a.c_str(), file.c_str());
      return 1;
    }
    values.push_back({n, std::string_view(a).substr(eq + 1)});
  }
  if (!t->lock_file()) {
    std::fprintf(stderr, "kvtables: %s\n", kv::shared::kLockFailed);
    return 1;
  }
  if (!t->append(values)) return 1;
  t->flush(kv::shared_sync());
  std::printf("%lld\n", static_cast<long long>(t->recno()));
  kv::process().areas.close_all();
  return 0;
}

int check(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "kvtables: cannot read %s\n", file.c_str());
    return 1;
  }
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  kv::dbf::CheckResult r = kv::dbf::check_table(bytes);
  if (!r.sound) {
    std::printf("%s: unsound: %s\n", file.c_str(), r.reason.c_str());
    return 1;
  }
  std::printf("%s: sound, %lld records%s\n", file.c_str(), static_cast<long long>(r.records),
              r.uncounted ? " (and one uncounted record of an append cut short)" : "");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  kv::open_framework();
  CLI::App app{"Makes and reads the shared tables of a directory"};
  app.require_subcommand(1);
  std::string dir, file;
  bool json = false;
  CLI::App* init_cmd = app.add_subcommand("init", "Create KV1.DBF and KV2.DBF in DIR");
  init_cmd->add_option("DIR", dir, "the shared directory")->required();
  CLI::App* dump_cmd = app.add_subcommand("dump", "Print each record of a table");
  dump_cmd->add_option("FILE", file, "a dBASE table")->required();
  dump_cmd->add_flag("--json", json, "one JSON object per record");
  CLI::App* check_cmd = app.add_subcommand("check", "Check that a table is sound");
  check_cmd->add_option("FILE", file, "a dBASE table")->required();
  std::vector<std::string> assignments;
  CLI::App* append_cmd = app.add_subcommand("append", "Append one record to a table");
  append_cmd->add_option("FILE", file, "a dBASE table")->required();
  append_cmd->add_option("VALUES", assignments, "NAME=TEXT for each field to set");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return app.exit(e) == 0 ? 0 : 2;
  }
  if (*init_cmd) return init(dir);
  if (*dump_cmd) return dump(file, json);
  if (*append_cmd) return append(file, assignments);
  return check(file);
}
