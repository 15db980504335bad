// A host that calls back into the effect from inside the effect's own callbacks (codes 3, 7, 27, 29):
// the cases the protocol fuzzer found. Each leaves nothing on the heap, keeps the effect consistent and
// never has a block written in a layout the host has not been told in full.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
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

class Reentrancy : public testing::Test {
 protected:
  void SetUp() override { sbz::ResetAllocStats(); }
  void TearDown() override {
    if (effect) {
      for (const std::string& v : effect->violations()) ADD_FAILURE() << "host contract: " << v;
      effect->Unload();
    }
    EXPECT_EQ(0, sbz::GetAllocStats().liveBlocks) << "blocks left after unloading";
  }

  std::unique_ptr<host::Effect> Load(int32_t frameSize = 256, std::function<void(host::Effect&)> before = {}) {
    host::HostSettings settings;
    settings.frameSize = frameSize;
    return host::Effect::Load(*module, settings, 0, 0, std::move(before));
  }

  // Two blocks of output of an effect that was told only `filter` and otherwise keeps the defaults.
  std::vector<double> Plain(int32_t filter) {
    auto plain = Load();
    plain->SetInt(3, filter);
    testsupport::SeededRandom rng("reentrancy", 3);
    plain->StartProcessing();
    std::vector<double> out = ProcessOnce(*plain, rng);
    plain->StopProcessing();
    return out;
  }

  std::vector<double> Output(host::Effect& e) {
    testsupport::SeededRandom rng("reentrancy", 3);
    e.StartProcessing();
    std::vector<double> out = ProcessOnce(e, rng);
    e.StopProcessing();
    return out;
  }

  std::unique_ptr<host::Module> module = host::Module::FromExports({&LoadEffect, &UnLoadEffect, &QVORVSDefProps});
  std::unique_ptr<host::Effect> effect;
};

void ToSerial(host::Effect& e) { e.SetByte(5, 1); }
void ToSerialAndBack(host::Effect& e) {
  e.SetByte(5, 1);
  e.SetByte(5, 0);
}
// The host's own frame (and so its input block) changes first, then it tells the effect.
void NewFrame(host::Effect& e) {
  e.settings().frameSize = 512;
  e.OnFrameSizeChanged(512, 1);
}

// The filter change sends code 29 for id 3 between releasing the old taps and allocating the new ones;
// a host that changes the filter again from there must not have its taps and bank overwritten (leaked).
TEST_F(Reentrancy, FilterChangedAgainFromInsideAFilterChange) {
  effect = Load();
  bool nested = false;
  effect->onCallback = [&](host::Effect& e, const host::CallbackRecord& r) -> std::optional<int32_t> {
    if (r.code == kHostPropertyChanged && r.a == 3 && !nested) {
      nested = true;
      e.SetInt(3, 3);  // 64 taps from inside the change to 1
    }
    return std::nullopt;
  };
  effect->SetInt(3, 1);
  effect->onCallback = nullptr;
  ASSERT_TRUE(nested);
  // The last change the host made is the one in force, with its own taps.
  EXPECT_EQ(3, GetInt(*effect, 3));
  EXPECT_EQ(Plain(3), Output(*effect));
}

// Construction sends code 29 for id 2 before it allocates the taps; a filter change from there leaves
// taps that construction must not overwrite. Construction then goes on with the default filter.
TEST_F(Reentrancy, FilterChangedFromInsideConstruction) {
  bool nested = false;
  effect = Load(256, [&](host::Effect& e) {
    e.onCallback = [&](host::Effect& self, const host::CallbackRecord& r) -> std::optional<int32_t> {
      if (r.code == kHostPropertyChanged && r.a == 2 && !nested) {
        nested = true;
        self.SetInt(3, 3);
      }
      return std::nullopt;
    };
  });
  ASSERT_NE(nullptr, effect);
  effect->onCallback = nullptr;
  ASSERT_TRUE(nested);
  EXPECT_EQ(0, GetInt(*effect, 3));
  EXPECT_EQ(Plain(0), Output(*effect));
}

// During a run the host processes a block from inside each callback of a publication and of an
// output-structure change, with the pin blocks it knows at that moment (a pin announced by code 3 but
// not yet described by code 7 has length 0): nothing may be written past them.
struct Trigger {
  const char* name;
  int32_t code;  // the callback the host processes from
  std::function<void(host::Effect&)> change;
};

void PrintTo(const Trigger& t, std::ostream* os) { *os << t.name; }

class ProcessFromCallback : public Reentrancy, public testing::WithParamInterface<Trigger> {};

TEST_P(ProcessFromCallback, WritesOnlyALayoutTheHostKnows) {
  effect = Load(256);
  effect->StartProcessing();
  int blocks = 0;
  testsupport::SeededRandom rng("reentrancy", 5);
  effect->onCallback = [&](host::Effect& e, const host::CallbackRecord& r) -> std::optional<int32_t> {
    if (r.code == GetParam().code) {
      ++blocks;
      ProcessOnce(e, rng);  // fails on any write past a block
    }
    return std::nullopt;
  };
  GetParam().change(*effect);
  effect->onCallback = nullptr;
  EXPECT_GT(blocks, 0);
  ProcessOnce(*effect, rng);
  effect->StopProcessing();
}

INSTANTIATE_TEST_SUITE_P(
    Callbacks, ProcessFromCallback,
    testing::Values(Trigger{"code3ToSerial", kHostOutputPinCount, ToSerial},
                    Trigger{"code7ToSerialAndBack", kHostSetOutputFormat, ToSerialAndBack},
                    Trigger{"code29ToSerialAndBack", kHostPropertyChanged, ToSerialAndBack},
                    Trigger{"code3NewFrame", kHostOutputPinCount, NewFrame},
                    Trigger{"code7NewFrame", kHostSetOutputFormat, NewFrame}),
    [](const testing::TestParamInfo<Trigger>& info) { return std::string(info.param.name); });

// A publication the host starts from inside another one (here: serial output chosen while the parallel
// pins are being announced) tells the host the final layout; the interrupted one then describes no pin
// of the layout that is gone (which would be a code 7 for a pin the host was never announced).
TEST_F(Reentrancy, PublicationFromInsideAPublicationSupersedesIt) {
  effect = Load(256);
  bool nested = false;
  effect->onCallback = [&](host::Effect& e, const host::CallbackRecord& r) -> std::optional<int32_t> {
    if (r.code == kHostOutputPinCount && r.a == 5 && !nested) {
      nested = true;
      e.SetByte(5, 1);
    }
    return std::nullopt;
  };
  NewFrame(*effect);  // republishes the five parallel pins
  effect->onCallback = nullptr;
  ASSERT_TRUE(nested);
  EXPECT_TRUE(effect->violations().empty());
  ASSERT_EQ(1, effect->announcedOutputPins());
  EXPECT_EQ(512, effect->outputPins()[0].length);
}

}  // namespace
