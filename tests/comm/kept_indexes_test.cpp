// Every index the framework keeps over one of its tables, against a program that puts another
// table in its place twice: the second may be made at the address the first one freed, where an
// index that knew its table by the address alone would read the new records at the old
// positions. Each index holds the table it read until it moves on to the new one.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "comm/class_fixture.h"
#include "comm/classes.h"
#include "model/model.h"
#include "runtime/runtime.h"

namespace kv {
namespace {

class KeptIndexes : public testing::ClassTest {
 public:
  using ClassTest::attributes;
  using ClassTest::methods;
  using ClassTest::modes;
  using ClassTest::oop1;
  using ClassTest::oop2;
};

Value list(std::initializer_list<Value> items) { return Value::list_of(items); }

// Puts `replacement` in place of the public table `name` twice, first through an empty table,
// as a program reloading a table would.
void replace_twice(const char* name, const Value& replacement) {
  set_public(name, Value::new_list());
  set_public(name, replacement);
}

struct Case {
  const char* index;
  const char* table;                  // the public variable the index reads
  std::function<void()> build;        // makes the records
  std::function<std::string()> read;  // has the index read them: what it answers
  // The table put in place of the one read.
  std::function<Value()> replacement;
  std::string before, after;  // what read() answers before and after the replacement
};

int64_t server() { return active_server(); }

// A one-turn firing loop over KV_RES; what it fired, in order.
std::string fire_once() {
  process().publics.set("TRACE", Value::new_list());
  server_field(srv::kShutdown) = Value(false);
  KV_FIREON();
  std::string out;
  for (const std::string& t : testing::trace()) out += t + " ";
  return out;
}

void loop_set_up() {
  KeptIndexes::modes(4, 3, 2);
  KV_NEWCIRCUIT(Value("Main"));
  KV_MSWITCH(Value("ON"));
  KV_NEWBRANCH(Value("B"));
  KV_BSWITCH(Value("ON"));
  for (const char* r : {"R1", "R2"}) {
    KV_NRESIS(Value(r));
    testing::add_tracing_proc(r);
    KV_NEWR(Value(std::string(r) + "()"), Value(std::string("Circuits\\Main\\B\\") + r));
  }
  KV_NEWCIRCUIT(Value("Stop"));
  KV_MRESIS(Value("STOPPER"));
  process().procedures.add("STOP", [](Args) {
    KV_SHUTDOWN();
    return Value();
  });
  KV_NEWR(Value("STOP()"), Value("STOPPER"));
}

// The data file PEOPLE, its records the electrons of F:D:ROWS with one field, NAME.
void people(const std::vector<std::string>& names) {
  KeptIndexes::modes(1, 1, 1);
  KV_NEWATOM(Value("F"));
  KV_NEWSHELL(Value("D"));
  KV_NEWSUBSHELL(Value("FIELDS"));
  KV_NEWVAR(Value("NAME_C_20"), Value(1), Value());
  KV_NEWSUBSHELL(Value("ROWS"));
  KV_NVDF(Value("PEOPLE"), Value("F"), Value("D"), Value("FIELDS"), Value("F"), Value("D"),
          Value("ROWS"));
  KV_OVDF(Value("PEOPLE"));
  for (const std::string& n : names) {
    KV_ADDNR();
    process().publics.set("NAME", Value(n));
    KV_UR();
  }
}
std::string records_1_and_2() {
  std::string out;
  KV_GOTOFR();
  for (int n = 1; n <= 2; ++n) {
    process().publics.set("NAME", Value("nothing"));
    KV_LR();
    out += get_public("NAME").text_or_empty() + " ";
    KV_GOTONR();
  }
  return out;
}

const Case kCases[] = {
    {"binding index", "KV_RESISTANCES",
     [] {
       testing::add_tracing_proc("OLD");
       testing::add_tracing_proc("NEW");
       KV_NEWR(Value("OLD()"), Value("Y"));
       KV_NEWR(Value("OLD()"), Value("X"));
     },
     [] {
       KV_CALLR(Value("X"));
       KV_CALLR(Value("Y"));  // the last call is Y's: the next X goes through the index
       const std::vector<std::string> t = testing::trace();
       return t[t.size() - 2];
     },
     [] {
       return list({list({Value(server()), Value("NEW()"), Value("X")}),
                    list({Value(server()), Value("OLD()"), Value("Y")})});
     },
     "OLD", "NEW"},
    {"last call", "KV_RESISTANCES",
     [] {
       testing::add_tracing_proc("OLD");
       testing::add_tracing_proc("NEW");
       KV_NEWR(Value("OLD()"), Value("X"));
     },
     [] {
       KV_CALLR(Value("X"));
       return testing::trace().back();
     },
     [] {
       return list({list({Value(server()), Value("NEW()"), Value("X")})});
     },
     "OLD", "NEW"},
    {"firing loop's kept bindings", "KV_RESISTANCES", loop_set_up, fire_once,
     [] {
       // R1's address now runs R2 and R2's runs R1.
       return list({list({Value(server()), Value("R2()"), Value("Circuits\\Main\\B\\R1")}),
                    list({Value(server()), Value("R1()"), Value("Circuits\\Main\\B\\R2")}),
                    list({Value(server()), Value("STOP()"), Value("STOPPER")})});
     },
     "R1 R2 ", "R2 R1 "},
    {"firing loop's branch index and kept resistances", "KV_RES", loop_set_up, fire_once,
     [] {
       const List& res = fw_table(runtime_state().res);
       return list({res[1], res[0]});
     },
     "R1 R2 ", "R2 R1 "},
    {"open data file's records", "KV_VARS",
     [] {
       people({"ANN", "BOB"});
     },
     records_1_and_2,
     [] {
       // The fields first, then the records, BOB before ANN.
       const List& vars = fw_table(runtime_state().vars);
       return list({vars[0], vars[2], vars[1]});
     },
     "ANN BOB ", "BOB ANN "},
    {"object index", "KV_OBJECTS",
     [] {
       KeptIndexes::attributes("DATA", "CAR", "S", {"SPEED"});
       KeptIndexes::methods("CAR", "B", {"M"});
       KV_NCLASS(Value("CAR"), Value(), Value("DATA:CAR:S"), Value("CAR\\B"));
       KV_NOBJECT(Value("A"), Value("CAR"));
       KV_NOBJECT(Value("B"), Value("CAR"));
       KeptIndexes::oop1("A.SPEED", Value(1));
       KeptIndexes::oop1("B.SPEED", Value(2));
     },
     [] { return display_text(KeptIndexes::oop2("B.SPEED")); },
     [] {
       const List& objects = *object_table_to_read();
       return list({objects[0], objects[2], objects[1]});  // B before A
     },
     "         2", "         2"},
};

TEST_F(KeptIndexes, AnIndexHoldsTheTableItReadUntilItMovesOnToTheOneInItsPlace) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.index);
    KV_ON();
    KV_NEWSERVER(Value("S1"), Value("Slave"), Value("000"));
    c.build();
    EXPECT_EQ(c.read(), c.before);
    std::weak_ptr<List> read = get_public(c.table).list();
    replace_twice(c.table, c.replacement());
    EXPECT_FALSE(read.expired()) << "the index let go of the table it describes";
    EXPECT_EQ(c.read(), c.after);
  }
}

}  // namespace
}  // namespace kv
