// The built module's bands against the bank filtered at the full rate (tests/support/FullRateBank.h):
// every prototype and the unit tap of an unknown filter choice, both trees, odd last-stage lengths, and
// many blocks, so that every node's history crosses block boundaries. Each band stays within 1e-12 of
// its peak over the run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "bank/Rig.h"
#include "support/BuiltModule.h"
#include "support/FullRateBank.h"

namespace {

using model::Config;

constexpr double kRelative = 1e-12;

class MatchesFullRate : public ::testing::TestWithParam<Config> {};

TEST_P(MatchesFullRate, EveryBandOfEveryBlock) {
  const Config c = GetParam();
  auto effect = bankrig::Load(testsupport::BuiltModule(), c);
  ASSERT_TRUE(effect);
  bankrig::Blocks io(c);
  reference::FullRateBank bank(c.tree, c.stages, model::Lowpass(c.filter), model::Highpass(c.filter), c.length);
  constexpr int kBlocks = 12;
  const auto x = bankrig::Noise(static_cast<size_t>(c.length) * kBlocks, 41);
  const int bands = model::BandCount(c);
  std::vector<std::vector<double>> want(static_cast<size_t>(bands)), got(static_cast<size_t>(bands));
  effect->StartProcessing();
  for (int k = 0; k < kBlocks; ++k) {
    std::vector<double> block(x.begin() + k * c.length, x.begin() + (k + 1) * c.length);
    io.SetInput(block);
    ASSERT_EQ(1, io.Process(*effect));
    const auto& w = bank.Process(block.data());
    const auto g = io.Bands();
    for (int b = 0; b < bands; ++b) {
      want[static_cast<size_t>(b)].insert(want[static_cast<size_t>(b)].end(), w[static_cast<size_t>(b)].begin(),
                                          w[static_cast<size_t>(b)].end());
      got[static_cast<size_t>(b)].insert(got[static_cast<size_t>(b)].end(), g[static_cast<size_t>(b)].begin(),
                                         g[static_cast<size_t>(b)].end());
    }
  }
  effect->StopProcessing();
  for (int b = 0; b < bands; ++b) {
    const auto& w = want[static_cast<size_t>(b)];
    const auto& g = got[static_cast<size_t>(b)];
    ASSERT_EQ(w.size(), g.size());
    double peak = 0;
    for (double v : w) peak = std::max(peak, std::fabs(v));
    ASSERT_GT(peak, 0.0) << "band " << b << " is silent: the comparison would prove nothing";
    for (size_t i = 0; i < w.size(); ++i)
      ASSERT_LE(std::fabs(w[i] - g[i]), kRelative * peak)
          << "band " << b << " sample " << i << " (block " << i / (w.size() / kBlocks) << ")";
  }
}

std::vector<Config> Configs() {
  std::vector<Config> cs;
  for (int filter : {0, 1, 2, 3, 6}) {
    cs.push_back({1, 4, filter, 1024, false});
    cs.push_back({0, 3, filter, 256, false});
  }
  // Odd last-stage lengths: 3, 5 and 1 kept samples per band per block.
  cs.push_back({1, 4, 0, 48, false});
  cs.push_back({0, 5, 3, 160, false});
  cs.push_back({1, 8, 3, 256, false});
  cs.push_back({0, 8, 0, 768, false});
  cs.push_back({1, 1, 2, 6, false});
  return cs;
}

INSTANTIATE_TEST_SUITE_P(Shapes, MatchesFullRate, ::testing::ValuesIn(Configs()), [](const auto& info) {
  const Config& c = info.param;
  return std::string(c.tree == 1 ? "octave" : "uniform") + "_S" + std::to_string(c.stages) + "_f" +
         std::to_string(c.filter) + "_L" + std::to_string(c.length);
});

}  // namespace
