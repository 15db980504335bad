// The bank follows the input length, during a run too: after any mix of length, layout and stage changes
// with starts and stops, no block is read or written past the lengths last published, and a run that
// changes length goes on exactly as a fresh effect built for the new length.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ConfigSupport.h"
#include "host/Blocks.h"
#include "support/Noise.h"

namespace {

// Input noise: one stream, a fixed seed per use (moved by SUBBANDIZER_SEED).
class Noise : public testsupport::SeededRandom {
 public:
  explicit Noise(uint32_t seed) : SeededRandom("follow noise", seed) {}
};

// The host's view of one block: the input at the host's input length, one output block per published pin.
struct BlockResult {
  std::vector<std::vector<double>> outputs;
  bool guardsIntact = true;
  bool inputUnchanged = true;
};

BlockResult RunBlock(host::Effect& e, const std::vector<double>& input) {
  host::PinBlocks in({static_cast<int32_t>(input.size())});
  std::copy(input.begin(), input.end(), in.block(0));
  host::PinBlocks out(host::PublishedLengths(e.outputPins()), 0.0);
  EXPECT_EQ(1, e.ProcessBlock(in.pins(), out.pins(), 0));
  BlockResult r;
  for (int32_t k = 0; k < out.count(); ++k) r.outputs.push_back(out.Copy(k));
  r.guardsIntact = in.GuardsIntact() && out.GuardsIntact();
  r.inputUnchanged = in.Copy(0) == input;
  return r;
}

int32_t HostInputLength(host::Effect& e) { return std::max(e.currentInputFormat().length, 0); }

int32_t IntOf(host::Effect& e, int32_t id) {
  int32_t v = 0;
  e.GetPropertyValue(id, &v);
  return v;
}

enum class Via { kFormat, kFrameSize, kProperty };

// The host changes its input only by telling the effect: a new format (which the effect passes back with
// code 6), or a new frame size that its input follows (bit of value 2). A frame size equal to the one the
// host has already told changes nothing on either side.
void ChangeLength(host::Effect& e, int32_t length, Via via) {
  PinFormat f = host::MakeInputFormat(length);
  switch (via) {
    case Via::kFormat:
      e.OnInputFormatChanged(0, 0, &f);
      break;
    case Via::kProperty:
      e.OnPropertyChanged(4, &f);
      break;
    case Via::kFrameSize:
      if (length == e.settings().frameSize) break;
      e.settings().frameSize = length;
      e.settings().inputFormat = f;
      e.OnFrameSizeChanged(length, 1);
      break;
  }
}

struct FollowCase {
  int32_t from, to;
  int32_t tree, stages;
  uint8_t serial;
  Via via;
};

std::unique_ptr<host::Effect> Started(int32_t frameSize, const FollowCase& c) {
  auto e = testsupport::LoadBuilt(frameSize);
  if (!e) return e;
  e->SetInt(0, c.tree);
  e->SetInt(1, c.stages);
  e->SetByte(5, c.serial);
  e->StartProcessing();
  return e;
}

TEST(Follow, LengthChangeDuringARunMatchesAFreshEffect) {
  const FollowCase cases[] = {
      {1024, 2048, 1, 4, 0, Via::kFormat},   {1024, 256, 1, 4, 0, Via::kFormat},
      {1024, 64, 0, 3, 0, Via::kFrameSize},  {256, 4096, 0, 3, 1, Via::kFrameSize},
      {4096, 512, 1, 8, 1, Via::kProperty},  {512, 48, 1, 4, 0, Via::kProperty},
      {1024, 1024, 1, 4, 0, Via::kFormat},   {2048, 32, 0, 5, 1, Via::kFormat},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.from << " -> " << c.to << ", tree " << c.tree << ", " << c.stages
                                    << " stages, serial " << int{c.serial} << ", via " << static_cast<int>(c.via));
    auto changed = Started(c.from, c);
    ASSERT_TRUE(changed);
    Noise before(7);
    for (int b = 0; b < 3; ++b) {
      const BlockResult r = RunBlock(*changed, before.Block(c.from));
      EXPECT_TRUE(r.guardsIntact && r.inputUnchanged) << "block " << b << " before the change";
    }
    ChangeLength(*changed, c.to, c.via);
    auto fresh = Started(c.to, c);
    ASSERT_TRUE(fresh);
    EXPECT_EQ(host::PublishedLengths(fresh->outputPins()), host::PublishedLengths(changed->outputPins()));
    Noise after(11);
    for (int b = 0; b < 4; ++b) {
      const std::vector<double> input = after.Block(c.to);
      const BlockResult x = RunBlock(*changed, input);
      const BlockResult y = RunBlock(*fresh, input);
      EXPECT_TRUE(x.guardsIntact && x.inputUnchanged) << "block " << b << " after the change";
      if (c.from != c.to) {
        EXPECT_EQ(y.outputs, x.outputs) << "block " << b << " after the change";
      }
      // The comparison means something only when the effect produced output.
      bool anyNonzero = false;
      for (const auto& pin : x.outputs)
        for (double v : pin) anyNonzero = anyNonzero || v != 0.0;
      EXPECT_TRUE(anyNonzero) << "block " << b << " after the change wrote nothing";
    }
    changed->StopProcessing();
    fresh->StopProcessing();
    EXPECT_TRUE(changed->violations().empty());
  }
}

TEST(Follow, BadLengthDuringARunWritesNothingUntilAGoodOne) {
  FollowCase c{1024, 0, 1, 4, 0, Via::kFormat};
  auto e = Started(1024, c);
  ASSERT_TRUE(e);
  Noise noise(3);
  RunBlock(*e, noise.Block(1024));
  ChangeLength(*e, 1000, Via::kFormat);  // bad: pins not republished, blocks skipped
  host::PinBlocks in({1000}, 0.5);
  host::PinBlocks out(host::PublishedLengths(e->outputPins()), 9.0);
  EXPECT_EQ(1, e->ProcessBlock(in.pins(), out.pins(), 0));
  for (int32_t k = 0; k < out.count(); ++k)
    EXPECT_EQ(std::vector<double>(static_cast<size_t>(out.length(k)), 9.0), out.Copy(k));
  EXPECT_TRUE(in.GuardsIntact() && out.GuardsIntact());

  // The host keeps a bad length of its own when asked again: the pins are published for it, and blocks
  // of those lengths are still left as they are.
  e->onCallback = [](host::Effect& self, const host::CallbackRecord& r) -> std::optional<int32_t> {
    if (r.code == kHostSetInputFormat) self.settings().inputFormat = host::MakeInputFormat(1000);
    return std::nullopt;
  };
  ChangeLength(*e, 2048, Via::kFormat);
  e->onCallback = nullptr;
  EXPECT_EQ((std::vector<int32_t>{62, 62, 125, 250, 500}), host::PublishedLengths(e->outputPins()));
  host::PinBlocks reread(host::PublishedLengths(e->outputPins()), 9.0);
  EXPECT_EQ(1, e->ProcessBlock(in.pins(), reread.pins(), 0));
  for (int32_t k = 0; k < reread.count(); ++k)
    EXPECT_EQ(std::vector<double>(static_cast<size_t>(reread.length(k)), 9.0), reread.Copy(k));
  EXPECT_TRUE(in.GuardsIntact() && reread.GuardsIntact());

  ChangeLength(*e, 512, Via::kFormat);
  auto fresh = Started(512, c);
  ASSERT_TRUE(fresh);
  for (int b = 0; b < 3; ++b) {
    const auto input = noise.Block(512);
    const BlockResult x = RunBlock(*e, input), y = RunBlock(*fresh, input);
    EXPECT_TRUE(x.guardsIntact);
    EXPECT_EQ(y.outputs, x.outputs);
  }
}

// Every order of a length change, a layout change and a stage change, with the run started or stopped
// before any of them; a block after every step, sized as the host was last told.
TEST(Follow, EveryMixOfChangesStaysInsideThePublishedBlocks) {
  enum Change { kLength, kLayout, kStages };
  std::array<Change, 3> order = {kLength, kLayout, kStages};
  const int32_t targets[][3] = {{256, 1, 6}, {4096, 2, 2}, {48, 1, 5}, {2048, 0, 8}};
  int sequences = 0;
  do {
    for (const auto& target : targets) {
      for (int toggles = 0; toggles < 8; ++toggles) {
        for (bool startRunning : {false, true}) {
          for (int32_t tree : {0, 1}) {
            SCOPED_TRACE(testing::Message() << "order " << order[0] << order[1] << order[2] << ", length "
                                            << target[0] << ", toggles " << toggles << ", running "
                                            << startRunning << ", tree " << tree);
            auto e = testsupport::LoadBuilt(1024);
            ASSERT_TRUE(e);
            e->SetInt(0, tree);
            bool running = startRunning;
            if (running) e->StartProcessing();
            Noise noise(static_cast<uint32_t>(++sequences));
            for (int step = 0; step < 3; ++step) {
              if (toggles & (1 << step)) {
                if (running) e->StopProcessing();
                else e->StartProcessing();
                running = !running;
              }
              switch (order[static_cast<size_t>(step)]) {
                case kLength: ChangeLength(*e, target[0], step == 1 ? Via::kFrameSize : Via::kFormat); break;
                case kLayout: e->SetByte(5, static_cast<uint8_t>(target[1])); break;
                case kStages: e->SetInt(1, target[2]); break;
              }
              for (int b = 0; b < 2; ++b) {
                const BlockResult r = RunBlock(*e, noise.Block(HostInputLength(*e)));
                ASSERT_TRUE(r.guardsIntact) << "step " << step << " block " << b;
                ASSERT_TRUE(r.inputUnchanged);
              }
            }
            if (running) e->StopProcessing();
            EXPECT_TRUE(e->violations().empty());
          }
        }
      }
    }
  } while (std::next_permutation(order.begin(), order.end()));
}

// A host may process from inside any callback, with blocks of what it has been told so far. While a
// layout change is being announced (between the change and the last code 7) that is only part of the
// layout, and no block may be touched past it. Structural changes are refused during a run, so for them
// the run is started from inside the first callback.
TEST(Follow, ProcessingFromInsideCallbacksStaysInsideWhatTheHostKnows) {
  struct Op {
    const char* name;
    std::function<void(host::Effect&)> change;
    bool startInside;
  };
  const Op ops[] = {
      {"serial", [](host::Effect& e) { e.SetByte(5, 1); }, false},
      {"serial byte 7, uniform", [](host::Effect& e) { e.SetByte(5, 7); }, false},
      {"longer input", [](host::Effect& e) { ChangeLength(e, 2048, Via::kFormat); }, false},
      {"shorter frame", [](host::Effect& e) { ChangeLength(e, 256, Via::kFrameSize); }, false},
      {"bad input", [](host::Effect& e) { ChangeLength(e, 1000, Via::kProperty); }, false},
      {"one stage", [](host::Effect& e) { e.SetInt(1, 1); }, true},
      {"eight stages", [](host::Effect& e) { e.SetInt(1, 8); }, true},
      {"tree", [](host::Effect& e) { e.SetInt(0, 1 - IntOf(e, 0)); }, true},
      {"filter", [](host::Effect& e) { e.SetInt(3, 3); }, true},
  };
  for (int32_t tree : {0, 1}) {
    for (const auto& op : ops) {
      SCOPED_TRACE(testing::Message() << op.name << ", tree " << tree);
      auto e = testsupport::LoadBuilt(1024);
      ASSERT_TRUE(e);
      e->SetInt(0, tree);
      if (!op.startInside) e->StartProcessing();
      bool started = !op.startInside;
      int blocks = 0, overruns = 0;
      Noise noise(5);
      e->onCallback = [&](host::Effect& self, const host::CallbackRecord& r) -> std::optional<int32_t> {
        if (r.code == kHostRegisterProperty) return std::nullopt;
        if (!started) {
          self.StartProcessing();
          started = true;
        }
        const BlockResult b = RunBlock(self, noise.Block(HostInputLength(self)));
        ++blocks;
        if (!b.guardsIntact || !b.inputUnchanged) ++overruns;
        return std::nullopt;
      };
      op.change(*e);
      e->onCallback = nullptr;
      EXPECT_GT(blocks, 0);
      EXPECT_EQ(0, overruns) << "of " << blocks << " blocks";
      // Once the layout is announced in full, processing goes on inside it.
      const BlockResult after = RunBlock(*e, noise.Block(HostInputLength(*e)));
      EXPECT_TRUE(after.guardsIntact);
      e->StopProcessing();
    }
  }
}

// A host may register the properties again at any time, during a run too: the run goes on exactly as
// without it, and the pins are neither announced again nor changed.
TEST(Follow, RegisteringDuringARunDisturbsNeitherTheRunNorThePins) {
  for (int32_t tree : {0, 1}) {
    for (uint8_t serial : {0, 1}) {
      SCOPED_TRACE(testing::Message() << "tree " << tree << ", serial " << int{serial});
      FollowCase c{1024, 1024, tree, 4, serial, Via::kFormat};
      auto registering = Started(1024, c);
      auto plain = Started(1024, c);
      ASSERT_TRUE(registering && plain);
      const auto pins = host::PublishedLengths(registering->outputPins());
      Noise noise(17);
      for (int b = 0; b < 6; ++b) {
        registering->ClearRecords();
        registering->RegisterProperties();
        for (const auto& r : registering->records()) EXPECT_EQ(kHostRegisterProperty, r.code);
        EXPECT_EQ(8u, registering->records().size());
        const auto input = noise.Block(1024);
        const BlockResult x = RunBlock(*registering, input), y = RunBlock(*plain, input);
        EXPECT_TRUE(x.guardsIntact && x.inputUnchanged);
        EXPECT_EQ(y.outputs, x.outputs) << "block " << b;
        EXPECT_EQ(pins, host::PublishedLengths(registering->outputPins()));
        EXPECT_EQ(IntOf(*plain, 1), IntOf(*registering, 1));
      }
      registering->StopProcessing();
      plain->StopProcessing();
      EXPECT_TRUE(registering->violations().empty());
    }
  }
}

// A long fixed-seed walk over every kind of change, start and stop.
TEST(Follow, RandomWalkStaysInsideThePublishedBlocks) {
  const int32_t lengths[] = {0, 16, 48, 64, 100, 256, 1000, 1024, 2048, 4096};
  auto e = testsupport::LoadBuilt(1024);
  ASSERT_TRUE(e);
  Noise noise(2026);
  bool running = false;
  for (int step = 0; step < 400; ++step) {
    const uint32_t what = noise.Below(8);
    switch (what) {
      case 0: running ? e->StopProcessing() : e->StartProcessing(); running = !running; break;
      case 1: ChangeLength(*e, lengths[noise.Below(10)], Via::kFormat); break;
      case 2: ChangeLength(*e, lengths[noise.Below(10)], Via::kFrameSize); break;
      case 3: e->SetByte(5, static_cast<uint8_t>(noise.Below(3))); break;
      case 4: e->SetInt(1, static_cast<int32_t>(noise.Below(10))); break;
      case 5: e->SetInt(0, static_cast<int32_t>(noise.Below(2))); break;
      case 6: e->SetInt(3, static_cast<int32_t>(noise.Below(5))); break;
      case 7: e->RegisterProperties(); break;
      default: break;
    }
    const BlockResult r = RunBlock(*e, noise.Block(HostInputLength(*e)));
    ASSERT_TRUE(r.guardsIntact) << "step " << step << ", change " << what;
    ASSERT_TRUE(r.inputUnchanged) << "step " << step;
  }
  if (running) e->StopProcessing();
  EXPECT_TRUE(e->violations().empty());
}

}  // namespace
