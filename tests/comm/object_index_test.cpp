/*
 * Checks an index that finds the first record of a server by its key in a list of records. It
 * answers with a position counted from 1, or 0 when there is none. It must also notice when the
 * list has grown, shrunk, been changed in place or been replaced since the last search.
 */
#include "comm/object_index.h"

#include <gtest/gtest.h>

namespace kv {
namespace {

// The key is the third element, which is the 3 given to each index below.
Value rec(int64_t server, Value key) { return Value::list_of({Value(server), Value(0), key}); }

TEST(FirstRecordIndex, FindsTheFirstRecordOfTheServerByItsTrimmedNameWithoutCase) {
  ListRef t = std::make_shared<List>(List{rec(1, "CAR"), rec(2, "RED"), rec(1, " red "),
                                          rec(1, "RED"), rec(1, Value(7)), rec(1, "")});
  FirstRecordIndex idx(3);
  struct Case {
    int64_t server;
    const char* key;
    size_t want;
  };
  // RED for server 1 is record 3: record 2 belongs to server 2, and " red " comes before the exact
  // "RED". The number 7 is found by its text, and "CA" does not find "CAR".
  const Case cases[] = {
      {1, "car", 1}, {1, "RED", 3}, {2, " Red", 2}, {1, "7", 5},
      {1, "", 6},    {1, "CA", 0},  {3, "CAR", 0},  {2, "CAR", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(idx.find(t, c.server, c.key), c.want) << c.key;
}

TEST(FirstRecordIndex, FollowsTheTable) {
  ListRef t = std::make_shared<List>(List{rec(1, "A"), rec(1, "B")});
  FirstRecordIndex idx(3);
  EXPECT_EQ(idx.find(t, 1, "B"), 2u);
  t->push_back(rec(1, "C"));  // grown
  EXPECT_EQ(idx.find(t, 1, "C"), 3u);
  (*t)[0][3] = Value("Z");  // renamed in place
  EXPECT_EQ(idx.find(t, 1, "Z"), 1u);
  EXPECT_EQ(idx.find(t, 1, "A"), 0u);
  t->erase(t->begin());  // shortened: B and C moved up
  EXPECT_EQ(idx.find(t, 1, "C"), 2u);
  ListRef other = std::make_shared<List>(List{rec(1, "C")});  // replaced
  EXPECT_EQ(idx.find(other, 1, "C"), 1u);
  EXPECT_EQ(idx.find(other, 1, "B"), 0u);
}

TEST(FirstRecordIndex, ARecordRemovedFromTheMiddleIsSeenAfterClear) {
  // Removing one record and appending another keeps the length; only clear() tells.
  ListRef t = std::make_shared<List>(List{rec(1, "A"), rec(1, "B"), rec(1, "B")});
  FirstRecordIndex idx(3);
  EXPECT_EQ(idx.find(t, 1, "B"), 2u);
  t->erase(t->begin());
  t->push_back(rec(1, "D"));
  idx.clear();
  EXPECT_EQ(idx.find(t, 1, "B"), 1u);
  EXPECT_EQ(idx.find(t, 1, "D"), 3u);
}

}  // namespace
}  // namespace kv
