// The LV2 plug-ins through a lilv host (Lv2Host.h), as a DAW runs them: the band outputs of a real
// recording against the recording delayed by the reported latency, and each band's response to tones
// against the prototype's stopband. run_test.cpp drives run() itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "lv2/Ports.h"
#include "lv2/Lv2Host.h"
#include "pipeline/Engine.h"
#include "pipeline/Synthesis.h"
#include "pipeline/Tree.h"
#include "support/Alignment.h"
#include "support/Noise.h"
#include "support/SoundFile.h"
#include "support/BandRanges.h"

namespace {

using lv2test::Host;

const std::string kOctave = std::string(sbzlv2::kProjectUri) + "#octave";
const std::string kUniform = std::string(sbzlv2::kProjectUri) + "#uniform";
// The short name of a filter value.
const char* Key(int filter) { return pipeline::kFilters[static_cast<size_t>(filter)].name; }

// A real recording: a voice, mono 16-bit at 48 kHz, from alsa-utils (scripts/deps).
std::vector<float> Recording(int* rate) { return testsupport::ReadChannel0(SBZ_TEST_RECORDING, nullptr, rate); }

std::vector<double> ToDouble(const std::vector<float>& x) { return std::vector<double>(x.begin(), x.end()); }

// The band outputs the stage count has, summed (of one channel of a stereo plug-in).
std::vector<double> SumOfBands(std::map<std::string, std::vector<float>>& out, int bands,
                               const sbzlv2::Variant& v = sbzlv2::kVariants[0], int channel = 0) {
  std::vector<double> sum(out[sbzlv2::OutSymbol(v, channel)].size());
  for (int b = 0; b < bands; ++b) {
    const auto& y = out[sbzlv2::BandSymbol(v, b, channel)];
    for (size_t n = 0; n < sum.size(); ++n) sum[n] += y[n];
  }
  return sum;
}

int BandsOf(bool octave, int stages) { return octave ? stages + 1 : 1 << stages; }

pipeline::TreeShape ShapeOf(bool octave, int stages, int taps, double rate) {
  pipeline::TreeShape s;
  s.octave = octave;
  s.stages = stages;
  s.frame = pipeline::Engine::kBlock;
  s.rate = rate;
  s.taps = taps;
  return s;
}

struct Bank {
  bool octave;
  int filter;        // a filter value
  int channels = 1;  // 2: the stereo plug-in, the recording on the left and the recording reversed on the right
};
std::string Name(const Bank& b) {
  return std::string(b.octave ? "octave_" : "uniform_") + Key(b.filter) + (b.channels == 2 ? "_stereo" : "");
}
const sbzlv2::Variant& VariantFor(bool octave, int channels) {
  for (const auto& v : sbzlv2::kVariants)
    if (v.octave == octave && v.channels == channels) return v;
  return sbzlv2::kVariants[0];
}

class Reconstruction : public ::testing::TestWithParam<Bank> {};

// At the default stages (octave 4, uniform 3), where the targets are stated: the band outputs, and `out`
// at the default controls, are the recording delayed by the latency port's value, at the bank's SNR (on
// each channel of a stereo plug-in).
TEST_P(Reconstruction, BandsSumToTheRecordingDelayedByTheLatency) {
  const Bank c = GetParam();
  const sbzlv2::Variant& v = VariantFor(c.octave, c.channels);
  int rate = 0;
  std::vector<float> x = Recording(&rate);
  ASSERT_FALSE(x.empty()) << SBZ_TEST_RECORDING;
  Host host(v.uri, rate, 4096);
  host.Set("filter", static_cast<float>(c.filter));
  const int stages = c.octave ? 4 : 3;
  EXPECT_EQ(host.Get("stages"), stages) << "the default";
  const auto proto = pipeline::PrototypeForKey(Key(c.filter));
  const auto shape = ShapeOf(c.octave, stages, static_cast<int>(proto->h0.size()), rate);
  std::vector<std::vector<float>> inputs{x, std::vector<float>(x.rbegin(), x.rend())};
  inputs.resize(static_cast<size_t>(c.channels));
  for (auto& in : inputs) in.resize(in.size() + 20000, 0.0f);  // the latency's worth of silence lets the end come out
  auto out = host.Process(inputs, 1000);
  const int64_t latency = static_cast<int64_t>(host.Get("latency"));
  EXPECT_EQ(latency, shape.BankDelay() + pipeline::Engine::kBlock);
  const auto target = pipeline::TargetSnrDb(Key(c.filter), c.octave, stages);
  ASSERT_TRUE(target);
  for (int ch = 0; ch < c.channels; ++ch) {
    const std::vector<double> original = ToDouble(inputs[static_cast<size_t>(ch)]);
    for (const auto& [what, rebuilt] : {std::pair{"band sum", SumOfBands(out, shape.BandCount(), v, ch)},
                                        std::pair{"out", ToDouble(out[sbzlv2::OutSymbol(v, ch)])}}) {
      const testsupport::Alignment a = testsupport::Align(original, rebuilt, 2 * latency, latency);
      EXPECT_EQ(a.delay, latency) << what << " channel " << ch;
      EXPECT_GE(a.snrDb, *target) << what << " channel " << ch;
      std::printf("[ measured ] %s %s%s: delay %lld, SNR %.1f dB (target %.0f dB)\n", Name(c).c_str(), what,
                  c.channels == 2 ? (ch ? " right" : " left") : "", static_cast<long long>(a.delay), a.snrDb, *target);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Banks, Reconstruction,
                         ::testing::Values(Bank{true, 0}, Bank{true, 3}, Bank{false, 0}, Bank{false, 3}, Bank{true, 0, 2},
                                           Bank{false, 3, 2}),
                         [](const auto& info) { return Name(info.param); });

// Every stage count of every plug-in ('C', noise; a stereo plug-in's channels each): the band outputs
// sum to the input delayed by the latency port, within 55 dB (the targets hold for the default banks;
// deeper trees add a little aliasing residue per stage, and 8 stages give 58 dB in the synthesis tests).
TEST(Reconstruction, BandsSumToTheInputAtEveryStageCount) {
  testsupport::SeededRandom random("lv2 every stage count", 9);
  std::vector<float> x(60000);
  for (float& v : x) v = 0.5f * static_cast<float>(random.Uniform());
  x.resize(x.size() + 17000, 0.0f);
  const std::vector<double> original = ToDouble(x);
  double worst = 999;
  for (const auto& variant : sbzlv2::kVariants)
    for (int stages = 1; stages <= variant.maxStages; ++stages) {
      Host host(variant.uri, 48000, 4096);
      host.Set("stages", static_cast<float>(stages));
      auto out = host.Process(x, 1024);
      const int64_t latency = static_cast<int64_t>(host.Get("latency"));
      for (int c = 0; c < variant.channels; ++c) {
        const testsupport::Alignment a = testsupport::Align(
            original, SumOfBands(out, BandsOf(variant.octave, stages), variant, c), 2 * latency, latency);
        EXPECT_EQ(a.delay, latency) << variant.name << " " << stages << " channel " << c;
        EXPECT_GE(a.snrDb, 55.0) << variant.name << " " << stages << " channel " << c;
        worst = std::min(worst, a.snrDb);
      }
    }
  std::printf("[ measured ] every stage count, 'C', noise: SNR at least %.1f dB\n", worst);
}

using testsupport::PrototypeStopband;
using testsupport::Stopband;

struct RangeCase {
  bool octave;
  int stages;
  int filter;
};

class BandRanges : public ::testing::TestWithParam<RangeCase> {};

// Tones across 0 .. fs/2, each through a fresh instance. A tone clear of every band edge of the tree (by
// the transition band of the node that makes the edge: (stopband edge - 1/4) times that node's rate; a
// tone near any edge aliases through that node's transition band into bands far away, which only the
// sum of all bands cancels) comes out of every band it is outside of below the tone by the prototype's
// stopband attenuation (up to the passband gain of the other nodes on the path, within the same 0.5 dB),
// and out of its own band whole (within 0.5 dB).
TEST_P(BandRanges, EachBandHoldsItsRange) {
  const RangeCase c = GetParam();
  const double rate = 48000;
  const auto proto = pipeline::PrototypeForKey(Key(c.filter));
  const auto shape = ShapeOf(c.octave, c.stages, static_cast<int>(proto->h0.size()), rate);
  const Stopband stop = PrototypeStopband(proto->h0);
  double worstMargin = std::numeric_limits<double>::infinity(), worstPass = 0;
  const int tones = 192;
  const double kPassDb = 0.5;
  int checked = 0;
  for (int t = 0; t < tones; ++t) {
    const double f = testsupport::ToneFrequency(c.octave, t, tones, rate);
    if (!testsupport::ClearOfEdges(shape, stop, f)) continue;
    ++checked;
    Host host(c.octave ? kOctave : kUniform, rate, 4096);
    host.Set("stages", static_cast<float>(c.stages));
    host.Set("filter", static_cast<float>(c.filter));
    const size_t settle = static_cast<size_t>(shape.BankDelay() + pipeline::Engine::kBlock) + 4096, measured = 16384;
    const std::vector<float> x = testsupport::Tone(f, rate, settle + measured);
    auto out = host.Process(x, 1024);
    const std::vector<double> levels = testsupport::BandLevelsDb(x, out, shape.BandCount(), settle);
    for (int b = 0; b < shape.BandCount(); ++b) {
      const double lo = shape.BandLow(b), hi = shape.BandHigh(b);
      const double db = levels[static_cast<size_t>(b)];
      if (f < lo || f > hi) {
        EXPECT_LE(db, -stop.attenuationDb + kPassDb) << "band " << b << " (" << lo << " - " << hi << " Hz), tone " << f << " Hz";
        worstMargin = std::min(worstMargin, -stop.attenuationDb - db);
      } else {
        EXPECT_NEAR(db, 0.0, kPassDb) << "band " << b << " (" << lo << " - " << hi << " Hz), tone " << f << " Hz";
        worstPass = std::max(worstPass, std::abs(db));
      }
    }
  }
  EXPECT_GE(checked, tones / 4) << "tones clear of the edges";
  std::printf("[ measured ] %s S=%d %s: stopband %.1f dB beyond %.4f fs; bands at least %.1f dB below it outside "
              "their ranges, within %.2f dB inside\n",
              c.octave ? "octave" : "uniform", c.stages, Key(c.filter), stop.attenuationDb, stop.edge, worstMargin,
              worstPass);
}

INSTANTIATE_TEST_SUITE_P(Banks, BandRanges,
                         ::testing::Values(RangeCase{true, 4, 0}, RangeCase{true, 4, 3}, RangeCase{true, 7, 0},
                                           RangeCase{false, 3, 0}, RangeCase{false, 3, 3}, RangeCase{false, 4, 2}),
                         [](const auto& info) {
                           return std::string(info.param.octave ? "octave" : "uniform") + std::to_string(info.param.stages) +
                                  "_" + Key(info.param.filter);
                         });

}  // namespace
