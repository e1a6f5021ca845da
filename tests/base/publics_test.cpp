/*
 * Checks the table of public variables: names without regard to case, the error for a missing one,
 * sharing of lists, and the count of writes kept for watched names. Each test works on
 * process().publics.
 */
#include "base/publics.h"

#include <gtest/gtest.h>

#include <string>

#include "support/test_support.h"

namespace kv {
namespace {

using testing::RaisedError;

class PublicsTest : public testing::FreshProcessTest {};

TEST_F(PublicsTest, DeclareReusesWithoutRegardToCase) {
  Publics& p = process().publics;
  Value& a = p.declare("Amcfirst");
  a = Value(true);
  Value& b = p.declare("AMCFIRST");
  EXPECT_EQ(&a, &b);
  EXPECT_TRUE(b.logical());
  for (int i = 0; i < 1000; ++i) p.declare(std::string("V").append(std::to_string(i)));  // rehashes
  // The reference from the first declare must outlive the growth of the table, since callers may
  // hold one while others declare.
  EXPECT_EQ(&a, p.find("amcfirst"));
}

TEST_F(PublicsTest, MissingVariableIsARuntimeError) {
  testing::ErrorCatcher catcher;
  try {
    process().publics.get("nosuch");
    FAIL() << "no error raised";
  } catch (const RaisedError& e) {
    EXPECT_EQ(e.record.gencode, kGenNoVar);
    // The message gives the name in upper case, though it was asked for in lower case.
    EXPECT_EQ(describe(e.record), "Error BASE/1003  Variable does not exist: NOSUCH");
  }
}

TEST_F(PublicsTest, ListsAreSharedByReference) {
  Value l = Value::new_list();
  process().publics.set("A", l);
  process().publics.set("B", l);
  process().publics.find("A")->list()->push_back(Value(1));
  EXPECT_EQ(process().publics.find("B")->size(), 1u);
  // Indexing a Value starts at 1, so this is the element just pushed through A.
  EXPECT_EQ((*process().publics.find("B"))[1].num(), 1);
}

// Whoever reaches a watched variable may change it, a list in place included: every reach counts
// as a write, in any case of its name; a variable not watched counts nothing.
TEST_F(PublicsTest, EveryReachForAWatchedVariableRaisesTheCountOfWrites) {
  Publics& p = process().publics;
  p.set("OTHER", Value::new_list());
  p.watch("Table");
  // A const view, so that the const overload of find is reached too.
  const Publics& reader = p;
  struct Case {
    const char* reach;
    void (*run)(Publics&, const Publics&, const char* name);
  } cases[] = {
      {"set", [](Publics& w, const Publics&, const char* n) { w.set(n, Value::new_list()); }},
      {"declare", [](Publics& w, const Publics&, const char* n) { w.declare(n); }},
      {"find", [](Publics& w, const Publics&, const char* n) { w.find(n); }},
      {"find, const", [](Publics&, const Publics& r, const char* n) { r.find(n); }},
      {"get", [](Publics&, const Publics& r, const char* n) { r.get(n); }},
  };
  // The set case runs first, so the variable exists by the time get, which raises an error for a
  // missing one, is tried. The cases are plain function pointers and cannot capture, hence both
  // views are passed in.
  for (const Case& c : cases) {
    const uint64_t before = p.writes();
    c.run(p, reader, "table");
    EXPECT_EQ(p.writes(), before + 1) << c.reach;
    c.run(p, reader, "OTHER");
    // Still before + 1: the watched reach added one, and OTHER added nothing.
    EXPECT_EQ(p.writes(), before + 1) << c.reach << " of a variable not watched";
  }
  const uint64_t before = p.writes();
  p.note_write();
  EXPECT_EQ(p.writes(), before + 1);
}

}  // namespace
}  // namespace kv
