// Block processing of the built module against the independent model: every stage count, both trees,
// every design, both layouts; band localisation; the documented layouts; and what a run guarantees.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <string>

#include "bank/Rig.h"
#include "support/BuiltModule.h"
#include "support/Tolerance.h"

namespace {

using model::Config;

constexpr double kTolerance = testsupport::kBankTolerance;

std::string Name(const Config& c) {
  return std::string(c.tree == 1 ? "octave" : "uniform") + "_S" + std::to_string(c.stages) + "_f" +
         std::to_string(c.filter) + "_L" + std::to_string(c.length) + (c.serial ? "_serial" : "_parallel");
}

// Runs `blocks` blocks of noise through effect and model, comparing every band of every block.
// Stores in rms the RMS of each band over the last quarter of the blocks, from the model.
void CompareWithModel(const Config& c, int blocks, unsigned seed, std::vector<double>& rms) {
  auto effect = bankrig::Load(testsupport::BuiltModule(), c);
  ASSERT_TRUE(effect);
  bankrig::Blocks io(c);
  model::Bank bank(c);
  const auto x = bankrig::Noise(static_cast<size_t>(c.length) * static_cast<size_t>(blocks), seed);
  effect->StartProcessing();
  std::vector<double> energy(static_cast<size_t>(model::BandCount(c)), 0.0);
  int counted = 0;
  for (int k = 0; k < blocks; ++k) {
    std::vector<double> block(x.begin() + k * c.length, x.begin() + (k + 1) * c.length);
    io.SetInput(block);
    EXPECT_EQ(1, io.Process(*effect));
    EXPECT_EQ(block, io.in().Copy(0)) << "input block written";
    EXPECT_TRUE(io.out().GuardsIntact()) << "block " << k;
    const auto got = io.Bands();
    const auto want = bank.Process(block);
    for (size_t b = 0; b < want.size(); ++b) {
      ASSERT_EQ(want[b].size(), got[b].size());
      for (size_t i = 0; i < want[b].size(); ++i)
        ASSERT_NEAR(want[b][i], got[b][i], kTolerance) << "block " << k << " band " << b << " sample " << i;
      if (4 * k >= 3 * blocks)
        for (double v : want[b]) energy[b] += v * v;
    }
    if (4 * k >= 3 * blocks) ++counted;
  }
  effect->StopProcessing();
  for (size_t b = 0; b < energy.size(); ++b) {
    const double samples = static_cast<double>(counted) * model::BandLength(c, static_cast<int>(b));
    energy[b] = samples > 0 ? std::sqrt(energy[b] / samples) : 0.0;
  }
  rms = energy;
}

class AgainstModel : public ::testing::TestWithParam<Config> {};

// Enough blocks that the deepest stage has seen more than its filter span many times over
// ((taps - 1) * (2^S - 1) input samples reach the last band's first full output).
TEST_P(AgainstModel, EveryBandOfEveryBlock) {
  const Config& c = GetParam();
  const int span = (model::TapCount(c.filter) - 1) * ((1 << c.stages) - 1);
  const int blocks = std::max(6, (4 * span) / c.length + 4);
  std::vector<double> rms;
  CompareWithModel(c, blocks, 1234u + static_cast<unsigned>(c.stages), rms);
  if (HasFatalFailure()) return;
  // White noise of power 1/3 leaves about 1/3 / 2^S in every uniform band; the comparison is not void
  // when every band carries signal.
  for (size_t b = 0; b < rms.size(); ++b) EXPECT_GT(rms[b], 0.005) << "band " << b << " is silent";
}

std::vector<Config> ModelCases() {
  std::vector<Config> cases;
  for (int tree : {1, 0})
    for (int stages = 1; stages <= 8; ++stages) {
      const int unit = 1 << stages;
      // One sample per band, an odd last-stage length (3), and a block long enough for FFT convolution.
      const int lengths[] = {unit, 3 * unit, std::max(1024, 4 * unit)};
      for (int li = 0; li < 3; ++li) {
        Config c;
        c.tree = tree;
        c.stages = stages;
        c.length = lengths[li];
        c.filter = (stages + li) % 4;  // every design appears with every tree
        c.serial = li == 1;
        cases.push_back(c);
      }
    }
  // The odd last-stage length (S = 4, L = 48: 3 samples per block), in both layouts.
  cases.push_back({1, 4, 0, 48, false});
  cases.push_back({1, 4, 0, 48, true});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Bank, AgainstModel, ::testing::ValuesIn(ModelCases()),
                         [](const ::testing::TestParamInfo<Config>& i) { return Name(i.param); });

// Sine of frequency f (as a fraction of fs) into the effect; energy per band after the filters settle.
std::vector<double> BandEnergy(const Config& c, double f, int blocks) {
  auto effect = bankrig::Load(testsupport::BuiltModule(), c);
  bankrig::Blocks io(c);
  std::vector<double> energy(static_cast<size_t>(model::BandCount(c)), 0.0);
  effect->StartProcessing();
  const double pi = std::acos(-1.0);
  for (int k = 0; k < blocks; ++k) {
    std::vector<double> block(static_cast<size_t>(c.length));
    for (int i = 0; i < c.length; ++i) block[static_cast<size_t>(i)] = std::sin(2 * pi * f * (k * c.length + i));
    io.SetInput(block);
    io.Process(*effect);
    if (2 * k < blocks) continue;
    const auto bands = io.Bands();
    for (size_t b = 0; b < bands.size(); ++b)
      for (double v : bands[b]) energy[b] += v * v;
  }
  effect->StopProcessing();
  return energy;
}

struct SineCase {
  Config config;
  double frequency;  // fraction of fs
  int band;
  double share;  // least fraction of the energy the band must hold
};

class Localisation : public ::testing::TestWithParam<SineCase> {};

// The band holds more energy than any other. In mid-band the stopbands leave the neighbours almost nothing;
// near a crossover the transition band leaks a good share into the neighbour (a quarter of the energy at
// 0.3 fs/32 from it), so there only a majority is asked.
TEST_P(Localisation, SineLandsOnItsBand) {
  const SineCase& s = GetParam();
  const auto energy = BandEnergy(s.config, s.frequency, 64);
  const auto top = std::max_element(energy.begin(), energy.end()) - energy.begin();
  EXPECT_EQ(s.band, top) << "energy of the expected band " << energy[static_cast<size_t>(s.band)];
  const double total = std::accumulate(energy.begin(), energy.end(), 0.0);
  EXPECT_GT(energy[static_cast<size_t>(s.band)], s.share * total);
}

INSTANTIATE_TEST_SUITE_P(
    Sines, Localisation,
    ::testing::Values(
        // uniform, S = 3: band k spans k fs/16 to (k + 1) fs/16
        SineCase{{0, 3, 0, 64, false}, 11.0 / 32, 5, 0.99}, SineCase{{0, 3, 0, 64, false}, 3.0 / 32, 1, 0.99},
        SineCase{{0, 3, 0, 64, true}, 11.0 / 32, 5, 0.99}, SineCase{{0, 3, 3, 64, false}, 15.0 / 32, 7, 0.99},
        SineCase{{0, 3, 0, 64, false}, 10.3 / 32, 5, 0.5}, SineCase{{0, 3, 0, 64, false}, 3.8 / 32, 1, 0.5},
        // uniform, S = 4: bands of fs/32
        SineCase{{0, 4, 0, 256, false}, 0.5 / 32, 0, 0.99}, SineCase{{0, 4, 0, 256, false}, 9.5 / 32, 9, 0.99},
        // octave, S = 4: band 0 to fs/32, 1 to fs/16, 2 to fs/8, 3 to fs/4, 4 to fs/2
        SineCase{{1, 4, 0, 1024, false}, 0.015, 0, 0.99}, SineCase{{1, 4, 0, 1024, false}, 0.047, 1, 0.99},
        SineCase{{1, 4, 0, 1024, false}, 0.094, 2, 0.99}, SineCase{{1, 4, 0, 1024, true}, 0.19, 3, 0.99},
        SineCase{{1, 4, 1, 1024, false}, 0.375, 4, 0.99}, SineCase{{1, 4, 0, 1024, false}, 0.066, 2, 0.5},
        SineCase{{1, 4, 3, 1024, false}, 0.24, 3, 0.5}));

// Runs the same input through an effect of configuration c; returns every output pin of every block.
std::vector<std::vector<double>> Outputs(const Config& c, const std::vector<double>& x) {
  auto effect = bankrig::Load(testsupport::BuiltModule(), c);
  bankrig::Blocks io(c);
  std::vector<std::vector<double>> out;
  effect->StartProcessing();
  for (size_t k = 0; k + static_cast<size_t>(c.length) <= x.size(); k += static_cast<size_t>(c.length)) {
    io.SetInput(std::vector<double>(x.begin() + static_cast<long>(k), x.begin() + static_cast<long>(k) + c.length));
    io.Process(*effect);
    for (int pin = 0; pin < io.out().count(); ++pin) out.push_back(io.out().Copy(pin));
  }
  effect->StopProcessing();
  return out;
}

TEST(Layouts, OneStageGivesTheSameBandsInBothTrees) {
  const auto x = bankrig::Noise(64 * 8, 7);
  for (bool serial : {false, true}) {
    EXPECT_EQ(Outputs({1, 1, 0, 64, serial}, x), Outputs({0, 1, 0, 64, serial}, x));
    EXPECT_EQ(Outputs({1, 1, 3, 64, serial}, x), Outputs({0, 1, 3, 64, serial}, x));
  }
}

struct LayoutCase {
  Config config;
  std::vector<int32_t> pinLengths;  // parallel
  std::vector<int32_t> offsets;     // serial, per band
};

class Layout : public ::testing::TestWithParam<LayoutCase> {};

// Serial output is the parallel bands laid end to end at the documented offsets, filling L samples.
TEST_P(Layout, SerialIsTheParallelBandsEndToEnd) {
  Config parallel = GetParam().config, serial = GetParam().config;
  parallel.serial = false;
  serial.serial = true;
  EXPECT_EQ(GetParam().pinLengths, model::PinLengths(parallel));
  const auto x = bankrig::Noise(static_cast<size_t>(parallel.length) * 6, 11);
  const auto p = Outputs(parallel, x);
  const auto s = Outputs(serial, x);
  const size_t pins = GetParam().pinLengths.size();
  ASSERT_EQ(6 * pins, p.size());
  ASSERT_EQ(6u, s.size());
  for (size_t k = 0; k < 6; ++k) {
    std::vector<double> joined(static_cast<size_t>(parallel.length), 0.0);
    for (size_t b = 0; b < pins; ++b)
      std::copy(p[k * pins + b].begin(), p[k * pins + b].end(),
                joined.begin() + GetParam().offsets[b]);
    EXPECT_EQ(joined, s[k]) << "block " << k;
  }
}

INSTANTIATE_TEST_SUITE_P(Documented, Layout,
                         ::testing::Values(LayoutCase{{1, 4, 0, 1024, false}, {64, 64, 128, 256, 512},
                                                      {0, 64, 128, 256, 512}},
                                           LayoutCase{{0, 3, 0, 64, false}, {8, 8, 8, 8, 8, 8, 8, 8},
                                                      {0, 8, 16, 24, 32, 40, 48, 56}}));

// With the last stage's length odd (S = 4, L = 48: 3 samples) the highpass sign restarts at +1 in every
// block, so the sign of a band's first sample does not follow on from the block before.
TEST(Processing, SignSequenceRestartsInEveryBlockEvenWhenTheStageLengthIsOdd) {
  const Config c{1, 4, 0, 48, false};
  const auto x = bankrig::Noise(48 * 40, 5);
  const auto out = Outputs(c, x);
  model::Bank bank(c);
  int agreeContinuous = 0, blocks = 0;
  for (int k = 0; k < 40; ++k) {
    std::vector<double> block(x.begin() + k * 48, x.begin() + (k + 1) * 48);
    const auto bands = bank.Process(block);
    const auto& pin1 = out[static_cast<size_t>(k) * 5 + 1];
    ASSERT_EQ(3u, pin1.size());
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(bands[1][static_cast<size_t>(i)], pin1[static_cast<size_t>(i)], kTolerance);
    // With a continuous sequence block k would start at (-1)^(3k): every odd block flips.
    if (k % 2 == 1 && std::abs(pin1[0]) > 1e-6) {
      ++blocks;
      if (pin1[0] == -bands[1][0]) ++agreeContinuous;
    }
  }
  EXPECT_GT(blocks, 5);
  EXPECT_EQ(0, agreeContinuous);
}

TEST(Processing, ZerosInGiveZerosOutAfterEveryStart) {
  for (const Config& c : {Config{1, 4, 0, 1024, false}, Config{0, 5, 3, 256, true}}) {
    SCOPED_TRACE(Name(c));
    auto effect = bankrig::Load(testsupport::BuiltModule(), c);
    bankrig::Blocks io(c);
    // A first run leaves history in every filter; the next StartProcessing must clear it.
    effect->StartProcessing();
    for (int k = 0; k < 4; ++k) {
      io.SetInput(bankrig::Noise(static_cast<size_t>(c.length), static_cast<unsigned>(k)));
      io.Process(*effect);
    }
    effect->StopProcessing();
    effect->StartProcessing();
    io.in().Fill(0.0);
    io.out().Fill(5.0);
    io.Process(*effect);
    for (int pin = 0; pin < io.out().count(); ++pin)
      for (double v : io.out().Copy(pin)) ASSERT_EQ(0.0, v) << "pin " << pin;
    EXPECT_TRUE(io.out().GuardsIntact());
    effect->StopProcessing();
  }
}

TEST(Processing, TwoRunsOverTheSameInputGiveTheSameOutput) {
  const Config c{0, 4, 3, 512, false};
  auto effect = bankrig::Load(testsupport::BuiltModule(), c);
  bankrig::Blocks io(c);
  const auto x = bankrig::Noise(512 * 10, 3);
  std::vector<std::vector<double>> runs[2];
  for (auto& run : runs) {
    effect->StartProcessing();
    for (int k = 0; k < 10; ++k) {
      io.SetInput(std::vector<double>(x.begin() + k * 512, x.begin() + (k + 1) * 512));
      io.Process(*effect);
      for (int pin = 0; pin < io.out().count(); ++pin) run.push_back(io.out().Copy(pin));
    }
    effect->StopProcessing();
  }
  EXPECT_EQ(runs[0], runs[1]);
}

}  // namespace
