/*
 * Builds the servers, vetos, channels and connections that the communication tests work on, and
 * reads back what happened to them. The definition calls act according to the three KV_FLAG
 * variables, so each helper switches to the section it needs and puts the caller's flags back. New
 * records belong to the active server, so a test has to create or activate a server before using
 * the other helpers.
 */
#include "tests/comm/comm_fixture.h"

namespace kv::testing {

void CommTest::SetUp() {
  FrameworkTest::SetUp();
  modes(4, 3, 3);
}

void CommTest::modes(int flag, int flag2, int flag3) {
  process().publics.set("KV_FLAG", Value(flag));
  process().publics.set("KV_FLAG2", Value(flag2));
  process().publics.set("KV_FLAG3", Value(flag3));
}

int64_t CommTest::server(const std::string& name) {
  KV_NEWSERVER(Value(name), Value("T-" + name), Value("E-" + name));
  return active_server();
}

// A negative `accept` never answers, 0 refuses and any other value accepts.
void CommTest::veto(const std::string& name, int accept) {
  int64_t saved = kv_flag3();
  process().publics.set("KV_FLAG3", Value(3));
  KV_NEWVETO(Value(name));
  KV_NEWCIRCUIT(Value("C"));
  KV_NEWBRANCH(Value("B"));
  KV_NRESIS(Value(name));
  process().publics.set("KV_FLAG3", Value(saved));
  KV_NEWR(Value("V_" + name + "()"), Value("Circuits\\C\\B\\" + name));
  // The procedure holds `this`, so it must not be called after the fixture is gone.
  process().procedures.add("V_" + name, [this, name, accept](Args) -> Value {
    // The state is copied before any answer is given, so it shows what the veto found on entry.
    Seen s{name, server_field(srv::kName).text_or_empty(),
           server_field(srv::kRequestKind).int_or(0), KV_RVNAME().text_or_empty(),
           blocks(active_server()).size()};
    seen.push_back(s);
    if (accept >= 0 && KV_RTCON().logical_or(false)) {
      if (accept)
        KV_ACCCON();
      else
        KV_REFCON();
    }
    return Value();
  });
}

void CommTest::channel(const std::string& name, const std::string& a, const std::string& s,
                       const std::string& ss) {
  int64_t f = kv_flag(), f2 = kv_flag2(), f3 = kv_flag3();
  // The same three calls are made twice: here they define the data model, and in the channel
  // section below they fill in the channel's path.
  modes(1, 1, 1);
  KV_NEWATOM(Value(a));
  KV_NEWSHELL(Value(s));
  KV_NEWSUBSHELL(Value(ss));
  modes(4, 3, 3);
  KV_NEWCHANNEL(Value(name));
  KV_NEWATOM(Value(a));
  KV_NEWSHELL(Value(s));
  KV_NEWSUBSHELL(Value(ss));
  modes(static_cast<int>(f), static_cast<int>(f2), static_cast<int>(f3));
}

void CommTest::connection(const std::string& name, const std::vector<std::string>& targets,
                          const std::string& address_atom) {
  int64_t f3 = kv_flag3();
  process().publics.set("KV_FLAG3", Value(4));
  KV_NEWCONNECTION(Value(name));
  KV_NEWATOM(Value(address_atom));
  KV_NEWSHELL(Value("S"));
  KV_NEWSUBSHELL(Value("SS"));
  // Slot 8 is the variable name that ends the address.
  KV_CONSET(Value("V"), Value(8));
  for (const auto& t : targets) KV_CONSERVER(Value(t));
  process().publics.set("KV_FLAG3", Value(f3));
}

std::string CommTest::show(const Value& v) {
  if (v.is_text()) return '"' + v.text() + '"';
  if (!v.is_list()) return trim(display_text(v));
  std::string out = "{";
  // Nested lists go through show() again, so a record holding 1 and the list "B", "C" gives
  // {1,{"B","C"}}.
  for (size_t i = 1; i <= v.size(); ++i) (out += i > 1 ? "," : "") += show(v[i]);
  return out + "}";
}

std::vector<std::string> CommTest::blocks(int64_t server) {
  std::vector<std::string> out;
  // The server is compared as well, because KV_VARS holds the electrons of all servers in one
  // table.
  for (const Value& r : var_table())
    if (field_of(r, electron::kServer).int_or(0) == server &&
        field_of(r, electron::kType).int_or(0) == electron::kDataBlock &&
        field_of(r, electron::kName) == Value("DATA_BLOCK"))
      out.push_back(field_of(r, electron::kValue).text_or_empty());
  return out;
}

}  // namespace kv::testing
