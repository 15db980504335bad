// The bank of a freshly loaded module, untouched by any property: the default tree's published pins and
// bands, and the blocks it must leave alone.
#include <gtest/gtest.h>

#include "bank/Model.h"
#include "bank/Rig.h"
#include "host/Blocks.h"
#include "support/BuiltModule.h"
#include "support/Tolerance.h"

namespace {

using model::Config;

// Pin blocks exactly as long as the effect last published, guards behind each.
host::PinBlocks PublishedBlocks(host::Effect& e, double fill = 0.0) {
  // Lengths are read at the moment of the call, so blocks made before a change of layout would no
  // longer match the pins.
  return host::PinBlocks(host::PublishedLengths(e.outputPins()), fill);
}


TEST(HostBank, DefaultTreeDeliversTheModelBandsOnThePublishedPins) {
  const Config c{};  // octave, 4 stages, 'C' 32 taps, parallel, 1024 samples
  auto e = testsupport::LoadBuilt(1024);
  ASSERT_TRUE(e);
  EXPECT_EQ(5, e->announcedOutputPins());
  // Bands 0 and 1 both get 1024 >> 4 = 64 samples, then each band doubles up to 512; together they
  // fill 1024.
  EXPECT_EQ((std::vector<int32_t>{64, 64, 128, 256, 512}), host::PublishedLengths(e->outputPins()));
  host::PinBlocks in({1024});
  auto out = PublishedBlocks(*e);
  // The model keeps its filter history between blocks, so one bank must see the same blocks in the
  // same order as the effect.
  model::Bank bank(c);
  e->StartProcessing();
  // 24 blocks: the last band's filters span 465 input samples.
  for (int k = 0; k < 24; ++k) {
    const auto x = bankrig::Noise(1024, static_cast<unsigned>(k));
    std::copy(x.begin(), x.end(), in.block(0));
    ASSERT_EQ(1, e->ProcessBlock(in.pins(), out.pins()));
    // Processing must leave the host's input block unchanged, to the exact value.
    EXPECT_EQ(x, in.Copy(0));
    ASSERT_TRUE(out.GuardsIntact());
    const auto want = bank.Process(x);
    for (int b = 0; b < 5; ++b) {
      const auto got = out.Copy(b);
      for (size_t i = 0; i < got.size(); ++i)
        ASSERT_NEAR(want[static_cast<size_t>(b)][i], got[i], testsupport::kBankTolerance) << "block " << k << " pin " << b;
    }
  }
  e->StopProcessing();
  EXPECT_TRUE(e->violations().empty());
}

TEST(HostBank, BadLengthLeavesThePinsAsTheHostLeftThem) {
  auto e = testsupport::LoadBuilt(1000);
  // 1000 is not a multiple of 16, so the shifts round down: 1000 >> 4 = 62, 1000 >> 3 = 125. The
  // pins are still published with these lengths.
  EXPECT_EQ((std::vector<int32_t>{62, 62, 125, 250, 500}), host::PublishedLengths(e->outputPins()));
  host::PinBlocks in({1000}, 0.5);
  auto out = PublishedBlocks(*e, 42.0);
  e->StartProcessing();
  // The result is 1 even though nothing is processed, so only the surviving 42.0 shows that the
  // block was left alone; the nonzero input would otherwise leave traces.
  EXPECT_EQ(1, e->ProcessBlock(in.pins(), out.pins()));
  e->StopProcessing();
  for (int pin = 0; pin < out.count(); ++pin)
    for (double v : out.Copy(pin)) ASSERT_EQ(42.0, v);
  EXPECT_TRUE(out.GuardsIntact());
}

TEST(HostBank, NoBlockIsProcessedOutsideARun) {
  auto e = testsupport::LoadBuilt(1024);
  host::PinBlocks in({1024}, 0.5);
  auto out = PublishedBlocks(*e, 42.0);
  // Tried before the first start and again after a stop, since both states must leave the pins
  // alone.
  EXPECT_EQ(1, e->ProcessBlock(in.pins(), out.pins()));
  e->StartProcessing();
  e->StopProcessing();
  EXPECT_EQ(1, e->ProcessBlock(in.pins(), out.pins()));
  for (int pin = 0; pin < out.count(); ++pin)
    for (double v : out.Copy(pin)) ASSERT_EQ(42.0, v);
}

// Zero divides evenly by 16, and every band is 0 samples long. With no room in the blocks, a stray
// write at a pin's start would land in its guard.
TEST(HostBank, ZeroFrameSizeRunsOverEmptyBlocks) {
  auto e = testsupport::LoadBuilt(0);
  EXPECT_EQ((std::vector<int32_t>{0, 0, 0, 0, 0}), host::PublishedLengths(e->outputPins()));
  host::PinBlocks in({0});
  auto out = PublishedBlocks(*e);
  e->StartProcessing();
  EXPECT_EQ(1, e->ProcessBlock(in.pins(), out.pins()));
  e->StopProcessing();
  EXPECT_TRUE(out.GuardsIntact());
}

}  // namespace
