#include "tools/gateway/relay.h"

namespace kvgw {

namespace {
// Programs queue at most this many texts: enough for any request, and no more grows unread.
constexpr size_t kMaxQueuedTexts = 64;
}  // namespace

Relay::Relay(Network& net, LocalSide& local, std::function<void(const std::string&)> log)
    : net_(net), local_(local), log_(std::move(log)) {}

void Relay::log(const std::string& line) const {
  if (log_) log_(line);
}

void Relay::data(const std::string& server, const std::string& text) {
  Session& s = sessions_[server];
  if (s.texts.size() == kMaxQueuedTexts) {
    // One line for a run of drops: a program that streams texts must not flood the log.
    if (s.dropped++ == 0)
      log("dropping the oldest texts of " + server + ": it sent more than " +
          std::to_string(kMaxQueuedTexts) + " without a request (one line until its next request)");
    s.texts.pop_front();
  }
  s.texts.push_back(text);
}

bool Relay::take(Session& s, const std::string& server, const std::string& what, size_t n,
                 std::deque<std::string>* out) {
  if (s.texts.size() < n) {
    log("refused " + what + " from " + server + ": it needs " + std::to_string(n) +
        " data texts and " + std::to_string(s.texts.size()) + " came");
    s.texts.clear();
    return false;
  }
  // The latest texts belong to this request; older unused ones are stale.
  while (s.texts.size() > n) s.texts.pop_front();
  *out = std::move(s.texts);
  s.texts.clear();
  return true;
}

void Relay::request(const std::string& server, const std::string& value) {
  Session& s = sessions_[server];
  s.dropped = 0;
  std::deque<std::string> t;
  if (value == "CONNECT" || value == "BIND") {
    if (!take(s, server, value, 2, &t)) return;
    int link = value == "BIND" ? net_.bind(t[0], t[1]) : net_.dial(t[0], t[1]);
    if (link == 0) return;
    s.link = link;
    s.links.push_back(link);
    owners_[link] = server;
  } else if (value == "SENDDATA" || value == "SENDVETO") {
    if (!take(s, server, value, 1, &t)) return;
    Verb verb = value == "SENDDATA" ? Verb::Data : Verb::Veto;
    if (verb == Verb::Veto && !is_veto_name(t[0], t[0].size())) {
      log("refused SENDVETO from " + server + ": \"" + t[0] + "\" is no veto name");
      return;
    }
    if (s.link == 0) {
      log("refused " + value + " from " + server + ": no link (CONNECT or BIND first)");
      return;
    }
    // The peer would refuse it or drop the connection, and what follows with it: refused here,
    // and the program told.
    std::string why;
    if (t[0].size() > net_.max_text())
      why = "text of " + std::to_string(t[0].size()) + " bytes, over " +
            std::to_string(net_.max_text());
    else if (t[0].find('\0') != std::string::npos)
      why = "text holds a NUL byte";
    if (!why.empty()) {
      log("refused " + value + " from " + server + ": " + why);
      local_.deliver_data(server, value + " refused: " + why);
      local_.deliver_value(server, kRefused);
      return;
    }
    net_.send(s.link, verb, t[0], s.multisend);
  } else if (value == "CLOSE") {
    for (int link : s.links) {
      net_.close(link);
      owners_.erase(link);
    }
    s.links.clear();
    s.link = 0;
  } else if (value == "MULTISENDON" || value == "MULTISENDOFF") {
    s.multisend = value == "MULTISENDON";
  } else if (value == "FEEDBACKON" || value == "FEEDBACKOFF") {
    s.feedback = value == "FEEDBACKON";
  } else {
    log("ignored \"" + value + "\" from " + server + ": not a request");
  }
}

void Relay::inbound(const Inbound& in) {
  auto owner = owners_.find(in.link);
  if (owner == owners_.end()) return;
  const std::string server = owner->second;
  const Session& s = sessions_[server];
  switch (in.msg.verb) {
    case Verb::Data:
      local_.deliver_data(server, in.msg.text);
      local_.deliver_value(server, kDataArrival);
      break;
    case Verb::Veto:
      local_.deliver_value(server, in.msg.text);
      break;
    case Verb::Ack:
      local_.deliver_data(server, "ACK " + std::to_string(in.msg.seq));
      local_.deliver_value(server, kFeedback);
      return;
    case Verb::Hello:
      return;
  }
  if (s.feedback && net_.is_bound(in.link)) net_.ack(in);
}

int Relay::current_link(const std::string& server) const {
  auto it = sessions_.find(server);
  return it == sessions_.end() ? 0 : it->second.link;
}

size_t Relay::queued_texts(const std::string& server) const {
  auto it = sessions_.find(server);
  return it == sessions_.end() ? 0 : it->second.texts.size();
}

}  // namespace kvgw
