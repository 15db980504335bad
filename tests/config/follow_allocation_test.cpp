// Refused allocations inside the rebuilds that the host's input-format, frame-size and property changes
// start: the bank and work buffers that follow a new input length during a run, and the tap arrays of a
// filter change. Whatever is refused, no block is
// touched past its published length, nothing is left on the heap, and the effect keeps answering.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "PlugIn/Algorithms/Multirate/Exports.h"
#include "dsp/Memory.h"
#include "host/Blocks.h"
#include "host/Effect.h"

namespace {

// One block sized as the host was last told; false when anything was written past a block or into the
// input.
bool BlockStaysInside(host::Effect& e) {
  const int32_t inLength = std::max(e.currentInputFormat().length, 0);
  host::PinBlocks in({inLength}, 0.25);
  host::PinBlocks out(host::PublishedLengths(e.outputPins()), 0.0);
  e.ProcessBlock(in.pins(), out.pins(), 0);
  return in.GuardsIntact() && out.GuardsIntact() && in.Copy(0) == std::vector<double>(static_cast<size_t>(inLength), 0.25);
}

void ChangeLength(host::Effect& e, int32_t length) {
  PinFormat f = host::MakeInputFormat(length);
  e.OnInputFormatChanged(0, 0, &f);
}

const host::Module& HookedModule() {
  static auto module = host::Module::FromExports({&LoadEffect, &UnLoadEffect, &QVORVSDefProps});
  return *module;
}

struct Step {
  const char* name;
  std::function<void(host::Effect&)> change;  // the refusals are counted from its start
};

TEST(FollowAllocation, EveryRefusalInsideAChangeIsSurvived) {
  const host::Module& module = HookedModule();
  const Step steps[] = {
      {"longer during a run", [](host::Effect& e) { ChangeLength(e, 2048); }},
      {"shorter during a run", [](host::Effect& e) { ChangeLength(e, 128); }},
      {"frame size during a run",
       [](host::Effect& e) {
         e.settings().frameSize = 512;
         e.settings().inputFormat = host::MakeInputFormat(512);
         e.OnFrameSizeChanged(512, 1);
       }},
      {"filter change after a run",
       [](host::Effect& e) {
         e.StopProcessing();
         e.SetInt(3, 3);
         e.StartProcessing();
       }},
  };
  for (const auto& step : steps) {
    for (int32_t tree : {0, 1}) {
      for (long long k = 1;; ++k) {
        SCOPED_TRACE(testing::Message() << step.name << ", tree " << tree << ", allocation " << k << " refused");
        sbz::ResetAllocStats();
        {
          host::HostSettings settings;
          settings.frameSize = 1024;
          auto e = host::Effect::Load(module, settings);
          ASSERT_TRUE(e);
          e->SetInt(0, tree);
          e->StartProcessing();
          ASSERT_TRUE(BlockStaysInside(*e));
          sbz::FailAllocationAt(k);
          step.change(*e);
          const bool refused = sbz::GetAllocStats().failures > 0;
          sbz::FailAllocationAt(0);
          for (int b = 0; b < 3; ++b) ASSERT_TRUE(BlockStaysInside(*e)) << "block " << b;
          e->StopProcessing();
          e->StartProcessing();
          ASSERT_TRUE(BlockStaysInside(*e));
          e->StopProcessing();
          char text[1024];
          for (int32_t id = 0; id < 8; ++id) e->GetPropertyValue(id, text);
          EXPECT_TRUE(e->violations().empty());
          e->Unload();
          const sbz::AllocStats left = sbz::GetAllocStats();
          EXPECT_EQ(0, left.liveBlocks);
          if (!refused) break;
        }
        ASSERT_LT(k, 5000);
      }
    }
  }
}

// A host may call back in from any notification. Settings changed from inside one (a rebuild inside a
// rebuild) must leave one bank and one pair of tap arrays, nothing unreleased.
TEST(FollowAllocation, ChangesNestedInNotificationsLeaveNothingBehind) {
  const host::Module& module = HookedModule();
  struct Nest {
    const char* name;
    int32_t triggerId;  // the code-29 id inside which the nested changes run
    std::function<void(host::Effect&)> trigger;  // after loading; null: construction's own notification
  };
  const Nest nests[] = {
      {"construction", 2, nullptr},
      {"filter change", 3, [](host::Effect& e) { e.SetInt(3, 2); }},
      {"stage change", 1, [](host::Effect& e) { e.SetInt(1, 6); }},
      {"tree change", 0, [](host::Effect& e) { e.SetInt(0, 0); }},
      {"input format", 4, [](host::Effect& e) { ChangeLength(e, 512); }},
  };
  for (const auto& nest : nests) {
    SCOPED_TRACE(nest.name);
    sbz::ResetAllocStats();
    {
      bool done = false;
      const int32_t id = nest.triggerId;
      auto inner = [&done, id](host::Effect& self, const host::CallbackRecord& r) -> std::optional<int32_t> {
        if (done || r.code != kHostPropertyChanged || r.a != id) return std::nullopt;
        done = true;
        self.SetInt(3, 3);
        self.SetInt(1, 5);
        self.SetInt(0, 1 - id % 2);
        self.StartProcessing();
        return std::nullopt;
      };
      host::HostSettings settings;
      auto e = host::Effect::Load(module, settings, 0, 0, [&](host::Effect& self) {
        if (!nest.trigger) self.onCallback = inner;
      });
      ASSERT_TRUE(e);
      if (nest.trigger) {
        e->onCallback = inner;
        nest.trigger(*e);
      }
      e->onCallback = nullptr;
      EXPECT_TRUE(done);
      for (int b = 0; b < 2; ++b) ASSERT_TRUE(BlockStaysInside(*e));
      e->StopProcessing();
      e->StartProcessing();
      for (int b = 0; b < 2; ++b) ASSERT_TRUE(BlockStaysInside(*e));
      e->StopProcessing();
      EXPECT_TRUE(e->violations().empty());
    }
    EXPECT_EQ(0, sbz::GetAllocStats().liveBlocks);
  }
}

TEST(FollowAllocation, ConstructionKeepsItsFilterAfterANestedFilterChange) {
  // Construction sets filter choice 0 after its notification; the taps and the delay follow that choice,
  // not the 64 taps a nested change had asked for.
  auto e = host::Effect::Load(HookedModule(), {}, 0, 0, [](host::Effect& self) {
    self.onCallback = [](host::Effect& inner, const host::CallbackRecord& r) -> std::optional<int32_t> {
      if (r.code == kHostPropertyChanged && r.a == 2) {
        inner.onCallback = nullptr;
        inner.SetInt(3, 3);
      }
      return std::nullopt;
    };
  });
  ASSERT_TRUE(e);
  int32_t filter = -1;
  e->GetPropertyValue(3, &filter);
  EXPECT_EQ(0, filter);
  char text[512] = {};
  e->GetPropertyValue(2, text);
  EXPECT_STREQ("A/S Bank delay: 465 samples", text);
}

}  // namespace
