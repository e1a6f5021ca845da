#include "errors/html_log.h"

#include <limits>

#include "base/procedures.h"
#include "base/process.h"
#include "base/text.h"
#include "errors/error_handler.h"
#include "errors/errors_state.h"
#include "errors/registration.h"
#include "errors/stop_box.h"
#include "platform/files.h"
#include "platform/regular_files.h"

namespace kv {

namespace {

constexpr const char* kStyle =
    "<style> body{ font-family: sans-serif;background-color: #ffffff;font-size: 75%;color: "
    "#000000;}h1{font-family: sans-serif;font-size: 150%;color: #0000cc;font-weight: "
    "bold;background-color: #f0f0f0;}.updated{font-family: sans-serif;color: #cc0000;font-size: "
    "110%;}.normaltext{font-family: sans-serif;font-size: 100%;color: #000000;font-weight: "
    "normal;text-transform: none;text-decoration: none;}</style>";

// The two header lines of a new log.
std::string header(const std::string& title) {
  return "<HTML><HEAD><TITLE>" + title + "</TITLE></HEAD>" + kStyle + "<BODY>\r\n" +
         "<H1 Align=Center>" + title + "</H1><BR>\r\n";
}

using OpenLog = std::pair<platform::FileHandle, std::string>;

OpenLog* find_log(platform::FileHandle fd) {
  for (OpenLog& l : errors_state().logs)
    if (l.first == fd) return &l;
  return nullptr;
}

Value opened(platform::FileHandle fd) {
  errors_state().logs.emplace_back(fd, std::string());
  return Value(fd);
}

// The open log a writer was handed. -1, the answer when there is no log, gives null quietly;
// any other value that is no handle of an open log is an error, since a code text could
// otherwise write into or close a file the log never opened.
OpenLog* log_of(const Value& handle, const char* op) {
  if (handle.is_number() && handle.num() == -1) return nullptr;
  if (handle.is_number() && handle.num() >= 0 &&
      handle.num() <= std::numeric_limits<platform::FileHandle>::max())
    if (OpenLog* l = find_log(static_cast<platform::FileHandle>(handle.num()))) return l;
  raise_base(kGenArg, 1099, "Argument error: no open error log", op);
  return nullptr;
}

}  // namespace

Value HTML_ERRORLOG() {
  ErrorsState& st = errors_state();
  if (!st.log_on) return Value(-1);
  if (st.log_path.empty()) SETERRORLOGFILE(Value(""));
  const std::string path = st.log_path;
  // A new log appears with its header and rule already in it, and an existing one is only
  // appended to: processes failing at the same moment never cut off each other's sections.
  if (!platform::file_exists(path)) {
    platform::Result<platform::FileHandle> made =
        platform::file_create_holding(path, header("Runtime Errorlog File<br>") + "<HR>\r\n");
    if (made) return opened(*made);
    if (made.error().code != platform::kOsFileExists) {
      stop_box("Can`t open errorlog file " + path, "Error");
      return Value(-1);
    }
  }
  // Only a regular file is a log: a FIFO there would hang the report, and a symbolic link
  // would have it written wherever the link points.
  const platform::Result<platform::FileHandle, platform::RegularRefusal> fd =
      platform::open_regular_file(path, platform::RegularAccess::kAppend, false);
  return fd ? opened(*fd) : Value(-1);
}

Value HTML_INI(const Value& path, const Value& title) {
  const std::string& file = path.text_or_empty();
  platform::Result<platform::FileHandle> fd =
      file.empty() ? platform::failure(platform::kOsFileNotFound) : platform::file_create(file);
  if (!fd) {
    stop_box("Can`t open errorlog file " + file, "Error");
    return Value(-1);
  }
  const std::string head = header(title.text_or_empty());
  (void)platform::file_write(*fd, head.data(), head.size());
  return opened(*fd);
}

void HTML_LINETEXT(const Value& handle, const Value& text) {
  OpenLog* l = log_of(handle, "HTML_LINETEXT");
  if (l && errors_state().log_on) l->second += rtrim(text.text_or_empty()) + "<BR>\r\n";
}

void HTML_LINE(const Value& handle) {
  OpenLog* l = log_of(handle, "HTML_LINE");
  if (l && errors_state().log_on) l->second += "<HR>\r\n";
}

void HTML_END(const Value& handle) {
  OpenLog* l = log_of(handle, "HTML_END");
  if (!l) return;
  // A log opened before the switch went off is still closed, with nothing written.
  if (errors_state().log_on) {
    l->second += "</BODY></HTML>";
    // The log is written while an error is being reported: a failing write cannot be reported
    // in turn, so the section is then missing.
    (void)platform::file_write(l->first, l->second.data(), l->second.size());
  }
  platform::file_close(l->first);
  std::erase_if(errors_state().logs, [fd = l->first](const OpenLog& o) { return o.first == fd; });
}

std::string html_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

namespace {
const BuiltinProc kProcs[] = {
    {"HTML_ERRORLOG", wrap<HTML_ERRORLOG>()}, {"HTML_INI", wrap<HTML_INI>()},
    {"HTML_LINETEXT", wrap<HTML_LINETEXT>()}, {"HTML_LINE", wrap<HTML_LINE>()},
    {"HTML_END", wrap<HTML_END>()},
};
}  // namespace

ProcTable html_log_procs() { return kProcs; }

}  // namespace kv
