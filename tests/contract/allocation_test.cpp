// LoadEffect without an object: refused memory, or no callback to construct with.
#include <gtest/gtest.h>

#include "PlugIn/Algorithms/Multirate/Exports.h"
#include "dsp/Memory.h"
#include "host/Effect.h"

namespace {

// Takes LoadEffect down two paths that end in null and checks the allocation counters along with
// the result. Refused memory must leave no live block and make no host call; a null callback must
// be turned down before any memory is requested.
TEST(Allocation, RefusedObjectMemoryGivesNullWithoutAHostCall) {
  auto module = host::Module::FromExports({&LoadEffect, &UnLoadEffect, &QVORVSDefProps});
  sbz::ResetAllocStats();
  sbz::FailAllocationAt(1);
  int calls = 0;
  auto effect = host::Effect::Load(*module, {}, 0, 0, [&](host::Effect& e) {
    e.onCallback = [&](host::Effect&, const host::CallbackRecord&) -> std::optional<int32_t> {
      ++calls;
      return std::nullopt;
    };
  });
  EXPECT_EQ(nullptr, effect);
  EXPECT_EQ(0, calls);
  EXPECT_EQ(0, sbz::GetAllocStats().liveBlocks);
  // The setting outlives this test, so it is put back for those that follow.
  sbz::FailAllocationAt(0);
}

TEST(Allocation, NullCallbackCreatesNothing) {
  sbz::ResetAllocStats();
  EXPECT_EQ(nullptr, LoadEffect(nullptr, 0, 0));
  EXPECT_EQ(0, sbz::GetAllocStats().calls);
}

}  // namespace
