#include "comm/objects.h"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/procedures.h"
#include "base/text.h"
#include "comm/classes.h"
#include "comm/comm_state.h"
#include "comm/lookup_failure.h"
#include "comm/registration.h"
#include "model/atoms.h"
#include "runtime/circuits.h"
#include "runtime/framework.h"

namespace kv {

namespace {

enum class Op { kRead, kWrite };

// The object a path ends on, with its chain and the member.
struct Resolved {
  Value object;  // the object record
  ClassChain chain;
  std::string text;  // the path as completed; `parts` view into it
  std::vector<std::string_view> parts;
  bool super_call = false;
  std::string_view member() const { return parts.back(); }
};

// The active server's first object of that name (exact match); none ends the process.
Value object_named(std::string_view name) {
  ListRef objects = object_table_to_read();
  ObjectIndexes& idx = comm_state().objects;
  size_t pos = idx.object_by_name.find(objects, idx.object_writes, active_server(), name);
  if (!pos) lookup_failed({" ERROR : OBJECT NOT FOUND "});
  return (*objects)[pos - 1];
}

// The first attribute record of `object` whose name matches `name` exactly, or null.
Value* attribute_record(const Value& object, std::string_view name) {
  const Value& list = field_of(object, obj::kAttributes);
  if (!list.is_list()) return nullptr;
  for (Value& rec : *list.list())
    if (exact_match(field_of(rec, attr::kName).text_or_empty(), name)) return &rec;
  return nullptr;
}

// The class whose method runs, for the time of its call, however the call ends.
class MethodClass {
 public:
  explicit MethodClass(size_t cls) : saved_(comm_state().method_class) {
    comm_state().method_class = cls;
  }
  ~MethodClass() { comm_state().method_class = saved_; }
  MethodClass(const MethodClass&) = delete;
  MethodClass& operator=(const MethodClass&) = delete;

 private:
  size_t saved_;
};

// Marks the active server's method as ended when the call ends, by a return or by an error
// unwinding to a handler that recovers: a flag left set would have every later call taken for
// one made from inside a method.
class InMethod {
 public:
  explicit InMethod(Value object) : object_(std::move(object)) {}
  ~InMethod() {
    if (!active_server_record()) return;
    server_field(srv::kMethodObject) = object_;
    server_field(srv::kMethodRunning) = Value(false);
  }
  InMethod(const InMethod&) = delete;
  InMethod& operator=(const InMethod&) = delete;

 private:
  Value object_;
};

// Resolves `path` to its last object, or returns false after a run-time error for a path
// that is no text or has no member.
bool resolve(const Value& path, Op op, Resolved& r) {
  const char* operation = op == Op::kRead ? "KV_OOP2" : "KV_OOP1";
  if (!path.is_text()) {
    raise_kv(71, "A member path must be a text", operation);
    return false;
  }
  r.text = path.text();
  if (r.text.starts_with('.')) {
    const std::string& with = server_field(srv::kWithObject).text_or_empty();
    if (!with.empty()) r.text.insert(0, with);
  }
  split_parts(r.text, ".", r.parts);
  if (r.parts.size() < 2) {
    raise_kv(71, "A member path needs an object and a member: " + r.text, operation);
    return false;
  }
  std::string name(r.parts[0]);
  bool current = op == Op::kRead
                     ? iequals(name, "THIS") || iequals(name, "THISOBJ") || iequals(name, "MYSUPER")
                     : prefix_match(name, "THIS");
  if (current) {
    r.super_call = op == Op::kRead && iequals(name, "MYSUPER");
    name = server_field(srv::kMethodObject).text_or_empty();
  }
  for (size_t i = 1; i < r.parts.size(); ++i) {
    r.object = object_named(name);
    build_chain(r.object, r.chain);
    std::string_view part = r.parts[i];
    if (i + 1 == r.parts.size() || !r.chain.has_attribute(part)) continue;
    const Value* rec = attribute_record(r.object, part);
    int64_t number = 0;
    if (!rec || !is_object_reference(field_of(*rec, attr::kValue), &number)) {
      std::string line = "Error : Attribute " + std::string(part) + " Holds No Object";
      lookup_failed({line});
    }
    name = "OBJ_" + std::to_string(number);
  }
  return true;
}

}  // namespace

Value KV_OOP2(const Value& path) {
  if (!require_server("KV_OOP2")) return Value();
  Resolved r;
  if (!resolve(path, Op::kRead, r)) return Value();
  std::string_view member = r.member();
  if (r.chain.has_attribute(member)) {
    if (const Value* rec = attribute_record(r.object, member)) return field_of(*rec, attr::kValue);
  }
  std::string_view method = member.substr(0, member.rfind('('));
  const ClassChain::Member* found = nullptr;
  // A super call skips the first match; from inside a method of a class on the chain, it
  // skips every match up to that class, so a chain of overrides calling MYSUPER does not come
  // back to the middle one.
  int skip = r.super_call ? 1 : 0;
  size_t above = 0;  // a match must come from a class past this index of the chain
  bool past = false;
  if (r.super_call) {
    const size_t running = comm_state().method_class;
    for (size_t i = 0; i < r.chain.classes.size(); ++i)
      if (running && r.chain.classes[i] == running) {
        above = i;
        past = true;
        skip = 0;
        break;
      }
  }
  for (const ClassChain::Member& m : r.chain.methods) {
    if (!exact_match(m.name, method)) continue;
    if (past && m.cls <= above) continue;
    if (skip-- > 0) continue;
    found = &m;
    break;
  }
  if (!found) {
    if (prefix_match(method, "INIT") || prefix_match(method, "CLASSINIT")) return Value();
    std::string line = "Error : Method " + std::string(member) + " Not Found";
    lookup_failed({line});
  }
  const Value& cls = (*class_table_to_read())[r.chain.classes[found->cls] - 1];
  std::string address = "CIRCUITS\\" + field_of(cls, cls::kMethods).text_or_empty() + "\\";
  address += member;
  Value object_name = field_of(r.object, obj::kName);
  server_field(srv::kMethodRunning) = Value(true);
  server_field(srv::kMethodObject) = object_name;
  MethodClass running(r.chain.classes[found->cls]);
  InMethod in_method(object_name);
  return call_address(address);
}

void KV_OOP1(const Value& path, const Value& value) {
  if (!require_server("KV_OOP1")) return;
  Resolved r;
  if (!resolve(path, Op::kWrite, r)) return;
  std::string_view member = trim_view(r.member());
  bool declared = false;
  for (const ClassChain::Member& m : r.chain.attributes) {
    if (prefix_match(member, trim_view(m.name))) {
      declared = true;
      break;
    }
  }
  if (!declared) {
    std::string line = "Error : Attribute " + std::string(r.member()) + " Not Found";
    lookup_failed({line});
  }
  List& record = *r.object.list();
  if (record.size() < obj::kFields) record.resize(obj::kFields);
  Value& list = record[obj::kAttributes - 1];
  if (!list.is_list()) {
    raise_kv(72,
             "The attribute list of object " + field_of(r.object, obj::kName).text_or_empty() +
                 " is not a list; it starts anew",
             "KV_OOP1");
    list = Value::new_list();
  }
  Value kind(attribute_kind(value));
  for (Value& rec : *list.list()) {
    if (!rec.is_list() || rec.size() < attr::kFields) continue;
    if (prefix_match(trim_view(rec[attr::kName].text_or_empty()), member)) {
      rec[attr::kKind] = kind;
      rec[attr::kWidth] = Value(50);
      rec[attr::kValue] = value;
      return;
    }
  }
  list.list()->push_back(Value::list_of({Value(r.member()), kind, Value(50), value}));
}

void KV_WITHOBJ(const Value& name) {
  if (!require_server("KV_WITHOBJ")) return;
  std::string_view given = trim_view(name.text_or_empty());
  int64_t as = active_server();
  int64_t number = 0;
  for (const Value& rec : *object_table_to_read()) {
    const Value& n = field_of(rec, obj::kName);
    if (field_of(rec, obj::kServer).int_or(0) == as && n.is_text() &&
        trim_view(n.text()).starts_with(given)) {
      number = field_of(rec, obj::kNumber).int_or(0);
      break;
    }
  }
  server_field(srv::kWithObject) = name;
  server_field(srv::kWithObjectNo) = Value(number);
}

void KV_EWITHOBJECT() {
  if (!require_server("KV_EWITHOBJECT")) return;
  server_field(srv::kWithObject) = Value("");
  server_field(srv::kWithObjectNo) = Value(0);
}

Value KV_CASMETHOD() {
  if (!require_server("KV_CASMETHOD")) return Value();
  return server_field(srv::kMethodRunning);
}

namespace {
const BuiltinProc kProcs[] = {
    {"KV_OOP2", wrap<KV_OOP2>()},           {"KV_OOP1", wrap<KV_OOP1>()},
    {"KV_WITHOBJ", wrap<KV_WITHOBJ>()},     {"KV_EWITHOBJECT", wrap<KV_EWITHOBJECT>()},
    {"KV_CASMETHOD", wrap<KV_CASMETHOD>()},
};
}  // namespace

ProcTable objects_procs() { return kProcs; }

}  // namespace kv
