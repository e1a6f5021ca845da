// The opening: every layer's tables reach the registry, no table takes another's name, the
// seams between the layers are connected, and a reset process state has them all again.
#include "comm/registration.h"

#include <gtest/gtest.h>

#include <vector>

#include "base/process.h"
#include "comm/level3_hooks.h"
#include "errors/registration.h"
#include "kv.h"
#include "model/atoms.h"
#include "model/registration.h"
#include "runtime/circuits.h"
#include "runtime/message_check.h"
#include "runtime/registration.h"
#include "runtime/visibility_levels.h"
#include "support/test_support.h"

namespace kv {
namespace {

class RegistrationTest : public testing::FreshProcessTest {};

struct LayerCase {
  const char* layer;
  Registration registration;
  std::vector<const char*> names;  // some of the layer's own
};

const LayerCase kLayers[] = {
    {"runtime", register_runtime, {"KV_ON", "KV_NEWR", "KV_FIREON", "KV_SVSL", "KV_OVFILE"}},
    {"model", register_model, {"KV_NEWATOM", "KV_NEWVAR", "KV_NEWVESSEL"}},
    {"errors", register_errors, {"ERRORSYS", "HTML_INI"}},
    {"comm", register_comm, {"KV_NEWVETO", "KV_L3STARTUP", "KV_OOP2"}},
};

TEST_F(RegistrationTest, EveryLayerIsRegisteredAndAgainAfterAReset) {
  for (int round = 0; round < 2; ++round) {
    for (const LayerCase& c : kLayers)
      for (const char* name : c.names)
        EXPECT_NE(process().procedures.find(name), nullptr) << c.layer << ": " << name;
    reset_process();
  }
}

TEST_F(RegistrationTest, NoTableRegistersANameAnotherAlreadyHas) {
  // Every add counts one generation; a name added twice is one procedure.
  const Procedures& all = process().procedures;
  EXPECT_EQ(all.generation(), all.size());
  // A layer's registration run again adds only its own names, each once more.
  for (const LayerCase& c : kLayers) {
    Procedures again;
    const uint64_t before = again.generation();
    const size_t size = again.size();
    c.registration(again);
    EXPECT_EQ(again.size(), size) << c.layer;
    EXPECT_GT(again.generation(), before) << c.layer;
  }
}

TEST_F(RegistrationTest, TheSeamsBetweenTheLayersAreConnected) {
  EXPECT_TRUE(level3_hooks().complete());
  const VetoCompletion veto = swap_veto_completion(nullptr);
  EXPECT_EQ(veto, &complete_veto);
  swap_veto_completion(veto);
  const DataCompletion channel = swap_channel_completion(nullptr);
  EXPECT_EQ(channel, &complete_channel);
  swap_channel_completion(channel);
  const DataCompletion connection = swap_connection_completion(nullptr);
  EXPECT_EQ(connection, &complete_connection);
  swap_connection_completion(connection);
  const Level3Start start = swap_level3_start(nullptr);
  EXPECT_EQ(start, &KV_L3STARTUP);
  swap_level3_start(start);
  for (MessageKind kind :
       {MessageKind::kConnect, MessageKind::kValue, MessageKind::kData, MessageKind::kDisconnect}) {
    const MessageHandler h = swap_message_handler(kind, nullptr);
    EXPECT_NE(h, nullptr) << static_cast<int>(kind);
    swap_message_handler(kind, h);
  }
}

TEST_F(RegistrationTest, OpeningAgainRegistersNothingTwice) {
  const uint64_t before = process().procedures.generation();
  open_framework();
  EXPECT_EQ(process().procedures.generation(), before);
}

}  // namespace
}  // namespace kv
