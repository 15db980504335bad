// Refused allocations inside the rebuilds this part starts: the bank and work buffers that follow a new
// input length during a run, and the tap arrays of a filter change. Whatever is refused, no block is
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

struct Step {
  const char* name;
  std::function<void(host::Effect&)> change;  // the refusals are counted from its start
};

TEST(FollowAllocation, EveryRefusalInsideAChangeIsSurvived) {
  auto module = host::Module::FromExports({&LoadEffect, &UnLoadEffect, &QVORVSDefProps});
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
          auto e = host::Effect::Load(*module, settings);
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

}  // namespace
