/*
 * Turns relay messages into ZeroMQ frames and back, holding no state between calls. encode()
 * trusts its caller and checks nothing, while decode() takes frames from a peer and refuses the
 * whole message at the first rule it breaks, with a short reason. Both take the verb's spelling
 * from verb_text() and ask has_text() whether a third frame belongs, so the two directions agree
 * on the layout.
 */
#include "tools/gateway/wire.h"

#include <charconv>

namespace kvgw {

std::string_view verb_text(Verb v) {
  switch (v) {
    case Verb::Hello:
      return "HELLO";
    case Verb::Data:
      return "DATA";
    case Verb::Veto:
      return "VETO";
    case Verb::Ack:
      return "ACK";
    case Verb::Got:
      return "GOT";
    case Verb::Skip:
      return "SKIP";
    case Verb::Bye:
      return "BYE";
  }
  // Reached only by a value outside the enum; encode() would then send an empty verb frame, which
  // decode() refuses as unknown.
  return {};
}

namespace {

bool has_text(Verb v) { return v == Verb::Data || v == Verb::Veto; }

}  // namespace

std::vector<std::string> encode(const WireMessage& m) {
  std::vector<std::string> frames{std::string(verb_text(m.verb))};
  if (m.verb == Verb::Hello) {
    // A HELLO without a session is one frame, since decode_hello() refuses an empty session frame.
    if (!m.text.empty()) frames.push_back(m.text);
    return frames;
  }
  if (m.verb == Verb::Bye) return frames;
  frames.push_back(std::to_string(m.seq));
  if (has_text(m.verb)) frames.push_back(m.text);
  return frames;
}

namespace {

std::optional<Verb> verb_of(std::string_view f) {
  for (Verb v : {Verb::Hello, Verb::Data, Verb::Veto, Verb::Ack, Verb::Got, Verb::Skip, Verb::Bye})
    if (f == verb_text(v)) return v;
  return std::nullopt;
}

// A decimal number from 1 with no sign, blank or leading zero.
std::optional<uint64_t> seq_of(std::string_view f) {
  // The largest uint64_t, 18446744073709551615, has 20 digits. Refusing a first '0' rules out both
  // "0" and "007", so each number has one spelling.
  if (f.empty() || f.size() > 20 || f[0] == '0') return std::nullopt;
  uint64_t n = 0;
  auto [end, ec] = std::from_chars(f.data(), f.data() + f.size(), n);
  // from_chars stops at the first character that is no digit: "12a" gives 12 with `end` at the
  // 'a', hence the second test. A 20-digit number too large for 64 bits sets `ec`.
  if (ec != std::errc() || end != f.data() + f.size()) return std::nullopt;
  return n;
}

// Lets a caller refuse in one return statement; `reason` may be null.
std::optional<WireMessage> refuse(std::string* reason, std::string why) {
  if (reason) *reason = std::move(why);
  return std::nullopt;
}

std::optional<WireMessage> decode_hello(const std::vector<std::string>& frames,
                                        std::string* reason) {
  if (frames.size() > 2)
    return refuse(reason, "HELLO with " + std::to_string(frames.size()) + " frames, not 1 or 2");
  WireMessage m;
  if (frames.size() == 2) {
    if (!is_session(frames[1])) return refuse(reason, "bad session identity");
    m.text = frames[1];
  }
  return m;
}

}  // namespace

bool is_veto_name(std::string_view name, size_t max_text) {
  if (name.empty() || name.size() > max_text) return false;
  // Bytes 0x21 to 0x7e pass, so control characters, blanks, DEL and UTF-8 sequences are refused.
  for (unsigned char c : name)
    if (c <= ' ' || c >= 0x7f) return false;
  return true;
}

bool is_session(std::string_view s) {
  if (s.empty() || s.size() > 64) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return false;
  return true;
}

std::optional<WireMessage> decode(const std::vector<std::string>& frames, size_t max_text,
                                  std::string* reason) {
  if (frames.empty()) return refuse(reason, "no frames");
  std::optional<Verb> verb = verb_of(frames[0]);
  if (!verb) return refuse(reason, "unknown verb");
  if (*verb == Verb::Hello) return decode_hello(frames, reason);
  WireMessage m;
  m.verb = *verb;
  if (m.verb == Verb::Bye) {
    if (frames.size() == 1) return m;
    return refuse(reason, "BYE with " + std::to_string(frames.size()) + " frames, not 1");
  }
  // The exact count is settled before frames[1] and frames[2] are read, which keeps those accesses
  // in range.
  const size_t want = has_text(m.verb) ? 3 : 2;
  if (frames.size() != want)
    return refuse(reason, std::string(verb_text(m.verb)) + " with " +
                              std::to_string(frames.size()) + " frames, not " +
                              std::to_string(want));
  std::optional<uint64_t> seq = seq_of(frames[1]);
  if (!seq) return refuse(reason, "bad sequence number");
  m.seq = *seq;
  if (!has_text(m.verb)) return m;
  const std::string& text = frames[2];
  // A text of exactly `max_text` bytes passes. DATA may be empty, but an empty VETO fails in
  // is_veto_name() below.
  if (text.size() > max_text)
    return refuse(reason, "text of " + std::to_string(text.size()) + " bytes, over " +
                              std::to_string(max_text));
  if (text.find('\0') != std::string::npos) return refuse(reason, "text holds a NUL byte");
  if (m.verb == Verb::Veto && !is_veto_name(text, max_text)) return refuse(reason, "bad veto name");
  m.text = text;
  return m;
}

}  // namespace kvgw
