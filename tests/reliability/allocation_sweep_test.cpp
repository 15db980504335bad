// Refused allocations anywhere in a whole host session. For each scenario, the k-th allocation of the
// effect is refused, for k = 1, 2, ... until a run reaches no refusal. Every run must leave nothing on the
// heap after unloading, keep every block within its bounds, and, once a later prototype change rebuilds
// taps and bank with the heap willing again, process exactly like an effect that never saw a refusal.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "PlugIn/Algorithms/Multirate/Exports.h"
#include "dsp/Memory.h"
#include "host/Effect.h"
#include "reliability/Drive.h"
#include "support/Noise.h"

namespace {

using reliability::GetInt;
using reliability::ProcessOnce;

struct Scenario {
  const char* name;
  int32_t frameSize;
  std::function<void(host::Effect&, testsupport::SeededRandom&)> body;  // may unload the effect
};

void PrintTo(const Scenario& s, std::ostream* os) { *os << s.name; }

void SetFormat(host::Effect& e, int32_t length, int32_t flags) {
  PinFormat f = host::MakeInputFormat(length, flags);
  e.OnPropertyChanged(4, &f);
}

const std::vector<Scenario>& Scenarios() {
  using E = host::Effect;
  using R = testsupport::SeededRandom;
  static const std::vector<Scenario> all = {
      {"construction", 1024, [](E&, R&) {}},
      {"tree", 1024, [](E& e, R&) { e.SetInt(0, 0); }},
      {"stages", 1024, [](E& e, R&) { e.SetInt(1, 6); }},
      {"filter64", 1024, [](E& e, R&) { e.SetInt(3, 3); }},
      {"filterUnknown", 1024, [](E& e, R&) { e.SetInt(3, 7); }},
      {"serial", 1024, [](E& e, R&) { e.SetByte(5, 1); }},
      {"inputFormatProperty", 1024, [](E& e, R&) { SetFormat(e, 512, kInputPinFlags); }},
      {"inputFormatChange", 1024,
       [](E& e, R&) {
         PinFormat f = host::MakeInputFormat(2048, kOutputPinFlags);
         e.OnInputFormatChanged(0, 1, &f);
       }},
      {"frameSize", 1024, [](E& e, R&) { e.OnFrameSizeChanged(512, 1); }},
      {"frameSizeBadThenGood", 1024,
       [](E& e, R&) {
         e.OnFrameSizeChanged(1000, 1);
         e.OnFrameSizeChanged(2048, 1);
       }},
      {"runs", 256,
       [](E& e, R& rng) {
         e.StartProcessing();
         ProcessOnce(e, rng);
         ProcessOnce(e, rng);
         e.StopProcessing();
         e.StartProcessing();
         ProcessOnce(e, rng);
         e.StopProcessing();
       }},
      {"serialSwitchDuringRun", 256,
       [](E& e, R& rng) {
         e.StartProcessing();
         ProcessOnce(e, rng);
         e.SetByte(5, 1);
         ProcessOnce(e, rng);
         e.StopProcessing();
       }},
      {"deepUniform", 256,
       [](E& e, R& rng) {
         e.SetInt(0, 0);
         e.SetInt(1, 5);
         e.SetInt(3, 3);
         e.StartProcessing();
         ProcessOnce(e, rng);
         e.StopProcessing();
       }},
      {"startTwice", 256,
       [](E& e, R& rng) {
         e.StartProcessing();
         e.StartProcessing();
         ProcessOnce(e, rng);
         e.StopProcessing();
       }},
      {"destroyDuringRun", 256,
       [](E& e, R& rng) {
         e.StartProcessing();
         ProcessOnce(e, rng);
         e.Unload();
       }},
  };
  return all;
}

// Every operation on an effect in whatever state the refusals left it: none may crash or overrun.
void Exercise(host::Effect& e, testsupport::SeededRandom& rng) {
  e.RegisterProperties();
  std::vector<char> text(1024);
  for (int32_t id = 0; id < 8; ++id) e.GetPropertyValue(id, text.data());
  e.StartProcessing();
  ProcessOnce(e, rng);
  e.StopProcessing();
}

// What the host can observe after a prototype change back and forth (a full rebuild of taps and bank):
// the texts and two blocks of output.
std::vector<double> RecoverAndMeasure(host::Effect& e) {
  const int32_t filter = GetInt(e, 3);
  e.SetInt(3, filter == 0 ? 1 : 0);
  e.SetInt(3, filter);
  std::vector<double> seen;
  for (int32_t id : {0, 1, 3}) seen.push_back(GetInt(e, id));
  for (int32_t id : {2, 6, 7}) {
    std::vector<char> text(1024, 0);
    e.GetPropertyValue(id, text.data());
    for (char c : std::string(text.data())) seen.push_back(c);
  }
  testsupport::SeededRandom rng("allocation sweep", 7);
  e.StartProcessing();
  for (int block = 0; block < 2; ++block) {
    const std::vector<double> out = ProcessOnce(e, rng);
    seen.insert(seen.end(), out.begin(), out.end());
  }
  e.StopProcessing();
  return seen;
}

struct Outcome {
  bool loaded = false;
  bool refused = false;  // the injected refusal was reached
  std::vector<double> measured;
};

Outcome RunScenario(const host::Module& module, const Scenario& s, long long failAt) {
  Outcome o;
  sbz::ResetAllocStats();
  sbz::FailAllocationAt(failAt);
  host::HostSettings settings;
  settings.frameSize = s.frameSize;
  auto e = host::Effect::Load(module, settings);
  testsupport::SeededRandom rng("allocation sweep", 1);
  if (e) {
    o.loaded = true;
    s.body(*e, rng);
    if (e->object()) Exercise(*e, rng);
  }
  o.refused = sbz::GetAllocStats().failures > 0;
  sbz::FailAllocationAt(0);
  if (e && e->object()) {
    o.measured = RecoverAndMeasure(*e);
    e->Unload();
  }
  if (e) {
    for (const std::string& v : e->violations()) ADD_FAILURE() << "host contract: " << v;
  }
  const sbz::AllocStats left = sbz::GetAllocStats();
  EXPECT_EQ(0, left.liveBlocks) << "blocks left after unloading";
  EXPECT_EQ(0, left.liveBytes);
  return o;
}

class AllocationSweep : public testing::TestWithParam<Scenario> {};

TEST_P(AllocationSweep, EveryRefusalIsSurvivedAndRecoveredFrom) {
  auto module = host::Module::FromExports({&LoadEffect, &UnLoadEffect, &QVORVSDefProps});
  const Scenario& s = GetParam();
  const Outcome reference = RunScenario(*module, s, 0);
  ASSERT_TRUE(reference.loaded);
  ASSERT_FALSE(reference.refused);
  long long k = 1;
  for (;; ++k) {
    SCOPED_TRACE("allocation " + std::to_string(k) + " refused");
    const Outcome o = RunScenario(*module, s, k);
    if (!o.refused) break;
    if (o.loaded && !o.measured.empty()) {
      EXPECT_EQ(reference.measured, o.measured) << "no recovery after the rebuild";
    }
    if (testing::Test::HasFailure()) break;
    ASSERT_LT(k, 100000) << "the scenario never runs clean";
  }
  RecordProperty("allocations", std::to_string(k - 1));
}

INSTANTIATE_TEST_SUITE_P(Scenarios, AllocationSweep, testing::ValuesIn(Scenarios()),
                         [](const testing::TestParamInfo<Scenario>& info) { return std::string(info.param.name); });

}  // namespace
