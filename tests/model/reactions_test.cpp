/*
 * Checks how reactions collect items and how activating one makes them readable. Items join the
 * newest reaction, through KV_NEWRITEM or through the definition calls in reaction mode. KV_AR
 * then sorts the matching reaction's items into four lists, one per kind, each with its own
 * cursor. The tests that read these lists add the items first and activate afterwards, then look
 * through sysmem or the operations in kFamilies.
 */
#include <gtest/gtest.h>

#include "model/model.h"
#include "runtime/state_cache.h"
#include "tests/model/model_fixture.h"

namespace kv::testing {
namespace {

class ReactionsTest : public ModelTest {
 protected:
  static std::vector<std::string> list(int field) {
    std::vector<std::string> out;
    for (const Value& v : *sysmem(field).list()) out.push_back(v.text());
    return out;
  }
};

// One kind's family of operations, addressed by name as code texts call them.
struct Family {
  const char* count;
  const char* name;
  const char* first;
  const char* last;
  const char* next;
  const char* prev;
};
// Row k serves item type k + 1 and cursor slot kRVesselCursor + k, so the rows must keep the order
// of the types: row 1, starting with KV_GRAC, goes with type 2 and the atoms.
const Family kFamilies[] = {
    {"KV_GRVC", "KV_GRVN", "KV_RGTFV", "KV_RGTLV", "KV_RGTNV", "KV_RGTPV"},
    {"KV_GRAC", "KV_GRAN", "KV_RGTFA", "KV_RGTLA", "KV_RGTNA", "KV_RGTPA"},
    {"KV_GRSC", "KV_GRSN", "KV_RGTFS", "KV_RGTLS", "KV_RGTNS", "KV_RGTPS"},
    {"KV_GRSSC", "KV_GRSSN", "KV_RGTFSS", "KV_RGTLSS", "KV_RGTNSS", "KV_RGTPSS"},
};

TEST_F(ReactionsTest, ActivatingSortsItemsByKindInTheirOrder) {
  KV_NEWREACTION(Value("R"));
  modes(3, 2, 1);  // reaction mode with data off: the definition calls add items only
  KV_NEWVESSEL(Value("V1"));
  KV_NEWATOM(Value("A1"));
  KV_NEWVESSEL(Value("V2"));
  KV_NEWSHELL(Value("S1"));
  KV_NEWSUBSHELL(Value("NOT_AN_ITEM"));
  KV_NEWRITEM(Value("X"), Value(5));  // stored, never listed
  // V1, A1, V2, S1 and X make five; the subshell call adds no item in this mode.
  EXPECT_EQ(fw_table(runtime_state().ritems).size(), 5u);
  EXPECT_TRUE(fw_table(runtime_state().shells).empty());
  evaluate("KV_AR('R')");
  EXPECT_EQ(list(sm::kRVessels), (std::vector<std::string>{"V1", "V2"}));
  EXPECT_EQ(list(sm::kRAtoms), (std::vector<std::string>{"A1"}));
  EXPECT_EQ(list(sm::kRShells), (std::vector<std::string>{"S1"}));
  EXPECT_TRUE(list(sm::kRSubshells).empty());
  const int64_t counts[] = {2, 1, 1, 0};
  for (int k = 0; k < 4; ++k) {
    SCOPED_TRACE(kFamilies[k].count);
    EXPECT_EQ(call(kFamilies[k].count), Value(counts[k]));
    EXPECT_EQ(sysmem(sm::kRVesselCursor + k).int_or(-1), counts[k] > 0 ? 1 : 0);
  }
  EXPECT_EQ(KV_GRVN(), Value("V1"));
  EXPECT_EQ(KV_GRSSN(), Value(""));  // empty list: the empty text
}

TEST_F(ReactionsTest, EveryFamilyMovesItsOwnCursorOnly) {
  KV_NEWREACTION(Value("R"));
  for (int type = 1; type <= 4; ++type) {
    KV_NEWRITEM(Value(std::string("N").append(std::to_string(type)) + "a"), Value(type));
    KV_NEWRITEM(Value(std::string("N").append(std::to_string(type)) + "b"), Value(type));
  }
  KV_AR(Value("R"));
  for (int k = 0; k < 4; ++k) {
    const Family& f = kFamilies[k];
    SCOPED_TRACE(f.count);
    std::string a = std::string("N").append(std::to_string(k + 1)) + "a";
    std::string b = std::string("N").append(std::to_string(k + 1)) + "b";
    // From cursor 1 the moves give b, a, a, b, b, a: the second prev and the second next meet an
    // end and stay there instead of wrapping.
    struct Step {
      const char* op;
      const std::string* name;
    } steps[] = {{f.last, &b}, {f.prev, &a}, {f.prev, &a},
                 {f.next, &b}, {f.next, &b}, {f.first, &a}};
    for (const Step& s : steps) {
      call(s.op);
      EXPECT_EQ(call(f.name), Value(*s.name)) << s.op;
    }
    // Parks this family on its second item while the others must still stand at 1. The move to the
    // first item after the check puts it back, or the next family's check would fail.
    call(f.last);
    for (int other = 0; other < 4; ++other) {
      if (other != k) {
        EXPECT_EQ(sysmem(sm::kRVesselCursor + other).int_or(-1), 1);
      }
    }
    call(f.first);
  }
  KV_UNAR();
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(call(kFamilies[k].count), Value(0));
    call(kFamilies[k].next);
    EXPECT_EQ(sysmem(sm::kRVesselCursor + k).int_or(-1), 0);
  }
}

TEST_F(ReactionsTest, TheLastPrefixMatchOfTheActiveServerWins) {
  KV_NEWREACTION(Value("R1"));
  KV_NEWRITEM(Value("ONE"), Value(2));
  KV_NEWREACTION(Value("R10"));
  KV_NEWRITEM(Value("TEN"), Value(2));
  KV_NEWSERVER(Value("S2"), Value("DATA"), Value("000"));
  KV_NEWREACTION(Value("R1"));
  KV_NEWRITEM(Value("THEIRS"), Value(2));
  // Creating S2 made it the active server, so the last R1 belongs there. Back on server 1, the
  // padded lower-case name fits both R1 and R10, and the later R10 wins.
  set_active_server(1);
  KV_AR(Value(" r1 "));
  EXPECT_EQ(list(sm::kRAtoms), (std::vector<std::string>{"TEN"}));
  // No reaction fits R2, yet the lists of the previous activation are emptied, not kept.
  KV_AR(Value("R2"));
  EXPECT_TRUE(list(sm::kRAtoms).empty());
  EXPECT_EQ(sysmem(sm::kRAtomCursor), Value(0));
}

TEST_F(ReactionsTest, ItemsBeforeAnyReactionGetIdZeroAndAreNeverListed) {
  KV_NEWRITEM(Value("EARLY"), Value(1));
  // The first reaction gets id 1, so an item holding 0 stays outside it.
  EXPECT_EQ(fw_table(runtime_state().ritems)[0][ritem::kReaction], Value(0));
  KV_NEWREACTION(Value("R"));
  KV_AR(Value("R"));
  EXPECT_EQ(KV_GRVC(), Value(0));
  EXPECT_EQ(KV_RC(), Value(1));
}

TEST_F(ReactionsTest, ReactionModeShellAlsoCreatesAShellWhenDataIsOn) {
  KV_NEWREACTION(Value("R"));
  // With these flags the atom call adds just an item, while the shell call adds an item and a
  // shell row: two items, one shell, no atom.
  modes(1, 2, 1);
  KV_NEWATOM(Value("A"));
  KV_NEWSHELL(Value("S"));
  EXPECT_TRUE(fw_table(runtime_state().atoms).empty());
  EXPECT_EQ(fw_table(runtime_state().shells).size(), 1u);
  EXPECT_EQ(fw_table(runtime_state().ritems).size(), 2u);
}

TEST_F(ReactionsTest, TraceScreens) {
  ConsoleCapture cap;
  KV_NEWREACTION(Value("R"));
  KV_NEWRITEM(Value("X"), Value(5));
  EXPECT_EQ(cap.lines, (std::vector<std::string>{
                           " Creating New REACTION...", "", "", " REACTION NAME             : R",
                           " REACTION ID               :          1", " Adding Item to REACTION...",
                           "", "", " ITEM TYPE           :          5", " ITEM NAME           : X",
                           " REACTION ID         :          1"}));
}

}  // namespace
}  // namespace kv::testing
