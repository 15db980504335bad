// One effect through a million blocks, with a settings change between runs every 10,000 blocks. No block
// allocates; after every stop the effect's live heap bytes are back to what they were before the start,
// and equal each time the same settings come round again; a run with the same settings and input gives
// the same output.
// SUBBANDIZER_SOAK_BLOCKS sets another block count (the memcheck script uses a small one).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <tuple>

#include "PlugIn/Algorithms/Multirate/Exports.h"
#include "dsp/Memory.h"
#include "host/Blocks.h"
#include "host/Effect.h"
#include "support/Noise.h"

namespace {

constexpr int32_t kBlockLength = 16;  // a multiple of 2^4, the deepest tree used here
constexpr long long kBlocksPerRun = 10000;

long long SoakBlocks() {
  const char* env = std::getenv("SUBBANDIZER_SOAK_BLOCKS");
  const long long n = env ? std::atoll(env) : 0;
  return n > 0 ? n : 1000000;
}

struct Setting {
  int32_t tree, stages, filter;
  uint8_t serial;
  bool operator<(const Setting& o) const {
    return std::tie(tree, stages, filter, serial) < std::tie(o.tree, o.stages, o.filter, o.serial);
  }
};

// The run-th settings: one property moves at a time, so every kind of change happens between runs.
Setting SettingFor(long long run) {
  const int step = static_cast<int>(run % 16);
  Setting s{1, 4, 0, 0};
  s.stages = 1 + step % 4;
  s.tree = (step / 4) % 2;
  s.filter = (step / 2) % 4;
  s.serial = static_cast<uint8_t>(step % 3 == 0);
  return s;
}

// Order-dependent digest of every output sample's bits.
uint64_t Mix(uint64_t h, double v) {
  uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  return (h ^ bits) * 0x100000001B3ull;
}

TEST(Soak, AMillionBlocksWithSettingsChangesLeakNothing) {
  auto module = host::Module::FromExports({&LoadEffect, &UnLoadEffect, &QVORVSDefProps});
  sbz::ResetAllocStats();
  host::HostSettings hs;
  hs.frameSize = kBlockLength;
  auto e = host::Effect::Load(*module, hs);
  ASSERT_NE(nullptr, e);

  std::map<Setting, long long> idleBytes;  // live bytes after a stop, per settings
  std::map<Setting, uint64_t> digests;     // output digest of a run, per settings
  host::PinBlocks input({kBlockLength});
  const long long runs = (SoakBlocks() + kBlocksPerRun - 1) / kBlocksPerRun;
  long long blocks = 0;
  for (long long run = 0; run < runs; ++run) {
    const Setting s = SettingFor(run);
    e->SetInt(0, s.tree);
    e->SetInt(1, s.stages);
    e->SetInt(3, s.filter);
    e->SetByte(5, s.serial);
    e->ClearRecords();
    host::PinBlocks output(host::PublishedLengths(e->outputPins()));
    const long long before = sbz::GetAllocStats().liveBytes;

    testsupport::SeededRandom rng("soak", 99);  // the same input in every run
    uint64_t digest = 0xCBF29CE484222325ull;
    double peak = 0;
    e->StartProcessing();
    const long long allocations = sbz::GetAllocStats().calls;
    for (long long b = 0; b < kBlocksPerRun && blocks < SoakBlocks(); ++b, ++blocks) {
      for (int32_t n = 0; n < kBlockLength; ++n) input.block(0)[n] = rng.Uniform();
      e->ProcessBlock(input.pins(), output.pins());
      for (int32_t k = 0; k < output.count(); ++k)
        for (int32_t n = 0; n < output.length(k); ++n) {
          digest = Mix(digest, output.block(k)[n]);
          peak = std::fmax(peak, std::fabs(output.block(k)[n]));
        }
    }
    ASSERT_EQ(allocations, sbz::GetAllocStats().calls) << "run " << run << ": ProcessBlock allocated";
    e->StopProcessing();
    ASSERT_TRUE(output.GuardsIntact()) << "run " << run;
    ASSERT_TRUE(std::isfinite(peak) && peak > 0.01 && peak < 8.0) << "run " << run << ": output peak " << peak;

    const long long after = sbz::GetAllocStats().liveBytes;
    ASSERT_EQ(before, after) << "run " << run << " left bytes behind";
    auto [bytes, firstTime] = idleBytes.emplace(s, after);
    ASSERT_EQ(bytes->second, after) << "run " << run << ": idle bytes differ from the last time with these settings";
    // Only a full run is compared: the last one may be cut short.
    if (blocks % kBlocksPerRun == 0) {
      auto [d, fresh] = digests.emplace(s, digest);
      ASSERT_EQ(d->second, digest) << "run " << run << ": same settings and input, different output";
      (void)fresh;
    }
    (void)firstTime;
  }
  EXPECT_EQ(SoakBlocks(), blocks);
  EXPECT_TRUE(e->violations().empty());
  e->Unload();
  EXPECT_EQ(0, sbz::GetAllocStats().liveBlocks);
}

}  // namespace
