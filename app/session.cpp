/*
 * Carries the ranges, the mode and the history from one start to the next through a settings
 * store. keep_sessions only notes how to open the store; restore_session opens it, fills the
 * controls and public variables, and registers save_session to run before the main window's
 * release. RPEPPI1 must therefore have made the controls and set the variables' start values
 * first. The opener, the store and the fresh flag are shared through app_state.
 */
#include "app/session.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/app_state.h"
#include "app/cost_model.h"
#include "app/toolkit/toolkit.h"
#include "base/process.h"

namespace kv::app {

namespace {

constexpr const char* kWindow = "win1";
constexpr const char* kRangeBoxes[] = {"text5", "text1", "text2", "text3"};
// A kept history longer than this is cut to its last lines: a settings file is outside input.
constexpr size_t kMaxHistoryLines = 1000;

Value property(const char* control, const char* name) {
  return tk::GETPROPERTY(Value(kWindow), Value(control), Value(name), Value());
}

void set_value(const char* control, Value v) {
  tk::SETPROPERTY(Value(kWindow), Value(control), Value("Value"), std::move(v));
}

std::string key_of(const char* group, const char* name) { return std::string(group) + "/" + name; }

// An empty line in the middle is kept, while a final line end adds none: "a\n\nb\n" gives "a", ""
// and "b".
std::vector<std::string> split_lines(const std::string& s) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < s.size()) {
    size_t end = s.find('\n', at);
    if (end == std::string::npos) end = s.size();
    out.push_back(s.substr(at, end - at));
    at = end + 1;
  }
  if (out.size() > kMaxHistoryLines)
    out.erase(out.begin(), out.end() - static_cast<std::ptrdiff_t>(kMaxHistoryLines));
  return out;
}

// A cost kept as text, or nothing when the text is not a finite number.
std::optional<double> cost_of(const std::string& s) {
  double v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // The whole text must be a number, so "12.5x" is refused; from_chars also accepts "inf" and
  // "nan", hence the finite check.
  if (ec != std::errc() || end != s.data() + s.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

void restore_ranges(const tk::SettingsStore& store) {
  for (const char* box : kRangeBoxes)
    if (auto v = store.get(key_of("ranges", box))) set_value(box, Value(*v));  // filtered there
  // Text without a leading number reads as 0. The combo changes only when cost_mode returns a
  // mode; otherwise it keeps the 1 that RPEPPI1 set.
  if (auto m = store.get("mode"))
    if (const CostMode* mode = cost_mode(std::atoi(m->c_str())))
      set_value("combo1", Value(mode->number));
}

void restore_history(const tk::SettingsStore& store) {
  if (auto lines = store.get("history/lines"))
    for (const std::string& line : split_lines(*lines))
      tk::DOMETHOD(Value(kWindow), Value("list1"), Value("AddItem"), Value(line));
  // The minimum of all runs only with its cost and its line; else the next run starts it.
  const auto first = store.get("history/first");
  const auto value = store.get("history/value");
  const auto best = store.get("history/best");
  const std::optional<double> cost = value ? cost_of(*value) : std::nullopt;
  // Leaving here keeps the start values of all three variables, so they never mix two states.
  if (!first || *first != "false" || !cost || !best || best->find('\n') != std::string::npos)
    return;
  Publics& pub = process().publics;
  pub.set("AMCFIRST", Value(false));
  pub.set("AMCVALUE", Value(*cost, kCostDecimals));
  pub.set("AMCSTR", Value(*best));
  set_value("text6", Value(*best));
}

}  // namespace

void keep_sessions(std::function<std::unique_ptr<tk::SettingsStore>()> open, bool fresh) {
  AppState& s = app_state();
  s.open_store = std::move(open);
  s.fresh = fresh;
  // Drops a store opened earlier; save_session then does nothing until restore_session opens the
  // new one.
  s.store.reset();
}

void restore_session() {
  AppState& s = app_state();
  if (!s.open_store) return;
  s.store = s.open_store();
  if (!s.store) return;
  // The exchange clears the flag, so a second restore in this process would read the store, not
  // empty it again.
  if (std::exchange(s.fresh, false)) {
    s.store->clear();
    s.store->sync();
  } else {
    restore_ranges(*s.store);
    restore_history(*s.store);
  }
  tk::before_main_release(save_session);
}

void save_session() {
  tk::SettingsStore* store = app_state().store.get();
  // The values come from the live controls; without the window the kept session stays as it was.
  if (!store || !tk::find_window(kWindow)) return;
  for (const char* box : kRangeBoxes)
    store->set(key_of("ranges", box), property(box, "DisplayValue").text_or_empty());
  store->set("mode", std::to_string(property("combo1", "Value").int_or(0)));
  std::string lines;
  const int64_t n = property("list1", "ItemCount").int_or(0);
  // Items count from 1, and the separator goes between lines only, the form split_lines takes
  // apart.
  for (int64_t i = 1; i <= n; ++i) {
    if (i > 1) lines += '\n';
    lines +=
        tk::GETPROPERTY(Value(kWindow), Value("list1"), Value("Item"), Value(i)).text_or_empty();
  }
  store->set("history/lines", lines);
  Publics& pub = process().publics;
  const bool first = pub.get("AMCFIRST").logical_or(true);
  store->set("history/first", first ? "true" : "false");
  const Value value = pub.get("AMCVALUE");
  // All the digits of the double, so that a later run that ties with it still ties.
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.17g", value.num_or(0));
  store->set("history/value", buf);
  store->set("history/best", pub.get("AMCSTR").text_or_empty());
  store->sync();
}

}  // namespace kv::app
