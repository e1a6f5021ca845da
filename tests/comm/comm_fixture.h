// A framework fixture for the communication tests: servers with vetos bound to recording
// procedures, channels over subshells, connections, and readers of what the targets saw.
#pragma once

#include <string>
#include <vector>

#include "support/test_support.h"

namespace kv::testing {

// What a fired veto saw when it ran.
struct Seen {
  std::string veto;    // the procedure that ran
  std::string server;  // the active server's name
  int64_t kind = 0;    // the active server's request kind (field 25)
  std::string value;   // KV_RVNAME()
  size_t blocks = 0;   // data blocks of the active server in KV_VARS
  bool operator==(const Seen&) const = default;
};

class CommTest : public FrameworkTest {
 protected:
  void SetUp() override;
  static void modes(int flag, int flag2, int flag3);
  // Creates a server (it becomes active) and returns its position.
  static int64_t server(const std::string& name);
  static void activate(int64_t server) { set_active_server(server); }
  // A veto of the active server bound to circuit C, branch B and a resistance named after the
  // veto, whose code is a procedure of the same name recording a Seen. When `accept` is given
  // the procedure answers a connect request with KV_ACCCON (true) or KV_REFCON (false).
  void veto(const std::string& name, int accept = -1);
  // A channel of the active server over atom\shell\subshell, with the data model defined too.
  static void channel(const std::string& name, const std::string& a, const std::string& s,
                      const std::string& ss);
  // A connection of the active server at address A\S\SS\V with the given targets.
  static void connection(const std::string& name, const std::vector<std::string>& targets,
                         const std::string& address_atom = "A");
  // The values of the data blocks of `server` in KV_VARS, in table order.
  static std::vector<std::string> blocks(int64_t server);
  static Value& srv_field(int64_t server, int field) {
    return servers()[static_cast<size_t>(server) - 1][static_cast<size_t>(field)];
  }
  // A record written out for comparing: texts quoted, numbers trimmed, lists in braces.
  static std::string show(const Value& v);
  std::vector<Seen> seen;
};

}  // namespace kv::testing
