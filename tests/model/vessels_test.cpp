/*
 * Builds vessels of atom names, opens them by name and walks them with a cursor, all through the
 * KV_ calls. KV_OVESSEL puts the names of the vessel it finds in the kVesselAtoms slot and sets
 * kVesselCursor; the cursor moves, KV_ANAME and KV_SAA then work from those two. KV_CVESSEL brings
 * both back to empty, so a test has to open a vessel before it can move or select.
 */
#include <gtest/gtest.h>

#include "model/model.h"
#include "runtime/state_cache.h"
#include "tests/model/model_fixture.h"

namespace kv::testing {
namespace {

class VesselsTest : public ModelTest {
 protected:
  // Vessel mode: KV_NEWVESSEL creates, KV_NEWATOM places names in the latest vessel.
  static void vessel(const std::string& name, const std::vector<std::string>& atoms) {
    // Mode 2 is held only while creating; the calls a test makes afterwards run under 1, 1, 1. The
    // vessel has to come before its atoms, since a name goes into the latest one.
    modes(2, 1, 1);
    KV_NEWVESSEL(Value(name));
    for (const auto& a : atoms) KV_NEWATOM(Value(a));
    modes(1, 1, 1);
  }
  static std::vector<std::string> names() {
    std::vector<std::string> out;
    for (const Value& v : *sysmem(sm::kVesselAtoms).list()) out.push_back(v.text());
    return out;
  }
  // -1 shows a slot that holds no integer, which 0, the cursor of an empty list, could not.
  static int64_t vcursor() { return sysmem(sm::kVesselCursor).int_or(-1); }
};

TEST_F(VesselsTest, OpeningMatchesByTrimmedPrefixAndTheLastMatchWins) {
  vessel("V1", {"A", "B"});
  vessel("V10", {"C"});
  vessel(" Other ", {"D"});
  struct Case {
    const char* given;
    std::vector<std::string> names;
  } cases[] = {
      {"V1", {"C"}}, {"V10", {"C"}}, {"  v10  ", {"C"}}, {"other", {"D"}}, {"V2", {}}, {"", {"D"}},
  };
  // The cases share one state, so each open must replace the list left by the one before: "V2" has
  // to clear D. "V1" is a prefix of V1 and V10, and V10 was made later, hence C; the empty text is
  // a prefix of all three names, hence D.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given);
    KV_OVESSEL(Value(c.given));
    EXPECT_EQ(names(), c.names);
    EXPECT_EQ(vcursor(), c.names.empty() ? 0 : 1);
    EXPECT_EQ(KV_AACOUNT(), Value(c.names.size()));
  }
}

TEST_F(VesselsTest, VesselsOfAnotherServerAndNamesBeforeAnyVesselAreNeverListed) {
  modes(2, 1, 1);
  KV_NEWATOM(Value("ORPHAN"));  // vessel id 0
  vessel("V", {"MINE", "MINE"});
  KV_NEWSERVER(Value("S2"), Value("DATA"), Value("000"));
  vessel("V", {"THEIRS"});
  set_active_server(1);
  // S2's V was made last, so without the server check the last match would give THEIRS.
  KV_OVESSEL(Value("V"));
  EXPECT_EQ(names(), (std::vector<std::string>{"MINE", "MINE"}));
  const Value& orphan = fw_table(runtime_state().vsatoms)[0];
  EXPECT_EQ(orphan[vsatom::kVessel], Value(0));
  EXPECT_EQ(KV_VC(), Value(1));
}

// A failed match among existing vessels empties the list; with no vessels the old list stays.
TEST_F(VesselsTest, OpeningWithNoVesselsAtAllChangesNothing) {
  sysmem(sm::kVesselAtoms) = Value::list_of({Value("KEPT")});
  KV_OVESSEL(Value("V"));
  EXPECT_EQ(names(), (std::vector<std::string>{"KEPT"}));
}

TEST_F(VesselsTest, CursorMovesStopAtTheEnds) {
  vessel("V", {"A", "B", "C"});
  KV_OVESSEL(Value("V"));
  struct Step {
    void (*move)();
    int64_t cursor;
    const char* name;
  } steps[] = {{KV_GTFAA, 1, "A"}, {KV_GTNAA, 2, "B"}, {KV_GTNAA, 3, "C"}, {KV_GTNAA, 3, "C"},
               {KV_GTPAA, 2, "B"}, {KV_GTPAA, 1, "A"}, {KV_GTPAA, 1, "A"}, {KV_GTLAA, 3, "C"}};
  for (const Step& s : steps) {
    s.move();
    EXPECT_EQ(vcursor(), s.cursor);
    EXPECT_EQ(KV_ANAME(), Value(s.name));
  }
  KV_CVESSEL();
  EXPECT_EQ(vcursor(), 0);
  EXPECT_EQ(KV_AACOUNT(), Value(0));
  for (auto move : {KV_GTFAA, KV_GTLAA, KV_GTNAA, KV_GTPAA}) {
    move();
    EXPECT_EQ(vcursor(), 0);
  }
  EXPECT_EQ(KV_ANAME(), Value(""));
}

TEST_F(VesselsTest, SelectingTheCurrentAtomTrimsItAndLeadsToALoad) {
  define("DATA", "S", "SS", {"X"});
  vessel("V", {"  DATA  "});
  KV_OVESSEL(Value("V"));
  evaluate("KV_SAA()");
  EXPECT_EQ(KV_GAAN(), Value("DATA"));
  // KV_SAA filled level 1 only, so levels 2 and 3 are chosen here before the load.
  KV_SELECT(Value(2), Value("S"));
  KV_SELECT(Value(3), Value("SS"));
  KV_LOADSUBSHELL();
  EXPECT_EQ(pub("X"), Value("X!"));
  KV_CVESSEL();
  KV_SELECT(Value(1), Value("OTHER"));
  KV_SAA();  // no current name: the selection stays
  EXPECT_EQ(KV_GAAN(), Value("OTHER"));
}

TEST_F(VesselsTest, TraceScreens) {
  ConsoleCapture cap;
  vessel("V", {"A"});
  EXPECT_EQ(cap.lines,
            (std::vector<std::string>{
                " Creating New VESSEL...", "", "", " VESSEL NAME                : V",
                " VESSEL ID                  :          1", " Adding New ATOM TO VESSEL...", "", "",
                " ATOM NAME                  : A", " VESSEL ID                  :          1"}));
  EXPECT_EQ(cap.lines[3].find(':'), 28u);
}

}  // namespace
}  // namespace kv::testing
