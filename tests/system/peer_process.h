// A kvpeer process for whole-program tests: commands go to its standard input, and what it
// prints is read line by line with a time limit.
#pragma once

#include <string>
#include <vector>

namespace kv::testing {

class PeerProcess {
 public:
  // Starts kvpeer on the directory with these extra arguments and waits for "NAME ready".
  PeerProcess(const std::string& dir, const std::string& name,
              const std::vector<std::string>& args = {});
  ~PeerProcess();  // quits it and waits for its end
  PeerProcess(const PeerProcess&) = delete;
  PeerProcess& operator=(const PeerProcess&) = delete;

  // Sends a command and waits for its "ok"; returns the lines printed in between. A command
  // that ends "failed" fails the test.
  std::vector<std::string> command(const std::string& line);
  // Sends a command and waits for its end, "ok" or "failed" and its name; returns the lines
  // printed from the command on, that last line included.
  std::vector<std::string> attempt(const std::string& line);
  // Waits for a line that begins with `prefix` and returns it (empty on timeout, which fails
  // the test). Lines read on the way are kept in `log`.
  std::string expect(const std::string& prefix, int timeout_ms = 30000);
  // Runs "status" and returns the number after "seen=".
  long long seen();
  // Waits until the peer has looked at record n of the message table.
  void wait_seen(long long n, int timeout_s = 30);
  // Ends it (quit), and returns its exit status.
  int finish();

  std::vector<std::string> log;

 private:
  bool read_line(std::string& line, int timeout_ms);
  int pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  std::string buffer_;
  std::string name_;
  int status_ = -1;
};

// The records of the message table as `kvtables dump --json` gives them, one text each:
// "N" + ("*" when deleted, else " ") + " " + the six fields joined by "|".
std::vector<std::string> message_records(const std::string& dir);
// Runs a program and returns its exit status and standard output.
int run_program(const std::string& command_line, std::string& out);

}  // namespace kv::testing
