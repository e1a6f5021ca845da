/*
 * Does the network work of the active server, chosen by its type number: ordinary servers join the
 * current network, a network server founds one, and service servers register event handlers.
 * Founding also runs the start procedures named beforehand through the KV_SET operations. The
 * result is false for the service types and true for the rest.
 */
#include "runtime/system_work.h"

#include <string>

#include "base/procedures.h"
#include "base/text.h"
#include "runtime/framework.h"
#include "runtime/networks.h"
#include "runtime/registration.h"
#include "runtime/server_types.h"
#include "runtime/system_events.h"

namespace kv {

namespace {

void run_start_procedures() {
  // The order is fixed: data, code, veto, super. A blank field is skipped.
  for (int field : {sm::kDataStart, sm::kCodeStart, sm::kVetoStart, sm::kSuperStart}) {
    std::string name(trim_view(sysmem(field).text_or_empty()));
    if (name.empty()) continue;
    {
      ActiveServerScope caller;
      call(name);
    }
    // Emptied after the call, so the name serves one founding and must be set again for the next.
    sysmem(field) = Value("");
  }
}

}  // namespace

bool KV_SYSWORK() {
  using namespace server_type;
  switch (KV_SERTYPE()) {
    case kProcedure:
    case kClass:
    case kSlave:
    case kMaster:
      KV_SASER(KV_SERNAME(), Value(KV_SERTYPE()), KV_SEREIGEN());
      return true;
    case kNetwork:
      KV_SNEWNET();
      // Runs after KV_SNEWNET has set the current network name, so service servers created by
      // these procedures register under the new network.
      run_start_procedures();
      return true;
    case kData:
    case kSuperData:
      KV_SRDATA();
      return false;
    case kCode:
    case kSuperCode:
      KV_SRCODE();
      return false;
    case kVeto:
    case kSuperVeto:
      KV_SRVETO();
      return false;
    case kKorvant:
      KV_SRDATA();
      KV_SRCODE();
      KV_SRVETO();
      return false;
    default:  // connection servers and unknown types
      return true;
  }
}

void KV_SETDS(const Value& name) { sysmem(sm::kDataStart) = name; }
void KV_SETCS(const Value& name) { sysmem(sm::kCodeStart) = name; }
void KV_SETVS(const Value& name) { sysmem(sm::kVetoStart) = name; }
void KV_SETSS(const Value& name) { sysmem(sm::kSuperStart) = name; }

namespace {
const BuiltinProc kProcs[] = {
    {"KV_SYSWORK", wrap<KV_SYSWORK>()}, {"KV_SETDS", wrap<KV_SETDS>()},
    {"KV_SETCS", wrap<KV_SETCS>()},     {"KV_SETVS", wrap<KV_SETVS>()},
    {"KV_SETSS", wrap<KV_SETSS>()},
};
}  // namespace

ProcTable system_work_procs() { return kProcs; }

}  // namespace kv
