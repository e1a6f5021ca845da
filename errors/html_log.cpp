#include "errors/html_log.h"

#include <limits>

#include "base/procedures.h"
#include "base/process.h"
#include "base/text.h"
#include "errors/error_handler.h"
#include "errors/errors_state.h"
#include "errors/stop_box.h"
#include "platform/files.h"

namespace kv {

namespace {

constexpr const char* kStyle =
    "<style> body{ font-family: sans-serif;background-color: #ffffff;font-size: 75%;color: "
    "#000000;}h1{font-family: sans-serif;font-size: 150%;color: #0000cc;font-weight: "
    "bold;background-color: #f0f0f0;}.updated{font-family: sans-serif;color: #cc0000;font-size: "
    "110%;}.normaltext{font-family: sans-serif;font-size: 100%;color: #000000;font-weight: "
    "normal;text-transform: none;text-decoration: none;}</style>";

// A handle as a file number, or -1 when it can name none (a handle from a code text may be
// any number; converting one beyond int as it stands would be undefined).
platform::FileHandle file_of(const Value& handle) {
  if (!handle.is_number() || !(handle.num() >= 1) ||
      handle.num() > std::numeric_limits<platform::FileHandle>::max())
    return -1;
  return static_cast<platform::FileHandle>(handle.num());
}

// The handle when the writers may use it, else -1.
platform::FileHandle writable(const Value& handle) {
  return errors_state().log_on ? file_of(handle) : -1;
}

// The log is written while an error is being reported: a failing write cannot be reported
// in turn, so the section is simply short.
void put(platform::FileHandle fd, const std::string& bytes) {
  int ignored = 0;
  platform::file_write(fd, bytes.data(), bytes.size(), ignored);
}

}  // namespace

Value HTML_ERRORLOG() {
  ErrorsState& st = errors_state();
  if (!st.log_on) return Value(-1);
  if (st.log_path.empty()) SETERRORLOGFILE(Value(""));
  const std::string& path = st.log_path;
  if (!platform::file_exists(path)) {
    Value h = HTML_INI(Value(path), Value("Runtime Errorlog File<br>"));
    if (h.num_or(-1) > 0) HTML_LINE(h);
    return h;
  }
  int err = 0;
  platform::FileHandle fd = platform::file_open(path, true, err);
  if (fd == platform::kNoFile) return Value(-1);
  if (platform::file_seek(fd, 0, platform::Seek::kEnd, err) < 0) {
    platform::file_close(fd);
    return Value(-1);
  }
  return Value(fd);
}

Value HTML_INI(const Value& path, const Value& title) {
  const std::string& file = path.text_or_empty();
  const std::string& t = title.text_or_empty();
  int err = 0;
  platform::FileHandle fd = file.empty() ? platform::kNoFile : platform::file_create(file, err);
  if (fd == platform::kNoFile) {
    stop_box("Can`t open errorlog file " + file, "Error");
    return Value(-1);
  }
  put(fd, "<HTML><HEAD><TITLE>" + t + "</TITLE></HEAD>" + kStyle + "<BODY>\r\n");
  put(fd, "<H1 Align=Center>" + t + "</H1><BR>\r\n");
  return Value(fd);
}

void HTML_LINETEXT(const Value& handle, const Value& text) {
  platform::FileHandle fd = writable(handle);
  if (fd < 0) return;
  put(fd, rtrim(text.text_or_empty()) + "<BR>\r\n");
}

void HTML_LINE(const Value& handle) {
  platform::FileHandle fd = writable(handle);
  if (fd < 0) return;
  put(fd, "<HR>\r\n");
}

void HTML_END(const Value& handle) {
  platform::FileHandle fd = writable(handle);
  if (fd >= 0) put(fd, "</BODY></HTML>");
  // A log opened before the switch went off is still closed.
  if (platform::FileHandle f = file_of(handle); f >= 0) platform::file_close(f);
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
const BuiltinProcs kProcs{
    {"HTML_ERRORLOG", wrap<HTML_ERRORLOG>()}, {"HTML_INI", wrap<HTML_INI>()},
    {"HTML_LINETEXT", wrap<HTML_LINETEXT>()}, {"HTML_LINE", wrap<HTML_LINE>()},
    {"HTML_END", wrap<HTML_END>()},
};
}  // namespace

}  // namespace kv
