#include "errors/error_handler.h"

#include <cstdio>
#include <utility>

#include "base/number_text.h"
#include "base/procedures.h"
#include "base/process.h"
#include "base/text.h"
#include "errors/errors_state.h"
#include "errors/html_log.h"
#include "errors/registration.h"
#include "errors/step_map.h"
#include "errors/stop_box.h"
#include "errors/user_interface.h"
#include "platform/clock.h"
#include "platform/paths.h"
#include "platform/process_exit.h"
#include "runtime/framework.h"

namespace kv {

namespace {

constexpr const char* kCrLf = "\r\n";
constexpr size_t kRecordFields = 9;

// Two digits of a clock field (0 to 59).
std::string two(int n) {
  return {static_cast<char>('0' + n / 10 % 10), static_cast<char>('0' + n % 10)};
}

// Marks a fatal report as running. The report ends the process; only a test's exit hook that
// throws leaves it, and then the mark goes with it.
class Reporting {
 public:
  Reporting() : was_(errors_state().reporting) { errors_state().reporting = true; }
  ~Reporting() {
    errors_state().reporting = was_;
    if (!was_) errors_state().first_message.clear();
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
  if (UiInit init = ui_init()) {
    ActiveProc frame("INIT");  // active as when called by name, for the step details
    init();
  }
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

  if (errors_state().reporting) {
    // An error while the report of another one is being made (the log path, the user
    // interface's resources, the box): the first one's section stays as far as it was written,
    // and its one-line message goes to a plain box, should the interface still show one. An
    // error in that box leaves the line on standard error as the whole report.
    std::fprintf(stderr, "Runtime Error while reporting an error: %s\n", describe(e).c_str());
    std::fflush(stderr);
    p.areas.close_all();
    const std::string first = std::exchange(errors_state().first_message, {});
    if (ErrorUi* ui = error_ui(); ui && !first.empty()) ui->message_box(first, "Runtime Error");
    platform::exit_process(0);
  }
  Reporting guard;

  const std::string msg = describe(e);  // the one-line message and the OS code
  errors_state().first_message = msg;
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

std::string ERRORMESSAGE(const ErrorRecord& e) { return error_message(e); }

void SHOWERROR(const std::string& text, const ErrorRecord* e) {
  Process& p = process();
  Reporting guard;
  if (errors_state().first_message.empty())
    errors_state().first_message =
        e ? ERRORMESSAGE(*e) : text.substr(0, text.find_first_of("\r\n"));
  if (ErrorUi* ui = error_ui()) ui->release_hotkeys_and_fonts();
  p.areas.close_all();
  stop_box(errors_state().show_detail || !e ? text : ERRORMESSAGE(*e), "Runtime Error");
  if (ErrorUi* ui = error_ui()) ui->end_process(0);
  // The interface does not return in the program; should a test hook make it return, the
  // process still ends here, as the caller relies on.
  platform::exit_process(0);
}

Value LSHOWDETAILERROR(const Value& sw) {
  bool& detail = errors_state().show_detail;
  const bool was = detail;
  if (sw.is_logical()) detail = sw.logical();
  return Value(was);
}

void SETERRORLOGFILE(const Value& name) {
  std::string path = name.text_or_empty();
  if (trim_view(path).empty()) {
    // The executable's directory, as the user interface names it (or the platform, in a
    // program without one). When the system cannot name the executable the log goes to the
    // working directory, never to the root directory that an empty directory would give.
    std::string dir;
    if (ErrorUi* ui = error_ui()) {
      dir = ui->executable_directory();
    } else {
      dir = platform::directory_of(platform::executable_path());
    }
    path = dir.empty() ? std::string("ErrorLog.htm") : platform::join_path(dir, "ErrorLog.htm");
  }
  errors_state().log_path = path;
}

void set_error_log_on(bool on) { errors_state().log_on = on; }

namespace {

// The procedures that take an error record get it as the list of error_value; anything else
// is an argument error.
ErrorRecord record_arg(Args a, const char* proc) {
  ErrorRecord e;
  if (!error_record_of(arg(a, 1), e)) raise_base(kGenArg, 1099, "Argument error", proc);
  return e;
}

const BuiltinProc kProcs[] = {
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

ProcTable error_handler_procs() { return kProcs; }

}  // namespace kv
