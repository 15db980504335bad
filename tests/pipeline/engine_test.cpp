// The real-time engine on its own, as any face drives it: where an impulse comes out, any split of the
// stream into runs, no allocation on the audio thread, a change of configuration as a restart from
// silence, the band sum at the bank's SNR target, bypass and its fade, and the controls' ranges.
#include "pipeline/Engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "pipeline/Signal.h"
#include "pipeline/Synthesis.h"
#include "support/Alignment.h"
#include "support/AllocationTrap.h"
#include "support/Noise.h"

namespace pipeline {
namespace {

const float kNan = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();
// The short name of a filter value.
const char* Key(int filter) { return kFilters[static_cast<size_t>(filter)].name; }

const EngineSetup kOctave{true, 8, 4, 48000};
const EngineSetup kUniform{false, 4, 3, 48000};

std::vector<float> Noise(const char* stream, size_t n, float scale = 0.5f) {
  testsupport::SeededRandom random(stream, 3);
  std::vector<float> x(n);
  for (float& v : x) v = scale * static_cast<float>(random.Uniform());
  return x;
}

// Every output of a whole stream: out, then band 0..kMostBands-1.
struct Outputs {
  std::vector<float> out;
  std::vector<std::vector<float>> bands;
  explicit Outputs(size_t n) : out(n), bands(Engine::kMostBands, std::vector<float>(n)) {}
};

// x through the engine in runs of the given lengths (cycling), straight into the preallocated outputs:
// allocates nothing itself.
void RunInLengths(Engine& engine, const std::vector<float>& x, const std::vector<uint32_t>& lengths, Outputs* y) {
  size_t at = 0;
  for (size_t k = 0; at < x.size(); ++k) {
    const uint32_t n = static_cast<uint32_t>(std::min<size_t>(lengths[k % lengths.size()], x.size() - at));
    std::array<float*, Engine::kMostBands> bands{};
    for (size_t b = 0; b < bands.size(); ++b) bands[b] = y->bands[b].data() + at;
    engine.Process(x.data() + at, n, bands.data(), y->out.data() + at);
    at += n;
  }
}

Outputs Stream(Engine& engine, const std::vector<float>& x, uint32_t length = 512) {
  Outputs y(x.size());
  RunInLengths(engine, x, {length}, &y);
  return y;
}

// The first sample where two outputs differ bit for bit, or -1.
long FirstDifference(const std::vector<float>& a, const std::vector<float>& b) {
  if (a.size() != b.size()) return static_cast<long>(std::min(a.size(), b.size()));
  for (size_t n = 0; n < a.size(); ++n)
    if (std::memcmp(&a[n], &b[n], sizeof(float)) != 0) return static_cast<long>(n);
  return -1;
}

void ExpectSame(const Outputs& a, const Outputs& b, const std::string& what) {
  EXPECT_EQ(FirstDifference(a.out, b.out), -1) << what << " out";
  for (size_t k = 0; k < a.bands.size(); ++k) EXPECT_EQ(FirstDifference(a.bands[k], b.bands[k]), -1) << what << " band " << k;
}

std::vector<double> SumOfBands(const Outputs& y, int bands) {
  std::vector<double> sum(y.out.size());
  for (int b = 0; b < bands; ++b)
    for (size_t n = 0; n < sum.size(); ++n) sum[n] += y.bands[static_cast<size_t>(b)][n];
  return sum;
}

// ---- latency --------------------------------------------------------------------------------------------

struct LatencyCase {
  bool octave;
  int stages;
  int filter;
  double rate;
};

class EngineLatency : public ::testing::TestWithParam<LatencyCase> {};

// Latency() is the bank delay (N-1)(2^S-1) plus the block the input is gathered into, and is where an
// impulse comes out on `out` and on the band sum; band outputs beyond the stage count's are silent.
TEST_P(EngineLatency, IsWhereAnImpulseComesOut) {
  const LatencyCase c = GetParam();
  Engine engine;
  ASSERT_TRUE(engine.Prepare({c.octave, c.octave ? 8 : 4, c.octave ? 4 : 3, c.rate}));
  engine.SetStages(static_cast<float>(c.stages));
  engine.SetFilter(static_cast<float>(c.filter));
  const int64_t taps = kFilters[static_cast<size_t>(c.filter)].taps;
  EXPECT_EQ(engine.Latency(), (taps - 1) * ((int64_t{1} << c.stages) - 1) + Engine::kBlock);
  EXPECT_EQ(engine.BandCount(), c.octave ? c.stages + 1 : 1 << c.stages);
  EXPECT_EQ(engine.Shape().BandCount(), engine.BandCount());
  EXPECT_EQ(engine.Shape().taps, taps);
  const size_t at = 501;
  std::vector<float> x(at + 17000 + 2 * Engine::kBlock, 0.0f);
  x[at] = 1.0f;
  const Outputs y = Stream(engine, x, 300);
  const size_t expected = at + static_cast<size_t>(engine.Latency());
  EXPECT_EQ(testsupport::PeakAt(std::vector<double>(y.out.begin(), y.out.end())), expected);
  const auto sum = SumOfBands(y, engine.BandCount());
  EXPECT_EQ(testsupport::PeakAt(sum), expected);
  EXPECT_NEAR(sum[expected], 1.0, 0.05);
  for (int b = engine.BandCount(); b < Engine::kMostBands; ++b) {
    const auto& band = y.bands[static_cast<size_t>(b)];
    EXPECT_TRUE(std::all_of(band.begin(), band.end(), [](float v) { return v == 0.0f; })) << "band " << b;
  }
}

INSTANTIATE_TEST_SUITE_P(Settings, EngineLatency,
                         ::testing::Values(LatencyCase{true, 1, 0, 8000}, LatencyCase{true, 4, 1, 44100},
                                           LatencyCase{true, 8, 3, 384000}, LatencyCase{false, 1, 2, 96000},
                                           LatencyCase{false, 3, 0, 22050}, LatencyCase{false, 4, 3, 192000}),
                         [](const auto& info) {
                           const LatencyCase& c = info.param;
                           return std::string(c.octave ? "octave" : "uniform") + std::to_string(c.stages) + "_filter" +
                                  std::to_string(c.filter);
                         });

// ---- run lengths and allocations ------------------------------------------------------------------------

struct LengthsCase {
  const char* name;
  std::vector<uint32_t> lengths;
};

class EngineRunLengths : public ::testing::TestWithParam<LengthsCase> {};

// Any split of the stream into runs (0, 1, odd, across the block, long, changing) gives the same output as
// runs of 64, sample for sample, and Process allocates nothing.
TEST_P(EngineRunLengths, GiveTheSameOutputAndNeverAllocate) {
  const auto x = Noise("engine run lengths", 30000);
  for (const EngineSetup& setup : {kOctave, kUniform}) {
    Engine reference, engine;
    ASSERT_TRUE(reference.Prepare(setup));
    ASSERT_TRUE(engine.Prepare(setup));
    for (Engine* e : {&reference, &engine}) {
      e->SetGainDb(1, -6.0f);  // so that out is not the plain band sum
      e->SetSolo(0, 1.0f);
      e->SetSolo(1, 1.0f);
    }
    Outputs expected(x.size()), got(x.size());
    RunInLengths(reference, x, {64}, &expected);
    long allocations = 0;
    {
      testsupport::AllocationTrap trap;
      RunInLengths(engine, x, GetParam().lengths, &got);
      allocations = trap.count();
    }
    EXPECT_EQ(allocations, 0);
    ExpectSame(got, expected, setup.octave ? "octave" : "uniform");
  }
}

INSTANTIATE_TEST_SUITE_P(Lengths, EngineRunLengths,
                         ::testing::Values(LengthsCase{"ones", {1}}, LengthsCase{"odd", {7}},
                                           LengthsCase{"zeros_between", {0, 1, 0, 333}},
                                           LengthsCase{"around_the_block", {255, 1, 256, 257, 513}},
                                           LengthsCase{"long", {8192}}, LengthsCase{"changing", {4096, 0, 3, 1000, 17, 4095, 2}}),
                         [](const auto& info) { return std::string(info.param.name); });

// Outputs a face leaves out (null), or writes over its input (in place), change nothing of the others.
TEST(EngineBuffers, NullOutputsAndInPlaceChangeNothingElse) {
  const auto x = Noise("engine buffers", 9000);
  Engine all, some;
  ASSERT_TRUE(all.Prepare(kUniform));
  ASSERT_TRUE(some.Prepare(kUniform));
  const Outputs expected = Stream(all, x, 700);
  std::vector<float> inPlace = x, band5(x.size());
  for (size_t at = 0; at < x.size(); at += 700) {
    const uint32_t n = static_cast<uint32_t>(std::min<size_t>(700, x.size() - at));
    std::array<float*, Engine::kMostBands> bands{};
    bands[5] = band5.data() + at;
    some.Process(inPlace.data() + at, n, bands.data(), inPlace.data() + at);  // out over in
  }
  EXPECT_EQ(FirstDifference(inPlace, expected.out), -1);
  EXPECT_EQ(FirstDifference(band5, expected.bands[5]), -1);
}

// Random controls (in and out of range, stage and filter changes included) between random runs of
// full-scale noise: nothing allocates and every output stays finite and bounded.
TEST(EngineControls, RandomChangesNeverAllocateAndStayFinite) {
  testsupport::SeededRandom random("engine random controls", 11);
  const float values[] = {-1e30f, -100, -70, -3, -1, 0, 0.4f, 0.6f, 1, 2, 3, 4, 7.5f, 8, 9, 12, 100, 1e30f, kNan, kInf, -kInf};
  const uint32_t count = sizeof values / sizeof values[0];
  const auto x = Noise("engine random input", 4096, 1.0f);
  for (const EngineSetup& setup : {kOctave, kUniform}) {
    Engine engine;
    ASSERT_TRUE(engine.Prepare(setup));
    Outputs y(x.size());
    std::array<float*, Engine::kMostBands> bands{};
    for (size_t b = 0; b < bands.size(); ++b) bands[b] = y.bands[b].data();
    bool finite = true;
    float peak = 0;
    long allocations = 0;
    for (int round = 0; round < 300; ++round) {
      const uint32_t n = random.Below(4097);
      {
        testsupport::AllocationTrap trap;
        for (int k = 0; k < 4; ++k) {
          const float v = values[random.Below(count)];
          const int band = static_cast<int>(random.Below(Engine::kMostBands + 2)) - 1;  // -1 and 16 are ignored
          switch (random.Below(7)) {
            case 0: engine.SetStages(v); break;
            case 1: engine.SetFilter(v); break;
            case 2: engine.SetEnabled(v); break;
            case 3: engine.SetGainDb(band, v); break;
            case 4: engine.SetMute(band, v); break;
            case 5: engine.SetSolo(band, v); break;
            default: engine.Activate(); break;
          }
        }
        engine.Process(x.data(), n, bands.data(), y.out.data());
        allocations += trap.count();
      }
      for (uint32_t i = 0; i < n; ++i) {
        finite = finite && std::isfinite(y.out[i]);
        peak = std::max(peak, std::abs(y.out[i]));
        for (int b = 0; b < engine.MostBands(); ++b) {
          finite = finite && std::isfinite(y.bands[static_cast<size_t>(b)][i]);
          peak = std::max(peak, std::abs(y.bands[static_cast<size_t>(b)][i]));
        }
      }
    }
    EXPECT_EQ(allocations, 0);
    EXPECT_TRUE(finite);
    EXPECT_LT(peak, 100.0f);  // 16 bands at +12 dB of a full-scale input stay far below
  }
}

// ---- controls -------------------------------------------------------------------------------------------

struct ClampCase {
  bool octave;
  const char* control;  // "stages" or "filter"
  float value;
  int acts;  // what the engine must act as
};

class EngineClamp : public ::testing::TestWithParam<ClampCase> {};
constexpr int kLastFilter = Engine::kFilterCount - 1;

// A stage or filter value outside the range acts as the nearest end, a NaN as the default, a fraction
// as the nearest integer; Latency() and BandCount() follow at once.
TEST_P(EngineClamp, ValuesActAsTheNearestInRange) {
  const ClampCase c = GetParam();
  Engine engine, tame;
  ASSERT_TRUE(engine.Prepare(c.octave ? kOctave : kUniform));
  ASSERT_TRUE(tame.Prepare(c.octave ? kOctave : kUniform));
  const bool stages = std::string(c.control) == "stages";
  if (stages) {
    engine.SetStages(c.value);
    tame.SetStages(static_cast<float>(c.acts));
    EXPECT_EQ(engine.Stages(), c.acts);
  } else {
    engine.SetFilter(c.value);
    tame.SetFilter(static_cast<float>(c.acts));
    EXPECT_EQ(engine.Filter(), c.acts);
  }
  EXPECT_EQ(engine.Latency(), tame.Latency());
  EXPECT_EQ(engine.BandCount(), tame.BandCount());
}

INSTANTIATE_TEST_SUITE_P(Values, EngineClamp,
                         ::testing::Values(ClampCase{true, "stages", -3, 1}, ClampCase{true, "stages", 99, 8},
                                           ClampCase{true, "stages", kNan, 4}, ClampCase{true, "stages", 2.4f, 2},
                                           ClampCase{true, "stages", 2.6f, 3}, ClampCase{false, "stages", 5, 4},
                                           ClampCase{false, "stages", -kInf, 1}, ClampCase{false, "stages", kNan, 3},
                                           ClampCase{true, "filter", -1, 0}, ClampCase{true, "filter", 99, kLastFilter},
                                           ClampCase{false, "filter", kInf, kLastFilter}, ClampCase{false, "filter", kNan, 0}),
                         [](const auto& info) {
                           static int n = 0;
                           return std::string(info.param.octave ? "octave_" : "uniform_") + info.param.control + "_" +
                                  std::to_string(n++);
                         });

struct MixCase {
  const char* name;
  std::vector<std::pair<int, float>> gainsDb, mutes, solos;  // (band, value) set on the engine
  std::vector<double> gains;  // the expected gain of bands 0..4 on `out` (octave, 4 stages)
};

class EngineMix : public ::testing::TestWithParam<MixCase> {};

// `out` is the band outputs weighted by gain, mute and solo: mute wins, and while a solo of any band the
// stage count has is on, only the soloed bands sound. Out-of-range gains act as the nearest end.
TEST_P(EngineMix, OutIsTheGainedMutedAndSoloedSumOfTheBands) {
  const MixCase c = GetParam();
  Engine engine;
  ASSERT_TRUE(engine.Prepare(kOctave));
  for (const auto& [b, v] : c.gainsDb) engine.SetGainDb(b, v);
  for (const auto& [b, v] : c.mutes) engine.SetMute(b, v);
  for (const auto& [b, v] : c.solos) engine.SetSolo(b, v);
  const Outputs y = Stream(engine, Noise("engine mix", 12000));
  double worst = 0, peak = 0;
  for (size_t n = 0; n < y.out.size(); ++n) {
    double expected = 0;
    for (size_t b = 0; b < c.gains.size(); ++b) expected += c.gains[b] * y.bands[b][n];
    worst = std::max(worst, std::abs(expected - y.out[n]));
    peak = std::max(peak, std::abs(expected));
  }
  EXPECT_GT(peak, 0.01);
  // out is summed in double and rounded once to float; the bands were rounded each: a few float ulps.
  EXPECT_LE(worst, 4 * std::numeric_limits<float>::epsilon() * peak) << c.name;
}

const double kMinus6 = std::pow(10.0, -6.0 / 20);
const double kPlus12 = std::pow(10.0, 12.0 / 20);
INSTANTIATE_TEST_SUITE_P(
    Settings, EngineMix,
    ::testing::Values(MixCase{"defaults", {}, {}, {}, {1, 1, 1, 1, 1}},
                      MixCase{"gain", {{2, -6}, {4, 12}}, {}, {}, {1, 1, kMinus6, 1, kPlus12}},
                      MixCase{"gain_clamped", {{0, 1000}, {1, -1e9f}, {2, kNan}}, {}, {}, {kPlus12, std::pow(10.0, -70.0 / 20), 1, 1, 1}},
                      MixCase{"mute", {}, {{0, 1}, {3, 1}}, {}, {0, 1, 1, 0, 1}},
                      MixCase{"solo", {{4, -6}}, {}, {{1, 1}, {4, 1}}, {0, 1, 0, 0, kMinus6}},
                      MixCase{"mute_wins_over_solo", {}, {{2, 1}}, {{1, 1}, {2, 1}}, {0, 1, 0, 0, 0}},
                      MixCase{"solo_beyond_the_bands", {}, {{1, 1}}, {{8, 1}}, {1, 0, 1, 1, 1}},
                      MixCase{"toggles_off_again", {}, {{1, 1}, {1, 0.4f}}, {{2, 1}, {2, kNan}}, {1, 1, 1, 1, 1}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- smoothing ------------------------------------------------------------------------------------------

struct RampCase {
  const char* name;
  void (*change)(Engine&);  // the control change at sample t
  std::array<double, 5> before, after;  // each band's weight on `out` before and after it
};

void PrintTo(const RampCase& c, std::ostream* os) { *os << c.name; }

class EngineRamp : public ::testing::TestWithParam<RampCase> {};

// A control changed mid-stream moves each band's weight on `out` linearly from its old value to its new
// one over kRamp samples: before the change, and from kRamp samples after it, `out` is the bands weighted
// by the old and the new weights; in between, by the weights part way. The bands themselves never ramp.
TEST_P(EngineRamp, MovesTheWeightsOverTheRampAndNoFurther) {
  const RampCase c = GetParam();
  const size_t t = 9000 + 37;  // mid-block, mid-run
  const auto x = Noise("engine ramp", 20000);
  Engine engine;
  ASSERT_TRUE(engine.Prepare(kOctave));
  Outputs y(x.size());
  RunInLengths(engine, std::vector<float>(x.begin(), x.begin() + static_cast<long>(t)), {300}, &y);
  c.change(engine);
  Outputs rest(x.size() - t);
  RunInLengths(engine, std::vector<float>(x.begin() + static_cast<long>(t), x.end()), {7, 300}, &rest);
  std::copy(rest.out.begin(), rest.out.end(), y.out.begin() + static_cast<long>(t));
  for (size_t b = 0; b < 5; ++b) std::copy(rest.bands[b].begin(), rest.bands[b].end(), y.bands[b].begin() + static_cast<long>(t));
  double worst = 0, peak = 0;
  for (size_t n = 0; n < y.out.size(); ++n) {
    // the weight at sample n: the old one before t, then one kRamp-th of the way further each sample
    const double part = n < t ? 0.0 : std::min(1.0, static_cast<double>(n - t + 1) / Engine::kRamp);
    double expected = 0;
    for (size_t b = 0; b < 5; ++b) expected += (c.before[b] + part * (c.after[b] - c.before[b])) * y.bands[b][n];
    worst = std::max(worst, std::abs(expected - y.out[n]));
    peak = std::max(peak, std::abs(expected));
  }
  EXPECT_GT(peak, 0.01);
  EXPECT_LE(worst, 8 * std::numeric_limits<float>::epsilon() * peak) << c.name;  // float rounding of bands and out
}

INSTANTIATE_TEST_SUITE_P(
    Controls, EngineRamp,
    ::testing::Values(RampCase{"gain", [](Engine& e) { e.SetGainDb(2, -6); }, {1, 1, 1, 1, 1}, {1, 1, kMinus6, 1, 1}},
                      RampCase{"mute", [](Engine& e) { e.SetMute(0, 1); }, {1, 1, 1, 1, 1}, {0, 1, 1, 1, 1}},
                      RampCase{"solo", [](Engine& e) { e.SetSolo(3, 1); }, {1, 1, 1, 1, 1}, {0, 0, 0, 1, 0}},
                      RampCase{"gain_and_mute", [](Engine& e) { e.SetGainDb(4, 12); e.SetMute(1, 1); },
                               {1, 1, 1, 1, 1}, {1, 0, 1, 1, kPlus12}}),
    [](const auto& info) { return std::string(info.param.name); });

// Controls set before the first run after Activate take effect at once: a stream starts with no ramp.
TEST(EngineRamp, ActivateTakesTheControlsAtOnce) {
  const auto x = Noise("engine ramp start", 3000);
  Engine a, b;
  ASSERT_TRUE(a.Prepare(kOctave));
  ASSERT_TRUE(b.Prepare(kOctave));
  Stream(a, x);
  a.SetMute(1, 1);
  a.SetGainDb(2, -6);
  a.Activate();
  b.SetMute(1, 1);
  b.SetGainDb(2, -6);
  ExpectSame(Stream(a, x), Stream(b, x), "activated");
}

// ---- latency changes and 64-bit samples -----------------------------------------------------------------

// TakeLatencyChange() is true once after the first run of a configuration whose latency differs from the
// one run before; a change undone before any run, a gain or a bypass is none.
TEST(EngineLatencyChange, IsTakenOnceAfterTheRunThatMovedIt) {
  Engine engine;
  ASSERT_TRUE(engine.Prepare(kOctave));
  std::vector<float> x(100, 0.25f), out(100);
  const auto run = [&] { engine.Process(x.data(), 100, nullptr, out.data()); };
  run();
  EXPECT_FALSE(engine.TakeLatencyChange()) << "the first run of the prepared configuration";
  engine.SetStages(6);
  EXPECT_FALSE(engine.TakeLatencyChange()) << "not before a run";
  run();
  EXPECT_TRUE(engine.TakeLatencyChange());
  EXPECT_FALSE(engine.TakeLatencyChange()) << "taken once";
  engine.SetStages(2);
  engine.SetStages(6);
  engine.SetGainDb(0, -20);
  engine.SetEnabled(0);
  run();
  EXPECT_FALSE(engine.TakeLatencyChange()) << "undone before a run, a gain, a bypass";
  engine.SetFilter(3);
  run();
  run();
  EXPECT_TRUE(engine.TakeLatencyChange()) << "kept until read";
  engine.SetStages(3);
  engine.Activate();
  run();
  EXPECT_FALSE(engine.TakeLatencyChange()) << "Activate is a run of the configuration selected then";
}

// In 64-bit samples the engine does the same work: every output, rounded to float, is the float
// Process's, bit for bit, through runs of any length, a stage change and a bypass fade.
TEST(Engine64, EachOutputRoundedIsTheFloatEngines) {
  const auto x = Noise("engine double", 12000);
  const std::vector<double> xd(x.begin(), x.end());
  for (const EngineSetup& setup : {kOctave, kUniform}) {
    Engine single, twice;
    ASSERT_TRUE(single.Prepare(setup));
    ASSERT_TRUE(twice.Prepare(setup));
    Outputs y(x.size());
    std::vector<double> out(x.size());
    std::vector<std::vector<double>> bands(Engine::kMostBands, std::vector<double>(x.size()));
    const uint32_t lengths[] = {1, 255, 300, 0, 4096, 77};
    size_t at = 0;
    for (size_t k = 0; at < x.size(); ++k) {
      if (k == 5) {
        for (Engine* e : {&single, &twice}) e->SetStages(2), e->SetEnabled(0);
      }
      const uint32_t n = static_cast<uint32_t>(std::min<size_t>(lengths[k % 6], x.size() - at));
      std::array<float*, Engine::kMostBands> fb{};
      std::array<double*, Engine::kMostBands> db{};
      for (size_t b = 0; b < fb.size(); ++b) fb[b] = y.bands[b].data() + at, db[b] = bands[b].data() + at;
      single.Process(x.data() + at, n, fb.data(), y.out.data() + at);
      twice.Process(xd.data() + at, n, db.data(), out.data() + at);
      at += n;
    }
    Outputs rounded(x.size());
    for (size_t n = 0; n < x.size(); ++n) {
      rounded.out[n] = static_cast<float>(out[n]);
      for (size_t b = 0; b < bands.size(); ++b) rounded.bands[b][n] = static_cast<float>(bands[b][n]);
    }
    // The fade mixes in float in the float engine, in double here: during it the two differ by rounding.
    const size_t fade = [&] { size_t a = 0; for (size_t k = 0; k < 5; ++k) a += lengths[k % 6]; return a; }();
    for (size_t n = fade; n < fade + Engine::kFade; ++n) {
      EXPECT_NEAR(rounded.out[n], y.out[n], 4 * std::numeric_limits<float>::epsilon()) << n;
      rounded.out[n] = y.out[n];
    }
    ExpectSame(rounded, y, setup.octave ? "octave" : "uniform");
  }
}

// ---- changes and restarts -------------------------------------------------------------------------------

// A change of stages or filter is a restart from silence: from the change on, the output is that of a
// fresh engine with the new settings that had heard only zeros before. Bit for bit in the octave tree;
// the uniform synthesis undoes the highpass sign by the block count since its start, which differs from
// the fresh engine's on the first block's pre-echo, so there the two agree to far below the bank's own
// reconstruction error (the SNR targets, 51 dB and up).
TEST(EngineChanges, AreARestartFromSilence) {
  struct Step {
    bool octave;
    float stages, filter;
  };
  const auto x = Noise("engine changes", 24000);
  const size_t change = 1000;  // not on a block boundary
  for (const Step to : {Step{true, 7, 2}, Step{true, 1, 3}, Step{false, 4, 1}, Step{false, 2, 0}}) {
    const EngineSetup setup = to.octave ? kOctave : kUniform;
    Engine changed, fresh;
    ASSERT_TRUE(changed.Prepare(setup));
    ASSERT_TRUE(fresh.Prepare(setup));
    Stream(changed, std::vector<float>(x.begin(), x.begin() + change), 250);
    changed.SetStages(to.stages);
    changed.SetFilter(to.filter);
    fresh.SetStages(to.stages);
    fresh.SetFilter(to.filter);
    Stream(fresh, std::vector<float>(change, 0.0f), 250);
    const std::vector<float> tail(x.begin() + change, x.end());
    const Outputs a = Stream(changed, tail, 250), b = Stream(fresh, tail, 250);
    EXPECT_EQ(changed.Latency(), fresh.Latency());
    const std::string what = std::string(to.octave ? "octave " : "uniform ") + std::to_string(to.stages);
    if (to.octave) {
      ExpectSame(a, b, what);
      continue;
    }
    std::vector<const std::vector<float>*> as{&a.out}, bs{&b.out};
    for (size_t k = 0; k < a.bands.size(); ++k) {
      as.push_back(&a.bands[k]);
      bs.push_back(&b.bands[k]);
    }
    for (size_t k = 0; k < as.size(); ++k) {
      double signal = 0, error = 0;
      for (size_t n = 0; n < as[k]->size(); ++n) {
        const double p = (*as[k])[n], q = (*bs[k])[n];
        signal += q * q;
        error += (p - q) * (p - q);
      }
      const double snr = signal > 0 ? 10 * std::log10(signal / std::max(error, 1e-300)) : 999;
      EXPECT_GE(snr, 120.0) << what << " output " << k;
    }
  }
}

// Activate() is the start of a stream: after it an engine that ran before gives what a fresh one gives,
// bit for bit, bypass line included.
TEST(EngineChanges, ActivateIsAFreshStart) {
  const auto x = Noise("engine activate", 20000);
  for (const EngineSetup& setup : {kOctave, kUniform}) {
    Engine used, fresh;
    ASSERT_TRUE(used.Prepare(setup));
    ASSERT_TRUE(fresh.Prepare(setup));
    used.SetEnabled(0.0f);
    Stream(used, std::vector<float>(x.begin(), x.begin() + 5000), 333);  // mid-block, mid-bypass
    used.SetEnabled(1.0f);
    used.Activate();
    ExpectSame(Stream(used, x, 256), Stream(fresh, x, 256), setup.octave ? "octave" : "uniform");
  }
}

// ---- the band sum at the target -------------------------------------------------------------------------

class EngineReconstruction : public ::testing::TestWithParam<int> {};

// At the banks the targets are stated for (octave 4 stages, uniform 3), every filter: the band outputs
// summed, and `out` at the default controls, are the built-in signal delayed by Latency(), at the SNR
// target of that bank.
TEST_P(EngineReconstruction, BandsSumToTheInputDelayedByTheLatency) {
  const int filter = GetParam();
  std::vector<float> x;
  for (double v : BuiltInSignal()) x.push_back(static_cast<float>(v));
  x.resize(x.size() + 20000, 0.0f);  // the latency's worth of silence lets the end come out
  const std::vector<double> original(x.begin(), x.end());
  for (const EngineSetup& setup : {kOctave, kUniform}) {
    Engine engine;
    ASSERT_TRUE(engine.Prepare(setup));
    engine.SetFilter(static_cast<float>(filter));
    const auto target = TargetSnrDb(Key(filter), setup.octave, setup.defaultStages);
    ASSERT_TRUE(target) << "every design states its target at the default stages";
    const Outputs y = Stream(engine, x, 1000);
    const int64_t latency = engine.Latency();
    for (const auto& [what, rebuilt] : {std::pair{"band sum", SumOfBands(y, engine.BandCount())},
                                        std::pair{"out", std::vector<double>(y.out.begin(), y.out.end())}}) {
      const testsupport::Alignment a = testsupport::Align(original, rebuilt, 2 * latency, latency);
      EXPECT_EQ(a.delay, latency) << what;
      EXPECT_GE(a.snrDb, *target) << what;
      std::printf("[ measured ] %s %s %s: SNR %.1f dB (target %.0f dB)\n", setup.octave ? "octave" : "uniform",
                  Key(filter), what, a.snrDb, *target);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Filters, EngineReconstruction, ::testing::Range(0, Engine::kFilterCount),
                         [](const auto& info) { return std::string(Key(info.param)); });

// ---- bypass ---------------------------------------------------------------------------------------------

// Bypassed, `out` is the input delayed by Latency(), sample for sample, while the bands go on. Enabled
// again at sample t, `out` fades over kFade samples and from t + kFade on is exactly what an engine that
// was never bypassed gives; no step of the fade is larger than the signal's own.
TEST(EngineBypass, IsTheInputDelayedAlikeAndFadesBack) {
  const size_t t = 30000 + 77;
  std::vector<float> x(60000);
  for (size_t n = 0; n < x.size(); ++n) x[n] = 0.5f * static_cast<float>(std::sin(2 * 3.14159265358979 * 440.0 * n / 48000));
  for (const EngineSetup& setup : {kOctave, kUniform}) {
    Engine bypassed, never;
    ASSERT_TRUE(bypassed.Prepare(setup));
    ASSERT_TRUE(never.Prepare(setup));
    bypassed.SetEnabled(0.0f);
    bypassed.Activate();  // starts bypassed: no fade in
    Outputs y(x.size());
    RunInLengths(bypassed, std::vector<float>(x.begin(), x.begin() + static_cast<long>(t)), {500}, &y);
    bypassed.SetEnabled(1.0f);
    Outputs rest(x.size() - t);
    RunInLengths(bypassed, std::vector<float>(x.begin() + static_cast<long>(t), x.end()), {500}, &rest);
    std::copy(rest.out.begin(), rest.out.end(), y.out.begin() + static_cast<long>(t));
    for (size_t b = 0; b < y.bands.size(); ++b)
      std::copy(rest.bands[b].begin(), rest.bands[b].end(), y.bands[b].begin() + static_cast<long>(t));
    const Outputs wet = Stream(never, x, 500);

    const size_t latency = static_cast<size_t>(bypassed.Latency());
    for (size_t n = 0; n < t; ++n) {
      const float dry = n >= latency ? x[n - latency] : 0.0f;
      ASSERT_EQ(y.out[n], dry) << "sample " << n;
    }
    for (size_t b = 0; b < y.bands.size(); ++b) EXPECT_EQ(FirstDifference(y.bands[b], wet.bands[b]), -1) << "band " << b;
    const size_t faded = t + Engine::kFade;
    EXPECT_NE(y.out[faded - 2], wet.out[faded - 2]) << "still fading";
    EXPECT_EQ(FirstDifference(std::vector<float>(y.out.begin() + static_cast<long>(faded), y.out.end()),
                              std::vector<float>(wet.out.begin() + static_cast<long>(faded), wet.out.end())),
              -1);
    double step = 0, ownStep = 0;
    for (size_t n = latency + 1; n < y.out.size(); ++n) step = std::max(step, std::abs(double{y.out[n]} - y.out[n - 1]));
    for (size_t n = 1; n < x.size(); ++n) ownStep = std::max(ownStep, std::abs(double{x[n]} - x[n - 1]));
    EXPECT_LE(step, 1.01 * ownStep);
  }
}

// ---- preparation ----------------------------------------------------------------------------------------

// A setup out of range is refused, leaving the engine as constructed: silence out, latency 0, no band
// outputs (none written).
TEST(EnginePrepare, RefusesSetupsOutOfRange) {
  const EngineSetup bad[] = {{true, 0, 1, 48000},  {true, 9, 4, 48000},  {false, 5, 3, 48000}, {true, 8, 0, 48000},
                             {true, 4, 5, 48000},  {true, 8, 4, 0},      {true, 8, 4, -1},     {true, 8, 4, kNan}};
  for (const EngineSetup& setup : bad) {
    Engine engine;
    EXPECT_FALSE(engine.Prepare(setup)) << setup.maxStages << " " << setup.defaultStages << " " << setup.rate;
    EXPECT_EQ(engine.Latency(), 0);
    EXPECT_EQ(engine.BandCount(), 0);
    EXPECT_EQ(engine.MostBands(), 0);
    std::vector<float> in(100, 1.0f), out(100, 7.0f), band(100, 7.0f);
    std::array<float*, Engine::kMostBands> bands{};
    bands[0] = band.data();
    engine.Process(in.data(), 100, bands.data(), out.data());
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](float v) { return v == 0.0f; }));
    EXPECT_TRUE(std::all_of(band.begin(), band.end(), [](float v) { return v == 7.0f; }));
  }
  Engine engine;
  ASSERT_TRUE(engine.Prepare(kUniform));
  EXPECT_EQ(engine.MostBands(), 16);
  EXPECT_EQ(engine.Stages(), 3);
  EXPECT_EQ(engine.MostLatency(), Engine::LatencyOf(TreeShape{false, 4, Engine::kBlock, 48000, 64}));
  EXPECT_FALSE(engine.Prepare(bad[0]));  // a prepared engine refused another setup is as constructed too
  EXPECT_EQ(engine.Latency(), 0);
  EXPECT_EQ(engine.MostBands(), 0);
}

}  // namespace
}  // namespace pipeline
