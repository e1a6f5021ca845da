/*
 * Checks the process-wide variable table: names match in any case, references to variables survive
 * growth, reading an unknown name raises an error, and a list stored under two names stays one
 * list. Each test works on process(), which the fixture base supplies fresh.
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
  // The reference from before the thousand inserts must still point at the stored variable.
  EXPECT_EQ(&a, p.find("amcfirst"));
}

TEST_F(PublicsTest, MissingVariableIsARuntimeError) {
  testing::ErrorCatcher catcher;
  try {
    process().publics.get("nosuch");
    FAIL() << "no error raised";
  } catch (const RaisedError& e) {
    EXPECT_EQ(e.record.gencode, kGenNoVar);
    EXPECT_EQ(describe(e.record), "Error BASE/1003  Variable does not exist: NOSUCH");
  }
}

TEST_F(PublicsTest, ListsAreSharedByReference) {
  Value l = Value::new_list();
  process().publics.set("A", l);
  process().publics.set("B", l);
  process().publics.find("A")->list()->push_back(Value(1));
  EXPECT_EQ(process().publics.find("B")->size(), 1u);
  // Value indexes start at 1, so this is the element pushed through A.
  EXPECT_EQ((*process().publics.find("B"))[1].num(), 1);
}

}  // namespace
}  // namespace kv
