/*
 * Writes a value by appending to one string, going down into lists by recursion. write() chooses
 * the form by kind and leaves texts to quote(), while value_text() supplies the string and the
 * stack of open lists that stops a cycle.
 */
#include <vector>

#include "base/number_text.h"
#include "base/value.h"

namespace kv {

namespace {

void quote(const std::string& s, std::string& out) {
  if (s.find('\'') == std::string::npos) {
    out += '\'' + s + '\'';
  } else if (s.find('"') == std::string::npos) {
    out += '"' + s + '"';
  } else {
    // Both quotes: runs without a ' in '...', the quotes themselves in "...", joined by +.
    bool first = true;
    size_t at = 0;
    while (at < s.size()) {
      // Each round takes one run: quotes when one stands at `at`, else the text up to the next.
      // For a'b"c the rounds give 'a', then "'", then 'b"c', joined as 'a' + "'" + 'b"c'.
      size_t q = s.find('\'', at);
      size_t end = q == at ? s.find_first_not_of('\'', at) : q;
      if (end == std::string::npos) end = s.size();
      if (!first) out += " + ";
      first = false;
      const std::string part = s.substr(at, end - at);
      out += q == at ? '"' + part + '"' : '\'' + part + '\'';
      at = end;
    }
  }
}

// `open` holds the lists being written, outermost first: a list found among them is a cycle.
void write(const Value& v, std::vector<const List*>& open, std::string& out) {
  switch (v.kind()) {
    case Kind::Nil:
      out += "NIL";
      return;
    case Kind::Number:
      out += number_plain(v.num(), v.decimals());
      return;
    case Kind::Text:
      quote(v.text(), out);
      return;
    case Kind::Logical:
      out += v.logical() ? ".T." : ".F.";
      return;
    case Kind::Date:
      out += date_text(v.date());
      return;
    case Kind::Block:
      out += v.block()->text;
      return;
    case Kind::List: {
      const List* l = v.list().get();
      for (const List* o : open)
        if (o == l) {
          out += "{...}";
          return;
        }
      open.push_back(l);
      out += '{';
      for (size_t i = 0; i < l->size(); ++i) {
        if (i) out += ", ";
        write((*l)[i], open, out);
      }
      out += '}';
      // Taken off once written, so a list that occurs twice side by side is shown in full both
      // times; only one found inside itself becomes {...}.
      open.pop_back();
      return;
    }
  }
}

}  // namespace

std::string value_text(const Value& v) {
  std::string out;
  std::vector<const List*> open;
  write(v, open, out);
  return out;
}

}  // namespace kv
