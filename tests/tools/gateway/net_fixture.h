// Gateways' network sides on loopback for tests: free ports, a log per side, and a pump that
// polls every side until a condition holds or a deadline passes.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gateway/free_port.h"
#include "tools/gateway/network.h"

namespace kvgw::testing {

// One network side with what it logged and what it received.
struct Side {
  explicit Side(NetworkOptions o = {}) {
    o.heartbeat_ms = o.heartbeat_ms == 1000 ? 200 : o.heartbeat_ms;
    o.log = [this](const std::string& l) { log.push_back(l); };
    net = std::make_unique<Network>(std::move(o));
  }
  size_t logged(const std::string& part) const {
    size_t n = 0;
    for (const std::string& l : log) n += l.find(part) != std::string::npos;
    return n;
  }
  std::vector<std::string> texts() const {
    std::vector<std::string> t;
    for (const Inbound& in : got) t.push_back(in.msg.text);
    return t;
  }
  std::unique_ptr<Network> net;
  std::vector<std::string> log;
  std::vector<Inbound> got;
};

// Polls every side until `done` holds; false when `ms` passed first.
inline bool pump(std::vector<Side*> sides, const std::function<bool()>& done, int ms = 5000) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    for (Side* s : sides) s->net->poll(5, [s](const Inbound& in) { s->got.push_back(in); });
  }
  return true;
}

// Polls for `ms` whatever happens, to let late traffic arrive.
inline void settle(std::vector<Side*> sides, int ms) {
  pump(
      sides, [] { return false; }, ms);
}

}  // namespace kvgw::testing
