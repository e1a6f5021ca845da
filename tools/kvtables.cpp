// kvtables: makes and reads the shared tables of a directory, which the runtime never creates.
//   kvtables init DIR         creates "KV1.DBF" and "KV2.DBF" there, refusing to replace any
//   kvtables dump FILE        prints each record with its number and deleted mark (--json: JSON
//                             lines)
//   kvtables check FILE       checks header, record count against size and end mark: exit 0
//                             when sound, 1 with the reason when not (also for anything that
//                             is not a regular file)
//   kvtables append [--cut] FILE NAME=TEXT...
//                             appends one record under the whole-file lock, as a server
//                             would; a refused lock is reported and appends nothing (exit 1).
//                             A text longer than its field is refused unless --cut is given.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/dbf_check.h"
#include "base/dbf_format.h"
#include "base/dbf_table.h"
#include "base/process.h"
#include "base/text.h"
#include "kv.h"
#include "platform/files.h"
#include "platform/os_error_text.h"
#include "platform/regular_files.h"
#include "runtime/shared_files.h"
#include "runtime/shared_tables.h"

#ifndef KVTABLES_VERSION
#define KVTABLES_VERSION "unknown"
#endif

namespace {

namespace fs = std::filesystem;

// What a table or the command line holds, as one line of output.
std::string printable(std::string_view text) { return kv::escape_control_chars(text); }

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
        line += printable(t->field(i + 1));
      }
      line += '|';
    }
    std::puts(line.c_str());
  }
  kv::process().areas.close_all();
  return std::fflush(stdout) == 0 ? 0 : 1;
}

int append(const std::string& file, const std::vector<std::string>& assignments, bool cut) {
  if (assignments.empty()) {
    std::fprintf(stderr, "kvtables: append %s: no values given (NAME=TEXT for each field)\n",
                 file.c_str());
    return 1;
  }
  for (const std::string& a : assignments) {
    if (a.find('=') == std::string::npos) {
      std::fprintf(stderr, "kvtables: %s has no '=': give NAME=TEXT\n", printable(a).c_str());
      return 1;
    }
  }
  if (kv::DbfTable::open(file) == 0) return 1;
  kv::DbfTable* t = kv::DbfTable::selected();
  std::vector<kv::FieldText> values;
  for (const std::string& a : assignments) {
    const size_t eq = a.find('=');
    const std::string_view name = std::string_view(a).substr(0, eq);
    const std::string_view text = std::string_view(a).substr(eq + 1);
    const size_t n = t->field_number(name);
    if (n == 0) {
      std::fprintf(stderr, "kvtables: %s names no field of %s\n", printable(name).c_str(),
                   file.c_str());
      return 1;
    }
    // A text cut to its field may mean something else there ("12" in OP_CODE reads "1").
    const kv::DbfField& f = t->fields()[n - 1];
    if (!cut && text.size() > static_cast<size_t>(f.width)) {
      std::fprintf(stderr,
                   "kvtables: the value for %s has %zu characters; the field holds %d "
                   "(--cut stores the first %d)\n",
                   f.name.c_str(), text.size(), f.width, f.width);
      return 1;
    }
    values.push_back({n, text});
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

// Reads up to `size` bytes at `offset`; fewer when the file ends first.
bool read_at(kv::platform::FileHandle h, int64_t offset, size_t size, std::string& out, int& err) {
  out.resize(size);
  const kv::platform::Result<int64_t> got =
      kv::platform::file_read_some_at(h, offset, out.data(), size);
  if (!got) {
    err = got.error().code;
    return false;
  }
  out.resize(static_cast<size_t>(*got));
  return true;
}

uint32_t little_endian(const std::string& b, size_t at, int size) {
  uint32_t v = 0;
  for (int i = size - 1; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(b[at + i]);
  return v;
}

int check(const std::string& file) {
  namespace pf = kv::platform;
  auto refuse = [&](const std::string& reason) {
    std::printf("%s: unsound: %s\n", file.c_str(), reason.c_str());
    return 1;
  };
  // Only a regular file: a FIFO would block the read, a device never end it.
  const pf::Result<pf::FileHandle, pf::RegularRefusal> opened =
      pf::open_regular_file(file, pf::RegularAccess::kRead, true);
  if (!opened) {
    const pf::RegularRefusal& no = opened.error();
    if (no.kind != pf::FileKind::kRegular)
      return refuse(std::string(pf::file_kind_words(no.kind)) + ", not a regular file");
    std::fprintf(stderr, "kvtables: cannot read %s (DOS Error %d: %s)\n", file.c_str(), no.code,
                 pf::os_error_text(no.code).c_str());
    return 1;
  }
  const pf::FileHandle h = *opened;
  int err = 0;
  struct Close {
    pf::FileHandle h;
    ~Close() { pf::file_close(h); }
  } close{h};
  const pf::Result<int64_t> file_size = pf::file_size(h);
  if (!file_size) err = file_size.error().code;
  const int64_t size = file_size ? *file_size : -1;
  std::string bytes;
  if (size < 0 || !read_at(h, 0, kv::dbf::kHeaderSize, bytes, err)) {
    std::fprintf(stderr, "kvtables: cannot read %s (DOS Error %d: %s)\n", file.c_str(), err,
                 pf::os_error_text(err).c_str());
    return 1;
  }
  // No more than the header says the table holds: its records, one uncounted record that an
  // append cut short may leave, and the end mark. A longer file is unsound without reading on.
  if (bytes.size() == kv::dbf::kHeaderSize) {
    const size_t header_len = little_endian(bytes, kv::dbf::kOffHeaderLength, 2);
    const size_t record_len = little_endian(bytes, kv::dbf::kOffRecordLength, 2);
    const int64_t count = little_endian(bytes, kv::dbf::kOffRecordCount, 4);
    const int64_t most =
        kv::dbf::records_end(header_len, record_len, count) + static_cast<int64_t>(record_len) + 1;
    if (size > most)
      return refuse("the file holds " + std::to_string(size) + " bytes, more than the " +
                    std::to_string(most) + " that its header's " + std::to_string(count) +
                    " records can take");
  }
  if (!read_at(h, 0, static_cast<size_t>(size), bytes, err)) {
    std::fprintf(stderr, "kvtables: cannot read %s (DOS Error %d: %s)\n", file.c_str(), err,
                 pf::os_error_text(err).c_str());
    return 1;
  }
  kv::dbf::CheckResult r = kv::dbf::check_table(bytes);
  if (!r.sound) return refuse(r.reason);
  std::printf("%s: sound, %lld records%s\n", file.c_str(), static_cast<long long>(r.records),
              r.uncounted ? " (and one uncounted record of an append cut short)" : "");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  kv::open_framework();
  CLI::App app{"Makes and reads the shared tables of a directory"};
  app.set_version_flag("--version", std::string("kvtables ") + KVTABLES_VERSION);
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
  bool cut = false;
  append_cmd->add_flag("--cut", cut, "cut a text longer than its field to the field's width");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return app.exit(e) == 0 ? 0 : 2;
  }
  if (*init_cmd) return init(dir);
  if (*dump_cmd) return dump(file, json);
  if (*append_cmd) return append(file, assignments, cut);
  return check(file);
}
