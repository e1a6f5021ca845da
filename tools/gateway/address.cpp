/*
 * Turns an address and a port into the one numeric address to bind or dial, or refuses them with a
 * reason. parse_socket_address rejects bad lengths and ports, then check_host chooses a route by
 * the address's form: brackets, dotted quad, loose IPv4 look-alike or host name. Every accepted
 * route ends in check_numeric, so an address that came from a resolver meets the same refusal of
 * unspecified addresses as one written out. No state is kept between calls.
 */
#include "tools/gateway/address.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>

namespace kvgw {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Four decimal numbers 0-255 joined by dots, none with a leading zero: the only IPv4 form that
// means the same to every reader (inet_aton also takes "0", "0x0", "127.1" and octal parts).
bool dotted_quad(std::string_view s, in_addr* out) {
  int parts = 0;
  size_t i = 0;
  while (parts < 4) {
    size_t b = i;
    // At most three digits are read per part, so n stays below 1000. A fourth digit is left unread
    // and fails the dot test or, in the last part, the end-of-text test.
    int n = 0;
    while (i < s.size() && is_digit(s[i]) && i - b < 3) n = n * 10 + (s[i++] - '0');
    // Refuses an empty part ("1..2.3"), one over 255 ("256") and a leading zero ("01"); a lone "0"
    // passes.
    if (i == b || n > 255 || (i - b > 1 && s[b] == '0')) return false;
    ++parts;
    if (parts < 4) {
      if (i >= s.size() || s[i] != '.') return false;
      ++i;
    }
  }
  if (i != s.size()) return false;
  return inet_pton(AF_INET, std::string(s).c_str(), out) == 1;
}

// 0.0.0.0 is every interface to a bind; the rest of 0.0.0.0/8 names no single host.
bool unspecified_v4(const in_addr& a) { return (ntohl(a.s_addr) >> 24) == 0; }

bool unspecified_v6(const in6_addr& a) {
  static const uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  // "::" needs this test of its own, since its bytes 10 and 11 are zero and do not match the
  // mapped prefix.
  if (IN6_IS_ADDR_UNSPECIFIED(&a)) return true;
  // ::ffff:0.x.x.x reaches the IPv4 wildcard through a dual-stack socket.
  return std::memcmp(a.s6_addr, kMapped, 12) == 0 && a.s6_addr[12] == 0;
}

// RFC 1123 host name: dot-separated labels of letters, digits and inner hyphens.
bool host_name(std::string_view s) {
  if (s.empty() || s.size() > 253) return false;
  size_t b = 0;
  // `<=` lets the loop run once more after a trailing dot: for "a." b becomes 2, the label is
  // empty and the name is refused.
  while (b <= s.size()) {
    size_t e = s.find('.', b);
    if (e == std::string_view::npos) e = s.size();
    std::string_view label = s.substr(b, e - b);
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-')
      return false;
    // Setting bit 0x20 folds upper case onto lower, so one range test covers both; bytes outside
    // ASCII fall outside it.
    for (char c : label)
      if (!is_digit(c) && !((c | 0x20) >= 'a' && (c | 0x20) <= 'z') && c != '-') return false;
    b = e + 1;
  }
  return true;
}

// An accepted address, still without its port. The brackets keep the colons of an IPv6 address
// apart from the one that parse_socket_address puts before the port.
struct Checked {
  std::string text;  // numeric, IPv6 in brackets
  bool ipv6 = false;
};

// A numeric address from a resolver, checked like one the program wrote.
// "[text]", built by appending: GCC 12 warns wrongly about `"[" + text` under -O3.
std::string bracketed(std::string_view text) {
  std::string out(1, '[');
  out.append(text);
  out.push_back(']');
  return out;
}

// Takes IPv6 without brackets, as resolvers return it and as check_bracketed passes it after
// stripping them.
std::optional<Checked> check_numeric(const std::string& a, std::string* reason) {
  in_addr v4{};
  in6_addr v6{};
  char buf[INET6_ADDRSTRLEN];
  if (inet_pton(AF_INET, a.c_str(), &v4) == 1) {
    if (unspecified_v4(v4)) {
      *reason = a + ": 0.0.0.0 is every interface, and 0.x.x.x no single host";
      return std::nullopt;
    }
    // The result is written from the parsed bytes, not copied from the input, so what is used
    // later is exactly what was checked.
    inet_ntop(AF_INET, &v4, buf, sizeof buf);
    return Checked{buf, false};
  }
  if (inet_pton(AF_INET6, a.c_str(), &v6) == 1) {
    if (unspecified_v6(v6)) {
      *reason = bracketed(a) + ": the unspecified address, every interface";
      return std::nullopt;
    }
    inet_ntop(AF_INET6, &v6, buf, sizeof buf);
    return Checked{bracketed(buf), true};
  }
  *reason = a + ": no IP address";
  return std::nullopt;
}

bool good_port(std::string_view port) {
  // Refusing a leading '0' rules out port 0 as well, and the five-digit limit keeps n at 99999 or
  // less, so it cannot overflow.
  if (port.empty() || port.size() > 5 || port[0] == '0') return false;
  int n = 0;
  for (char c : port) {
    if (!is_digit(c)) return false;
    n = n * 10 + (c - '0');
  }
  return n <= 65535;
}

std::optional<Checked> refused(std::string* reason, std::string why) {
  *reason = std::move(why);
  return std::nullopt;
}

// "[...]": an IPv6 address in its numeric form.
std::optional<Checked> check_bracketed(std::string_view address, std::string* reason) {
  in6_addr v6{};
  if (address.size() < 3 || address.back() != ']' ||
      inet_pton(AF_INET6, std::string(address.substr(1, address.size() - 2)).c_str(), &v6) != 1)
    return refused(reason, "bad IPv6 address");
  return check_numeric(std::string(address.substr(1, address.size() - 2)), reason);
}

// A form some readers take for an IPv4 address and others not ("127.1", "0x7f.1", "1.2.3").
bool loose_ipv4(std::string_view address) {
  in_addr v4{};
  return inet_aton(std::string(address).c_str(), &v4) != 0 ||
         std::all_of(address.begin(), address.end(),
                     [](char ch) { return is_digit(ch) || ch == '.'; });
}

// A host name stands for the one address it resolves to; more would leave the choice open.
std::optional<Checked> check_resolved(std::string_view address, std::string* reason,
                                      const Resolver& resolve) {
  std::string why;
  std::vector<std::string> found = resolve(std::string(address), &why);
  if (found.empty())
    return refused(reason,
                   std::string(address) + " does not resolve: " + (why.empty() ? "?" : why));
  if (found.size() > 1) {
    std::string all;
    for (const std::string& a : found) all += (all.empty() ? "" : ", ") + a;
    return refused(reason, std::string(address) + " resolves to " + std::to_string(found.size()) +
                               " addresses (" + all + "): give one of them");
  }
  std::optional<Checked> c = check_numeric(found[0], reason);
  // The reason from check_numeric is wrapped, so the message shows both the name and the address
  // it led to.
  if (!c) return refused(reason, std::string(address) + " resolves to " + *reason);
  return c;
}

// The order matters: "127.1" and "0x7f.1" also pass host_name, so without the loose_ipv4 test
// before it they would go to the resolver. The address must not be empty, because front() is read
// at once; parse_socket_address sees to that.
std::optional<Checked> check_host(std::string_view address, std::string* reason,
                                  const Resolver& resolve) {
  if (address.front() == '[') return check_bracketed(address, reason);
  if (in_addr v4{}; dotted_quad(address, &v4)) return check_numeric(std::string(address), reason);
  if (loose_ipv4(address))
    return refused(reason, "not a dotted IPv4 address (four numbers 0-255 without leading zeros)");
  if (!host_name(address)) return refused(reason, "address is not a host name or IP address");
  return check_resolved(address, reason, resolve);
}

}  // namespace

std::vector<std::string> resolve_host(const std::string& name, std::string* error) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // Without a socket type, getaddrinfo may list the same address once for each type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  if (int rc = getaddrinfo(name.c_str(), nullptr, &hints, &res); rc != 0) {
    *error = gai_strerror(rc);
    return {};
  }
  std::vector<std::string> out;
  for (addrinfo* p = res; p; p = p->ai_next) {
    char buf[INET6_ADDRSTRLEN] = "";
    if (p->ai_family == AF_INET)
      inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(p->ai_addr)->sin_addr, buf, sizeof buf);
    else if (p->ai_family == AF_INET6)
      inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(p->ai_addr)->sin6_addr, buf, sizeof buf);
    else
      continue;
    // Duplicates must go, because check_resolved counts the entries and would refuse one address
    // listed twice as ambiguous.
    if (std::find(out.begin(), out.end(), buf) == out.end()) out.emplace_back(buf);
  }
  freeaddrinfo(res);
  if (out.empty()) *error = "no IP address";
  return out;
}

std::optional<SocketAddress> parse_socket_address(std::string_view address, std::string_view port,
                                                  std::string* reason, const Resolver& resolve) {
  auto refuse = [&](std::string why) -> std::optional<SocketAddress> {
    *reason = std::move(why);
    return std::nullopt;
  };
  if (address.empty()) return refuse("empty address");
  if (address.size() > 255) return refuse("address too long");
  // The port is tested before the host, so a bad port costs no name lookup.
  if (!good_port(port)) return refuse("bad port");
  const std::string given = std::string(address) + ":" + std::string(port);
  std::optional<Checked> c = check_host(address, reason, resolve);
  if (!c) return std::nullopt;
  // For "[0:0::1]" and "80", `given` stays "[0:0::1]:80" while the numeric form becomes
  // "[::1]:80".
  return SocketAddress{given, c->text + ":" + std::string(port), c->ipv6};
}

}  // namespace kvgw
