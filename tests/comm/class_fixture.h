// A framework fixture with one server and short helpers for the class and object tests: data
// subshells for attributes, branches for methods, and methods bound to C++ bodies.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/test_support.h"

namespace kv::testing {

class ClassTest : public FrameworkTest {
 protected:
  void SetUp() override {
    FrameworkTest::SetUp();
    KV_NEWSERVER("S1", "Slave", "000");
  }
  static void modes(int flag, int flag2, int flag3) {
    process().publics.set("KV_FLAG", Value(flag));
    process().publics.set("KV_FLAG2", Value(flag2));
    process().publics.set("KV_FLAG3", Value(flag3));
  }
  // Defines atom:shell:subshell with the given variables (type 1).
  static void attributes(const std::string& atom, const std::string& shell,
                         const std::string& subshell, const std::vector<std::string>& vars) {
    modes(1, 1, 1);
    KV_NEWATOM(Value(atom));
    KV_NEWSHELL(Value(shell));
    KV_NEWSUBSHELL(Value(subshell));
    for (const std::string& v : vars) KV_NEWVAR(Value(v), Value(1), Value(0));
  }
  // Defines a circuit with one branch holding the given resistances.
  static void methods(const std::string& circuit, const std::string& branch,
                      const std::vector<std::string>& names) {
    modes(4, 3, 2);
    KV_NEWCIRCUIT(Value(circuit));
    KV_NEWBRANCH(Value(branch));
    for (const std::string& n : names) KV_NRESIS(Value(n));
  }
  // Binds the method `method` of the branch "circuit\branch" to a C++ body taking the
  // evaluated argument text.
  void bind(const std::string& branch_path, const std::string& method,
            std::function<Value(Args)> body) {
    std::string proc = "M_" + std::to_string(++procs_);
    process().procedures.add(proc, std::move(body));
    KV_NEWR(Value(proc + "()"), Value("Circuits\\" + branch_path + "\\" + method));
  }
  static Value oop2(const std::string& path) { return KV_OOP2(Value(path)); }
  static void oop1(const std::string& path, const Value& v) { KV_OOP1(Value(path), v); }
  static List& objects() { return *object_table_ref(); }
  static List& classes() { return *class_table_ref(); }
  static std::vector<std::string> object_names() {
    std::vector<std::string> out;
    for (const Value& r : objects()) out.push_back(r[obj::kName].text_or_empty());
    return out;
  }
  static std::vector<std::string> texts(const Value& list) {
    std::vector<std::string> out;
    for (const Value& v : *list.list()) out.push_back(v.text_or_empty());
    return out;
  }
  static Value current_object() { return server_field(srv::kMethodObject); }

 private:
  int procs_ = 0;
};

}  // namespace kv::testing
