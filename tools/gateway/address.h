// The socket addresses a program may give its gateway for BIND and CONNECT, read strictly: a
// dotted IPv4 address, an IPv6 address in brackets, or a host name that resolves to exactly one
// address. No form of the unspecified address passes, so a request can never listen on every
// interface, and what is bound or dialed is the one address that was checked.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kvgw {

struct SocketAddress {
  std::string given;    // "host:port" as the program wrote it (a peers file names it so)
  std::string numeric;  // "a.b.c.d:port" or "[v6]:port": the address bound or dialed
  bool ipv6 = false;    // the socket must have IPv6 switched on
};

// Looks a host name up: its addresses as numeric texts (IPv6 without brackets), or none with
// `error` set.
using Resolver = std::function<std::vector<std::string>(const std::string& name, std::string*)>;
// The system's resolver (getaddrinfo), for TCP; duplicates removed, in the order given.
std::vector<std::string> resolve_host(const std::string& name, std::string* error);

// `address` and `port` checked as above, or nullopt with `reason` set in a few words. A port is
// a decimal number from 1 to 65535 without leading zeros. `resolve` is asked only for names.
std::optional<SocketAddress> parse_socket_address(std::string_view address, std::string_view port,
                                                  std::string* reason,
                                                  const Resolver& resolve = resolve_host);

}  // namespace kvgw
