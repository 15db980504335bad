// process() as a CLAP host calls it: the latency against an impulse, the band outputs of a recording
// against the recording delayed by the latency, each band's range, param events at their sample
// offsets in any split of the stream under the allocation trap, bypass, and missing buffers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "clap/ClapHost.h"
#include "pipeline/Engine.h"
#include "pipeline/PluginControls.h"
#include "pipeline/Synthesis.h"
#include "pipeline/Tree.h"
#include "support/Alignment.h"
#include "support/AllocationTrap.h"
#include "support/Noise.h"
#include "support/SoundFile.h"
#include "support/BandRanges.h"

namespace {

using claptest::Instance;
using pipeline::Engine;

const char* const kOctave = "example.subbandizer.octave";
const char* const kOctaveStereo = "example.subbandizer.octave.stereo";
const char* const kUniform = "example.subbandizer.uniform";
const char* const kUniformStereo = "example.subbandizer.uniform.stereo";
const char* const kAll[] = {kOctave, kOctaveStereo, kUniform, kUniformStereo};
// The short name of a filter value.
const char* Key(int filter) { return pipeline::kFilters[static_cast<size_t>(filter)].name; }

bool IsOctave(const std::string& id) { return id.find("octave") != std::string::npos; }

pipeline::TreeShape ShapeOf(bool octave, int stages, int taps, double rate) {
  return pipeline::TreeShape{octave, stages, Engine::kBlock, rate, taps};
}

std::vector<float> Noise(const char* stream, size_t n, float scale = 0.5f) {
  testsupport::SeededRandom random(stream, 5);
  std::vector<float> x(n);
  for (float& v : x) v = scale * static_cast<float>(random.Uniform());
  return x;
}

// The first sample where two outputs differ (bit for bit), or -1 when they are the same.
long FirstDifference(const std::vector<float>& a, const std::vector<float>& b) {
  if (a.size() != b.size()) return static_cast<long>(std::min(a.size(), b.size()));
  for (size_t n = 0; n < a.size(); ++n)
    if (std::memcmp(&a[n], &b[n], sizeof(float)) != 0) return static_cast<long>(n);
  return -1;
}

// The band outputs the stage count has, summed, in double.
std::vector<double> SumOfBands(std::map<std::string, std::vector<float>>& out, int bands) {
  std::vector<double> sum(out["out"].size());
  for (int b = 0; b < bands; ++b)
    for (size_t n = 0; n < sum.size(); ++n) sum[n] += out["band" + std::to_string(b)][n];
  return sum;
}

struct LatencyCase {
  const char* id;
  int stages, filter;
  double rate;
};

class Latency : public ::testing::TestWithParam<LatencyCase> {};

// latency.get is where an impulse comes out of `out` and of the band sum, on every channel; the band
// outputs beyond the stage count's bands are silent.
TEST_P(Latency, IsWhereAnImpulseComesOut) {
  const LatencyCase c = GetParam();
  Instance instance(c.id, c.rate, 4096);
  instance.Queue(instance.Id("Stages"), c.stages);
  instance.Queue(instance.Id("QMF filter"), c.filter);
  instance.Run(0);
  instance.Restart(c.rate);
  const int64_t latency = instance.Latency();
  const auto shape = ShapeOf(IsOctave(c.id), c.stages, pipeline::kFilters[static_cast<size_t>(c.filter)].taps, c.rate);
  EXPECT_EQ(latency, shape.BankDelay() + Engine::kBlock);
  const size_t at = 777;
  std::vector<std::vector<float>> x(instance.channels(), std::vector<float>(at + 17000 + 3 * Engine::kBlock, 0.0f));
  x.back()[at] = 1.0f;  // the last channel's; any other channel hears silence
  for (uint32_t ch = 0; ch < instance.channels(); ++ch) {
    Instance fresh(c.id, c.rate, 4096);
    fresh.Queue(fresh.Id("Stages"), c.stages);
    fresh.Queue(fresh.Id("QMF filter"), c.filter);
    auto out = fresh.Stream(x, 300, ch);
    const bool hears = ch + 1 == instance.channels();
    if (!hears) {
      for (const auto& [name, y] : out)
        EXPECT_TRUE(std::all_of(y.begin(), y.end(), [](float v) { return v == 0.0f; })) << "channel " << ch << " " << name;
      continue;
    }
    EXPECT_EQ(testsupport::PeakAt(out["out"]), at + static_cast<size_t>(latency));
    const auto sum = SumOfBands(out, shape.BandCount());
    EXPECT_EQ(testsupport::PeakAt(sum), at + static_cast<size_t>(latency));
    EXPECT_NEAR(sum[at + static_cast<size_t>(latency)], 1.0, 0.05);
    for (uint32_t b = static_cast<uint32_t>(shape.BandCount()); b < fresh.bandOutputs(); ++b) {
      const auto& y = out["band" + std::to_string(b)];
      EXPECT_TRUE(std::all_of(y.begin(), y.end(), [](float v) { return v == 0.0f; })) << "band " << b;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Settings, Latency,
                         ::testing::Values(LatencyCase{kOctave, 1, 0, 8000}, LatencyCase{kOctaveStereo, 4, 1, 44100},
                                           LatencyCase{kOctave, 8, 3, 384000}, LatencyCase{kUniform, 1, 2, 96000},
                                           LatencyCase{kUniformStereo, 3, 0, 22050}, LatencyCase{kUniform, 4, 3, 192000}),
                         [](const auto& info) {
                           const LatencyCase& c = info.param;
                           std::string id = c.id + sizeof "example.subbandizer";
                           std::replace(id.begin(), id.end(), '.', '_');
                           return id + std::to_string(c.stages) + "_filter" + std::to_string(c.filter) + "_" +
                                  std::to_string(static_cast<int>(c.rate)) + "Hz";
                         });

// ---- the sum and the ranges ----------------------------------------------------------------------------

// A real recording: a voice, mono 16-bit at 48 kHz, from alsa-utils (scripts/deps).
std::vector<float> Recording(int* rate) { return testsupport::ReadChannel0(SBZ_TEST_RECORDING, nullptr, rate); }

struct Bank {
  const char* id;
  int filter;
};

class Reconstruction : public ::testing::TestWithParam<Bank> {};

// At the default stages, where the bank's targets are stated: on every channel (the stereo plug-ins get
// the recording on one channel and it reversed on the other), the band outputs and `out` are the input
// delayed by latency.get, at the bank's SNR.
TEST_P(Reconstruction, BandsSumToTheRecordingDelayedByTheLatency) {
  const Bank c = GetParam();
  int rate = 0;
  std::vector<float> x = Recording(&rate);
  ASSERT_FALSE(x.empty()) << SBZ_TEST_RECORDING;
  x.resize(x.size() + 20000, 0.0f);  // the latency's worth of silence lets the end come out
  std::vector<float> reversed(x.rbegin(), x.rend());
  const bool octave = IsOctave(c.id);
  const int stages = pipeline::kPluginVariants[octave ? 0 : 1].defaultStages;
  const auto target = pipeline::TargetSnrDb(Key(c.filter), octave, stages);
  ASSERT_TRUE(target);
  const auto shape = ShapeOf(octave, stages, pipeline::kFilters[static_cast<size_t>(c.filter)].taps, rate);
  Instance probe(c.id, rate, 64);
  for (uint32_t ch = 0; ch < probe.channels(); ++ch) {
    Instance instance(c.id, rate, 4096);
    instance.Queue(instance.Id("QMF filter"), c.filter);
    const std::vector<std::vector<float>> input = probe.channels() == 1 ? std::vector<std::vector<float>>{x}
                                                                        : std::vector<std::vector<float>>{x, reversed};
    auto out = instance.Stream(input, 1000, ch);
    const int64_t latency = instance.Latency();
    EXPECT_EQ(latency, shape.BankDelay() + Engine::kBlock);
    const std::vector<double> original(input[ch].begin(), input[ch].end());
    for (const auto& [what, rebuilt] : {std::pair{"band sum", SumOfBands(out, shape.BandCount())},
                                        std::pair{"out", std::vector<double>(out["out"].begin(), out["out"].end())}}) {
      const testsupport::Alignment a = testsupport::Align(original, rebuilt, 2 * latency, latency);
      EXPECT_EQ(a.delay, latency) << what << " channel " << ch;
      EXPECT_GE(a.snrDb, *target) << what << " channel " << ch;
      std::printf("[ measured ] %s %s channel %u %s: delay %lld, SNR %.1f dB (target %.0f dB)\n", c.id, Key(c.filter), ch,
                  what, static_cast<long long>(a.delay), a.snrDb, *target);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Banks, Reconstruction,
                         ::testing::Values(Bank{kOctave, 0}, Bank{kOctaveStereo, 3}, Bank{kUniform, 3}, Bank{kUniformStereo, 0}),
                         [](const auto& info) {
                           std::string id = info.param.id + sizeof "example.subbandizer";
                           std::replace(id.begin(), id.end(), '.', '_');
                           return id + "_" + Key(info.param.filter);
                         });

using testsupport::PrototypeStopband;
using testsupport::Stopband;

struct RangeCase {
  const char* id;
  int stages, filter;
};

class BandRanges : public ::testing::TestWithParam<RangeCase> {};

// Tones clear of every band edge (by the transition band of the node that makes it), through the right
// channel of the stereo plug-ins (the left hears silence): each comes out of its own band whole (within
// 0.5 dB) and out of every other band at least the prototype's stopband attenuation below the tone (up to
// the 0.5 dB passband gain of the other nodes on the path).
TEST_P(BandRanges, EachBandHoldsItsRange) {
  const RangeCase c = GetParam();
  const double rate = 48000;
  const auto proto = pipeline::PrototypeForKey(Key(c.filter));
  const bool octave = IsOctave(c.id);
  const auto shape = ShapeOf(octave, c.stages, static_cast<int>(proto->h0.size()), rate);
  const Stopband stop = PrototypeStopband(proto->h0);
  const int tones = 64;
  const double kPassDb = 0.5;
  double worstMargin = std::numeric_limits<double>::infinity();
  int checked = 0;
  for (int t = 0; t < tones; ++t) {
    const double f = testsupport::ToneFrequency(octave, t, tones, rate);
    if (!testsupport::ClearOfEdges(shape, stop, f)) continue;
    ++checked;
    Instance instance(c.id, rate, 4096);
    instance.Queue(instance.Id("Stages"), c.stages);
    instance.Queue(instance.Id("QMF filter"), c.filter);
    const size_t settle = static_cast<size_t>(shape.BankDelay() + Engine::kBlock) + 4096, measured = 16384;
    std::vector<std::vector<float>> x(instance.channels(), std::vector<float>(settle + measured, 0.0f));
    x.back() = testsupport::Tone(f, rate, settle + measured);
    auto out = instance.Stream(x, 1024, instance.channels() - 1);
    const std::vector<double> levels = testsupport::BandLevelsDb(x.back(), out, shape.BandCount(), settle);
    for (int b = 0; b < shape.BandCount(); ++b) {
      const double lo = shape.BandLow(b), hi = shape.BandHigh(b);
      const double db = levels[static_cast<size_t>(b)];
      if (f < lo || f > hi) {
        EXPECT_LE(db, -stop.attenuationDb + kPassDb) << "band " << b << " (" << lo << " - " << hi << " Hz), tone " << f << " Hz";
        worstMargin = std::min(worstMargin, -stop.attenuationDb - db);
      } else {
        EXPECT_NEAR(db, 0.0, kPassDb) << "band " << b << " (" << lo << " - " << hi << " Hz), tone " << f << " Hz";
      }
    }
  }
  EXPECT_GE(checked, tones / 4) << "tones clear of the edges";
  std::printf("[ measured ] %s S=%d %s: bands at least %.1f dB below the %.1f dB stopband outside their ranges\n", c.id,
              c.stages, Key(c.filter), worstMargin, stop.attenuationDb);
}

INSTANTIATE_TEST_SUITE_P(Banks, BandRanges,
                         ::testing::Values(RangeCase{kOctave, 4, 0}, RangeCase{kOctaveStereo, 7, 3},
                                           RangeCase{kUniform, 3, 0}, RangeCase{kUniformStereo, 4, 2}),
                         [](const auto& info) {
                           std::string id = info.param.id + sizeof "example.subbandizer";
                           std::replace(id.begin(), id.end(), '.', '_');
                           return id + std::to_string(info.param.stages) + "_" + Key(info.param.filter);
                         });

// ---- events, block lengths, allocations ----------------------------------------------------------------

// A param change at an absolute sample of the stream.
struct Change {
  size_t at;
  clapabi::Id id;
  double value;
};

// Random changes of every kind of param (values in and beyond the ranges), a few per 1000 samples.
std::vector<Change> RandomChanges(const Instance& instance, size_t length, testsupport::SeededRandom& random) {
  std::vector<clapabi::ParamInfo> infos(instance.params().count(instance.plugin()));
  for (uint32_t i = 0; i < infos.size(); ++i) instance.params().get_info(instance.plugin(), i, &infos[i]);
  const double values[] = {-1e30, -100, -70, -3, -1, 0, 0.4, 0.6, 1, 2, 3, 4, 7.5, 8, 9, 12, 100, 1e30,
                           std::numeric_limits<double>::quiet_NaN()};
  std::vector<Change> changes;
  for (size_t at = 0; at < length; at += 1 + random.Below(400)) {
    const clapabi::ParamInfo& info = infos[random.Below(static_cast<uint32_t>(infos.size()))];
    // Bypass seldom, so that most of the stream is the bands'.
    if ((info.flags & clapabi::kParamIsBypass) && random.Below(4) != 0) continue;
    changes.push_back({at, info.id, values[random.Below(sizeof values / sizeof values[0])]});
  }
  return changes;
}

// x (every channel alike) through the plug-in in process calls of the given lengths (cycling), each
// change at its sample; every output channel's samples into `outputs` (made before, allocating nothing).
void RunInLengths(Instance& instance, const std::vector<float>& x, const std::vector<uint32_t>& lengths,
                  const std::vector<Change>& changes, std::vector<std::vector<float>>* outputs) {
  size_t at = 0, next = 0;
  for (size_t k = 0; at < x.size(); ++k) {
    const uint32_t n = static_cast<uint32_t>(std::min<size_t>(lengths[k % lengths.size()], x.size() - at));
    for (uint32_t c = 0; c < instance.channels(); ++c) std::copy(x.begin() + static_cast<long>(at), x.begin() + static_cast<long>(at + n), instance.In(c));
    for (; next < changes.size() && changes[next].at < at + n; ++next)
      instance.Queue(changes[next].id, changes[next].value, static_cast<uint32_t>(changes[next].at - at));
    instance.Run(n);
    size_t o = 0;
    for (uint32_t p = 0; p <= instance.bandOutputs(); ++p)
      for (uint32_t c = 0; c < instance.channels(); ++c, ++o)
        std::copy(instance.Out(p, c), instance.Out(p, c) + n, (*outputs)[o].begin() + static_cast<long>(at));
    at += n;
  }
}

struct LengthsCase {
  const char* name;
  std::vector<uint32_t> lengths;
};

class BlockLengths : public ::testing::TestWithParam<LengthsCase> {};

// Any split of the stream into process calls (0, 1, odd, changing, the host's maximum), with the same
// random param changes at the same samples, gives every output of a split into calls of 64 with no two
// changes in one call, sample for sample; process allocates nothing and clears the outputs' constant masks.
TEST_P(BlockLengths, GiveTheSameOutputAndNeverAllocate) {
  const uint32_t most = 4096;
  const auto x = Noise("clap block lengths", 40000);
  for (const char* id : kAll) {
    testsupport::SeededRandom random("clap random changes", 17);
    Instance reference(id, 44100, most), instance(id, 44100, most);
    const auto changes = RandomChanges(reference, x.size(), random);
    // The reference: calls of 64, cut further at every change, so that each call starts with its one change.
    std::vector<uint32_t> cuts;
    std::vector<Change> one;
    size_t at = 0;
    for (size_t k = 0; k <= changes.size(); ++k) {
      const size_t until = k < changes.size() ? changes[k].at : x.size();
      for (; at < until; at += std::min<size_t>(64, until - at)) cuts.push_back(static_cast<uint32_t>(std::min<size_t>(64, until - at)));
    }
    const size_t outputs = (1 + reference.bandOutputs()) * reference.channels();
    std::vector<std::vector<float>> expected(outputs, std::vector<float>(x.size())), got = expected;
    RunInLengths(reference, x, cuts, changes, &expected);
    long allocations = 0;
    {
      testsupport::AllocationTrap trap;
      RunInLengths(instance, x, GetParam().lengths, changes, &got);
      allocations = trap.count();
    }
    EXPECT_EQ(allocations, 0) << id;
    EXPECT_TRUE(instance.OutputMasksCleared()) << id;
    for (size_t o = 0; o < outputs; ++o)
      EXPECT_EQ(FirstDifference(got[o], expected[o]), -1) << id << " output " << o;
  }
  if (!testsupport::AllocationTrapSeesMalloc()) std::printf("[   note   ] this build counts operator new only\n");
}

INSTANTIATE_TEST_SUITE_P(Lengths, BlockLengths,
                         ::testing::Values(LengthsCase{"ones", {1}}, LengthsCase{"odd", {7}},
                                           LengthsCase{"zeros_between", {0, 1, 0, 333}},
                                           LengthsCase{"around_the_block", {255, 1, 256, 257, 513}},
                                           LengthsCase{"maximum", {4096}},
                                           LengthsCase{"changing", {4096, 0, 3, 1000, 17, 4095, 2}}),
                         [](const auto& info) { return std::string(info.param.name); });

// 64-bit buffers (the ports offer them, all of one sample size), under the same random param changes
// on every channel: each band output rounded to float is the 32-bit call's, and so is `out` but where the
// bypass crossfade runs, which each sample size computes in its own precision: within 2 float ulps there.
TEST(Samples64, RoundToThe32BitOutput) {
  const auto x = Noise("clap 64-bit", 12000);
  for (const char* id : kAll) {
    Instance narrow(id, 48000, 512), wide(id, 48000, 512);
    clapabi::AudioPortInfo info{};
    ASSERT_TRUE(wide.ports().get(wide.plugin(), 1, false, &info));
    EXPECT_TRUE(info.flags & clapabi::kAudioPortSupports64Bits);
    EXPECT_TRUE(info.flags & clapabi::kAudioPortRequiresCommonSampleSize);
    testsupport::SeededRandom random("clap 64-bit changes", 23);
    const auto changes = RandomChanges(narrow, x.size(), random);
    long bandsDiffer = 0, outDiffer = 0;
    double worstUlps = 0;
    size_t next = 0;
    for (size_t at = 0; at < x.size(); at += 500) {
      const uint32_t n = static_cast<uint32_t>(std::min<size_t>(500, x.size() - at));
      for (; next < changes.size() && changes[next].at < at + n; ++next)
        for (Instance* i : {&narrow, &wide}) i->Queue(changes[next].id, changes[next].value, static_cast<uint32_t>(changes[next].at - at));
      for (uint32_t c = 0; c < narrow.channels(); ++c)
        for (uint32_t k = 0; k < n; ++k) {
          narrow.In(c)[k] = x[at + k];
          wide.In64(c)[k] = x[at + k];
        }
      narrow.Run(n);
      wide.Run(n, Instance::Buffers::kFull, true);
      for (uint32_t p = 0; p <= narrow.bandOutputs(); ++p)
        for (uint32_t c = 0; c < narrow.channels(); ++c)
          for (uint32_t k = 0; k < n; ++k) {
            // The 32-bit call flushes subnormal results to zero (where the machine models it: not under valgrind).
            auto flushed = [](float v) { return std::abs(v) < std::numeric_limits<float>::min() ? 0.0f : v; };
            const float a = flushed(static_cast<float>(wide.Out64(p, c)[k])), b = flushed(narrow.Out(p, c)[k]);
            if (a == b) continue;
            if (p != 0) {
              ++bandsDiffer;
              continue;
            }
            ++outDiffer;
            const float ulp = std::nextafter(std::abs(b), INFINITY) - std::abs(b);
            worstUlps = std::max(worstUlps, std::abs(double{a} - b) / ulp);
          }
    }
    EXPECT_EQ(bandsDiffer, 0) << id;
    EXPECT_LE(worstUlps, 2.0) << id;
    std::printf("[ measured ] %s: 64-bit `out` off the 32-bit one in %ld samples of %zu, by at most %.0f ulp\n", id,
                outDiffer, x.size() * narrow.channels(), worstUlps);
  }
}

// ---- bypass and missing buffers ------------------------------------------------------------------------

// Bypassed, `out` is the input delayed by the latency, sample for sample, on every channel.
TEST(Bypass, IsTheInputDelayedAlike) {
  for (const char* id : kAll) {
    Instance instance(id, 48000, 4096);
    instance.Queue(instance.Id("Bypass"), 1);
    const auto x = Noise("clap bypass", 20000);
    for (uint32_t ch = 0; ch < instance.channels(); ++ch) {
      Instance fresh(id, 48000, 4096);
      fresh.Queue(fresh.Id("Bypass"), 1);
      const auto y = fresh.Stream(std::vector<std::vector<float>>(fresh.channels(), x), 500, ch)["out"];
      const size_t latency = fresh.Latency();
      for (size_t n = 0; n < y.size(); ++n)
        ASSERT_EQ(y[n], n < latency ? 0.0f : x[n - latency]) << id << " channel " << ch << " sample " << n;
    }
  }
}

// Calls with no input port, null channel pointers, or no buffers at all: nothing crashes, the missing
// input is silence, and the stream goes on as if they had been calls on silence.
TEST(MissingBuffers, AreSilenceAndTheStreamGoesOn) {
  for (const char* id : kAll) {
    Instance instance(id, 48000, 1024), reference(id, 48000, 1024);
    const auto x = Noise("clap missing buffers", 1024);
    auto feed = [&](Instance& i) {
      for (uint32_t c = 0; c < i.channels(); ++c) std::copy(x.begin(), x.end(), i.In(c));
    };
    feed(instance);
    feed(reference);
    instance.Run(1024);
    reference.Run(1024);
    EXPECT_EQ(instance.Run(700, Instance::Buffers::kNothing), clapabi::kProcessContinue);
    EXPECT_EQ(instance.Run(300, Instance::Buffers::kNullChannels), clapabi::kProcessContinue);
    std::fill(reference.In(0), reference.In(0) + 1024, 0.0f);
    for (uint32_t c = 0; c < reference.channels(); ++c) std::fill(reference.In(c), reference.In(c) + 1024, 0.0f);
    reference.Run(1000);
    instance.Run(500, Instance::Buffers::kNoInput);
    reference.Run(500);
    for (uint32_t p = 0; p <= instance.bandOutputs(); ++p)
      for (uint32_t c = 0; c < instance.channels(); ++c)
        EXPECT_TRUE(std::equal(instance.Out(p, c), instance.Out(p, c) + 500, reference.Out(p, c))) << id << " port " << p;
    EXPECT_EQ(instance.Run(0), clapabi::kProcessContinue);
  }
}

}  // namespace
