// What the binding index keeps could send a call to the wrong binding: keys read as overlapping
// words, keys held as first bound and found in another case or with blanks, keys too long for
// a slot, a table that grows under calls, and the address kept from the call before.
#include "runtime/binding_index.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/circuits.h"
#include "support/test_support.h"

namespace kv {
namespace {

class BindingIndexTest : public testing::FrameworkTest {
 protected:
  void SetUp() override {
    FrameworkTest::SetUp();
    process().procedures.add("ID", [](Args a) { return arg(a, 1); });
    KV_NEWSERVER("Server1", "Slave", "000");
  }
  static void bind(const std::string& address, int id) {
    KV_NEWR(Value("ID(" + std::to_string(id) + ")"), Value(address));
  }
  static Value call(const std::string& address) { return KV_CALLR(Value(address)); }
};

std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// Keys of every length around the slot's 32 bytes, two of each length differing only in their
// middle byte, where the words a short key is read in overlap.
TEST_F(BindingIndexTest, EveryKeyLengthFindsItsOwnBinding) {
  const std::string pattern = "Circuits\\Main\\Branch\\Resistance\\Further\\Down";
  std::vector<std::string> keys;
  for (size_t n = 1; n <= pattern.size(); ++n) {
    for (char middle : {'Q', 'Z'}) {
      std::string k = pattern.substr(0, n);
      k[n / 2] = middle;
      keys.push_back(k);
    }
  }
  for (size_t i = 0; i < keys.size(); ++i) bind(keys[i], static_cast<int>(i));
  for (size_t i = 0; i < keys.size(); ++i) {
    const Value want(static_cast<int>(i));
    EXPECT_EQ(call(keys[i]), want) << keys[i];
    EXPECT_EQ(call(lower(keys[i])), want) << keys[i];
    EXPECT_EQ(call(keys[i] + "  "), want) << keys[i];
    EXPECT_EQ(call("\t" + keys[i]), want) << keys[i];
  }
}

// The index holds a key as first bound; a binding whose address differs only in case is never
// reached, and every spelling of the address finds the first.
TEST_F(BindingIndexTest, AddressesThatDifferOnlyInCaseFindTheFirstBinding) {
  const std::string long_address = "Circuits\\Pumping Station\\Night Tariff\\Cheapest Hours";
  for (const std::string& a : {std::string("Circuits\\Main\\Main\\Main"), long_address}) {
    SCOPED_TRACE(a);
    std::string upper = a;
    for (char& c : upper)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    bind(a, 1);
    bind(upper, 2);
    EXPECT_EQ(call(upper), Value(1));
    EXPECT_EQ(call(lower(a)), Value(1));
    EXPECT_EQ(call(a), Value(1));
    EXPECT_EQ(call(upper + " "), Value(1));
  }
}

// Keys past the slot's 32 bytes are held apart; they, and keys found in another case, must
// still be told apart in full.
TEST_F(BindingIndexTest, KeysAreComparedInFull) {
  const std::string stem = "Circuits\\Pumping Station\\Night Tariff\\";  // 39 bytes
  const std::vector<std::string> keys = {
      stem + "A",                                        // differ in the last byte
      stem + "B",                                        //
      "X" + stem.substr(1) + "A",                        // in the first
      stem.substr(0, 20) + "#" + stem.substr(21) + "A",  // in the middle
      stem + "A" + std::string(30, '.'),                 // longer
  };
  for (size_t i = 0; i < keys.size(); ++i) bind(keys[i], static_cast<int>(i));
  for (size_t i = 0; i < keys.size(); ++i) {
    EXPECT_EQ(call(keys[i]), Value(static_cast<int>(i))) << keys[i];
    EXPECT_EQ(call(lower(keys[i]) + "   "), Value(static_cast<int>(i))) << keys[i];
  }
  EXPECT_EQ(call(stem + "C"), Value());
  EXPECT_EQ(call(stem), Value());
  // Many keys of one size that differ in one digit: among the addresses bound to none, some
  // share a bound key's slot tag, and only the compare in full tells them apart. The same for
  // short keys found in another case, which are compared word by word.
  for (int i = 1000; i < 1800; i += 2) {
    bind("R" + std::to_string(i) + stem, i);
    bind("Circuits\\Main\\R" + std::to_string(i), i);
  }
  for (int i = 1001; i < 1800; i += 2) {
    ASSERT_EQ(call("R" + std::to_string(i) + stem), Value()) << i;
    ASSERT_EQ(call("circuits\\main\\r" + std::to_string(i)), Value()) << i;
  }
  EXPECT_EQ(call("circuits\\main\\r1000"), Value(1000));
}

// Bindings added between calls make the index grow; what it found before and what it finds
// after must be each binding's own, short keys and long, whatever the case.
TEST_F(BindingIndexTest, ATableThatGrowsBetweenCallsKeepsEveryBindingItsOwn) {
  auto short_key = [](int i) { return "Circuits\\Main\\Main\\R" + std::to_string(i); };
  auto long_key = [](int i) {
    return "Circuits\\Pumping Station\\Night Tariff\\R" + std::to_string(i);
  };
  for (int i = 1; i <= 600; ++i) {
    bind(short_key(i), i);
    bind(long_key(i), 10000 + i);
    if (i % 7 == 0) {
      ASSERT_EQ(call(short_key(i / 2)), Value(i / 2));
      ASSERT_EQ(call(long_key(i / 3)), Value(10000 + i / 3));
    }
  }
  for (int i = 1; i <= 600; ++i) {
    ASSERT_EQ(call(short_key(i)), Value(i)) << i;
    ASSERT_EQ(call(lower(short_key(i))), Value(i)) << i;
    ASSERT_EQ(call(long_key(i)), Value(10000 + i)) << i;
  }
  EXPECT_EQ(call(short_key(601)), Value());
}

// The call before is kept, but only for the same address as given, the same server and the
// same table.
TEST_F(BindingIndexTest, TheKeptCallAnswersOnlyTheSameAddressServerAndTable) {
  bind("AB", 1);
  bind("AC", 2);
  EXPECT_EQ(call("AB"), Value(1));
  EXPECT_EQ(call("AC"), Value(2));  // same size, other bytes
  EXPECT_EQ(call("AB"), Value(1));
  EXPECT_EQ(call("AB "), Value(1));  // the same key, given otherwise
  EXPECT_EQ(call("ab"), Value(1));

  KV_NEWSERVER("Server2", "Slave", "000");
  EXPECT_EQ(call("AB"), Value());
  bind("AB", 3);
  EXPECT_EQ(call("AB"), Value(3));
  set_active_server(1);
  EXPECT_EQ(call("AB"), Value(1));

  // A table put in the kept one's place, then one cut and refilled.
  set_public("KV_RESISTANCES",
             Value::list_of({Value::list_of({Value(1), Value("ID(4)"), Value("AB")})}));
  EXPECT_EQ(call("AB"), Value(4));
  binding_table().clear();
  EXPECT_EQ(call("AB"), Value());
  binding_table().push_back(Value::list_of({Value(1), Value("ID(5)"), Value("AB")}));
  EXPECT_EQ(call("AB"), Value(5));
}

}  // namespace
}  // namespace kv
