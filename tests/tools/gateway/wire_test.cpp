/*
 * Exercises the gateway's message codec in both directions. Encoded messages must decode to the
 * same verb, sequence number and text, and encode must yield exact frame lists. Malformed frame
 * lists must be refused with an exact reason text. The number given to decode bounds the text in
 * bytes, and the last test pins that bound as inclusive.
 */
#include "tools/gateway/wire.h"

#include <gtest/gtest.h>

namespace kvgw {
namespace {

using Frames = std::vector<std::string>;

TEST(Wire, EncodedMessagesDecodeToThemselves) {
  // The values sit at edges: DATA with an empty text, HELLO with and without an identity, and
  // 18446744073709551615, the largest 64-bit sequence number.
  for (const WireMessage& m : {WireMessage{Verb::Hello, 0, ""}, WireMessage{Verb::Data, 1, ""},
                               WireMessage{Verb::Data, 7, "line one\r\nline two"},
                               WireMessage{Verb::Veto, 18446744073709551615u, "DATA_ARRIVAL"},
                               WireMessage{Verb::Ack, 42, ""}, WireMessage{Verb::Hello, 0, "s1"},
                               WireMessage{Verb::Got, 9, ""}, WireMessage{Verb::Skip, 3, ""},
                               WireMessage{Verb::Bye, 0, ""}}) {
    std::string reason;
    std::optional<WireMessage> back = decode(encode(m), 100, &reason);
    // A failed decode must end the test here, because the checks below dereference `back`.
    ASSERT_TRUE(back) << verb_text(m.verb) << ": " << reason;
    EXPECT_EQ(back->verb, m.verb);
    EXPECT_EQ(back->seq, m.seq);
    EXPECT_EQ(back->text, m.text);
  }
}

TEST(Wire, FramesAreTheDocumentedOnes) {
  // An empty HELLO text must add no second frame: decode refuses {"HELLO", ""} as a bad session
  // identity.
  EXPECT_EQ(encode({Verb::Hello, 0, ""}), Frames{"HELLO"});
  EXPECT_EQ(encode({Verb::Data, 3, "x y"}), (Frames{"DATA", "3", "x y"}));
  EXPECT_EQ(encode({Verb::Veto, 12, "PING"}), (Frames{"VETO", "12", "PING"}));
  EXPECT_EQ(encode({Verb::Ack, 12, ""}), (Frames{"ACK", "12"}));
  EXPECT_EQ(encode({Verb::Hello, 0, "ab12"}), (Frames{"HELLO", "ab12"}));
  EXPECT_EQ(encode({Verb::Got, 5, ""}), (Frames{"GOT", "5"}));
  EXPECT_EQ(encode({Verb::Skip, 6, ""}), (Frames{"SKIP", "6"}));
}

TEST(Wire, MalformedMessagesAreRefusedWithAReason) {
  struct Case {
    Frames frames;
    const char* reason;
  };
  // The explicit length keeps all three bytes; built from the bare literal, the string would stop
  // at the NUL and be the valid text "a".
  const std::string nul("a\0b", 3);
  // Several rows lie one step past a limit: 18446744073709551616 is one more than 64 bits hold,
  // and the 11-byte text is one over the bound of 10 passed below.
  for (const Case& c : std::vector<Case>{
           {{}, "no frames"},
           {{"data", "1", "x"}, "unknown verb"},
           {{"HELLO", "two words"}, "bad session identity"},
           {{"HELLO", ""}, "bad session identity"},
           {{"HELLO", std::string(65, 'a')}, "bad session identity"},
           {{"HELLO", "a", "b"}, "HELLO with 3 frames, not 1 or 2"},
           {{"GOT"}, "GOT with 1 frames, not 2"},
           {{"SKIP", "1", "x"}, "SKIP with 3 frames, not 2"},
           {{"GOT", "0"}, "bad sequence number"},
           {{"BYE", "1"}, "BYE with 2 frames, not 1"},
           {{"DATA", "1"}, "DATA with 2 frames, not 3"},
           {{"DATA", "1", "x", "y"}, "DATA with 4 frames, not 3"},
           {{"ACK"}, "ACK with 1 frames, not 2"},
           {{"DATA", "0", "x"}, "bad sequence number"},
           {{"DATA", "01", "x"}, "bad sequence number"},
           {{"DATA", "-1", "x"}, "bad sequence number"},
           {{"DATA", " 1", "x"}, "bad sequence number"},
           {{"DATA", "18446744073709551616", "x"}, "bad sequence number"},
           {{"ACK", "1x"}, "bad sequence number"},
           {{"DATA", "1", std::string(11, 'x')}, "text of 11 bytes, over 10"},
           {{"DATA", "1", nul}, "text holds a NUL byte"},
           {{"VETO", "1", ""}, "bad veto name"},
           {{"VETO", "1", "TWO WORDS"}, "bad veto name"},
           {{"VETO", "1", "TAB\t"}, "bad veto name"},
           {{"VETO", "1", "\xc3\xa9"}, "bad veto name"},
       }) {
    std::string reason;
    EXPECT_FALSE(decode(c.frames, 10, &reason));
    // Reasons are compared whole, so rewording one in the codec means changing its row here.
    EXPECT_EQ(reason, c.reason);
  }
}

TEST(Wire, TextAtTheBoundPasses) {
  std::string reason;
  EXPECT_TRUE(decode({"DATA", "1", std::string(10, 'x')}, 10, &reason)) << reason;
  EXPECT_TRUE(decode({"VETO", "1", std::string(10, 'V')}, 10, &reason)) << reason;
}

}  // namespace
}  // namespace kvgw
