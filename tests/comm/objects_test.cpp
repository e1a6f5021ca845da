/*
 * Exercises the dotted paths through which programs set attributes, read them and call methods,
 * over a small class tree built before each test. The oop1 helper sets and oop2 reads or calls;
 * the bound method bodies call oop2 themselves, so nested calls, THIS and MYSUPER are tested from
 * inside running methods. Several tests reach into objects(), classes() and the attribute records
 * by position, so the order in which the fixture creates things is part of what they rely on.
 * Lookups that end the process are run through run_until_exit and judged by console lines and exit
 * code.
 */
#include "comm/objects.h"

#include <gtest/gtest.h>

#include "class_fixture.h"
#include "comm/classes.h"
#include "comm/lookup_failure.h"
#include "platform/console.h"

namespace kv {
namespace {

// VEHICLE, CAR (parent VEHICLE) and ENGINE, with the car RED and the engine OBJ_5.
class Objects : public testing::ClassTest {
 protected:
  void SetUp() override {
    ClassTest::SetUp();
    attributes("DATA", "VEH", "S", {"WHEELS", "ENGINE"});
    // No nucleus is named here: the shells CAR and ENG land under DATA, which the attributes call
    // before them left selected. The class definitions below count on that when they name
    // DATA:CAR:S and DATA:ENG:S.
    KV_NEWSHELL(Value("CAR"));
    KV_NEWSUBSHELL(Value("S"));
    KV_NEWVAR(Value("SPEED"), Value(1), Value(0));
    KV_NEWVAR(Value("COLOR"), Value(1), Value(0));
    KV_NEWSHELL(Value("ENG"));
    KV_NEWSUBSHELL(Value("S"));
    KV_NEWVAR(Value("POWER"), Value(1), Value(0));
    methods("VEH", "B", {"M", "ONLYVEH", "SHOWARGS"});
    methods("CAR", "B", {"M", "NEST", "SELF"});
    methods("ENG", "B", {"START"});

    bind("VEH\\B", "M", [](Args) { return Value("VEHICLE.M on " + this_name()); });
    // Calls the overridden method from within the override, so the result spells out the route
    // taken: the child's part, a slash, then the parent's part with the object it ran on.
    bind("CAR\\B", "M", [](Args) {
      std::string mine = "CAR.M on " + this_name();
      return Value(mine + " / " + oop2("MYSUPER.M()").text_or_empty());
    });
    bind("VEH\\B", "ONLYVEH", [](Args) { return Value("ONLYVEH on " + this_name()); });
    // Gives the argument count, then each argument's display text after a bar, so a wrong split or
    // an unevaluated argument shows in the result.
    bind("VEH\\B", "SHOWARGS", [](Args a) {
      std::string s = std::to_string(a.size());
      for (const Value& v : a) (s += "|") += display_text(v);
      return Value(s);
    });
    // Logs whether the method flag is up while the body runs, then returns the POWER of whatever
    // THIS names, which has to have been set before the call.
    bind("ENG\\B", "START", [this](Args) {
      seen.push_back("START " + this_name() + (KV_CASMETHOD().logical_or(false) ? " in" : " out"));
      return oop2("THIS.POWER");
    });
    // Logs the current object and the flag after an inner call has returned but while this method
    // is still running.
    bind("CAR\\B", "NEST", [this](Args) {
      oop2("OBJ_5.START()");
      seen.push_back("back " + this_name() + (KV_CASMETHOD().logical_or(false) ? " in" : " out"));
      return Value();
    });
    bind("CAR\\B", "SELF", [](Args) {
      return Value(oop2("THIS.COLOR").text_or_empty() + "/" +
                   oop2("thisobj.COLOR").text_or_empty());
    });

    // Each class definition also adds an object of the class's own name. VEHICLE, CAR and ENGINE
    // thus take object numbers 1 to 3, RED becomes 4 (index 3) and the unnamed engine 5, hence
    // OBJ_5. A class or object added in between would break the numbers used in the tests.
    KV_NCLASS("VEHICLE", Value(), "DATA:VEH:S", "VEH\\B");
    KV_NCLASS("CAR", " vehicle ", "DATA:CAR:S", "CAR\\B");  // the parent by exact match
    KV_NCLASS("ENGINE", Value(), "DATA:ENG:S", "ENG\\B");
    KV_NOBJECT("RED", "CAR");
    engine = KV_NOBJECT(Value(), "ENGINE");
  }
  static std::string this_name() { return current_object().text_or_empty(); }
  // The reference KV_NOBJECT returned for OBJ_5, stored in attributes to link one object to
  // another.
  Value engine;
  std::vector<std::string> seen;
};

TEST_F(Objects, SettingRecordsTheKindAndReadingGivesTheValue) {
  Value list = Value::list_of({Value(1)});
  struct Case {
    const char* member;
    Value value;
    const char* kind;
  };
  const Case cases[] = {
      {"SPEED", Value(88), "N"},
      {"Color", Value("red"), "C"},  // names are compared without regard to case
      {"WHEELS", Value(true), "L"},  // declared by the parent class
      {"ENGINE", engine, "OBJECT"},
  };
  for (const Case& c : cases) {
    oop1(std::string("RED.") + c.member, c.value);
    EXPECT_EQ(oop2(std::string("red.") + c.member), c.value) << c.member;
  }
  // Index 3 is RED. The records are read through attrs again after a later set, so that set must
  // change this list and not leave it behind.
  const Value& attrs = objects()[3][obj::kAttributes];
  ASSERT_EQ(attrs.size(), 4u);
  for (size_t i = 0; i < 4; ++i) {
    const Value& rec = (*attrs.list())[i];
    EXPECT_EQ(rec[attr::kName], Value(cases[i].member));  // as first written
    EXPECT_EQ(rec[attr::kKind], Value(cases[i].kind));
    EXPECT_EQ(rec[attr::kWidth], Value(50));
  }
  // Setting again replaces kind and value in place.
  oop1("RED.SPEED", Value::list_of({Value("x")}));
  // SPEED held 88 with kind N; a plain list turns the kind to A in the same slot, and the count
  // stays at four.
  EXPECT_EQ((*attrs.list())[0][attr::kKind], Value("A"));
  EXPECT_EQ(attrs.size(), 4u);

  // These kinds are asked of attribute_kind directly, so the member is left empty. A list counts
  // as an object reference only with exactly two elements and OBJECT in capitals first; the last
  // two cases each miss one condition and are plain arrays.
  const Case kinds[] = {
      {"", Value(), "U"},
      {"", Value(Date::from_ymd(2026, 12, 21)), "D"},
      {"", Value::list_of({Value("OBJECT"), Value(3), Value(4)}), "A"},  // not two elements
      {"", Value::list_of({Value("object"), Value(3)}), "A"},
  };
  for (const Case& c : kinds) EXPECT_STREQ(attribute_kind(c.value), c.kind);
}

TEST_F(Objects, SettingUpdatesTheFirstAttributeWhoseNameBeginsWithTheMember) {
  oop1("RED.SPEEDX", Value(1));  // accepted: it begins with the attribute SPEED
  oop1("RED. speed ", Value(2));
  const Value& attrs = objects()[3][obj::kAttributes];
  // The name " speed " is trimmed and compared without case, and SPEEDX begins with it, so the
  // second set overwrites that record: one attribute, still named SPEEDX, now holding 2.
  ASSERT_EQ(attrs.size(), 1u);
  EXPECT_EQ((*attrs.list())[0][attr::kName], Value("SPEEDX"));
  EXPECT_EQ((*attrs.list())[0][attr::kValue], Value(2));
}

TEST_F(Objects, ChildMethodsOverrideAndMysuperReachesTheParents) {
  EXPECT_EQ(oop2("RED.M()"), Value("CAR.M on RED / VEHICLE.M on RED"));
  // A class's own object can be called like any other, and THIS then names the class.
  EXPECT_EQ(oop2("VEHICLE.M()"), Value("VEHICLE.M on VEHICLE"));
  EXPECT_EQ(oop2("RED.ONLYVEH()"), Value("ONLYVEH on RED"));
  EXPECT_EQ(oop2("RED.onlyveh"), Value("ONLYVEH on RED"));  // the parentheses may be left out
}

// A record renamed in place before the one a name was found at is now the first of that name.
TEST_F(Objects, ARecordRenamedInPlaceBeforeTheOneFoundTakesItsName) {
  EXPECT_EQ(oop2("RED.M()"), Value("CAR.M on RED / VEHICLE.M on RED"));
  // The call above found RED at index 3. Now index 0 matches first, and as that record is of class
  // VEHICLE the parent's method runs alone, without CAR's part.
  objects()[0][obj::kName] = Value("RED");  // the class object VEHICLE
  EXPECT_EQ(oop2("RED.M()"), Value("VEHICLE.M on RED"));
}

// Each override that calls MYSUPER reaches the method it overrides, however deep the chain.
TEST_F(Objects, MysuperFromAMiddleClassReachesTheClassAboveIt) {
  methods("SPORT", "B", {"M"});
  bind("SPORT\\B", "M", [](Args) {
    return Value("SPORT.M on " + this_name() + " / " + oop2("MYSUPER.M()").text_or_empty());
  });
  KV_NCLASS("SPORTSCAR", "CAR", "DATA:CAR:S", "SPORT\\B");
  KV_NOBJECT("FAST", "SPORTSCAR");
  // The second MYSUPER must go on from CAR, the class whose method is running, and not from FAST's
  // own class. Starting again from SPORTSCAR would find CAR.M once more and never reach VEHICLE.
  EXPECT_EQ(oop2("FAST.M()"), Value("SPORT.M on FAST / CAR.M on FAST / VEHICLE.M on FAST"));
  EXPECT_EQ(oop2("RED.M()"), Value("CAR.M on RED / VEHICLE.M on RED"));
}

TEST_F(Objects, TheArgumentTextReachesTheMethod) {
  process().publics.set("LIMIT", Value(130));
  struct Case {
    const char* path;
    const char* want;
  };
  // Arguments are evaluated before the method sees them: LIMIT arrives as 130. Numbers display ten
  // wide, and blanks inside or after the parentheses do no harm.
  const Case cases[] = {
      {"RED.SHOWARGS()", "0"},
      {"RED.SHOWARGS(1, 'x')", "2|         1|x"},
      {"RED.SHOWARGS( LIMIT )  ", "1|       130"},
  };
  for (const Case& c : cases) EXPECT_EQ(oop2(c.path), Value(c.want)) << c.path;
}

TEST_F(Objects, AfterANestedCallTheFlagIsDownAndThisNamesTheCalledObject) {
  // START returns THIS.POWER, and reading a declared attribute that was never set ends the
  // process, so POWER needs a value first.
  oop1("OBJ_5.POWER", Value(120));
  seen.clear();
  oop2("RED.NEST()");
  // Back in NEST the flag is already down and THIS still names OBJ_5, although RED's method has
  // not finished. RED is current again only once the outer call returns.
  EXPECT_EQ(seen, (std::vector<std::string>{"START OBJ_5 in", "back OBJ_5 out"}));
  EXPECT_EQ(current_object(), Value("RED"));
  EXPECT_EQ(KV_CASMETHOD(), Value(false));
}

TEST_F(Objects, ThisPrefixesDifferBetweenReadingAndSetting) {
  oop1("RED.COLOR", Value("red"));
  EXPECT_EQ(oop2("RED.SELF()"), Value("red/red"));  // THIS and THISOBJ inside a method
  ASSERT_EQ(current_object(), Value("RED"));

  KV_NOBJECT("THISCAR", "CAR");
  // The record is put in by hand, as name, kind, width and value, because setting THISCAR.SPEED by
  // path would go to the current object instead.
  List& own = *objects().back()[obj::kAttributes].list();
  own.push_back(Value::list_of({Value("SPEED"), Value("N"), Value(50), Value(77)}));
  oop1("THISCAR.SPEED", Value(5));  // setting: any first part beginning with THIS
  EXPECT_EQ(oop2("RED.SPEED"), Value(5));
  EXPECT_EQ(oop2("THISCAR.SPEED"), Value(77));  // reading: only THIS, THISOBJ, MYSUPER
  // Reading from THISCAR did not make it current: this still means RED, otherwise the result would
  // be 77.
  EXPECT_EQ(oop2("this.SPEED"), Value(5));
}

TEST_F(Objects, TheWithObjectCompletesAPathBeginningWithADot) {
  KV_WITHOBJ("RED");
  EXPECT_EQ(server_field(srv::kWithObject), Value("RED"));
  // Object numbers count from one, so RED at index 3 is 4; 0 stands for no object found.
  EXPECT_EQ(server_field(srv::kWithObjectNo), Value(4));
  oop1(".SPEED", Value(60));
  EXPECT_EQ(oop2(".SPEED"), Value(60));
  EXPECT_EQ(oop2(".M()"), Value("CAR.M on RED / VEHICLE.M on RED"));
  KV_WITHOBJ(" RE");  // the number by prefix match with case, trimmed
  EXPECT_EQ(server_field(srv::kWithObjectNo), Value(4));
  KV_WITHOBJ("re");
  EXPECT_EQ(server_field(srv::kWithObjectNo), Value(0));
  KV_EWITHOBJECT();
  EXPECT_EQ(server_field(srv::kWithObject), Value(""));
  EXPECT_EQ(server_field(srv::kWithObjectNo), Value(0));
}

TEST_F(Objects, APathGoesThroughReferencesToObjectsWithTheirDefaultName) {
  oop1("RED.ENGINE", engine);
  // The reference in RED.ENGINE carries the number 5, from which the name OBJ_5 is formed and
  // looked up, so POWER is set on the engine and not on RED.
  oop1("RED.ENGINE.POWER", Value(120));
  EXPECT_EQ(oop2("OBJ_5.POWER"), Value(120));
  EXPECT_EQ(oop2("RED.ENGINE.POWER"), Value(120));
  EXPECT_EQ(oop2("RED.ENGINE.START()"), Value(120));
  EXPECT_EQ(current_object(), Value("OBJ_5"));
  oop1("RED.SPEED", Value(9));
  EXPECT_EQ(oop2("RED.NOTHING.SPEED"), Value(9));  // a part that is no attribute changes nothing
}

TEST_F(Objects, MembersThatChangeAfterAFirstCallAreSeen) {
  // A first use before the variables change, so that anything kept from this lookup would be out
  // of date afterwards.
  oop1("RED.SPEED", Value(1));
  // A variable moved into the car's subshell in place, or marked there, is an attribute by its
  // new name at once.
  attributes("SPARE", "X", "S", {"TRUNK"});
  KV_AMOVETA("SPARE", "X", "S", "DATA", "CAR", "S");
  oop1("RED.TRUNK", Value(2));
  EXPECT_EQ(oop2("RED.TRUNK"), Value(2));
  KV_ADDMARK("M_", "DATA", "CAR", "S");
  oop1("RED.M_SPEED", Value(3));
  EXPECT_EQ(oop2("RED.M_SPEED"), Value(3));
  // A class whose branch is defined after its first lookup finds its methods then.
  KV_NCLASS("LATE", Value(), "", "LATE\\B");
  // Defining the class already looked for its creation method, at a time when this branch did not
  // exist. That miss must not be remembered.
  methods("LATE", "B", {"GO"});
  bind("LATE\\B", "GO", [](Args) { return Value("went"); });
  EXPECT_EQ(oop2("LATE.GO()"), Value("went"));
}

// A class's attributes are found through the positions of its subshell's electrons, kept
// between calls: electrons appended there after a first call are attributes at once, and
// electrons removed before them (the table as long again, other electrons appended) move them
// without hiding them.
TEST_F(Objects, AttributesFollowElectronsAppendedAndRemovedAfterAFirstCall) {
  oop1("RED.SPEED", Value(1));
  ASSERT_EQ(oop2("RED.SPEED"), Value(1));
  attributes("SPARE", "X", "S", {"TRUNK"});
  KV_ACOPYTA("SPARE", "X", "S", "DATA", "CAR", "S");  // appended, the copy in the car's subshell
  oop1("RED.TRUNK", Value(2));
  EXPECT_EQ(oop2("RED.TRUNK"), Value(2));
  // The table is filled up to this length again after the removal, so a comparison of sizes alone
  // would not reveal that positions have moved.
  const size_t length = var_table().size();
  // The three levels are selected from the top down before the subshell is loaded, since KV_DAAE
  // works on what was loaded.
  KV_SELECT(Value(1), Value("DATA"));
  KV_SELECT(Value(2), Value("VEH"));
  KV_SELECT(Value(3), Value("S"));
  KV_LOADSUBSHELL();
  KV_DAAE();  // the vehicle's two variables, before the car's, leave the table
  while (var_table().size() < length) KV_ACOPYTA("SPARE", "X", "S", "SPARE", "X", "S");
  // With WHEELS and ENGINE gone, the car's variables sit two positions earlier. SPEED and TRUNK
  // must still be found, and so must COLOR, which is first used after the shift.
  EXPECT_EQ(oop2("RED.SPEED"), Value(1));
  EXPECT_EQ(oop2("RED.TRUNK"), Value(2));
  oop1("RED.COLOR", Value(3));
  EXPECT_EQ(oop2("RED.COLOR"), Value(3));
}

TEST_F(Objects, MissingCreationMethodsAreIgnored) {
  // No class here has these methods. Longer names beginning with INIT or CLASSINIT are let pass
  // too, in either case and with or without arguments, whereas other unknown methods end the
  // process.
  for (const char* path : {"RED.INIT()", "RED.INITIALIZE()", "RED.classinitx(1)", "RED.Init"})
    EXPECT_EQ(oop2(path), Value()) << path;
  EXPECT_TRUE(errors_->errors().empty());
}

TEST_F(Objects, TheOperationsAreReachableFromCodeTexts) {
  evaluate("KV_OOP1('RED.SPEED', 4)");
  EXPECT_EQ(evaluate("KV_OOP2('RED.SPEED')"), Value(4));
  evaluate("KV_NCLASS('TRUCK', 'CAR', '', '')");
  // The object gets a default name, so its number is taken from the reference to build the path.
  // TRUCK has no branch of its own; ONLYVEH comes from VEHICLE, two classes up.
  Value ref = evaluate("KV_NOBJECT(NIL, 'TRUCK')");
  int64_t n = 0;
  EXPECT_TRUE(is_object_reference(ref, &n));
  EXPECT_EQ(evaluate("KV_OOP2('OBJ_" + std::to_string(n) + ".ONLYVEH()')"),
            Value("ONLYVEH on OBJ_" + std::to_string(n)));
  EXPECT_EQ(texts(evaluate("KV_HOOP3('CAR\\B')")), (std::vector<std::string>{"M", "NEST", "SELF"}));
}

TEST_F(Objects, PathsThatAreNoPathsAreRunTimeErrors) {
  // A value that is not text and a path without a dot raise an ordinary error, recorded and
  // thrown, where a failed lookup would end the process.
  EXPECT_THROW(KV_OOP2(Value(3)), testing::RaisedError);
  EXPECT_THROW(oop2("RED"), testing::RaisedError);
  EXPECT_THROW(oop1("RED", Value(1)), testing::RaisedError);
  EXPECT_EQ(errors_->errors().size(), 3u);
}

TEST_F(Objects, FailedLookupsPrintTheirLinesAndEndTheProcess) {
  KV_REQUIRE_FORK();
  struct Case {
    const char* name;
    std::function<void()> setup;
    std::function<void()> call;
    std::vector<std::string> want;
  };
  auto none = [] {};
  // Some details of the expected lines: an unknown method is reported with its argument text, and
  // an attribute without a value is reported as a missing method. MYSUPER.ONLYVEH() fails because
  // the chain from CAR holds only one ONLYVEH. MOTOR is not reached through its reference because
  // references lead to default names such as OBJ_5.
  const Case cases[] = {
      {"unknown class", none, [] { KV_NOBJECT("X", "car"); }, {"Error : class not found"}},
      {"unknown object", none, [] { oop2("BLUE.SPEED"); }, {" ERROR : OBJECT NOT FOUND "}},
      {"other server",
       [] { KV_NEWSERVER("S2", "Slave", "000"); },
       [] { oop2("RED.SPEED"); },
       {" ERROR : OBJECT NOT FOUND "}},
      {"no with object", none, [] { oop1(".SPEED", Value(1)); }, {" ERROR : OBJECT NOT FOUND "}},
      {"unknown method",
       none,
       [] { oop2("RED.FLY(1, 2)"); },
       {"Error : Method FLY(1, 2) Not Found"}},
      {"declared, never set", none, [] { oop2("RED.SPEED"); }, {"Error : Method SPEED Not Found"}},
      {"super without a second match",
       [] { oop2("RED.M()"); },
       [] { oop2("MYSUPER.ONLYVEH()"); },
       {"Error : Method ONLYVEH() Not Found"}},
      {"undeclared attribute",
       none,
       [] { oop1("RED.WINGS", Value(2)); },
       {"Error : Attribute WINGS Not Found"}},
      {"parent deleted",
       [] { KV_DELCLASS("VEHICLE"); },
       [] { oop2("RED.SPEED"); },
       {" Error Mother Class not found ! ", " Mother Class Name :-  vehicle "}},
      // The class object's CLASSINIT already needs the chain.
      {"parent not yet defined",
       none,
       [] { KV_NCLASS("LOST", "GHOST", "", ""); },
       {" Error Mother Class not found ! ", " Mother Class Name :- GHOST"}},
      {"parent loop",
       [] {
         // A cannot name B as parent when it is defined, since a parent not yet there ends the
         // process, so the loop is closed by writing to the table. Index 3 is A, after the
         // fixture's three classes.
         KV_NCLASS("A", Value(), "", "");
         KV_NCLASS("B", "A", "", "");
         classes()[3][cls::kParent] = Value("B");  // programs can reach the table
       },
       [] { oop2("B.X"); },
       {" Error Mother Class Loop ! ", " Mother Class Name :- B"}},
      {"own parent",
       [] { classes()[0][cls::kParent] = Value("VEHICLE"); },
       [] { oop2("VEHICLE.X"); },
       {" Error Mother Class Loop ! ", " Mother Class Name :- VEHICLE"}},
      {"class deleted",
       [] { KV_DELCLASS("CAR"); },
       [] { oop2("RED.SPEED"); },
       {"Error : Class CAR Not Found"}},
      {"no reference",
       [] { oop1("RED.ENGINE", Value(5)); },
       [] { oop2("RED.ENGINE.POWER"); },
       {"Error : Attribute ENGINE Holds No Object"}},
      {"reference never set",
       none,
       [] { oop2("RED.ENGINE.POWER"); },
       {"Error : Attribute ENGINE Holds No Object"}},
      {"reference to a named object",
       [] { oop1("RED.ENGINE", KV_NOBJECT("MOTOR", "ENGINE")); },
       [] { oop2("RED.ENGINE.POWER"); },
       {" ERROR : OBJECT NOT FOUND "}},
  };
  for (const Case& c : cases) {
    testing::Ended e = testing::run_until_exit([&] {
      c.setup();
      // Marks that the setup got through without printing or ending the process. AFTER would
      // appear only if the call returned, and would then spoil the comparison.
      platform::console_line("CALL");
      c.call();
      platform::console_line("AFTER");
    });
    std::vector<std::string> want{"CALL"};
    want.insert(want.end(), c.want.begin(), c.want.end());
    EXPECT_EQ(e.console, want) << c.name;
    EXPECT_FALSE(e.returned) << c.name;
    EXPECT_EQ(e.end, testing::ChildEnd::exited(kLookupFailedExit)) << c.name;
  }
}

}  // namespace
}  // namespace kv
