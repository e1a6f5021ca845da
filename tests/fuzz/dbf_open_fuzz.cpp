// Opens and reads a table made of arbitrary bytes: it must be refused through the error path or
// read within its bytes, never crash, hang or read past the end. A table the check calls sound
// must open, and must still be sound after an append.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "base/dbf_check.h"
#include "base/dbf_table.h"
#include "base/error.h"
#include "base/process.h"

namespace {

// The scratch table, in a folder of its own under TMPDIR (or /tmp), made once per process and
// removed with everything in it when the process ends.
class ScratchDir {
 public:
  ScratchDir() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/dbf_open_fuzz.XXXXXX";
    if (!mkdtemp(pattern.data())) std::abort();  // no scratch space: nothing can be fuzzed
    dir_ = pattern;
  }
  ~ScratchDir() { std::filesystem::remove_all(dir_); }
  std::string table() const { return dir_ + "/fuzz.dbf"; }

 private:
  std::string dir_;
};

std::string temp_path() {
  static const ScratchDir dir;
  return dir.table();
}

std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kv;
  reset_process();
  set_error_handler([](const ErrorRecord&) { return Value(); });
  const std::string path = temp_path();
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  const dbf::CheckResult check = dbf::check_table(bytes);

  const int area = DbfTable::open(path);
  if (check.sound && area == 0) std::abort();  // the check and the open disagree
  if (area != 0) {
    DbfTable* t = DbfTable::selected();
    const int64_t count = t->count();
    if (static_cast<uint64_t>(count) > size) std::abort();  // counted beyond what is there
    for (int64_t n = 1; n <= count && t->is_open(); ++n) {
      t->go(n);
      for (size_t f = 1; f <= t->fields().size(); ++f) (void)t->field(f);
      (void)t->deleted();
    }
    if (t->is_open()) {
      const FieldText values[] = {{1, "fuzz"}};
      const bool appended = t->lock_file() && t->append(values);
      t->unlock();
      process().areas.close_all();
      const std::string after = read_all(path);
      // An append never grows the file by more than a record and the end mark.
      if (after.size() > size + 65536 + 1) std::abort();
      if (check.sound && (!appended || !dbf::check_table(after).sound)) std::abort();
    }
  }
  process().areas.close_all();
  set_error_handler(nullptr);
  return 0;
}
