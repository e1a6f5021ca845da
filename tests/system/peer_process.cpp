/*
 * Starts a kvpeer child with its standard input and output on pipes and drives it with text lines.
 * Output goes from the pipe into buffer_, read_line cuts one line at a time from it, and expect
 * and attempt append that line to log. command, seen and wait_seen rest on attempt, so what they
 * read lands in log too. A line once read is not offered again, so a test must expect lines in the
 * order the peer prints them.
 */
#include "peer_process.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>

extern char** environ;

namespace kv::testing {

PeerProcess::PeerProcess(const std::string& dir, const std::string& name,
                         const std::vector<std::string>& args)
    : name_(name) {
  int to_child[2], from_child[2];
  if (pipe(to_child) != 0 || pipe(from_child) != 0) std::abort();
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, to_child[0], 0);
  posix_spawn_file_actions_adddup2(&fa, from_child[1], 1);
  // The child must not keep the write end of its own input, or it could never see end of file
  // there.
  posix_spawn_file_actions_addclose(&fa, to_child[1]);
  posix_spawn_file_actions_addclose(&fa, from_child[0]);
  std::vector<std::string> argv_s = {KVPEER_PATH, "--dir", dir, "--name", name};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  // These pointers refer into argv_s, so argv_s has to be complete before they are taken and must
  // stay unchanged until the spawn returns.
  std::vector<char*> argv;
  for (std::string& s : argv_s) argv.push_back(s.data());
  argv.push_back(nullptr);
  if (posix_spawn(&pid_, KVPEER_PATH, &fa, nullptr, argv.data(), environ) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&fa);
  close(to_child[0]);
  // With the parent still holding this write end, read would not report end of file after the
  // child ends.
  close(from_child[1]);
  in_ = to_child[1];
  out_ = from_child[0];
  // Applies to the whole test process: writing to a peer that has ended then returns an error
  // instead of killing the test.
  signal(SIGPIPE, SIG_IGN);
  EXPECT_NE(pid_, -1);
  EXPECT_EQ(expect(name + " ready"), name + " ready");
}

PeerProcess::~PeerProcess() { finish(); }

int PeerProcess::finish() {
  // A second call returns the stored status, so the destructor may follow an explicit finish.
  if (pid_ <= 0) return status_;
  std::string quit = "quit\n";
  if (write(in_, quit.data(), quit.size()) < 0) {
  }
  close(in_);
  int st = 0;
  waitpid(pid_, &st, 0);
  close(out_);
  pid_ = -1;
  // A peer ended by a signal gives 128 plus its number, so SIGKILL (9) gives 137.
  status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  return status_;
}

bool PeerProcess::read_line(std::string& line, int timeout_ms) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    size_t nl = buffer_.find('\n');
    if (nl != std::string::npos) {
      line = buffer_.substr(0, nl);
      buffer_.erase(0, nl + 1);
      return true;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    end - std::chrono::steady_clock::now())
                    .count();
    if (left <= 0) return false;
    pollfd fd{out_, POLLIN, 0};
    // A timeout or an interrupted poll goes round again, where the time left decides whether to
    // give up.
    if (poll(&fd, 1, static_cast<int>(left)) <= 0) continue;
    char buf[65536];
    ssize_t n = read(out_, buf, sizeof buf);
    if (n <= 0) return false;
    buffer_.append(buf, static_cast<size_t>(n));
  }
}

// The limit applies to each line read, not to the whole wait; skipped lines start it afresh.
std::string PeerProcess::expect(const std::string& prefix, int timeout_ms) {
  std::string line;
  while (read_line(line, timeout_ms)) {
    log.push_back(line);
    if (line.rfind(prefix, 0) == 0) return line;
  }
  ADD_FAILURE() << name_ << " never printed \"" << prefix << "\"";
  return {};
}

std::vector<std::string> PeerProcess::attempt(const std::string& line) {
  std::string l = line + "\n";
  EXPECT_EQ(write(in_, l.data(), l.size()), static_cast<ssize_t>(l.size()));
  // Lines the peer printed earlier but nobody has read yet are also counted from here, so news of
  // other events can precede the command's own answer.
  size_t from = log.size();
  std::string word = line.substr(0, line.find(' '));
  std::string got;
  while (read_line(got, 30000)) {
    log.push_back(got);
    if (got == "ok " + word || got == "failed " + word)
      return std::vector<std::string>(log.begin() + static_cast<long>(from), log.end());
  }
  ADD_FAILURE() << name_ << " never ended \"" << line << "\"";
  return std::vector<std::string>(log.begin() + static_cast<long>(from), log.end());
}

std::vector<std::string> PeerProcess::command(const std::string& line) {
  std::vector<std::string> lines = attempt(line);
  if (lines.empty() || lines.back() != "ok " + line.substr(0, line.find(' '))) {
    ADD_FAILURE() << name_ << " did not do \"" << line << "\": " << ::testing::PrintToString(lines);
    return lines;
  }
  lines.pop_back();
  return lines;
}

long long PeerProcess::seen() {
  for (const std::string& l : command("status")) {
    size_t at = l.find("seen=");
    if (at != std::string::npos) return std::stoll(l.substr(at + 5));
  }
  ADD_FAILURE() << name_ << " printed no status";
  return -1;
}

void PeerProcess::wait_seen(long long n, int timeout_s) {
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_s);
  // Each round sends a status command, which adds its lines to log.
  while (seen() < n) {
    if (std::chrono::steady_clock::now() > end) {
      ADD_FAILURE() << name_ << " never looked at record " << n;
      return;
    }
    usleep(20000);
  }
}

int run_program(const std::string& command_line, std::string& out) {
  out.clear();
  FILE* p = popen(command_line.c_str(), "r");
  if (!p) return -1;
  char buf[65536];
  for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  int st = pclose(p);
  // A program ended by a signal gives -1, the same as a failed popen.
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

std::vector<std::string> message_records(const std::string& dir) {
  std::string out;
  EXPECT_EQ(run_program(std::string(KVTABLES_PATH) + " dump --json '" + dir + "/KV2.DBF'", out), 0);
  std::vector<std::string> recs;
  size_t start = 0;
  for (size_t nl; (nl = out.find('\n', start)) != std::string::npos; start = nl + 1) {
    auto j = nlohmann::json::parse(out.substr(start, nl - start));
    // Record 2, deleted, begins "2* "; undeleted it begins "2  ", so the fields start in the same
    // column.
    std::string r =
        std::to_string(j["record"].get<long long>()) + (j["deleted"].get<bool>() ? "*" : " ") + " ";
    bool first = true;
    for (const char* f : {"OP_CODE", "KV_R1", "KV_R2", "KV_R3", "KV_R4", "KV_R5"}) {
      (r += first ? "" : "|") += j["fields"][f].get<std::string>();
      first = false;
    }
    recs.push_back(r);
  }
  return recs;
}

}  // namespace kv::testing
