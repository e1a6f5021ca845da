/*
 * Checks that a slot in process().layers is built by the first get(), keeps its contents between
 * calls and is empty again after drop(), reset_process() or, for Comm, KV_ON().
 */
#include "base/layer_state.h"

#include <gtest/gtest.h>

#include "base/process.h"
#include "kv.h"

namespace {

struct CommLike {
  int turns = 0;
};

TEST(LayerState, MadeOnFirstUseKeptUntilDropped) {
  kv::reset_process();
  kv::LayerSlots& slots = kv::process().layers;
  // find() only looks and never creates, so it can show that a slot is empty.
  EXPECT_EQ(slots.find<CommLike>(kv::Layer::Comm), nullptr);
  slots.get<CommLike>(kv::Layer::Comm).turns = 3;
  EXPECT_EQ(slots.get<CommLike>(kv::Layer::Comm).turns, 3);
  EXPECT_EQ(slots.find<CommLike>(kv::Layer::Model), nullptr);
  slots.drop(kv::Layer::Comm);
  // The 0 comes from a newly built object, as the old one held 3.
  EXPECT_EQ(slots.get<CommLike>(kv::Layer::Comm).turns, 0);
}

TEST(LayerState, ResetProcessAndKvOnDropTheCommSlot) {
  kv::reset_process();
  kv::process().layers.get<CommLike>(kv::Layer::Comm).turns = 1;
  kv::KV_ON();
  EXPECT_EQ(kv::process().layers.find<CommLike>(kv::Layer::Comm), nullptr);
  kv::process().layers.get<CommLike>(kv::Layer::Model).turns = 2;
  kv::reset_process();
  EXPECT_EQ(kv::process().layers.find<CommLike>(kv::Layer::Model), nullptr);
}

}  // namespace
