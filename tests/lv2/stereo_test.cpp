// The stereo plug-ins: each channel is the mono plug-in on that channel, sample for sample, under any
// controls and run lengths, and whatever input and output buffers a host shares.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "lv2/Lv2Host.h"
#include "lv2/Ports.h"
#include "support/AllocationTrap.h"
#include "support/Noise.h"

namespace {

using lv2test::Host;
using sbzlv2::Variant;

std::vector<float> Noise(const char* stream, size_t n, float scale) {
  testsupport::SeededRandom random(stream, 5);
  std::vector<float> x(n);
  for (float& v : x) v = scale * static_cast<float>(random.Uniform());
  return x;
}

const Variant& Mono(const Variant& stereo) {
  for (const Variant& v : sbzlv2::kVariants)
    if (v.channels == 1 && v.octave == stereo.octave) return v;
  return sbzlv2::kVariants[0];
}

// Every control symbol of a plug-in, with the values a random schedule picks from (in and out of range).
std::vector<std::string> ControlSymbols(const Variant& v) {
  std::vector<std::string> symbols{"stages", "filter", "enabled"};
  for (int b = 0; b < v.maxBands; ++b)
    for (const char* c : {"gain", "mute", "solo"}) symbols.push_back(c + std::to_string(b));
  return symbols;
}

// A stereo plug-in and a mono one per channel, under one random schedule of control changes between runs
// of random lengths: every output of channel c is that of the mono plug-in fed channel c, bit for bit;
// the stereo run() allocates nothing.
TEST(Stereo, EachChannelIsTheMonoPluginOnThatChannel) {
  const float values[] = {-5, 0, 0.4f, 0.7f, 1, 2, 3, 4, 6, 8, 12, -12, -70, 99};
  for (const Variant& v : sbzlv2::kVariants) {
    if (v.channels != 2) continue;
    const Variant& mono = Mono(v);
    testsupport::SeededRandom random("lv2 stereo schedule", 17);
    const std::vector<std::vector<float>> x{Noise("lv2 stereo left", 40000, 0.5f), Noise("lv2 stereo right", 40000, 0.3f)};
    Host stereo(v.uri, 44100, 2048);
    std::vector<std::unique_ptr<Host>> single;
    for (int c = 0; c < 2; ++c) single.push_back(std::make_unique<Host>(mono.uri, 44100, 2048));
    const auto symbols = ControlSymbols(v);
    long allocations = 0, differing = 0;
    for (size_t at = 0; at < x[0].size();) {
      if (random.Below(3) == 0) {
        const std::string& symbol = symbols[random.Below(static_cast<uint32_t>(symbols.size()))];
        const float value = values[random.Below(sizeof values / sizeof values[0])];
        stereo.Set(symbol, value);
        for (auto& h : single) h->Set(symbol, value);
      }
      const uint32_t n = static_cast<uint32_t>(std::min<size_t>(random.Below(2049), x[0].size() - at));
      for (int c = 0; c < 2; ++c) {
        std::copy_n(x[static_cast<size_t>(c)].begin() + static_cast<long>(at), n, stereo.Audio(sbzlv2::InSymbol(v, c)));
        std::copy_n(x[static_cast<size_t>(c)].begin() + static_cast<long>(at), n, single[static_cast<size_t>(c)]->Audio("in"));
        single[static_cast<size_t>(c)]->Run(n);
      }
      {
        testsupport::AllocationTrap trap;
        stereo.Run(n);
        allocations += trap.count();
      }
      EXPECT_EQ(stereo.Get("latency"), single[0]->Get("latency"));
      for (int c = 0; c < 2; ++c) {
        Host& one = *single[static_cast<size_t>(c)];
        const auto same = [&](const std::string& a, const std::string& b) {
          return std::equal(stereo.Audio(a), stereo.Audio(a) + n, one.Audio(b));
        };
        differing += same(sbzlv2::OutSymbol(v, c), "out") ? 0 : 1;
        for (int b = 0; b < v.maxBands; ++b) differing += same(sbzlv2::BandSymbol(v, b, c), "band" + std::to_string(b)) ? 0 : 1;
      }
      at += n;
    }
    EXPECT_EQ(differing, 0) << v.name << ": runs with an output unlike the mono plug-in's";
    EXPECT_EQ(allocations, 0) << v.name;
  }
}

// Hosts may connect an input and an output to one buffer (LV2 allows any such pair unless a plug-in says
// otherwise). Each sharing gives the outputs of separate buffers.
struct SharingCase {
  const char* name;
  std::vector<std::pair<std::string, std::string>> shared;  // (output, input) on one buffer
};

class Sharing : public ::testing::TestWithParam<SharingCase> {};

TEST_P(Sharing, GivesTheOutputsOfSeparateBuffers) {
  const Variant& v = sbzlv2::kVariants[2];
  ASSERT_EQ(v.channels, 2);
  const std::vector<std::vector<float>> x{Noise("lv2 sharing left", 9000, 0.5f), Noise("lv2 sharing right", 9000, 0.4f)};
  Host separate(v.uri, 48000, 1500), sharing(v.uri, 48000, 1500);
  for (Host* h : {&separate, &sharing}) h->Set("stages", 3);
  for (const auto& [output, input] : GetParam().shared) sharing.Connect(output, sharing.Audio(input));
  std::map<std::string, std::vector<float>> a, b;
  for (size_t at = 0; at < x[0].size(); at += 1500) {
    for (Host* h : {&separate, &sharing}) {
      for (int c = 0; c < 2; ++c)
        std::copy_n(x[static_cast<size_t>(c)].begin() + static_cast<long>(at), 1500, h->Audio(sbzlv2::InSymbol(v, c)));
      h->Run(1500);
    }
    // An output on an input's buffer is read there.
    for (const auto& s : separate.AudioOutputs()) {
      std::string where = s;
      for (const auto& [output, input] : GetParam().shared)
        if (output == s) where = input;
      a[s].insert(a[s].end(), separate.Audio(s), separate.Audio(s) + 1500);
      b[s].insert(b[s].end(), sharing.Audio(where), sharing.Audio(where) + 1500);
    }
  }
  for (const auto& s : separate.AudioOutputs()) EXPECT_EQ(lv2test::FirstDifference(a[s], b[s]), -1) << s;
}

INSTANTIATE_TEST_SUITE_P(
    Buffers, Sharing,
    ::testing::Values(SharingCase{"in_place", {{"out_l", "in_l"}, {"out_r", "in_r"}}},
                      SharingCase{"left_out_on_right_in", {{"out_l", "in_r"}}},
                      SharingCase{"left_band_on_right_in", {{"band3_l", "in_r"}, {"band0_r", "in_l"}}},
                      SharingCase{"crossed", {{"out_l", "in_r"}, {"out_r", "in_l"}}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
