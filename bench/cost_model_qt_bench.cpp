// The wide run end to end on the real widgets (Qt, run it with QT_QPA_PLATFORM=offscreen): a
// click on "Minimum Cost" until edit1 shows the text, with the peak resident memory. The hours
// range is the benchmark's argument, so the growth with the text's size shows. Then the slowest
// of a few keys typed at its start.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>

#include "app/cost_model.h"
#include "app/registration.h"
#include "app/toolkit/qt/edit_box.h"
#include "app/toolkit/qt/qt_backend.h"
#include "app/toolkit/toolkit.h"
#include "bench/support/peak_memory.h"
#include "kv.h"

namespace {

namespace qt = kv::tk::qt;

using kv::bench::reset_peak;
using kv::bench::status_bytes;

void start_window() {
  static bool started = false;
  if (started) return;
  started = true;
  static int argc = 1;
  static char name[] = "cost_model_qt_bench";
  static char* argv[] = {name, nullptr};
  kv::tk::use_qt(argc, argv);
  kv::KV_ON();
  // RPEPPI1 runs the message loop; leave it once the window shows.
  QTimer::singleShot(0, qApp, [] { QApplication::exit(0); });
  kv::call("RPEPPI1");
}

void BM_QtWindowClickToText(benchmark::State& state) {
  start_window();
  const int64_t hours = state.range(0);
  const uint64_t size =
      kv::app::result_text_size(kv::app::RunInput{kv::app::cost_mode(2), 12, 18, 1, hours}, "\r\n");
  auto* edit = qobject_cast<qt::EditBox*>(qt::widget("win1", "edit1"));
  auto* button = qobject_cast<QPushButton*>(qt::widget("win1", "btn2"));
  double peak = 0, ms = 0, first_key_ms = 0, next_key_ms = 0;
  for (auto _ : state) {
    state.PauseTiming();
    kv::tk::SETPROPERTY(kv::Value("win1"), kv::Value("edit1"), kv::Value("Value"), kv::Value(""));
    const char* boxes[] = {"text5", "text1", "text2", "text3"};
    const std::string texts[] = {"12", "18", "1", std::to_string(hours)};
    for (int i = 0; i < 4; ++i)
      qobject_cast<QLineEdit*>(qt::widget("win1", boxes[i]))
          ->setText(QString::fromStdString(texts[i]));
    kv::tk::SETPROPERTY(kv::Value("win1"), kv::Value("combo1"), kv::Value("Value"), kv::Value(2));
    QApplication::processEvents();
    const double base = status_bytes("VmRSS");
    reset_peak();
    state.ResumeTiming();

    auto t0 = std::chrono::steady_clock::now();
    button->click();
    edit->repaint();
    QApplication::processEvents();
    ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();

    state.PauseTiming();
    peak = std::max(peak, (status_bytes("VmHWM") - base) / static_cast<double>(size));
    if (edit->text().size() != size || edit->line_count() < 7 * static_cast<size_t>(hours))
      state.SkipWithError("edit1 does not show the run's text");
    // Typing at the very start moves the whole text: the first key (which also grows the
    // buffer) and the slowest of the next few, painted.
    edit->set_caret(0);
    for (int k = 0; k < 5; ++k) {
      auto k0 = std::chrono::steady_clock::now();
      QKeyEvent key(QEvent::KeyPress, Qt::Key_X, Qt::NoModifier, QStringLiteral("x"));
      QApplication::sendEvent(edit, &key);
      edit->repaint();
      const double t =
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - k0).count();
      if (k == 0)
        first_key_ms = t;
      else
        next_key_ms = std::max(next_key_ms, t);
    }
    if (edit->text().compare(0, 5, "xxxxx") != 0) state.SkipWithError("edit1 took no typing");
    state.ResumeTiming();
  }
  state.counters["lines"] = 7.0 * static_cast<double>(hours) + 1;
  state.counters["text_MB"] = static_cast<double>(size) / 1e6;
  state.counters["click_to_text_ms"] = ms / static_cast<double>(state.iterations());
  state.counters["peak_over_text"] = peak;
  state.counters["first_key_ms"] = first_key_ms;
  state.counters["next_key_ms"] = next_key_ms;
}
BENCHMARK(BM_QtWindowClickToText)
    ->Arg(10'000)
    ->Arg(100'000)
    ->Arg(1'000'000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace

// The window and its QApplication go before the program's static objects do.
int main(int argc, char** argv) {
  kv::open_app();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  kv::reset_process();
  return 0;
}
