// The shared message table between processes. Three figures, each without and with the device
// sync (KV_SHARED_SYNC):
//   AppendCycle: one open-lock-append-flush-unlock-close cycle through the framework
//     (KV_OVFILE, append_shared_record, KV_CVFILE);
//   BareCalls: the same system calls made directly, the limit of that cycle;
//   Messages: a second process appending data messages while this one handles them through
//     KV_CVSER, messages per second end to end.
// The directory is KV_BENCH_DIR, or the system's temporary directory.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "base/dbf_format.h"
#include "base/dbf_table.h"
#include "bench/support/shared_dir.h"
#include "kv.h"
#include "runtime/framework.h"
#include "runtime/message_check.h"
#include "runtime/shared_files.h"
#include "runtime/shared_tables.h"
#include "runtime/visibility_levels.h"

namespace {

namespace fs = std::filesystem;

// A fresh framework on a fresh shared directory with empty tables.
fs::path fresh(bool sync) {
  setenv("KV_SHARED_SYNC", sync ? "1" : "0", 1);
  kv::reset_process();
  kv::KV_ON();
  fs::path dir = kv::bench::fresh_shared_dir("kv_shared_bench");
  kv::sysmem(kv::sm::kSharedDir) = kv::Value(dir.string());
  return dir;
}

const std::string kData(200, 'd');

int64_t append_message() {
  kv::KV_OVFILE(kv::Value(kv::shared::kMessageFile));
  int64_t n = kv::append_shared_record({{kv::shared::kOpCode.name, kv::shared::kData},
                                        {kv::shared::kR1.name, "SENDER"},
                                        {kv::shared::kR2.name, "RECEIVER"},
                                        {kv::shared::kR3.name, kData},
                                        {kv::shared::kR4.name, "         1"},
                                        {kv::shared::kR5.name, kv::shared::kFalse}});
  kv::KV_CVFILE();
  return n;
}

void BM_AppendCycle(benchmark::State& state) {
  fs::path dir = fresh(state.range(0) != 0);
  for (auto _ : state)
    if (append_message() == 0) state.SkipWithError("append refused");
  kv::reset_process();
  fs::remove_all(dir);
}
BENCHMARK(BM_AppendCycle)->ArgName("sync")->Arg(0)->Arg(1);

// What the cycle asks of the system, made straight: open, the share lock, one read of the header
// and the descriptors, the size, the file lock, the count read, the record and the count written,
// (the sync,) the unlock and the close. The size seen at the open vouches for the count read
// under the lock unless another writer appended in between, as a hand-written append would take
// it.
// sync 1 is fdatasync (what the framework uses), 2 fsync.
void BM_BareCalls(benchmark::State& state) {
  const int64_t sync = state.range(0);
  fs::path dir = fresh(sync != 0);
  const std::string path = (dir / kv::shared::kMessageFile).string();
  auto lock = [](int fd, short type, off_t at, off_t len) {
    struct flock fl {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = at;
    fl.l_len = len;
    return fcntl(fd, F_OFD_SETLK, &fl) == 0;
  };
  char header[1024], count[4];
  std::string record(1 + 1 + 30 + 30 + 254 + 30 + 5 + 1, ' ');
  for (auto _ : state) {
    int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    lock(fd, F_RDLCK, kv::dbf::kShareByte, 1);
    pread(fd, header, sizeof header, 0);
    struct stat st {};
    fstat(fd, &st);
    size_t hlen = static_cast<uint8_t>(header[8]) | (static_cast<uint8_t>(header[9]) << 8);
    lock(fd, F_WRLCK, kv::dbf::kLockBase, kv::dbf::kLockSpan);
    pread(fd, count, 4, 4);
    uint32_t n;
    std::memcpy(&n, count, 4);
    pwrite(fd, record.data(), record.size(), static_cast<off_t>(hlen + n * (record.size() - 1)));
    ++n;
    std::memcpy(header + 4, &n, 4);
    pwrite(fd, header + 1, 7, 1);  // the date and the count
    if (sync == 1) fdatasync(fd);
    if (sync == 2) fsync(fd);
    lock(fd, F_UNLCK, kv::dbf::kLockBase, kv::dbf::kLockSpan);
    close(fd);
  }
  kv::reset_process();
  fs::remove_all(dir);
}
BENCHMARK(BM_BareCalls)->ArgName("sync")->Arg(0)->Arg(1)->Arg(2);

int g_handled = 0;
void count_data(const kv::Message&) { ++g_handled; }

// One writer process, this one the reader: the reader takes one record per KV_CVSER call, as
// the firing loop does once per turn.
void BM_Messages(benchmark::State& state) {
  const bool sync = state.range(0) != 0;
  const int messages = static_cast<int>(state.range(1));
  kv::swap_message_handler(kv::MessageKind::kData, count_data);
  for (auto _ : state) {
    state.PauseTiming();
    fs::path dir = fresh(sync);
    kv::KV_NEWSERVER(kv::Value("RECEIVER"), kv::Value("Slave"), kv::Value("0"));
    kv::server_field(kv::srv::kConnectionIds) = kv::Value::list_of({kv::Value(1)});
    kv::KV_SVSL(kv::Value("2"));
    kv::KV_CVSER();  // the first poll
    g_handled = 0;
    state.ResumeTiming();
    pid_t writer = fork();
    if (writer == 0) {
      for (int i = 0; i < messages; ++i)
        while (append_message() == 0) {
        }
      _exit(0);
    }
    while (g_handled < messages) kv::KV_CVSER();
    int st = 0;
    waitpid(writer, &st, 0);
    state.PauseTiming();
    kv::reset_process();
    fs::remove_all(dir);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * messages);
}
BENCHMARK(BM_Messages)
    ->ArgNames({"sync", "messages"})
    ->Args({0, 20000})
    ->Args({1, 500})
    ->Iterations(3)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
