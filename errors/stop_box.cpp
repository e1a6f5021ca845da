#include "errors/stop_box.h"

#include <cstdio>

#include "base/procedures.h"
#include "base/process.h"

namespace kv {

void stop_box(const std::string& text, const std::string& title) {
  if (process().procedures.find("MSGSTOP")) {
    const Value args[] = {Value(text), Value(title), Value(), Value(false)};
    call("MSGSTOP", args);
    return;
  }
  std::fprintf(stderr, "%s\n%s\n", title.c_str(), text.c_str());
  std::fflush(stderr);
}

}  // namespace kv
