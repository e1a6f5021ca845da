// The gateways' wire format: ZeroMQ multipart messages between a dialing DEALER and a bound
// ROUTER. Every frame is bytes; verbs and sequence numbers are ASCII.
//
//   HELLO [<session>]      dialer -> binder after every connect; the binder answers with its
//                          own HELLO <session> when the dialer named one
//   DATA  <seq> <text>     either way: data for the program on the other side
//   VETO  <seq> <name>     either way: fires the other program's veto of that name
//   ACK   <seq>            binder -> dialer, when the binder's program asked for feedback
//   GOT   <seq>            either way, between peers that named a session: every DATA and
//                          VETO up to <seq> is written to the receiving program's table
//   SKIP  <seq>            either way, likewise: the sender gave up the messages up to <seq>
//                          (their program was told); the next one is <seq> + 1
//   BYE                    dialer -> binder, before it closes the link: a clean close
//
// <seq> is a decimal number from 1, counted by the sender per peer. A session is 1 to 64
// letters and digits; it names the sender's side of a link across redials and restarts, so a
// receiver delivers each <seq> once and in order. A message of any other shape is refused
// whole; nothing in a message is ever run as code.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kvgw {

enum class Verb { Hello, Data, Veto, Ack, Got, Skip, Bye };

struct WireMessage {
  Verb verb = Verb::Hello;
  uint64_t seq = 0;  // 0 for HELLO
  std::string text;  // DATA's text, VETO's name, HELLO's session; empty otherwise
};

// The verb's frame text ("HELLO", "DATA", ...).
std::string_view verb_text(Verb v);

// The frames of a message, in order.
std::vector<std::string> encode(const WireMessage& m);

// Reads the frames of one received message. A refused message gives nullopt and `reason` says
// why in a few words. `max_text` bounds DATA's text and VETO's name.
std::optional<WireMessage> decode(const std::vector<std::string>& frames, size_t max_text,
                                  std::string* reason);

// A veto name a peer may send: 1 to `max_text` printable ASCII characters with no blank. An
// empty or blank name would fire the receiving program's last veto, whatever its name.
bool is_veto_name(std::string_view name, size_t max_text);

// A session identity as HELLO carries it: 1 to 64 ASCII letters and digits.
bool is_session(std::string_view s);

}  // namespace kvgw
