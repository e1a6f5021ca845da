#include "errors/error_handler.h"

#include <cstdio>
#include <utility>

#include "base/number_text.h"
#include "base/procedures.h"
#include "base/process.h"
#include "base/text.h"
#include "errors/html_log.h"
#include "errors/step_map.h"
#include "errors/stop_box.h"
#include "platform/clock.h"
#include "platform/paths.h"
#include "platform/process_exit.h"
#include "runtime/framework.h"

namespace kv {

namespace {

constexpr const char* kCrLf = "\r\n";
constexpr const char* kControlRegistry = "TK_CONTROLS";
constexpr size_t kRecordFields = 9;

bool registered(const char* name) { return process().procedures.find(name) != nullptr; }

// Two digits of a clock field (0 to 59).
std::string two(int n) {
  return {static_cast<char>('0' + n / 10 % 10), static_cast<char>('0' + n % 10)};
}

// Frees the hot keys and fonts of the toolkit's control registry, slot by slot.
void release_toolkit_resources() {
  const Value* reg = process().publics.find(kControlRegistry);
  if (!reg || !reg->is_list()) return;
  const ListRef slots = reg->list();  // kept alive while the toolkit frees slots
  for (size_t n = 1; n <= slots->size(); ++n) {
    const Value slot = (*slots)[n - 1];
    const std::string kind = upper(trim_view(field_of(slot, 1).text_or_empty()));
    if (kind == "HOTKEY" && registered("RELEASEHOTKEY")) {
      const Value args[] = {field_of(slot, 3), field_of(slot, 4)};
      call("RELEASEHOTKEY", args);
    } else if (kind == "FONT" && registered("_ERASEFONTDEF")) {
      const Value args[] = {Value(n)};
      call("_ERASEFONTDEF", args);
    }
  }
}

// Marks a fatal report as running. The report ends the process; only a test's exit hook that
// throws leaves it, and then the mark goes with it.
class Reporting {
 public:
  Reporting() : was_(process().errors.reporting) { process().errors.reporting = true; }
  ~Reporting() {
    process().errors.reporting = was_;
    if (!was_) process().errors.first_message.clear();
  }
  Reporting(const Reporting&) = delete;
  Reporting& operator=(const Reporting&) = delete;

 private:
  bool was_;
};

}  // namespace

Value error_value(const ErrorRecord& e) {
  return Value::list_of({Value(e.gencode), Value(e.oscode), Value(e.candefault), Value(e.severity),
                         e.subsystem, e.subcode, e.description, Value(e.filename),
                         Value(e.operation)});
}

bool error_record_of(const Value& v, ErrorRecord& out) {
  if (!v.is_list() || v.size() != kRecordFields) return false;
  out.gencode = static_cast<int>(v[1].int_or(0));
  out.oscode = static_cast<int>(v[2].int_or(0));
  out.candefault = v[3].logical_or(false);
  out.severity = static_cast<int>(v[4].int_or(2));
  out.subsystem = v[5];
  out.subcode = v[6];
  out.description = v[7];
  out.filename = v[8].text_or_empty();
  out.operation = v[9].text_or_empty();
  return true;
}

void ERRORSYS() {
  set_error_handler([](const ErrorRecord& e) { return DEFERROR(e); });
  if (registered("INIT")) call("INIT");
}

Value DEFERROR(const ErrorRecord& e) {
  Process& p = process();
  if (e.gencode == kGenZeroDiv) return Value(0);
  if (e.gencode == kGenOpen && e.oscode == kOsSharingViolation && e.candefault) {
    p.net_error = true;
    return Value(false);
  }
  if (e.gencode == kGenAppendLock && e.candefault) {
    p.net_error = true;
    return Value(false);
  }

  if (p.errors.reporting) {
    // An error while the report of another one is being made (the log path, the toolkit's
    // resources, the box): the first one's section stays as far as it was written, and its
    // one-line message goes to a plain box, should the toolkit still show one. An error in
    // that box leaves the line on standard error as the whole report.
    std::fprintf(stderr, "Runtime Error while reporting an error: %s\n", describe(e).c_str());
    std::fflush(stderr);
    p.areas.close_all();
    const std::string first = std::exchange(p.errors.first_message, {});
    if (!first.empty() && registered("MSGBOX")) {
      const Value a[] = {Value(first), Value("Runtime Error")};
      call("MSGBOX", a);
    }
    platform::exit_process(0);
  }
  Reporting guard;

  std::string msg = ERRORMESSAGE(e);
  if (e.oscode != 0) msg += " (DOS Error " + std::to_string(e.oscode) + ")";
  p.errors.first_message = msg;
  // The log first, so that a log that cannot be created is reported before the error.
  const Value log = HTML_ERRORLOG();

  const platform::LocalTime now = platform::local_now();
  const std::string date = date_text(Date::from_ymd(now.year, now.month, now.day));
  const std::string time = two(now.hour) + ":" + two(now.minute) + ":" + two(now.second);
  HTML_LINETEXT(log, Value("<p class=\"updated\">Date: " + date + "  Time: " + time));
  HTML_LINETEXT(log, Value(html_escape(msg) + "</p>"));

  std::string text = msg + kCrLf + kCrLf + "Error Details:" + kCrLf;
  HTML_LINETEXT(log, Value(std::string("Error Details:") + kCrLf));
  for (size_t n = 1; const Frame* f = p.stack.at(n); ++n) {
    const std::string t = KV_ESMAP(Value(f->name), Value(f->line));
    text += t;
    HTML_LINETEXT(log, Value(html_escape(t)));
  }
  HTML_LINE(log);
  HTML_END(log);
  SHOWERROR(text, &e);
}

std::string ERRORMESSAGE(const ErrorRecord& e) {
  std::string s = e.severity > 1 ? "Error " : "Warning ";
  s += e.subsystem.is_text() ? e.subsystem.text() : "???";
  s += '/';
  s += e.subcode.is_number() ? number_plain(e.subcode.num(), 0) : "???";
  if (e.description.is_text()) s += "  " + e.description.text();
  if (!e.filename.empty())
    s += ": " + e.filename;
  else if (!e.operation.empty())
    s += ": " + e.operation;
  return s;
}

void SHOWERROR(const std::string& text, const ErrorRecord* e) {
  Process& p = process();
  Reporting guard;
  if (p.errors.first_message.empty())
    p.errors.first_message = e ? ERRORMESSAGE(*e) : text.substr(0, text.find_first_of("\r\n"));
  release_toolkit_resources();
  p.areas.close_all();
  stop_box(p.errors.show_detail || !e ? text : ERRORMESSAGE(*e), "Runtime Error");
  if (registered("EXITPROCESS")) call("EXITPROCESS");
  // EXITPROCESS does not return in the program; should a test hook make it return, the
  // process still ends here, as the caller relies on.
  platform::exit_process(0);
}

Value LSHOWDETAILERROR(const Value& sw) {
  bool& detail = process().errors.show_detail;
  const bool was = detail;
  if (sw.is_logical()) detail = sw.logical();
  return Value(was);
}

void SETERRORLOGFILE(const Value& name) {
  std::string path = name.text_or_empty();
  if (trim_view(path).empty()) {
    // The executable's directory, as the toolkit names it (or the platform, in a program
    // without the toolkit). When the system cannot name the executable the log goes to the
    // working directory, never to the root directory that an empty directory would give.
    const bool toolkit = registered("GETEXEFILENAME") && registered("CFILEPATH");
    const std::string exe =
        toolkit ? call("GETEXEFILENAME").text_or_empty() : platform::executable_path();
    std::string dir;
    if (!exe.empty() && toolkit) {
      const Value a[] = {Value(exe)};
      dir = call("CFILEPATH", a).text_or_empty();
    } else if (size_t slash = exe.rfind('/'); slash != std::string::npos) {
      dir = exe.substr(0, slash);
    }
    path = dir.empty() ? std::string("ErrorLog.htm") : dir + "/ErrorLog.htm";
  }
  process().errors.log_path = path;
}

void set_error_log_on(bool on) { process().errors.log_on = on; }
bool error_log_on() { return process().errors.log_on; }

namespace {

// The procedures that take an error record get it as the list of error_value; anything else
// is an argument error.
ErrorRecord record_arg(Args a, const char* proc) {
  ErrorRecord e;
  if (!error_record_of(arg(a, 1), e)) raise_base(kGenArg, 1099, "Argument error", proc);
  return e;
}

const BuiltinProcs kProcs{
    {"ERRORSYS", wrap<ERRORSYS>()},
    {"DEFERROR", [](Args a) { return DEFERROR(record_arg(a, "DEFERROR")); }},
    {"ERRORMESSAGE", [](Args a) { return Value(ERRORMESSAGE(record_arg(a, "ERRORMESSAGE"))); }},
    {"SHOWERROR",
     [](Args a) -> Value {
       ErrorRecord e;
       const bool with_record = error_record_of(arg(a, 2), e);
       SHOWERROR(arg(a, 1).text_or_empty(), with_record ? &e : nullptr);
     }},
    {"_LSHOWDETAILERROR", wrap<LSHOWDETAILERROR>()},
    {"_SETERRORLOGFILE", wrap<SETERRORLOGFILE>()},
};

}  // namespace

}  // namespace kv
