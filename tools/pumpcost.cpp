// pumpcost: the pump station's cost model on the command line. Prints the texts that the
// window's "Minimum Cost" gives for a mode and two ranges, as plain text, JSON or CSV rows.
// It streams: memory stays the same whatever the range.
#include <CLI/CLI.hpp>
#if KV_PUMPCOST_CHARTS
#include <QApplication>
#endif
#include <cctype>
#include <charconv>
#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/cost_chart.h"
#include "app/cost_model.h"
#include "app/registration.h"
#include "app/results_file.h"
#if KV_PUMPCOST_CHARTS
#include "app/toolkit/qt/chart_view.h"
#include "app/toolkit/qt/qt_backend.h"
#endif
#include "platform/process_exit.h"

namespace {

using kv::app::CostMode;
using kv::app::RunInput;
using kv::app::RunMinimum;

// The one usage line: in the help and after every usage error.
constexpr const char* kUsage =
    "Usage: pumpcost --mode N --pumps FIRST LAST --hours FIRST LAST [--json | --csv] "
    "[--chart FILE]";

#ifndef PUMPCOST_VERSION
#define PUMPCOST_VERSION "unknown"
#endif

// Exit statuses.
constexpr int kExitUsage = 1;
constexpr int kExitRefused = 2;

// Thrown for input that cannot be run; the message is the one-line reason.
struct UsageError {
  std::string reason;
};

// The help's usage line is ours, and options that take two values show them as FIRST LAST
// rather than the parser's "FIRST LAST x 2".
class HelpFormatter : public CLI::Formatter {
 public:
  std::string make_usage(const CLI::App*, std::string) const override {
    return "\n" + std::string(kUsage) + "\n";
  }
};

int64_t parse_whole(const std::string& option, const std::string& text) {
  int64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec == std::errc::result_out_of_range)
    throw UsageError{option + ": " + text + " does not fit in 64 bits"};
  if (ec != std::errc() || end != text.data() + text.size() || text.empty())
    throw UsageError{option + ": " + (text.empty() ? "\"\"" : text) + " is not a whole number"};
  return v;
}

int64_t parse_hours(const std::string& text) {
  int64_t v = parse_whole("--hours", text);
  if (v > kv::app::kMaxWalkHours || v < -kv::app::kMaxWalkHours)
    throw UsageError{"--hours: " + text + " is too large to count hour by hour (at most " +
                     std::to_string(kv::app::kMaxWalkHours) + " either way)"};
  return v;
}

std::string json_text(const RunMinimum& m, const std::string& s) {
  return m.found ? nlohmann::json(s).dump() : "null";
}

void write_output(const RunInput& in, bool json, bool csv, kv::app::StreamSink& out);

// Writes the run's chart to `path`; false after saying why on standard error.
bool write_chart(const RunInput& in, const std::string& path, int& argc, char** argv) {
#if KV_PUMPCOST_CHARTS
  // A picture needs no screen: the chart draws on the offscreen platform wherever it runs.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  kv::tk::qt::quiet_qt_notices();
  QApplication app(argc, argv);
  std::string why;
  if (kv::tk::qt::save_chart(kv::app::cost_chart(in), path, 960, 600, why)) return true;
  std::fprintf(stderr, "pumpcost: --chart: %s\n", why.c_str());
#else
  // A build without Qt (the Windows one) has no charts.
  (void)in, (void)path, (void)argc, (void)argv;
  std::fprintf(stderr, "pumpcost: --chart: this build of pumpcost draws no charts\n");
#endif
  return false;
}

int run(const RunInput& in, bool json, bool csv, const std::string& chart, int& argc, char** argv) {
  const CostMode& mode = *in.mode;
  if (in.pumps_first < mode.min_pumps || in.pumps_last > mode.max_pumps) {
    if (json) {
      std::printf("%s\n", nlohmann::json{{"refused", std::string(mode.refusal)}}.dump().c_str());
    } else {
      std::fprintf(stderr, "%.*s\n", static_cast<int>(mode.refusal.size()), mode.refusal.data());
    }
    return kExitRefused;
  }
  if (!chart.empty() && !write_chart(in, chart, argc, argv)) return kExitUsage;
  kv::app::StreamSink out(stdout);
  try {
    write_output(in, json, csv, out);
    out.close();
  } catch (const kv::app::StreamSink::WriteFailed&) {
    std::fprintf(stderr, "pumpcost: could not write the output\n");
    return kExitUsage;
  }
  return 0;
}

// The run's texts on standard output: JSON, CSV rows, or the text with the history line.
void write_output(const RunInput& in, bool json, bool csv, kv::app::StreamSink& out) {
  const CostMode& mode = *in.mode;
  if (json) {
    out.write("{\"edit1\":\"");
    // Inside the JSON string the line ends are written escaped; the lines hold no other
    // character that needs it.
    kv::app::ResultTextWriter writer(out, "\\r\\n");
    bool completed = false;
    const RunMinimum m = kv::app::walk_costs(in, writer, {}, completed);
    writer.finish();
    const std::string text4 = m.found ? m.text() : "";
    const std::string list1 = std::string(mode.label) + text4;
    out.write("\",\"text4\":" + json_text(m, text4) + ",\"list1\":" + json_text(m, list1) + "}\n");
  } else {
    // The same writer as the window's "Save Results…".
    kv::app::write_results(
        in, csv ? kv::app::ResultFormat::Csv : kv::app::ResultFormat::Text,
        [&in](const RunMinimum& m) { return kv::app::run_history(in, m); }, out);
  }
}

}  // namespace

int main(int argc, char** argv) {
  kv::open_app();
  // A closed pipe is a failed write like a full disk: reported, status 1, not a silent signal.
  kv::platform::fail_writes_to_closed_pipes();
  CLI::App app{"The pump station's cost for every combination of pumps and daily hours.",
               "pumpcost"};
  std::string mode_text;
  std::vector<std::string> pumps, hours;
  bool json = false, csv = false;
  app.add_option("--mode", mode_text, "1 Design Mode, 2 Max. Discharge, 3 Max. Efficiency")
      ->required()
      ->type_name("N");
  app.formatter(std::make_shared<HelpFormatter>());
  app.set_version_flag("--version", std::string("pumpcost ") + PUMPCOST_VERSION);
  app.add_option("--pumps", pumps, "first and last number of working pumps")
      ->required()
      ->option_text("FIRST LAST REQUIRED")
      ->expected(2)
      ->allow_extra_args(false);
  app.add_option("--hours", hours, "first and last number of daily working hours")
      ->required()
      ->option_text("FIRST LAST REQUIRED")
      ->expected(2)
      ->allow_extra_args(false);
  auto* json_flag = app.add_flag("--json", json, "print one JSON object {edit1, text4, list1}");
  app.add_flag("--csv", csv, "print one CSV row per combination")->excludes(json_flag);
  std::string chart;
  app.add_option("--chart", chart,
                 "also draw cost against hours, one line per pump count, into FILE (.svg or .png)")
      ->type_name("FILE");
  app.footer(
      "Prints the edit box's text (LF line ends) and, when a minimum was found, an empty line\n"
      "and the history line. Exit status: 0 done, 1 bad usage, 2 pump range refused by the "
      "mode.");
  try {
    app.parse(argc, argv);
    RunInput in;
    in.mode = kv::app::cost_mode(parse_whole("--mode", mode_text));
    if (!in.mode) throw UsageError{"--mode: " + mode_text + " is not a mode (1, 2 or 3)"};
    in.pumps_first = parse_whole("--pumps", pumps[0]);
    in.pumps_last = parse_whole("--pumps", pumps[1]);
    in.hours_first = parse_hours(hours[0]);
    in.hours_last = parse_hours(hours[1]);
    if (!chart.empty()) {
      const std::string ext = chart.size() >= 4 ? chart.substr(chart.size() - 4) : "";
      std::string lower;
      for (char c : ext) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (lower != ".svg" && lower != ".png")
        throw UsageError{"--chart: " + chart + " must end in .svg or .png"};
    }
    return run(in, json, csv, chart, argc, argv);
  } catch (const CLI::CallForHelp&) {
    std::printf("%s", app.help().c_str());
    return 0;
  } catch (const CLI::CallForVersion& e) {
    std::printf("%s\n", e.what());
    return 0;
  } catch (const CLI::ParseError& e) {
    std::fprintf(stderr, "pumpcost: %s\n%s\n", e.what(), kUsage);
    return kExitUsage;
  } catch (const UsageError& e) {
    std::fprintf(stderr, "pumpcost: %s\n%s\n", e.reason.c_str(), kUsage);
    return kExitUsage;
  }
}
