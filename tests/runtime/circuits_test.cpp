#include "runtime/circuits.h"

#include <gtest/gtest.h>

#include "kv/publics.h"
#include "platform/console.h"
#include "support/test_support.h"

namespace kv {
namespace {

class Circuits : public testing::FrameworkTest {
 protected:
  void SetUp() override {
    FrameworkTest::SetUp();
    // SHOW returns the text of its arguments, so a test sees what was evaluated.
    process().procedures.add("SHOW", [](Args a) {
      std::string s = "SHOW(";
      for (size_t i = 0; i < a.size(); ++i) (s += i ? "," : "") += display_text(a[i]);
      return Value(s + ")");
    });
    KV_NEWSERVER("Server1", "Slave", "000");
  }
  void circuit_section() {
    process().publics.set("KV_FLAG", Value(4));
    process().publics.set("KV_FLAG2", Value(3));
    process().publics.set("KV_FLAG3", Value(2));
  }
};

TEST_F(Circuits, CallFindsTheBindingWhateverTheCaseAndBlanks) {
  testing::add_tracing_proc("RPEPPI1");
  KV_NEWR("RPEPPI1()", "Circuits\\Main\\Main\\Main");
  KV_CALLR("Circuits\\Main\\Main\\Main");
  KV_CALLR("  circuits\\main\\MAIN\\main  ");
  KV_CALLR(Value("\tCircuits\\Main\\Main\\Main"));
  EXPECT_EQ(testing::trace(), (std::vector<std::string>{"RPEPPI1", "RPEPPI1", "RPEPPI1"}));
}

TEST(BindingKey, UpperCasesOnlyTheLettersAToZOfTheTrimmedAddressBeforeItsArguments) {
  struct Case {
    std::string address, key;
  };
  // Lengths around the eight-character steps; the neighbours of the letter ranges ('@', '[',
  // '`', '{') and bytes past ASCII whose low seven bits look like letters stay as they are.
  const Case cases[] = {
      {"", ""},
      {"  ", ""},
      {"a", "A"},
      {"abcdefg", "ABCDEFG"},
      {"abcdefgh", "ABCDEFGH"},
      {"abcdefghi", "ABCDEFGHI"},
      {" circuits\\main\\Main\\main(5) ", "CIRCUITS\\MAIN\\MAIN\\MAIN"},
      {"@[`{az AZ@[`{az", "@[`{AZ AZ@[`{AZ"},
      {"\xE1\xFA\xC1xyz\x80\xFF\xE1q", "\xE1\xFA\xC1XYZ\x80\xFF\xE1Q"},
      {"(args)", ""},
      {"\tx\n", "X\n"},
  };
  std::string key = "left over from an earlier call";
  for (const Case& c : cases) {
    binding_key(c.address, key);
    EXPECT_EQ(key, c.key) << c.address;
  }
}

TEST_F(Circuits, ArgumentParts) {
  KV_NEWR("SHOW()", "A");
  KV_NEWR("()", "B");
  KV_NEWR("SHOW()", "");
  struct Case {
    const char* address;
    Value want;
  };
  const Case cases[] = {
      {"A", Value("SHOW()")},
      {"A(5)", Value("SHOW(         5)")},
      {"A( 'x' , 2.50 )   ", Value("SHOW(x,         2.50)")},
      {"B(7)", Value(7)},  // the whole code text goes; the argument part alone is evaluated
      {"(1)", Value("SHOW(         1)")},  // empty address proper: only the blank binding
      {"C", Value()},                      // unbound: nothing
  };
  for (const Case& c : cases) EXPECT_EQ(KV_CALLR(c.address), c.want) << c.address;
  EXPECT_TRUE(errors_->errors().empty());
}

TEST_F(Circuits, ArgumentPartKeepsItsInnerBlanks) {
  process().procedures.add("TEXTOF", [&](Args a) { return arg(a, 1); });
  KV_NEWR("TEXTOF()", "T");
  // The blank after "(" stays in the evaluated text; a text literal shows it does no harm.
  EXPECT_EQ(KV_CALLR("T( ' a ' )  "), Value(" a "));
}

TEST_F(Circuits, FirstBindingWinsAndLaterOnesAreIndexed) {
  testing::add_tracing_proc("FIRST");
  testing::add_tracing_proc("SECOND");
  testing::add_tracing_proc("LATE");
  KV_NEWR("FIRST()", "X");
  KV_NEWR("SECOND()", " x ");
  KV_CALLR("X");
  KV_NEWR("LATE()", "Y");  // bound after the first call
  KV_CALLR("Y");
  EXPECT_EQ(testing::trace(), (std::vector<std::string>{"FIRST", "LATE"}));
}

TEST_F(Circuits, ACodeTextChangedInPlaceIsParsedAgain) {
  testing::add_tracing_proc("OLD");
  testing::add_tracing_proc("NEW");
  KV_NEWR("OLD()", "X");
  KV_CALLR("X");
  binding_table()[0][binding::kCode] = Value("NEW()");  // programs can reach the table directly
  KV_CALLR("X");
  EXPECT_EQ(testing::trace(), (std::vector<std::string>{"OLD", "NEW"}));
}

// The call made last is kept; a table put in its place, or cut and grown again, is looked in anew.
TEST_F(Circuits, ARepeatedCallSeesATableReplacedOrCut) {
  for (const char* p : {"OLD", "OTHER", "NEW"}) testing::add_tracing_proc(p);
  KV_NEWR("OLD()", "X");
  KV_CALLR("X");
  auto binding = [](const char* code, const char* address) {
    return Value::list_of({Value(active_server()), Value(code), Value(address)});
  };
  set_public("KV_RESISTANCES", Value::list_of({binding("OTHER()", "Y"), binding("NEW()", "X")}));
  KV_CALLR("X");
  binding_table().clear();
  KV_CALLR("X");  // nothing bound
  binding_table().push_back(binding("OTHER()", "Y"));
  binding_table().push_back(binding("NEW()", "X"));
  KV_CALLR("X");
  EXPECT_EQ(testing::trace(), (std::vector<std::string>{"OLD", "NEW", "NEW"}));
}

// The index holds the table it describes: freed, its address could go to a table made later,
// which a kept call would then take for the one it looked in.
TEST_F(Circuits, ATableTheIndexDescribesStaysAliveUntilTheIndexMovesOn) {
  testing::add_tracing_proc("OLD");
  KV_NEWR("OLD()", "X");
  std::weak_ptr<List> first = get_public("KV_RESISTANCES").list();
  KV_CALLR("X");
  set_public("KV_RESISTANCES", Value::new_list());
  EXPECT_FALSE(first.expired());
  KV_CALLR("X");  // looked up in the new table
  EXPECT_TRUE(first.expired());
  EXPECT_EQ(testing::trace(), (std::vector<std::string>{"OLD"}));
}

// Code that switches the framework on again drops the index that held its tree, and with an
// emptied parse cache nothing else holds it: the text must still be evaluated to its end.
TEST_F(Circuits, CodeThatSwitchesTheFrameworkOnAgainFinishesItsOwnText) {
  static bool armed = false;
  process().procedures.add("AGAIN", [](Args) {
    if (armed) {
      KV_ON();
      process().exprs.clear();
    }
    return Value(1);
  });
  const struct {
    const char* code;
    Value result;
  } cases[] = {
      {"AGAIN()", Value(1)},
      {"SHOW(AGAIN(), 'two')", Value("SHOW(" + display_text(Value(1)) + ",two)")},
      {"AGAIN() + AGAIN()", Value(2)},
  };
  for (const auto& c : cases) {
    KV_ON();
    KV_NEWSERVER("Server1", "Slave", "000");
    KV_NEWR(c.code, "X");
    armed = false;
    KV_CALLR("X");  // parsed and kept
    armed = true;
    EXPECT_EQ(KV_CALLR("X"), c.result) << c.code;
  }
  armed = false;
}

TEST_F(Circuits, BindingsArePerServer) {
  testing::add_tracing_proc("ONE");
  testing::add_tracing_proc("TWO");
  KV_NEWR("ONE()", "Circuits\\Main\\Main\\Main");
  KV_NEWSERVER("Server2", "Slave", "000");
  EXPECT_EQ(KV_CALLR("Circuits\\Main\\Main\\Main"), Value());
  KV_NEWR("TWO()", "Circuits\\Main\\Main\\Main");
  KV_CALLR("Circuits\\Main\\Main\\Main");
  set_active_server(1);
  KV_CALLR("Circuits\\Main\\Main\\Main");
  EXPECT_EQ(testing::trace(), (std::vector<std::string>{"TWO", "ONE"}));
}

// A call reads the binding table, the active server and the message check's flag once and
// trusts them while nothing was written: a variable that no longer holds what the framework made
// must send the next call the checked way, to the same error or answer as ever.
TEST_F(Circuits, ACallAfterAFrameworkVariableIsSpoiltTakesTheCheckedPath) {
  struct Case {
    const char* what;
    const char* variable;
    Value spoilt;
    const char* error;  // the error the call after raises, or null: it answers nil
  };
  const Case cases[] = {
      {"a short system record", "KV_SYSMEM", Value::list_of({Value(false)}), "fewer than its 54"},
      {"a system record that is no list", "KV_SYSMEM", Value(5), "not a list"},
      {"a binding table that is no list", "KV_RESISTANCES", Value("none"), "not a list"},
      {"an active server that is no number", "KV_AS", Value("1"), nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    KV_ON();
    KV_NEWSERVER("Server1", "Slave", "000");
    KV_NEWR("SHOW()", "A");
    ASSERT_EQ(KV_CALLR("A"), Value("SHOW()"));  // what it reads is taken
    set_public(c.variable, c.spoilt);
    if (!c.error) {
      EXPECT_EQ(KV_CALLR("A"), Value());  // no server 0 binding
      continue;
    }
    try {
      KV_CALLR("A");
      ADD_FAILURE() << "no error";
    } catch (const testing::RaisedError& e) {
      EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
    }
  }
}

TEST_F(Circuits, GrfuncDoesNotTrim) {
  testing::add_tracing_proc("WIN32EVENTS");
  KV_NEWR("WIN32EVENTS()", "WIN32EVENTS");
  EXPECT_EQ(KV_GRFUNC("win32events"), Value("WIN32EVENTS()"));
  EXPECT_EQ(KV_GRFUNC("WIN32EVENTS "), Value());
  KV_CALLR("WIN32EVENTS ");
  EXPECT_EQ(testing::trace(), (std::vector<std::string>{"WIN32EVENTS"}));
}

TEST_F(Circuits, BadCodeTextsReachTheHandler) {
  KV_NEWR("NOSUCH()", "A");
  KV_NEWR("SHOW(", "B");
  EXPECT_THROW(KV_CALLR("A"), testing::RaisedError);
  EXPECT_THROW(KV_CALLR("B"), testing::RaisedError);
  ASSERT_EQ(errors_->errors().size(), 2u);
  EXPECT_EQ(errors_->errors()[0].gencode, kGenNoFunc);
  EXPECT_EQ(errors_->errors()[1].gencode, kGenSyntax);
}

TEST_F(Circuits, DefinitionsFollowTheMostRecentCircuitAndBranch) {
  circuit_section();
  KV_NEWBRANCH("Orphan");  // before any circuit: circuit number 0, never fired
  KV_NEWCIRCUIT("Main");
  KV_MRESIS("Circuits\\Main\\Guard");
  KV_MSWITCH("ON");
  KV_NEWBRANCH("B1");
  KV_BPATO(Value(2.5, 1));
  KV_BSWITCH("on");
  KV_NRESIS("R1");
  KV_NEWCIRCUIT("Second");
  KV_NEWBRANCH("B2");
  KV_NRESIS("R2");
  KV_NRESIS("R3");

  ASSERT_EQ(circuits().size(), 2u);
  const Value& c1 = circuits()[0];
  EXPECT_EQ(c1[circuit::kNumber], Value(1));
  EXPECT_EQ(c1[circuit::kResistance], Value("Circuits\\Main\\Guard"));
  EXPECT_EQ(c1[circuit::kSwitch], Value("ON"));
  EXPECT_EQ(circuits()[1][circuit::kSwitch], Value("OFF"));
  EXPECT_EQ(circuits()[1][circuit::kResistance], Value(""));

  ASSERT_EQ(branches().size(), 3u);
  EXPECT_EQ(branches()[0][branch::kCircuit], Value(0));
  EXPECT_EQ(branches()[1][branch::kCircuit], Value(1));
  EXPECT_EQ(branches()[1][branch::kNumber], Value(2));
  EXPECT_EQ(branches()[1][branch::kParallel], Value(2.5, 1));
  EXPECT_EQ(branches()[1][branch::kSwitch], Value("on"));  // stored as passed
  EXPECT_EQ(branches()[2][branch::kCircuit], Value(2));
  EXPECT_EQ(branches()[2][branch::kParallel], Value(0));

  ASSERT_EQ(resistance_table().size(), 3u);
  const Value& r3 = resistance_table()[2];
  EXPECT_EQ(r3[resistance::kCircuit], Value(2));
  EXPECT_EQ(r3[resistance::kBranch], Value(3));
  EXPECT_EQ(r3[resistance::kNumber], Value(3));
  EXPECT_EQ(r3[resistance::kName], Value("R3"));
  EXPECT_EQ(server_field(srv::kCircuitCount), Value(2));
  EXPECT_EQ(server_field(srv::kBranchCount), Value(3));
  EXPECT_EQ(server_field(srv::kResistanceCount), Value(3));
}

TEST_F(Circuits, CircuitCallsActOnlyInTheCircuitSection) {
  for (int section : {0, 1, 3, 4}) {
    process().publics.set("KV_FLAG3", Value(section));
    KV_NEWCIRCUIT("C");
    KV_NEWBRANCH("B");
    KV_NRESIS("R");
  }
  EXPECT_EQ(circuits().size(), 0u);
  EXPECT_EQ(branches().size(), 0u);
  EXPECT_EQ(resistance_table().size(), 0u);
  circuit_section();
  KV_MSWITCH("ON");  // no circuit yet: nothing to set, no error
  KV_BSWITCH("ON");
  EXPECT_TRUE(errors_->errors().empty());
}

TEST_F(Circuits, SecondServerSeesOnlyItsOwnRecords) {
  circuit_section();
  KV_NEWCIRCUIT("Main");
  KV_NEWSERVER("Server2", "Slave", "000");
  KV_NEWCIRCUIT("Main");
  KV_MSWITCH("ON");
  EXPECT_EQ(circuits()[0][circuit::kSwitch], Value("OFF"));
  EXPECT_EQ(circuits()[1][circuit::kSwitch], Value("ON"));
  EXPECT_EQ(circuits()[1][circuit::kServer], Value(2));
  EXPECT_EQ(circuits()[1][circuit::kNumber], Value(1));
}

TEST_F(Circuits, IdleEntriesAndFiringNames) {
  KV_ADDRES("WIN32EVENTS");
  ASSERT_EQ(idle_entries().size(), 1u);
  EXPECT_EQ(idle_entries()[0][idle::kServer], Value(1));
  EXPECT_EQ(idle_entries()[0][idle::kAddress], Value("WIN32EVENTS"));
  EXPECT_EQ(KV_GACIRCUIT(), Value(0));
  sysmem(sm::kFiringBranch) = Value("No branch");
  EXPECT_EQ(KV_GABRANCH(), Value("No branch"));
  EXPECT_EQ(KV_GARES(), Value(0));
}

// A table that only records where it was moved.
class FakeTable : public AreaTable {
 public:
  explicit FakeTable(std::string alias) : alias_(std::move(alias)) {}
  const std::string& alias() const override { return alias_; }
  int64_t recno() const override { return rec_; }
  void go(int64_t r) override { rec_ = r; }
  void close() override {}

 private:
  std::string alias_;
  int64_t rec_ = 1;
};

TEST_F(Circuits, MessageCheckRestoresTheApplicationsWorkArea) {
  process().areas.open(std::make_unique<FakeTable>("CUSTOMERS"));
  process().areas.open(std::make_unique<FakeTable>("KV2"));
  std::string seen;
  process().procedures.add("WHERE", [&](Args) {
    seen = process().areas.selected_alias() + "@" + std::to_string(process().areas.recno());
    return Value();
  });
  KV_NEWR("WHERE()", "W");
  KV_CALLR("W");
  EXPECT_EQ(seen, "KV2@1");  // no check running: nothing restored
  sysmem(sm::kCheckRunning) = Value(true);
  sysmem(sm::kSavedAlias) = Value("customers");
  sysmem(sm::kSavedRecord) = Value(17);
  process().areas.select("KV2");
  KV_CALLR("W");
  EXPECT_EQ(seen, "CUSTOMERS@17");
}

TEST_F(Circuits, TraceScreensOfTheDefinitions) {
  std::string out;
  platform::console_capture([&](std::string_view s) { out += s; });
  process().publics.set("KV_VISIBLE", Value(true));
  circuit_section();
  KV_NEWCIRCUIT("Main");
  KV_NEWBRANCH("B");
  KV_NRESIS("R");
  KV_NEWR("RPEPPI1()", "Circuits\\Main\\B\\R");
  platform::console_capture(nullptr);
  for (const char* line :
       {" Creating New CIRCUIT...\n\n\n CIRCUIT NAME       : Main\n CIRCUIT ID         :          "
        "1\n",
        " Creating New BRANCH...\n\n\n BRANCH NAME       : B\n BRANCH ID         :          1\n",
        " Creating New RESISTANCE...\n\n\n RESISTANCE NAME       : R\n RESISTANCE ID         : "
        "         1\n",
        " FUNCTION NAME                : RPEPPI1()\n RESISTANCE ADDRESS           : "
        "Circuits\\Main\\B\\R\n"})
    EXPECT_NE(out.find(line), std::string::npos) << line;
}

// A code text that fires its own address through nested operators: the evaluation is bounded
// as a whole and ends in a run-time error, not in a stack overflow.
TEST_F(Circuits, CodeFiringItsOwnAddressThroughOperatorsEndsInAnError) {
  KV_NEWR("----------------------------------------KV_CALLR(\"x\")", "x");
  try {
    KV_CALLR("x");
    ADD_FAILURE() << "no error";
  } catch (const testing::RaisedError& e) {
    EXPECT_EQ(e.record.gencode, kGenComplexity);
    EXPECT_EQ(e.record.description, Value("Procedure calls nested too deeply"));
  }
  EXPECT_EQ(process().stack.depth(), 0u);
}

}  // namespace
}  // namespace kv
