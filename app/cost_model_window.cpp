#include "app/cost_model_window.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <functional>
#include <iterator>
#include <limits>
#include <string>

#include "app/app_state.h"
#include "app/cost_model.h"
#include "app/registration.h"
#include "app/toolkit/toolkit.h"
#include "base/error.h"
#include "base/number_text.h"
#include "base/procedures.h"
#include "base/process.h"
#include "platform/memory.h"

namespace kv::app {

namespace {

constexpr const char* kWindow = "win1";
constexpr const char* kSorry = "Sorry";
// Runs of more combinations than this go through the toolkit's progress (which shows itself
// only once the run has lasted about half a second).
constexpr uint64_t kQuietRun = uint64_t{1} << 20;
// Share of a long run's progress that the walk takes; the edit box's preparation of the text
// takes the rest (about as long, measured on a run of 15 million combinations).
constexpr double kWalkShare = 0.5;

Value get_value(const char* control) {
  std::array<Value, 3> a{Value(kWindow), Value(control), Value("Value")};
  return call("GETPROPERTY", a);
}

void set_value(const char* control, Value v) {
  std::array<Value, 4> a{Value(kWindow), Value(control), Value("Value"), std::move(v)};
  call("SETPROPERTY", a);
}

void message(std::string text) {
  std::array<Value, 2> a{Value(std::move(text)), Value(kSorry)};
  call("MSGBOX", a);
}

const CostMode* selected_mode() { return cost_mode(get_value("combo1").int_or(0)); }

// The inputs as MYOPTIBTN reads them: numeric boxes give whole numbers, possibly far beyond 64
// bits (a box takes 255 digits).
struct WindowInputs {
  double first_pumps, last_pumps;  // text5, text1
  double first_hour, last_hour;    // text2, text3
  const CostMode* mode;
};

WindowInputs read_inputs() {
  WindowInputs in;
  in.first_pumps = get_value("text5").num_or(0);
  in.last_pumps = get_value("text1").num_or(0);
  in.first_hour = get_value("text2").num_or(0);
  in.last_hour = get_value("text3").num_or(0);
  in.mode = selected_mode();
  return in;
}

// The mode's check of the pump range; shows the mode's message when it refuses.
bool pumps_accepted(const WindowInputs& in) {
  const CostMode& m = *in.mode;
  if (!(in.first_pumps < static_cast<double>(m.min_pumps) ||
        in.last_pumps > static_cast<double>(m.max_pumps)))
    return true;
  if (m.info_box) {
    std::array<Value, 4> a{Value(m.refusal), Value(kSorry), Value(), Value(false)};
    call("MSGINFO", a);
  } else {
    std::array<Value, 2> a{Value(m.refusal), Value(kSorry)};
    call("MSGBOX", a);
  }
  return false;
}

// A size as a person reads it: bytes, or KiB to EiB with one decimal where it is not whole.
std::string size_text(uint64_t bytes) {
  static constexpr const char* kUnits[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
  if (bytes < 1024) return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
  double v = static_cast<double>(bytes);
  size_t unit = 0;
  for (v /= 1024; v >= 1024 && unit + 1 < std::size(kUnits); v /= 1024) ++unit;
  char buf[32];
  std::snprintf(buf, sizeof buf, v == std::floor(v) ? "%.0f %s" : "%.1f %s", v, kUnits[unit]);
  return buf;
}

bool walkable_hours(double v) { return std::fabs(v) <= static_cast<double>(kMaxWalkHours); }

// A run is in progress while MYGEN is on the stack of active procedures (a click can reach the
// window only from inside its progress).
bool run_in_progress() {
  const CallStack& s = process().stack;
  for (size_t n = 1; n <= s.depth(); ++n)
    if (iequals(s.at(n)->name, "MYGEN")) return true;
  return false;
}

// Shows a completed run: edit1 always (through `show_edit1`); with a minimum also text4, the
// history line and text6.
void show_results(const CostMode& mode, const RunMinimum& m,
                  const std::function<void()>& show_edit1) {
  if (!m.found) {
    show_edit1();
    return;
  }
  const std::string text4 = m.text();
  set_value("text4", Value(text4));
  show_edit1();
  const std::string line = std::string(mode.label) + text4;
  {
    std::array<Value, 4> a{Value(kWindow), Value("list1"), Value("AddItem"), Value(line)};
    call("DOMETHOD", a);
  }
  Publics& pub = process().publics;
  const Value mymtc(m.cost, kCostDecimals);
  if (pub.get("AMCFIRST").logical_or(false)) {
    pub.set("AMCVALUE", mymtc);
    pub.set("AMCSTR", Value(line));
    pub.set("AMCFIRST", Value(false));
  }
  if (m.cost < pub.get("AMCVALUE").num_or(0)) {  // with equal costs the earlier run stays
    pub.set("AMCVALUE", mymtc);
    pub.set("AMCSTR", Value(line));
  }
  set_value("text6", pub.get("AMCSTR"));
}

// The run of MYGEN: checks, walks, and shows the result. Nothing changes in the window unless
// the run completes.
void run_window(const WindowInputs& w) {
  ActiveProc guard("MYGEN");
  // A range whose first value is above its last walks nothing, however far its values reach:
  // the heading alone. Otherwise the accepted pump range lies within the mode's limits.
  RunInput in{w.mode, 1, 0, 0, 0};
  if (w.first_pumps <= w.last_pumps && w.first_hour <= w.last_hour) {
    if (!walkable_hours(w.first_hour) || !walkable_hours(w.last_hour)) {
      message("Hours beyond " + integer_text(kMaxWalkHours) +
              " (either way) cannot be counted one by one.");
      return;
    }
    in = RunInput{w.mode, static_cast<int64_t>(w.first_pumps), static_cast<int64_t>(w.last_pumps),
                  static_cast<int64_t>(w.first_hour), static_cast<int64_t>(w.last_hour)};
  }
  const uint64_t size = result_text_size(in, "\r\n");
  if (size > kMaxResultTextBytes) {
    message("The result would be " +
            (size == std::numeric_limits<uint64_t>::max() ? "more than " : std::string()) +
            size_text(size) + " of text; the window holds at most " +
            size_text(kMaxResultTextBytes) + ". Please narrow the ranges.");
    return;
  }

  // A long run's progress covers the walk and then the edit box's preparation of the text (it
  // counts the lines), and Cancel counts until the text is shown; the results are shown inside
  // the progress too, with the window still closed to clicks.
  auto work = [&](tk::Progress* progress) {
    std::string text;
    RunMinimum m;
    {
      StringSink sink(text, size);
      ResultTextWriter writer(sink, "\r\n");
      bool completed = false;
      RunProgress report;
      if (progress)
        report = [progress](double done) { return progress->report(done * kWalkShare); };
      m = walk_costs(in, writer, report, completed);
      writer.finish();
      if (!completed) return false;  // cancelled: the window stays as it was
    }
    if (!progress) {
      show_results(*in.mode, m, [&] { set_value("edit1", Value(std::move(text))); });
      return true;
    }
    tk::PreparedText edit1;
    if (!tk::prepare_text(kWindow, "edit1", std::move(text), *progress, kWalkShare, 1.0, edit1))
      return false;  // cancelled while the box prepared the text: nothing changed
    show_results(*in.mode, m, [&] { tk::show_prepared(edit1); });
    return true;
  };
  bool shown = true;
  if (in.combinations() > kQuietRun)
    shown = tk::with_progress("Minimum Cost", "Computing the costs ...",
                              [&](tk::Progress& p) { return work(&p); });
  else
    work(nullptr);
  if (shown) app_state().last_run = in;
  // The run's buffers are gone: the memory they took goes back to the system, not only to the
  // allocator, so that a long run does not leave the process large.
  platform::release_free_memory();
}

// The mode for the procedures called with a combination; none selected is an argument error.
const CostMode* mode_for(const char* op) {
  const CostMode* mode = selected_mode();
  if (!mode) raise_base(kGenArg, 0, "No mode selected", op);
  return mode;
}

int decimals_of(const Value& v) { return v.is_number() ? v.decimals() : 0; }

}  // namespace

namespace {
// Reads the window, applies the mode's pump check and runs.
void check_and_run() {
  WindowInputs in = read_inputs();
  if (!in.mode) {
    message("Please select a mode.");
    return;
  }
  if (!pumps_accepted(in)) return;
  run_window(in);
}
}  // namespace

const RunInput* last_run() {
  const AppState& s = app_state();
  return s.last_run ? &*s.last_run : nullptr;
}

void MYOPTIBTN() {
  if (run_in_progress()) return;
  check_and_run();
}

// Called by name, MYGEN reads the window too and applies the same check, so that it can never
// divide by a pump count of zero.
void MYGEN() { check_and_run(); }

Value TESTHOUR(const Value& pumps, const Value& hours) {
  const CostMode* mode = mode_for("TESTHOUR");
  if (!mode) return Value(false);
  const double p = pumps.num_or(0);
  if (p == 0) {  // demand over no flow: both bounds take the handler's answer
    const double b = raise_base(kGenZeroDiv, 1340, "Zero divisor", "/").num_or(0);
    return Value(HoursWindow{b, b}.contains(hours.num_or(0)));
  }
  return Value(hours_window(p, mode->qpc).contains(hours.num_or(0)));
}

Value MYRESULT(const Value& pumps, const Value& hours) {
  const Value c = MYCALC(pumps, hours);
  if (!c.is_number()) return Value();
  // The walk's cost_line for whole numbers; any other argument is shown as it was priced.
  std::string s;
  append_number_text(s, c.num(), c.decimals());
  s += " =  F ( " + number_plain(pumps.num_or(0), decimals_of(pumps)) + " , " +
       number_plain(hours.num_or(0), decimals_of(hours)) + ")";
  return Value(std::move(s));
}

Value MYCALC(const Value& pumps, const Value& hours) {
  const CostMode* mode = mode_for("MYCALC");
  if (!mode) return Value();
  // The formula's products add the decimals of both arguments to the constants' 3.
  return Value(pump_cost(pumps.num_or(0), hours.num_or(0), mode->eff),
               kCostDecimals + decimals_of(pumps) + decimals_of(hours));
}

void CLEARHIS() {
  {
    std::array<Value, 3> a{Value(kWindow), Value("list1"), Value("DeleteAllItems")};
    call("DOMETHOD", a);
  }
  Publics& pub = process().publics;
  pub.set("AMCFIRST", Value(true));
  set_value("text6", Value(""));
  pub.set("AMCVALUE", Value(0));
  pub.set("AMCSTR", Value(""));
}

namespace {
const BuiltinProc kProcs[] = {
    {"MYOPTIBTN", wrap<MYOPTIBTN>()}, {"MYGEN", wrap<MYGEN>()},   {"TESTHOUR", wrap<TESTHOUR>()},
    {"MYRESULT", wrap<MYRESULT>()},   {"MYCALC", wrap<MYCALC>()}, {"CLEARHIS", wrap<CLEARHIS>()},
};
}  // namespace

ProcTable cost_model_window_procs() { return kProcs; }

}  // namespace kv::app
