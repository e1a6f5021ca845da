/*
 * Tests classes and objects built on the framework's tables: a class names a subshell for its
 * attributes and a branch for its methods, and an object refers to its class by number. SetUp lays
 * out one such subshell and branch and binds the creation methods to bodies that note each run.
 * Tests then define classes, make objects, read and write attributes through paths, and inspect
 * the class and object tables directly. Further tests cover splitting paths, listing names,
 * deletion, and lookups after the tables change.
 */
#include "comm/classes.h"

#include <gtest/gtest.h>

#include "class_fixture.h"
#include "comm/lookup_failure.h"

namespace kv {
namespace {

class Classes : public testing::ClassTest {
 protected:
  void SetUp() override {
    // The base fixture creates the server first; the layouts below are added to it.
    ClassTest::SetUp();
    attributes("DATA", "CAR", "S", {"SPEED", "COLOR"});
    methods("CLS", "CAR", {"INIT", "CLASSINIT", "DRIVE"});
    // Each creation method notes which ran, on which object, and whether the flag was up.
    for (const char* m : {"INIT", "CLASSINIT"}) {
      bind("CLS\\CAR", m, [this, m](Args) {
        // An entry reads like "INIT RED in": the method, the current object, and whether
        // KV_CASMETHOD was true during the run.
        ran.push_back(std::string(m) + " " + current_object().text_or_empty() +
                      (KV_CASMETHOD().logical_or(false) ? " in" : " out"));
        return Value();
      });
    }
  }
  std::vector<std::string> ran;
};

TEST_F(Classes, DefiningAClassRecordsItAndRunsClassinitOnItsClassObject) {
  KV_NCLASS("CAR", Value(), "DATA:CAR:S", "CLS\\CAR");
  ASSERT_EQ(classes().size(), 1u);
  // The tables are plain lists and count from 0, while the fields of a record are reached through
  // Value, which counts from 1.
  const Value& c = classes()[0];
  EXPECT_EQ(c[cls::kServer], Value(1));
  EXPECT_EQ(c[cls::kNumber], Value(1));
  EXPECT_EQ(c[cls::kName], Value("CAR"));
  EXPECT_EQ(c[cls::kParent], Value(""));  // left out: empty
  EXPECT_EQ(c[cls::kAttributes], Value("DATA:CAR:S"));
  EXPECT_EQ(c[cls::kMethods], Value("CLS\\CAR"));
  ASSERT_EQ(objects().size(), 1u);
  // Defining the class also made an object of the same name, which counts as the server's first
  // object.
  const Value& o = objects()[0];
  EXPECT_EQ(o[obj::kNumber], Value(1));
  EXPECT_EQ(o[obj::kName], Value("CAR"));
  EXPECT_EQ(o[obj::kClassName], Value("CAR"));
  EXPECT_EQ(o[obj::kClass], Value(1));
  ASSERT_TRUE(o[obj::kAttributes].is_list());
  // Empty at first, although the subshell names SPEED and COLOR.
  EXPECT_EQ(o[obj::kAttributes].size(), 0u);
  EXPECT_EQ(server_field(srv::kClassCount), Value(1));
  EXPECT_EQ(server_field(srv::kObjectCount), Value(1));
  EXPECT_EQ(ran, (std::vector<std::string>{"CLASSINIT CAR in"}));
  // The flag is up only while the creation method runs; it must be down again once the class is
  // defined.
  EXPECT_EQ(KV_CASMETHOD(), Value(false));
}

TEST_F(Classes, ObjectsRunInitOrClassinitByTheirName) {
  KV_NCLASS("CAR", Value(), "DATA:CAR:S", "CLS\\CAR");
  ran.clear();
  struct Case {
    Value name;
    const char* class_name;
    const char* want;
  };
  // A default name carries the object's number. The class object, RED and the second CAR are the
  // first three, so the first object without a name is OBJ_4.
  const Case cases[] = {
      {Value("RED"), "CAR", "INIT RED in"},
      // Named like the class (exact match): CLASSINIT, on the first object of that name.
      {Value(" car "), "CAR", "CLASSINIT CAR in"},
      {Value(), "CA", "INIT OBJ_4 in"},       // the class found by the start of its name
      {Value("  "), "CAR", "INIT OBJ_5 in"},  // a blank name is a name left out
  };
  for (const Case& c : cases) {
    ran.clear();
    KV_NOBJECT(c.name, c.class_name);
    EXPECT_EQ(ran, std::vector<std::string>{c.want}) << c.want;
    EXPECT_EQ(objects().back()[obj::kClass], Value(1));
    // The record keeps the class name as it was given, so "CA" stays "CA"; the link to the class
    // is the number checked above.
    EXPECT_EQ(objects().back()[obj::kClassName], Value(c.class_name));
  }
}

TEST_F(Classes, DefaultNamesCountAllObjectsOfTheServerIncludingThoseMadeInInit) {
  methods("CLS2", "MAKER", {"INIT"});
  bool first = true;
  bind("CLS2\\MAKER", "INIT", [&](Args) {
    if (first) {
      // Lets only the first run of INIT make another object; the second MAKER object therefore
      // adds just itself.
      first = false;
      KV_NOBJECT(Value(), "CAR");
    }
    return Value();
  });
  KV_NCLASS("CAR", Value(), "", "CLS\\CAR");
  KV_NCLASS("MAKER", Value(), "", "CLS2\\MAKER");
  // The two class objects are numbers 1 and 2. The new object takes 3 before its INIT runs, the
  // one made inside gets 4, and the next call gets 5. The reference returned must still be 3, not
  // that of the last object made.
  Value a = KV_NOBJECT(Value(), "MAKER");  // its INIT makes OBJ_4 before it returns
  Value b = KV_NOBJECT(Value(), "MAKER");
  EXPECT_EQ(object_names(), (std::vector<std::string>{"CAR", "MAKER", "OBJ_3", "OBJ_4", "OBJ_5"}));
  ASSERT_TRUE(a.is_list() && b.is_list());
  int64_t na = 0, nb = 0;
  EXPECT_TRUE(is_object_reference(a, &na));
  EXPECT_TRUE(is_object_reference(b, &nb));
  EXPECT_EQ(na, 3);
  EXPECT_EQ(nb, 5);

  // Another server counts its own objects.
  KV_NEWSERVER("S2", "Slave", "000");
  methods("CLS", "CAR", {});
  KV_NCLASS("CAR", Value(), "", "CLS\\CAR");
  EXPECT_TRUE(is_object_reference(KV_NOBJECT(Value(), "CAR"), &na));
  // The class object is number 1 on this server, so the unnamed one is 2, though the table already
  // holds five objects of S1.
  EXPECT_EQ(na, 2);
}

TEST_F(Classes, ClassesWithoutCreationMethodsMakeObjectsSilently) {
  // A branch without INIT or CLASSINIT and an empty method path are both allowed: creation just
  // skips the call and raises nothing.
  methods("PLAIN", "B", {"DRIVE"});
  KV_NCLASS("BARE", Value(), "", "");
  KV_NCLASS("PLAIN", Value(), "", "PLAIN\\B");
  KV_NOBJECT("X", "BARE");
  KV_NOBJECT("Y", "PLAIN");
  EXPECT_EQ(object_names(), (std::vector<std::string>{"BARE", "PLAIN", "X", "Y"}));
  EXPECT_TRUE(errors_->errors().empty());
}

TEST_F(Classes, TheClassObjectBelongsToItsOwnClassWhenAnEarlierNameBeginsWithIt) {
  KV_NCLASS("CARS", Value(), "", "");
  KV_NCLASS("CAR", Value(), "", "");
  EXPECT_EQ(objects()[1][obj::kName], Value("CAR"));
  // Looking the class up by the start of its name would give 1, because CARS begins with CAR and
  // comes first.
  EXPECT_EQ(objects()[1][obj::kClass], Value(2));
  // An object made by name takes the first class whose name begins with the given one.
  KV_NOBJECT("X", "CAR");
  EXPECT_EQ(objects()[2][obj::kClass], Value(1));
}

TEST_F(Classes, WrongArgumentKindsAreRunTimeErrors) {
  EXPECT_THROW(KV_NCLASS(Value(5), Value(), "", ""), testing::RaisedError);
  EXPECT_THROW(KV_NCLASS("A", Value(1), "", ""), testing::RaisedError);
  EXPECT_THROW(KV_NOBJECT(Value(7), "A"), testing::RaisedError);
  // An object's name may be left out, but its class may not.
  EXPECT_THROW(KV_NOBJECT(Value(), Value()), testing::RaisedError);
  // The arguments are refused before anything is recorded, so neither table nor the object count
  // has changed.
  EXPECT_TRUE(classes().empty());
  EXPECT_TRUE(objects().empty());
  EXPECT_EQ(server_field(srv::kObjectCount), Value(0));
}

TEST_F(Classes, SplittingAtEverySeparator) {
  struct Case {
    Value text, separator;
    std::vector<std::string> want;
  };
  // A separator left out or empty means the point. Empty parts are kept, so "A..B." gives four,
  // and an empty text gives one empty part rather than none.
  const Case cases[] = {
      {"CAR.ENGINE.START(1, 2)", Value(), {"CAR", "ENGINE", "START(1, 2)"}},
      {"A..B.", ".", {"A", "", "B", ""}},
      {"", Value(), {""}},
      {"DATA:L:S", ":", {"DATA", "L", "S"}},
      {"SYS_C1\\B1", "\\", {"SYS_C1", "B1"}},
      {"a.b", "", {"a", "b"}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(texts(KV_HOOP1(c.text, c.separator)), c.want) << c.text.text_or_empty();
}

TEST_F(Classes, ListingAttributeNamesOfASubshell) {
  // SetUp ended with methods(), which left the mode flags set for circuits; they must go back
  // before variables can be added to the subshell.
  modes(1, 1, 1);
  KV_NEWVAR(Value("BLOCK"), Value(2), Value(0));  // a data block names no attribute
  KV_NEWVAR(Value("WHEELS"), Value(1), Value(4));
  KV_NEWSHELL(Value("CARGO"));
  KV_NEWSUBSHELL(Value("S"));
  KV_NEWVAR(Value("LOAD"), Value(1), Value(0));
  attributes("DATA2", "CAR", "S", {"OTHER"});
  struct Case {
    const char* path;
    std::vector<std::string> want;
  };
  // DATA:CARG:S skips CAR, which does not begin with CARG, and reaches CARGO. An unknown subshell
  // or a path with too few levels gives an empty list, not an error.
  const Case cases[] = {
      {"DATA:CAR:S", {"SPEED", "COLOR", "WHEELS"}},
      {" data : car : s ", {"SPEED", "COLOR", "WHEELS"}},  // trimmed, case ignored
      {"DAT:CA:S", {"SPEED", "COLOR", "WHEELS"}},          // the first of each level by prefix
      {"DATA:CARG:S", {"LOAD"}},
      {"DATA2:CAR:S", {"OTHER"}},
      {"DATA:CAR:X", {}},
      {"DATA:CAR", {}},
      {"", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(texts(KV_HOOP2(c.path)), c.want) << c.path;

  KV_NEWSERVER("S2", "Slave", "000");
  // Layouts belong to a server, so the same path finds nothing on the new one.
  EXPECT_EQ(texts(KV_HOOP2("DATA:CAR:S")), std::vector<std::string>{});
}

TEST_F(Classes, ListingMethodNamesOfABranch) {
  KV_NEWBRANCH("CARGO");  // a second branch of circuit CLS
  KV_NRESIS("LOAD");
  methods("CLS2", "CAR", {"OTHER"});
  struct Case {
    const char* path;
    std::vector<std::string> want;
  };
  // A path without a backslash has no branch part and gives nothing, unlike "CLS\", whose branch
  // part is present but empty.
  const Case cases[] = {
      {"CLS\\CAR", {"INIT", "CLASSINIT", "DRIVE"}},
      {"cls\\car", {"INIT", "CLASSINIT", "DRIVE"}},
      {"CLS\\CARG", {"LOAD"}},
      {"CLS\\", {"INIT", "CLASSINIT", "DRIVE"}},  // an empty part matches the first
      {"CLS2\\CAR", {"OTHER"}},
      {" CLS\\CAR", {}},  // not trimmed
      {"CLS", {}},
      {"NONE\\CAR", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(texts(KV_HOOP3(c.path)), c.want) << c.path;
}

TEST_F(Classes, DeletingTakesTheFirstRecordWhoseNameBeginsWithTheGivenOne) {
  KV_NCLASS("CAR", Value(), "DATA:CAR:S", "CLS\\CAR");
  KV_NCLASS("CART", Value(), "DATA:CAR:S", "CLS\\CAR");
  KV_NOBJECT("RED", "CAR");
  KV_NOBJECT("REDDER", "CAR");
  oop1("REDDER.SPEED", Value(9));  // indexed before the deletion moves it up

  KV_DELOBJECT("red");  // case counts: nothing goes
  EXPECT_EQ(object_names(), (std::vector<std::string>{"CAR", "CART", "RED", "REDDER"}));
  KV_DELOBJECT(" RE ");
  // The given name is trimmed, and RE fits both RED and REDDER; only the first goes.
  EXPECT_EQ(object_names(), (std::vector<std::string>{"CAR", "CART", "REDDER"}));
  // REDDER has moved from fourth to third place since its attribute was written, so a remembered
  // position must not be used blindly.
  EXPECT_EQ(oop2("REDDER.SPEED"), Value(9));

  KV_DELCLASS("CA");
  ASSERT_EQ(classes().size(), 1u);
  EXPECT_EQ(classes()[0][cls::kName], Value("CART"));
  // Deleting a class leaves its objects in the table, here CAR and REDDER.
  EXPECT_EQ(object_names(), (std::vector<std::string>{"CAR", "CART", "REDDER"}));  // left
  // CART is now first in the class table while its object still carries class number 2, so the
  // class must be found by its number and not by its place.
  oop1("CART.COLOR", Value("red"));  // the class that stays still serves its objects
  EXPECT_EQ(oop2("CART.COLOR"), Value("red"));

  KV_NEWSERVER("S2", "Slave", "000");
  // An empty name is the start of every name, so only the check of the server keeps CART from
  // being deleted.
  KV_DELCLASS("");  // another server's records are never touched
  EXPECT_EQ(classes().size(), 1u);
}

TEST_F(Classes, LookupsFollowTheTablesAsTheyGrowAndAreReplaced) {
  // A failed lookup ends the process, so the failing call at the end has to run in a child.
  KV_REQUIRE_FORK();
  KV_NCLASS("CAR", Value(), "DATA:CAR:S", "CLS\\CAR");
  KV_NOBJECT("A", "CAR");
  oop1("A.SPEED", Value(1));
  for (int i = 0; i < 50; ++i) KV_NOBJECT(Value(), "CAR");  // made after the first lookup
  // CAR and A are objects 1 and 2, so the loop makes OBJ_3 to OBJ_52.
  oop1("OBJ_50.SPEED", Value(50));
  EXPECT_EQ(oop2("obj_50.speed"), Value(50));

  // A record renamed in place by a program is found by its new name.
  objects()[1][obj::kName] = Value("B");
  // The list counts from 0, so the renamed record is A, the second object; the 1 stored under its
  // old name goes with it.
  EXPECT_EQ(oop2("B.SPEED"), Value(1));

  // A program may replace the table; the lookups then see only the new one.
  Value fresh = Value::new_list();
  // Only the record of OBJ_3 is carried over, so OBJ_50, found a moment ago, must now be missing.
  fresh.list()->push_back(objects()[2]);
  process().publics.set("KV_OBJECTS", fresh);
  oop1("OBJ_3.SPEED", Value(7));
  EXPECT_EQ(oop2("OBJ_3.SPEED"), Value(7));
  testing::Ended e = testing::run_until_exit([] { oop2("OBJ_50.SPEED"); });
  EXPECT_EQ(e.console, std::vector<std::string>{" ERROR : OBJECT NOT FOUND "});
}

TEST_F(Classes, SwitchingTheFrameworkOnAgainForgetsClassesAndObjects) {
  KV_REQUIRE_FORK();
  KV_NCLASS("CAR", Value(), "DATA:CAR:S", "CLS\\CAR");
  oop1("CAR.SPEED", Value(3));
  // Switching on again empties the tables, the server included, so a server has to be defined anew
  // before the lookup.
  KV_ON();
  KV_NEWSERVER("S1", "Slave", "000");
  testing::Ended e = testing::run_until_exit([] { oop2("CAR.SPEED"); });
  EXPECT_EQ(e.console, std::vector<std::string>{" ERROR : OBJECT NOT FOUND "});
  // The exit code is checked as well as the message, so that another way of ending the child does
  // not pass for a failed lookup.
  EXPECT_EQ(e.end, testing::ChildEnd::exited(kLookupFailedExit));
}

}  // namespace
}  // namespace kv
