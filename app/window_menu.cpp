/*
 * Carries out the window's menu commands: saving the last run's results, charting its costs and
 * showing the About box. Saving and charting start from last_run() and only show a message when
 * there is none. A save goes from the dialog through format_for, which settles the format and may
 * complete the path, to write_file, whose empty return means success. The table at the end offers
 * the commands as built-in procedures.
 */
#include "app/window_menu.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/cost_chart.h"
#include "app/cost_model_window.h"
#include "app/registration.h"
#include "app/results_file.h"
#include "app/toolkit/toolkit.h"
#include "app/version.h"
#include "base/procedures.h"

namespace kv::app {

namespace {

constexpr const char* kWindow = "win1";
constexpr const char* kSaveTitle = "Save Results";

struct FileKind {
  const char* filter;
  const char* suffix;
  ResultFormat format;
};
// The order is that of the dialog's filters, so a filter's index is also its row here. format_for
// checks the index against 2, this table's length; a new row needs that changed too.
constexpr FileKind kFileKinds[] = {
    {"Text (*.txt)", ".txt", ResultFormat::Text},
    {"CSV, one row per combination (*.csv)", ".csv", ResultFormat::Csv},
};

void say(const std::string& text, const char* title) { tk::MSGBOX(Value(text), Value(title)); }

// Ignores the case of s only, so suffix must be lower case: "RUN.CSV" ends with ".csv".
bool ends_with(const std::string& s, const char* suffix) {
  const size_t n = std::strlen(suffix);
  if (s.size() < n) return false;
  for (size_t i = 0; i < n; ++i)
    if (std::tolower(static_cast<unsigned char>(s[s.size() - n + i])) != suffix[i]) return false;
  return true;
}

// The format a path asks for by its suffix, else the chosen filter's (whose suffix the path
// then gets, when its name has none).
ResultFormat format_for(std::string& path, int filter) {
  for (const FileKind& k : kFileKinds)
    if (ends_with(path, k.suffix)) return k.format;
  // Reached when the name has no known suffix. With filter 1, "costs" becomes "costs.csv", while
  // "costs.dat" keeps its name and is still written as CSV.
  const FileKind& k = kFileKinds[filter >= 0 && filter < 2 ? filter : 0];
  // The search for a dot starts after the last slash, so "runs.d/costs" counts as having no
  // suffix.
  const size_t slash = path.rfind('/');
  if (path.find('.', slash == std::string::npos ? 0 : slash + 1) == std::string::npos)
    path += k.suffix;
  return k.format;
}

std::vector<std::string> history_lines() {
  std::vector<std::string> lines;
  // The list's items count from 1; a count that is not a number gives no lines.
  const int64_t n =
      tk::GETPROPERTY(Value(kWindow), Value("list1"), Value("ItemCount"), Value()).int_or(0);
  for (int64_t i = 1; i <= n; ++i)
    lines.push_back(
        tk::GETPROPERTY(Value(kWindow), Value("list1"), Value("Item"), Value(i)).text_or_empty());
  return lines;
}

// Writes beside the file first and puts it in place once it is whole: a failed write leaves
// what was there before. Returns the system's reason when it failed.
std::string write_file(const std::string& path, const RunInput& run, ResultFormat format) {
  const std::string part = path + ".part";
  std::FILE* f = std::fopen(part.c_str(), "wb");
  if (!f) return std::strerror(errno);
  std::string why;
  try {
    StreamSink sink(f);
    const std::vector<std::string> lines = history_lines();
    write_results(
        run, format, [&lines](const RunMinimum&) { return lines; }, sink);
    sink.close();
  } catch (const StreamSink::WriteFailed&) {
    // An errno of 0 becomes EIO, so that a failed write still reports a reason.
    why = std::strerror(errno ? errno : EIO);
  }
  // fclose writes out what is still buffered and so can fail after every write succeeded. An
  // earlier reason is kept, being nearer the cause.
  if (std::fclose(f) != 0 && why.empty()) why = std::strerror(errno);
  if (why.empty() && std::rename(part.c_str(), path.c_str()) != 0) why = std::strerror(errno);
  if (!why.empty()) std::remove(part.c_str());
  return why;
}

}  // namespace

void SAVERESULTS() {
  const RunInput* run = last_run();
  if (!run) {
    say("There are no results to save yet: press \"Minimum Cost\" first.", kSaveTitle);
    return;
  }
  std::vector<std::string> filters;
  for (const FileKind& k : kFileKinds) filters.push_back(k.filter);
  int filter = 0;
  std::string path = tk::choose_save_file(kWindow, kSaveTitle, "pump-costs.txt", filters, filter);
  if (path.empty()) return;  // cancelled
  // Must come before write_file, since it may add the suffix to path.
  const ResultFormat format = format_for(path, filter);
  const std::string why = write_file(path, *run, format);
  if (!why.empty()) say("The results could not be saved to " + path + ": " + why + ".", kSaveTitle);
}

void COSTCHART() {
  const RunInput* run = last_run();
  if (!run) {
    say("There is no run to draw yet: press \"Minimum Cost\" first.", "Cost Chart");
    return;
  }
  tk::show_chart(kWindow, cost_chart(*run));
}

std::string about_text() {
  return std::string(kProgramName) + " " + kVersion +
         "\n\nFinds the cheapest way to run the velkarin pump station.\n\n" + kCopyright +
         "\nLicence: " + kLicence;
}

void ABOUT() {
  tk::MSGINFO(Value(about_text()), Value(std::string("About ") + kProgramName), Value(),
              Value(false));
}

namespace {
// A new menu procedure needs a row here to be among those window_menu_procs returns.
const BuiltinProc kProcs[] = {
    {"SAVERESULTS", wrap<SAVERESULTS>()},
    {"COSTCHART", wrap<COSTCHART>()},
    {"ABOUT", wrap<ABOUT>()},
};
}  // namespace

ProcTable window_menu_procs() { return kProcs; }

}  // namespace kv::app
