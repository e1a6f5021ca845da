// The cost model's result text for 7 pump counts by 1,000,000 hours (7 million lines), timed
// beside a memcpy of the same number of bytes: the line builder should do little more than
// copy the fixed parts of each line and write the changing numbers.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "app/cost_model.h"

namespace {

using kv::app::RunInput;

// Mode 2 ("Max. Discharge") allows 12 to 18 pumps.
RunInput wide_run() { return RunInput{kv::app::cost_mode(2), 12, 18, 1, 1'000'000}; }

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// The text into one string sized up front, as the window builds it. `fresh` allocates the
// string anew each time (as a click does); otherwise its memory is reused. The memcpy beside
// it copies the same number of bytes into a destination of the same kind.
void run_text(benchmark::State& state, bool fresh) {
  const RunInput in = wide_run();
  const uint64_t size = kv::app::result_text_size(in, "\r\n");
  std::vector<char> source(size, 'x');
  std::vector<char> reused_dest(size, 0);
  std::string reused_text;
  double text_s = 0, copy_s = 0;
  for (auto _ : state) {
    std::string fresh_text;
    std::string& text = fresh ? fresh_text : reused_text;
    auto t0 = std::chrono::steady_clock::now();
    kv::app::StringSink sink(text, size);
    kv::app::ResultTextWriter writer(sink, "\r\n");
    bool completed = false;
    kv::app::RunMinimum m = kv::app::walk_costs(in, writer, {}, completed);
    writer.finish();
    benchmark::DoNotOptimize(m);
    benchmark::DoNotOptimize(text.data());
    text_s += seconds_since(t0);
    if (text.size() != size) state.SkipWithError("text size differs from the size computed");

    state.PauseTiming();
    std::vector<char> fresh_dest;
    t0 = std::chrono::steady_clock::now();
    char* dest;
    if (fresh) {
      fresh_dest.reserve(size);  // memory not yet touched, as a new string's
      dest = fresh_dest.data();
    } else {
      dest = reused_dest.data();
    }
    std::memcpy(dest, source.data(), size);
    benchmark::DoNotOptimize(dest);
    benchmark::ClobberMemory();
    copy_s += seconds_since(t0);
    state.ResumeTiming();
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["lines_per_s"] = benchmark::Counter(static_cast<double>(in.combinations() + 1) * n,
                                                     benchmark::Counter::kIsRate);
  state.counters["text_MB"] = static_cast<double>(size) / 1e6;
  state.counters["text_ms"] = 1e3 * text_s / n;
  state.counters["memcpy_ms"] = 1e3 * copy_s / n;
  state.counters["ratio_to_memcpy"] = copy_s / text_s;
}

void BM_ResultTextReused(benchmark::State& state) { run_text(state, false); }
void BM_ResultTextFresh(benchmark::State& state) { run_text(state, true); }
BENCHMARK(BM_ResultTextReused)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_ResultTextFresh)->Unit(benchmark::kMillisecond)->MinTime(2);

}  // namespace
