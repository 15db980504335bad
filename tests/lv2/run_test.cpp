// run() as a DAW calls it: the latency port against an impulse at every sample rate, control values out
// of range, run lengths from 0 to the maximum under the allocation trap, a change of settings as a
// restart from silence, bypass, and random control changes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "lv2/Lv2Host.h"
#include "lv2/Ports.h"
#include "pipeline/Engine.h"
#include "pipeline/Tree.h"
#include "support/Alignment.h"
#include "support/AllocationTrap.h"
#include "support/Noise.h"

namespace {

using lv2test::Host;

const std::string kOctave = std::string(sbzlv2::kProjectUri) + "#octave";
const std::string kUniform = std::string(sbzlv2::kProjectUri) + "#uniform";

std::vector<float> Noise(const char* stream, size_t n, float scale = 0.5f) {
  testsupport::SeededRandom random(stream, 5);
  std::vector<float> x(n);
  for (float& v : x) v = scale * static_cast<float>(random.Uniform());
  return x;
}

int Bands(bool octave, int stages) { return octave ? stages + 1 : 1 << stages; }

struct LatencyCase {
  bool octave;
  int stages;
  int filter;
  double rate;
};

class Latency : public ::testing::TestWithParam<LatencyCase> {};

// The latency port is where an impulse comes out, on `out` and on the band sum, including the block
// gathering; band outputs beyond the stage count are silent.
TEST_P(Latency, IsWhereAnImpulseComesOut) {
  const LatencyCase c = GetParam();
  Host host(c.octave ? kOctave : kUniform, c.rate, 4096);
  host.Set("stages", static_cast<float>(c.stages));
  host.Set("filter", static_cast<float>(c.filter));
  const size_t at = 777;
  std::vector<float> x(at + 17000 + 3 * pipeline::Engine::kBlock, 0.0f);
  x[at] = 1.0f;
  auto out = host.Process(x, 300);
  const int64_t latency = static_cast<int64_t>(host.Get("latency"));
  // The bank delay (N-1)(2^S-1) plus the block the input is gathered into.
  const int64_t taps = pipeline::kFilters[static_cast<size_t>(c.filter)].taps;
  EXPECT_EQ(latency, (taps - 1) * ((int64_t{1} << c.stages) - 1) + pipeline::Engine::kBlock);
  EXPECT_EQ(testsupport::PeakAt(out["out"]), at + static_cast<size_t>(latency));
  std::vector<float> sum(x.size());
  for (int b = 0; b < Bands(c.octave, c.stages); ++b)
    for (size_t n = 0; n < x.size(); ++n) sum[n] += out["band" + std::to_string(b)][n];
  EXPECT_EQ(testsupport::PeakAt(sum), at + static_cast<size_t>(latency));
  EXPECT_NEAR(sum[at + static_cast<size_t>(latency)], 1.0, 0.05);
  const int most = c.octave ? 9 : 16;
  for (int b = Bands(c.octave, c.stages); b < most; ++b) {
    const auto& y = out["band" + std::to_string(b)];
    EXPECT_TRUE(std::all_of(y.begin(), y.end(), [](float v) { return v == 0.0f; })) << "band " << b;
  }
}

INSTANTIATE_TEST_SUITE_P(Settings, Latency,
                         ::testing::Values(LatencyCase{true, 1, 0, 8000}, LatencyCase{true, 4, 1, 44100},
                                           LatencyCase{true, 7, 0, 48000}, LatencyCase{true, 8, 3, 384000},
                                           LatencyCase{false, 1, 2, 96000}, LatencyCase{false, 3, 0, 22050},
                                           LatencyCase{false, 4, 3, 192000}),
                         [](const auto& info) {
                           const LatencyCase& c = info.param;
                           return std::string(c.octave ? "octave" : "uniform") + std::to_string(c.stages) + "_filter" +
                                  std::to_string(c.filter) + "_" + std::to_string(static_cast<int>(c.rate)) + "Hz";
                         });

// ---- controls out of range ------------------------------------------------------------------------------

struct ClampCase {
  bool octave;
  std::string symbol;
  float value;    // out of range, or not a number
  float clamped;  // what the plug-in must act as
};

class Controls : public ::testing::TestWithParam<ClampCase> {};

// A value outside a control's range acts exactly as the nearest end (a non-finite one as the default),
// latency port included; nothing crashes.
TEST_P(Controls, OutOfRangeValuesAreClamped) {
  const ClampCase c = GetParam();
  const auto x = Noise("lv2 clamping", 20000);
  Host wild(c.octave ? kOctave : kUniform, 48000, 4096), tame(c.octave ? kOctave : kUniform, 48000, 4096);
  for (Host* h : {&wild, &tame}) {
    h->Set("solo1", 1.0f);  // so that mute0, solo0 and gain0 each change what comes out
    h->Set("solo0", 1.0f);
  }
  wild.Set(c.symbol, c.value);
  tame.Set(c.symbol, c.clamped);
  auto a = wild.Process(x, 512), b = tame.Process(x, 512);
  EXPECT_EQ(wild.Get("latency"), tame.Get("latency"));
  for (const auto& s : wild.AudioOutputs()) EXPECT_EQ(lv2test::FirstDifference(a[s], b[s]), -1) << s;
}

const float kNan = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();
constexpr float kLastFilter = pipeline::Engine::kFilterCount - 1;

INSTANTIATE_TEST_SUITE_P(
    Values, Controls,
    ::testing::Values(ClampCase{true, "stages", -3, 1}, ClampCase{true, "stages", 99, 8}, ClampCase{true, "stages", kNan, 4},
                      ClampCase{true, "stages", 2.4f, 2}, ClampCase{false, "stages", 5, 4}, ClampCase{false, "stages", -kInf, 1},
                      ClampCase{true, "filter", -1, 0}, ClampCase{true, "filter", 99, kLastFilter}, ClampCase{false, "filter", kInf, kLastFilter},
                      ClampCase{true, "gain0", 1000, 12}, ClampCase{true, "gain0", -1e9f, -70}, ClampCase{false, "gain0", kNan, 0},
                      ClampCase{true, "mute0", 5, 1}, ClampCase{false, "solo0", -2, 0}, ClampCase{true, "enabled", 3, 1},
                      ClampCase{true, "enabled", -1, 0}),
    [](const auto& info) {
      static int n = 0;
      return std::string(info.param.octave ? "octave_" : "uniform_") + info.param.symbol + "_" + std::to_string(n++);
    });

// The host sees the ranges the plug-in clamps to.
TEST(Controls, HostSeesTheRanges) {
  for (const auto& variant : sbzlv2::kVariants) {
    Host host(variant.uri, 48000, 64);
    EXPECT_EQ(host.AudioInputs().size(), static_cast<size_t>(variant.channels)) << variant.name;
    EXPECT_EQ(host.AudioOutputs().size(), static_cast<size_t>(variant.channels * (variant.maxBands + 1))) << variant.name;
    EXPECT_EQ(host.Minimum("stages"), 1);
    EXPECT_EQ(host.Maximum("stages"), variant.maxStages);
    EXPECT_EQ(host.Get("stages"), variant.defaultStages);
    EXPECT_EQ(host.Maximum("filter"), pipeline::Engine::kFilterCount - 1);
    EXPECT_EQ(host.Minimum("gain0"), pipeline::Engine::kMinGainDb);
    EXPECT_EQ(host.Maximum("gain0"), pipeline::Engine::kMaxGainDb);
    const int last = variant.channels - 1;
    EXPECT_TRUE(host.Has(sbzlv2::BandSymbol(variant, variant.maxBands - 1, last)));
    EXPECT_FALSE(host.Has(sbzlv2::BandSymbol(variant, variant.maxBands, 0)));
    EXPECT_TRUE(host.Has("solo" + std::to_string(variant.maxBands - 1)));
  }
}

// Port groups, so that a host can show them together: each band's gain, mute and solo in a group "Band b"
// of their own; a mono plug-in's band outputs in one output group "Bands"; a stereo plug-in's band b pair
// in a stereo output group "Band b out" (left, right) under "Bands", its inputs and outputs in stereo
// groups that are its main input and output. The other ports are in none.
TEST(Controls, BandPortsAreGrouped) {
  LilvWorld* world = lv2test::World();
  auto uri = [&](const char* u) { return lilv_new_uri(world, u); };
  LilvNode* group = uri("http://lv2plug.in/ns/ext/port-groups#group");
  LilvNode* label = uri("http://www.w3.org/2000/01/rdf-schema#label");
  LilvNode* type = uri("http://www.w3.org/1999/02/22-rdf-syntax-ns#type");
  LilvNode* output = uri("http://lv2plug.in/ns/ext/port-groups#OutputGroup");
  LilvNode* stereoGroup = uri("http://lv2plug.in/ns/ext/port-groups#StereoGroup");
  LilvNode* subGroupOf = uri("http://lv2plug.in/ns/ext/port-groups#subGroupOf");
  LilvNode* designation = uri("http://lv2plug.in/ns/lv2core#designation");
  LilvNode* mainInput = uri("http://lv2plug.in/ns/ext/port-groups#mainInput");
  LilvNode* mainOutput = uri("http://lv2plug.in/ns/ext/port-groups#mainOutput");
  const std::string sides[] = {"http://lv2plug.in/ns/ext/port-groups#left", "http://lv2plug.in/ns/ext/port-groups#right"};
  for (const auto& variant : sbzlv2::kVariants) {
    const LilvPlugin* plugin = lv2test::FindPlugin(variant.uri);
    ASSERT_NE(plugin, nullptr);
    // The group of a port and that group's label; empty strings for none.
    auto groupOf = [&](uint32_t index) -> std::pair<std::string, std::string> {
      LilvNodes* groups = lilv_port_get_value(plugin, lilv_plugin_get_port_by_index(plugin, index), group);
      std::pair<std::string, std::string> found;
      if (groups && lilv_nodes_size(groups) == 1) {
        const LilvNode* g = lilv_nodes_get_first(groups);
        found.first = lilv_node_as_uri(g);
        LilvNode* name = lilv_world_get(world, g, label, nullptr);
        if (name) found.second = lilv_node_as_string(name);
        lilv_node_free(name);
      }
      lilv_nodes_free(groups);
      return found;
    };
    auto is = [&](const std::string& subject, const LilvNode* predicate, const LilvNode* object) {
      LilvNode* node = lilv_new_uri(world, subject.c_str());
      const bool yes = lilv_world_ask(world, node, predicate, object);
      lilv_node_free(node);
      return yes;
    };
    auto sideOf = [&](uint32_t index) {
      LilvNodes* d = lilv_port_get_value(plugin, lilv_plugin_get_port_by_index(plugin, index), designation);
      const std::string side = d && lilv_nodes_size(d) == 1 ? lilv_node_as_uri(lilv_nodes_get_first(d)) : "";
      lilv_nodes_free(d);
      return side;
    };
    // The plug-in's pg:mainInput or pg:mainOutput; empty for none.
    auto mainGroup = [&](const LilvNode* predicate) {
      LilvNode* node = lilv_new_uri(world, variant.uri);
      LilvNode* g = lilv_world_get(world, node, predicate, nullptr);
      const std::string found = g ? lilv_node_as_uri(g) : "";
      lilv_node_free(g);
      lilv_node_free(node);
      return found;
    };
    std::set<std::string> perBand;
    std::string bands;
    for (int32_t b = 0; b < variant.maxBands; ++b) {
      const auto controls = groupOf(sbzlv2::GainPort(variant, b));
      EXPECT_EQ(controls.second, "Band " + std::to_string(b)) << variant.name;
      EXPECT_EQ(groupOf(sbzlv2::MutePort(variant, b)), controls) << variant.name << " mute " << b;
      EXPECT_EQ(groupOf(sbzlv2::SoloPort(variant, b)), controls) << variant.name << " solo " << b;
      perBand.insert(controls.first);
      const auto pair = groupOf(sbzlv2::BandPort(variant, b, 0));
      if (variant.channels == 1) {
        EXPECT_EQ(pair.second, "Bands") << variant.name;
        EXPECT_TRUE(is(pair.first, type, output)) << variant.name;
        if (b == 0) bands = pair.first;
        EXPECT_EQ(pair.first, bands) << variant.name << " band " << b;
        continue;
      }
      EXPECT_EQ(pair.second, "Band " + std::to_string(b) + " out") << variant.name;
      EXPECT_TRUE(is(pair.first, type, output) && is(pair.first, type, stereoGroup)) << variant.name << " band " << b;
      LilvNode* pairNode = lilv_new_uri(world, pair.first.c_str());
      LilvNode* parent = lilv_world_get(world, pairNode, subGroupOf, nullptr);
      lilv_node_free(pairNode);
      ASSERT_NE(parent, nullptr) << variant.name << " band " << b;
      if (b == 0) bands = lilv_node_as_uri(parent);
      EXPECT_EQ(lilv_node_as_uri(parent), bands) << variant.name << " band " << b;
      lilv_node_free(parent);
      for (int32_t c = 0; c < 2; ++c) {
        EXPECT_EQ(groupOf(sbzlv2::BandPort(variant, b, c)), pair) << variant.name << " band " << b;
        EXPECT_EQ(sideOf(sbzlv2::BandPort(variant, b, c)), sides[c]) << variant.name << " band " << b;
      }
    }
    EXPECT_EQ(perBand.size(), static_cast<size_t>(variant.maxBands)) << variant.name;
    EXPECT_EQ(perBand.count(bands), 0u);
    std::vector<uint32_t> ungrouped{sbzlv2::StagesPort(variant), sbzlv2::FilterPort(variant),
                                    sbzlv2::EnabledPort(variant), sbzlv2::LatencyPort(variant)};
    if (variant.channels == 1) {
      ungrouped.insert(ungrouped.end(), {sbzlv2::InPort(variant, 0), sbzlv2::OutPort(variant, 0)});
      EXPECT_EQ(mainGroup(mainInput), "") << variant.name;
    } else {
      EXPECT_EQ(groupOf(sbzlv2::InPort(variant, 0)).first, mainGroup(mainInput)) << variant.name;
      EXPECT_EQ(groupOf(sbzlv2::OutPort(variant, 0)).first, mainGroup(mainOutput)) << variant.name;
      for (int32_t c = 0; c < 2; ++c) {
        EXPECT_EQ(groupOf(sbzlv2::InPort(variant, c)).first, mainGroup(mainInput)) << variant.name;
        EXPECT_EQ(groupOf(sbzlv2::OutPort(variant, c)).first, mainGroup(mainOutput)) << variant.name;
        EXPECT_EQ(sideOf(sbzlv2::InPort(variant, c)), sides[c]) << variant.name;
        EXPECT_EQ(sideOf(sbzlv2::OutPort(variant, c)), sides[c]) << variant.name;
      }
      EXPECT_TRUE(is(mainGroup(mainInput), type, stereoGroup) && is(mainGroup(mainOutput), type, stereoGroup));
    }
    for (uint32_t port : ungrouped) EXPECT_EQ(groupOf(port).first, "") << variant.name << " port " << port;
  }
  for (LilvNode* n : {group, label, type, output, stereoGroup, subGroupOf, designation, mainInput, mainOutput})
    lilv_node_free(n);
}

// ---- gain, mute and solo -------------------------------------------------------------------------------

struct MixCase {
  const char* name;
  std::map<std::string, float> controls;
  std::vector<double> gains;  // the expected gain of bands 0..4 on `out` (octave, 4 stages)
};

class Mix : public ::testing::TestWithParam<MixCase> {};

// `out` is the band outputs weighted by gain, mute and solo: a muted band is silent, and while any solo
// of a band the stage count has is on, only the soloed bands sound (mute wins).
TEST_P(Mix, OutIsTheGainedMutedAndSoloedSumOfTheBands) {
  const MixCase c = GetParam();
  Host host(kOctave, 48000, 4096);
  for (const auto& [symbol, value] : c.controls) host.Set(symbol, value);
  auto y = host.Process(Noise("lv2 mix", 12000), 512);
  double worst = 0, peak = 0;
  for (size_t n = 0; n < y["out"].size(); ++n) {
    double expected = 0;
    for (size_t b = 0; b < c.gains.size(); ++b) expected += c.gains[b] * y["band" + std::to_string(b)][n];
    worst = std::max(worst, std::abs(expected - y["out"][n]));
    peak = std::max(peak, std::abs(expected));
  }
  EXPECT_GT(peak, 0.01);
  // out is summed in double and rounded once to float; the bands were rounded each: a few float ulps.
  EXPECT_LE(worst, 4 * std::numeric_limits<float>::epsilon() * peak) << c.name;
}

const double kMinus6 = std::pow(10.0, -6.0 / 20);
INSTANTIATE_TEST_SUITE_P(
    Settings, Mix,
    ::testing::Values(MixCase{"defaults", {}, {1, 1, 1, 1, 1}},
                      MixCase{"gain", {{"gain2", -6}, {"gain4", 12}}, {1, 1, kMinus6, 1, std::pow(10.0, 12.0 / 20)}},
                      MixCase{"mute", {{"mute0", 1}, {"mute3", 1}}, {0, 1, 1, 0, 1}},
                      MixCase{"solo", {{"solo1", 1}, {"solo4", 1}, {"gain4", -6}}, {0, 1, 0, 0, kMinus6}},
                      MixCase{"mute_wins_over_solo", {{"solo1", 1}, {"solo2", 1}, {"mute2", 1}}, {0, 1, 0, 0, 0}},
                      MixCase{"solo_beyond_the_bands", {{"solo8", 1}, {"mute1", 1}}, {1, 0, 1, 1, 1}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- run lengths and allocations ------------------------------------------------------------------------

// Feeds x in runs of the given lengths (cycling), into preallocated outputs: allocates nothing itself.
void RunInLengths(Host& host, const std::vector<float>& x, const std::vector<uint32_t>& lengths,
                  std::vector<std::vector<float>>* outputs) {
  const auto& symbols = host.AudioOutputs();
  size_t at = 0;
  for (size_t k = 0; at < x.size(); ++k) {
    const uint32_t n = static_cast<uint32_t>(std::min<size_t>(lengths[k % lengths.size()], x.size() - at));
    for (const auto& in : host.AudioInputs())
      std::copy(x.begin() + static_cast<long>(at), x.begin() + static_cast<long>(at + n), host.Audio(in));
    host.Run(n);
    for (size_t s = 0; s < symbols.size(); ++s)
      std::copy(host.Audio(symbols[s]), host.Audio(symbols[s]) + n, (*outputs)[s].begin() + static_cast<long>(at));
    at += n;
  }
}

struct LengthsCase {
  const char* name;
  std::vector<uint32_t> lengths;
};

class RunLengths : public ::testing::TestWithParam<LengthsCase> {};

// Any split of the stream into runs (0, 1, odd, changing, the host's maximum) gives the same output as
// runs of 64, sample for sample, and run() allocates nothing.
TEST_P(RunLengths, GiveTheSameOutputAndNeverAllocate) {
  const uint32_t most = 4096;
  const auto x = Noise("lv2 run lengths", 30000);
  for (const auto& variant : sbzlv2::kVariants) {
    Host reference(variant.uri, 44100, most), host(variant.uri, 44100, most);
    std::vector<std::vector<float>> expected(reference.AudioOutputs().size(), std::vector<float>(x.size()));
    std::vector<std::vector<float>> got = expected;
    RunInLengths(reference, x, {64}, &expected);
    long allocations = 0;
    {
      testsupport::AllocationTrap trap;
      RunInLengths(host, x, GetParam().lengths, &got);
      allocations = trap.count();
    }
    EXPECT_EQ(allocations, 0) << variant.name;
    if (!testsupport::AllocationTrapSeesMalloc()) std::printf("[   note   ] this build counts operator new only\n");
    for (size_t s = 0; s < got.size(); ++s)
      EXPECT_EQ(lv2test::FirstDifference(got[s], expected[s]), -1) << variant.name << " " << host.AudioOutputs()[s];
  }
}

INSTANTIATE_TEST_SUITE_P(Lengths, RunLengths,
                         ::testing::Values(LengthsCase{"ones", {1}}, LengthsCase{"odd", {7}}, LengthsCase{"zeros_between", {0, 1, 0, 333}},
                                           LengthsCase{"around_the_block", {255, 1, 256, 257, 513}},
                                           LengthsCase{"maximum", {4096}}, LengthsCase{"changing", {4096, 0, 3, 1000, 17, 4095, 2}}),
                         [](const auto& info) { return std::string(info.param.name); });

// A change of stages or filter is a restart from silence: from the change on, the output is that of a
// fresh instance with the new settings that had heard only zeros before. Bit for bit in the octave tree;
// the uniform synthesis undoes the highpass sign by the block count since its start, which differs from
// the fresh instance's on the first block's pre-echo, so there the two agree to far below the bank's own
// reconstruction error (the SNR targets, 51 dB and up).
TEST(Changes, AreARestartFromSilence) {
  struct Step {
    const char* uri;
    float stages, filter;
  };
  double worst = 999;
  for (const auto& to : {Step{"#octave", 7, 2}, Step{"#octave", 1, 3}, Step{"#uniform", 4, 1}, Step{"#uniform", 2, 0}}) {
    const std::string uri = std::string(sbzlv2::kProjectUri) + to.uri;
    const bool octave = std::string(to.uri) == "#octave";
    const auto x = Noise("lv2 changes", 24000);
    const size_t change = 1000;  // not on a block boundary
    Host changed(uri, 48000, 4096), fresh(uri, 48000, 4096);
    std::vector<float> head(x.begin(), x.begin() + change), tail(x.begin() + change, x.end());
    changed.Process(head, 250);
    changed.Set("stages", to.stages);
    changed.Set("filter", to.filter);
    fresh.Set("stages", to.stages);
    fresh.Set("filter", to.filter);
    fresh.Process(std::vector<float>(change, 0.0f), 250);
    auto a = changed.Process(tail, 250), b = fresh.Process(tail, 250);
    EXPECT_EQ(changed.Get("latency"), fresh.Get("latency"));
    for (const auto& s : changed.AudioOutputs()) {
      if (octave) {
        EXPECT_EQ(lv2test::FirstDifference(a[s], b[s]), -1) << to.uri << " " << s;
        continue;
      }
      double signal = 0, error = 0;
      for (size_t n = 0; n < a[s].size(); ++n) {
        signal += double{b[s][n]} * b[s][n];
        error += (double{a[s][n]} - b[s][n]) * (double{a[s][n]} - b[s][n]);
      }
      const double snr = signal > 0 ? 10 * std::log10(signal / std::max(error, 1e-300)) : 999;
      EXPECT_GE(snr, 120.0) << to.uri << " " << s;
      worst = std::min(worst, snr);
    }
  }
  std::printf("[ measured ] uniform tree: a changed instance within %.0f dB of a fresh one\n", worst);
}

// Bypassed, `out` (each channel's) is the input delayed by the latency, sample for sample; toggling fades
// between the two with no step larger than the signal's own.
TEST(Bypass, IsTheInputDelayedAlikeAndTogglingDoesNotJump) {
  for (const auto& variant : sbzlv2::kVariants) {
    Host host(variant.uri, 48000, 4096);
    std::vector<float> x(60000);
    for (size_t n = 0; n < x.size(); ++n) x[n] = 0.5f * static_cast<float>(std::sin(2 * 3.14159265358979 * 440.0 * n / 48000));
    host.Set("enabled", 0.0f);
    auto dry = host.Process(std::vector<float>(x.begin(), x.begin() + 30000), 500);
    const size_t latency = static_cast<size_t>(host.Get("latency"));
    host.Set("enabled", 1.0f);
    auto wet = host.Process(std::vector<float>(x.begin() + 30000, x.end()), 500);
    for (int32_t c = 0; c < variant.channels; ++c) {
      std::vector<float> y = dry[sbzlv2::OutSymbol(variant, c)];
      for (size_t n = latency; n < y.size(); ++n) ASSERT_EQ(y[n], x[n - latency]) << variant.name << " sample " << n;
      const auto& after = wet[sbzlv2::OutSymbol(variant, c)];
      y.insert(y.end(), after.begin(), after.end());
      double step = 0, ownStep = 0;
      for (size_t n = latency + 1; n < y.size(); ++n) step = std::max(step, std::abs(double{y[n]} - y[n - 1]));
      for (size_t n = 1; n < x.size(); ++n) ownStep = std::max(ownStep, std::abs(double{x[n]} - x[n - 1]));
      EXPECT_LE(step, 1.01 * ownStep) << variant.name << " channel " << c;
    }
  }
}

// A change of gain, mute or solo between two runs reaches `out` as the engine's ramp, on every channel:
// no step larger than the signal's own plus the whole change spread over Engine::kRamp samples (a
// change taken at once would step by about the signal's amplitude).
struct RampCase {
  const char* name;
  const char* control;  // "gain", "mute" or "solo"
  float value;
  int first, bands;     // set for bands first .. first+bands-1; bands 0: every band of the plug-in
};

class Ramps : public ::testing::TestWithParam<RampCase> {};

TEST_P(Ramps, ControlChangesDoNotJump) {
  for (const auto& variant : sbzlv2::kVariants) {
    Host host(variant.uri, 48000, 4096);
    const double amplitude = 0.5, pi = std::acos(-1.0);
    std::vector<float> x(40000);
    for (size_t n = 0; n < x.size(); ++n) x[n] = static_cast<float>(amplitude * std::sin(2 * pi * 440.0 * n / 48000));
    auto before = host.Process(std::vector<float>(x.begin(), x.begin() + 20000), 500);
    const RampCase change = GetParam();
    for (int b = change.first; b < (change.bands ? change.first + change.bands : variant.maxBands); ++b)
      host.Set(change.control + std::to_string(b), change.value);
    auto after = host.Process(std::vector<float>(x.begin() + 20000, x.end()), 500);
    double ownStep = 0;
    for (size_t n = 1; n < x.size(); ++n) ownStep = std::max(ownStep, std::abs(double{x[n]} - x[n - 1]));
    const size_t latency = static_cast<size_t>(host.Get("latency"));
    for (int32_t c = 0; c < variant.channels; ++c) {
      std::vector<float> y = before[sbzlv2::OutSymbol(variant, c)];
      const auto& tail = after[sbzlv2::OutSymbol(variant, c)];
      y.insert(y.end(), tail.begin(), tail.end());
      double step = 0, last = 0;
      for (size_t n = latency + 1; n < y.size(); ++n) step = std::max(step, std::abs(double{y[n]} - y[n - 1]));
      for (size_t n = y.size() - 2000; n < y.size(); ++n) last = std::max(last, std::abs(double{y[n]}));
      EXPECT_LE(step, 1.02 * (ownStep + amplitude / pipeline::Engine::kRamp)) << variant.name << " channel " << c;
      if (change.bands == 0) {
        EXPECT_EQ(last, 0.0) << variant.name << ": every band muted";
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Changes, Ramps,
                         // The tone (440 Hz) is in band 0 at the default stages of either tree.
                         ::testing::Values(RampCase{"mute_every_band", "mute", 1, 0, 0},
                                           RampCase{"solo_a_band_without_the_tone", "solo", 1, 2, 1},
                                           RampCase{"gain_down", "gain", -70, 0, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

// Random controls (in and out of range) changed between random runs of full-scale noise: every output
// stays finite and bounded, and run() still allocates nothing.
TEST(RandomControls, GiveFiniteOutput) {
  testsupport::SeededRandom random("lv2 random controls", 11);
  const float values[] = {-1e30f, -100, -70, -3, -1, 0, 0.4f, 0.6f, 1, 2, 3, 4, 7.5f, 8, 9, 12, 100, 1e30f, kNan, kInf, -kInf};
  const size_t count = sizeof values / sizeof values[0];
  for (const auto& variant : sbzlv2::kVariants) {
    Host host(variant.uri, 96000, 4096);
    std::vector<std::string> controls{"stages", "filter", "enabled"};
    for (int b = 0; b < variant.maxBands; ++b)
      for (const char* c : {"gain", "mute", "solo"}) controls.push_back(c + std::to_string(b));
    const auto x = Noise("lv2 random input", 4096, 1.0f);
    for (const auto& in : host.AudioInputs()) std::copy(x.begin(), x.end(), host.Audio(in));
    bool finite = true;
    float peak = 0;
    long allocations = 0;
    for (int round = 0; round < 300; ++round) {
      for (int k = 0; k < 4; ++k) host.Set(controls[random.Below(static_cast<uint32_t>(controls.size()))], values[random.Below(count)]);
      const uint32_t n = random.Below(4097);
      {
        testsupport::AllocationTrap trap;
        host.Run(n);
        allocations += trap.count();
      }
      for (const auto& s : host.AudioOutputs())
        for (uint32_t i = 0; i < n; ++i) {
          finite = finite && std::isfinite(host.Audio(s)[i]);
          peak = std::max(peak, std::abs(host.Audio(s)[i]));
        }
    }
    EXPECT_TRUE(finite) << variant.name;
    EXPECT_LT(peak, 100.0f) << variant.name;  // 16 bands at +12 dB of a full-scale input stay far below
    EXPECT_EQ(allocations, 0) << variant.name;
  }
}

}  // namespace
