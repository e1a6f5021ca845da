// The cost model's result text for 7 pump counts by 1,000,000 hours (7 million lines), timed
// beside a memcpy of the same number of bytes: the line builder should do little more than
// copy the fixed parts of each line and write the changing numbers. Then the same run end to
// end in the window, with its peak memory.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/cost_model.h"
#include "app/toolkit/headless.h"
#include "app/toolkit/toolkit.h"
#include "base/procedures.h"
#include "base/process.h"
#include "bench/support/peak_memory.h"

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

// ---------------------------------------------------------------------------------------------
// The same run end to end in the window: typing the ranges, a click on "Minimum Cost" on the
// headless toolkit, until edit1 shows the text; with the peak resident memory of the click.

namespace {

using kv::bench::reset_peak;
using kv::bench::status_bytes;

void type_box(const char* box, const char* text) {
  kv::tk::SETPROPERTY(kv::Value("win1"), kv::Value(box), kv::Value("Value"), kv::Value(""));
  kv::tk::headless::queue_type("win1", box, text);
}

void BM_WindowClickToText(benchmark::State& state) {
  kv::reset_process();
  kv::tk::use_headless();
  kv::call("KV_ON");
  kv::call("RPEPPI1");
  const uint64_t size = kv::app::result_text_size(wide_run(), "\r\n");
  double peak_ratio = 0, text_ms = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // Each click starts from an empty edit box, as the first wide run after start does.
    kv::tk::SETPROPERTY(kv::Value("win1"), kv::Value("edit1"), kv::Value("Value"), kv::Value(""));
    kv::tk::find_control("win1", "edit1")->text.shrink_to_fit();
    type_box("text5", "12");
    type_box("text1", "18");
    type_box("text2", "1");
    type_box("text3", "1000000");
    kv::tk::headless::queue_select("win1", "combo1", 2);
    kv::tk::headless::run_events();
    const double base = status_bytes("VmRSS");
    reset_peak();
    state.ResumeTiming();

    auto t0 = std::chrono::steady_clock::now();
    kv::tk::headless::queue_click("win1", "btn2");
    kv::tk::headless::run_events();
    text_ms += 1e3 * seconds_since(t0);

    state.PauseTiming();
    peak_ratio = std::max(peak_ratio, (status_bytes("VmHWM") - base) / static_cast<double>(size));
    if (kv::tk::headless::text("win1", "edit1").size() != size)
      state.SkipWithError("edit1 does not hold the run's text");
    state.ResumeTiming();
  }
  state.counters["text_MB"] = static_cast<double>(size) / 1e6;
  state.counters["click_to_text_ms"] = text_ms / static_cast<double>(state.iterations());
  state.counters["peak_over_text"] = peak_ratio;
}
BENCHMARK(BM_WindowClickToText)->Unit(benchmark::kMillisecond)->MinTime(2);

}  // namespace
