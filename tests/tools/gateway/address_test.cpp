/*
 * Checks parse_socket_address with one table of inputs it must accept and one it must refuse. Each
 * case passes fake_resolve as the resolver, so host names get fixed answers, while the reason
 * string carries the explanation of a refusal back to the test. Accepted cases compare the text as
 * given, the numeric form and the address family; refused cases look for a fragment of the reason.
 */
#include "tools/gateway/address.h"

#include <gtest/gtest.h>

#include <map>

namespace kvgw {
namespace {

// Names and what they resolve to, so that no case depends on this machine's resolver.
std::vector<std::string> fake_resolve(const std::string& name, std::string* error) {
  // The names cover one usable address of each family, the unspecified address in three forms, and
  // a name with two addresses.
  static const std::map<std::string, std::vector<std::string>> kNames{
      {"gw-b.example", {"10.0.0.2"}},         {"v6.example", {"2001:db8::5"}},
      {"zero.example", {"0.0.0.0"}},          {"zero6.example", {"::"}},
      {"mapped.example", {"::ffff:0.0.0.0"}}, {"two.example", {"10.0.0.2", "2001:db8::5"}},
  };
  auto it = kNames.find(name);
  if (it == kNames.end()) {
    *error = "Name or service not known";
    // An empty list together with the error text stands for a failed lookup; the missing.example
    // case expects this text inside the final reason.
    return {};
  }
  return it->second;
}

TEST(SocketAddress, OneAddressIsTakenAsTheSocketUsesIt) {
  struct Case {
    const char* address;
    const char* port;
    const char* numeric;
    bool ipv6;
  };
  // The numeric form is normalized: [0:0:0:0:0:0:0:1] with port 80 becomes [::1]:80, upper-case
  // hex becomes lower case, and a name is replaced by its address, with brackets added for IPv6.
  for (const Case& c : std::vector<Case>{
           {"127.0.0.1", "5555", "127.0.0.1:5555", false},
           {"10.231.0.2", "1", "10.231.0.2:1", false},
           {"255.255.255.254", "65535", "255.255.255.254:65535", false},
           {"[::1]", "65535", "[::1]:65535", true},
           {"[0:0:0:0:0:0:0:1]", "80", "[::1]:80", true},
           {"[2001:DB8::7]", "80", "[2001:db8::7]:80", true},
           {"gw-b.example", "1", "10.0.0.2:1", false},
           {"v6.example", "5701", "[2001:db8::5]:5701", true},
       }) {
    std::string reason;
    std::optional<SocketAddress> a = parse_socket_address(c.address, c.port, &reason, fake_resolve);
    // Stops the test here on a refusal, because the lines below dereference the optional.
    ASSERT_TRUE(a) << c.address << ": " << reason;
    EXPECT_EQ(a->given, std::string(c.address) + ":" + c.port);
    EXPECT_EQ(a->numeric, c.numeric);
    EXPECT_EQ(a->ipv6, c.ipv6) << c.address;
  }
}

// Every spelling of "every interface", and every text that is not one address, is refused with
// the reason it gives.
TEST(SocketAddress, WildcardsAndWhatIsNoSingleAddressAreRefused) {
  struct Case {
    const char* address;
    const char* port;
    const char* reason;
  };
  for (const Case& c : std::vector<Case>{
           {"0.0.0.0", "5555", "every interface"},
           {"0.0.0.7", "5555", "no single host"},
           {"0", "5555", "not a dotted IPv4 address"},
           {"0x0", "5555", "not a dotted IPv4 address"},
           {"0x7f.0.0.1", "5555", "not a dotted IPv4 address"},
           {"000.000.000.000", "5555", "not a dotted IPv4 address"},
           {"0.0", "5555", "not a dotted IPv4 address"},
           {"127.1", "5555", "not a dotted IPv4 address"},
           {"0177.0.0.1", "5555", "not a dotted IPv4 address"},
           {"127.0.0.01", "5555", "not a dotted IPv4 address"},
           {"4294967295", "5555", "not a dotted IPv4 address"},
           {"1.2.3.4.5", "5555", "not a dotted IPv4 address"},
           {"256.1.1.1", "5555", "not a dotted IPv4 address"},
           {"[::]", "5555", "unspecified"},
           {"[0::0]", "5555", "unspecified"},
           {"[0:0:0:0:0:0:0:0]", "5555", "unspecified"},
           {"[::0.0.0.0]", "5555", "unspecified"},
           {"[::ffff:0.0.0.0]", "5555", "unspecified"},
           {"[::ffff:0:0]", "5555", "unspecified"},
           {"[::FFFF:0.0.0.9]", "5555", "unspecified"},
           {"zero.example", "5555", "zero.example resolves to 0.0.0.0"},
           {"zero6.example", "5555", "zero6.example resolves to [::]"},
           {"mapped.example", "5555", "resolves to [::ffff:0.0.0.0]"},
           {"two.example", "5555", "resolves to 2 addresses (10.0.0.2, 2001:db8::5)"},
           {"missing.example", "5555", "does not resolve: Name or service not known"},
           {"*", "5555", "not a host name"},
           {"", "5555", "empty address"},
           {"127.0.0.1;x", "5555", "not a host name"},
           {"ipc:///tmp/x", "5555", "not a host name"},
           {"eth0 ", "5555", "not a host name"},
           {"-lead.example", "5555", "not a host name"},
           {"a..b", "5555", "not a host name"},
           {"[::1", "5555", "bad IPv6 address"},
           {"[zz]", "5555", "bad IPv6 address"},
           {"[fe80::1%lo]", "5555", "bad IPv6 address"},
           {"[127.0.0.1]", "5555", "bad IPv6 address"},
           {"127.0.0.1", "", "bad port"},
           {"127.0.0.1", "*", "bad port"},
           {"127.0.0.1", "0", "bad port"},
           {"127.0.0.1", "080", "bad port"},
           {"127.0.0.1", "65536", "bad port"},
           {"127.0.0.1", "55 ", "bad port"},
       }) {
    std::string reason;
    EXPECT_FALSE(parse_socket_address(c.address, c.port, &reason, fake_resolve))
        << c.address << " " << c.port;
    // Matching a fragment shows which rule refused the input, not merely that something did, and
    // leaves the rest of the wording free to change.
    EXPECT_NE(reason.find(c.reason), std::string::npos)
        << c.address << " " << c.port << ": " << reason;
  }
}

}  // namespace
}  // namespace kvgw
