// The procedure registry (C++ callables found by name without regard to case) and the stack
// of active procedures, with the line each is executing, that the error handler reads. What a
// program uses to define and call procedures is public (include/kv/procedures.h).
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/text.h"
#include "base/value.h"
#include "kv/procedures.h"

namespace kv {

struct Procedure {
  std::string name;  // upper case
  ProcFn fn;
};

// One row of a module's table of built-in procedures:
//   const kv::BuiltinProc kProcs[] = {{"KV_ON", wrap<KV_ON>()}, ...};
struct BuiltinProc {
  const char* name;
  ProcFn fn;
};
using ProcTable = std::span<const BuiltinProc>;

class Procedures;
// One layer's registration: adds the tables of its modules to a registry.
using Registration = void (*)(Procedures&);

class Procedures {
 public:
  Procedures();  // holds the procedures of every installed registration
  void add(ProcTable table);
  // Adds or replaces a procedure. The Procedure objects stay at their address for the life
  // of the registry, so callers may cache pointers while generation() is unchanged.
  void add(std::string_view name, ProcFn fn);
  const Procedure* find(std::string_view name) const;
  uint64_t generation() const { return generation_; }
  size_t size() const { return procs_.size(); }  // distinct names

 private:
  std::deque<Procedure> procs_;
  std::unordered_map<std::string_view, Procedure*, CaseInsensitiveHash, CaseInsensitiveEq> index_;
  uint64_t generation_ = 0;
};

// Appends registrations to those every registry runs when it is made (a new process state
// after reset_process() included), and runs them on the current registry. The framework's
// opening installs its layers' in order, then a program may install its own.
void install_registrations(std::span<const Registration> list);

// One active procedure: the name as it was called (upper case) and its current line.
struct Frame {
  std::string_view name;
  int line = 0;
};

class CallStack {
 public:
  // Deeper nesting than this is a run-time error rather than a stack overflow.
  static constexpr size_t kMaxDepth = 400;
  // The same for the total depth of evaluation: the levels of every expression tree being
  // evaluated plus the active procedures, whatever mix of nesting and calls reaches it.
  static constexpr size_t kMaxEvalDepth = 1000;
  // Enters the evaluation of a tree `levels` deep; false, with nothing entered, when the total
  // would pass kMaxEvalDepth.
  bool enter_eval(size_t levels) {
    if (eval_levels_ + frames_.size() + levels > kMaxEvalDepth) return false;
    eval_levels_ += levels;
    return true;
  }
  void leave_eval(size_t levels) { eval_levels_ -= levels < eval_levels_ ? levels : eval_levels_; }
  // Enters a called procedure and one level of evaluation at once, for a call without
  // arguments: false, with nothing entered, when either limit would be passed.
  bool enter_leaf(std::string_view name) {
    const size_t depth = frames_.size();
    if (eval_levels_ + depth + 1 > kMaxEvalDepth || depth >= kMaxDepth) return false;
    frames_.push_back(Frame{name, 0});
    ++eval_levels_;
    return true;
  }
  void leave_leaf() {
    frames_.pop_back();
    eval_levels_ -= eval_levels_ != 0;
  }
  void push(std::string_view name) { frames_.push_back(Frame{name, 0}); }
  void pop() { frames_.pop_back(); }
  size_t depth() const { return frames_.size(); }
  // Position 1 is the innermost procedure; positions past the outermost give null.
  const Frame* at(size_t n) const {
    return n >= 1 && n <= frames_.size() ? &frames_[frames_.size() - n] : nullptr;
  }
  void set_line(int line) {
    if (!frames_.empty()) frames_.back().line = line;
  }
  void clear() { frames_.clear(); }

 private:
  std::vector<Frame> frames_;
  size_t eval_levels_ = 0;
};

// Keeps a procedure on the stack of active procedures for the guard's lifetime. `name` must
// outlive the guard (use a literal or a registry name).
class ActiveProc {
 public:
  explicit ActiveProc(std::string_view name);
  ~ActiveProc();
  ActiveProc(const ActiveProc&) = delete;
  ActiveProc& operator=(const ActiveProc&) = delete;
};

// Sets the current line of the innermost active procedure.
void set_line(int line);

}  // namespace kv
