// The prototype pairs the effect fills: every tap the double nearest the design's decimal, mirrored, the
// (-1)^n highpass, the QMF sums, and the unit tap for choices outside the list.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "bank/WhiteBox.h"

namespace {

struct Filled {
  std::vector<double> low, high;
};

// Fills through the effect after poisoning both arrays, so every entry must be written.
Filled Fill(sbz::PlugIn& p, int filterType, double poison) {
  using P = bankrig::Probe;
  sbz::MemRelease(P::lowpassTaps(p));
  sbz::MemRelease(P::highpassTaps(p));
  P::filterType(p) = filterType;
  const int32_t n = P::tapCount(p) = sbz::TapCountFor(filterType);
  double*& low = P::lowpassTaps(p);
  double*& high = P::highpassTaps(p);
  low = static_cast<double*>(sbz::MemAllocateZeroed(static_cast<size_t>(n), sizeof(double)));
  high = static_cast<double*>(sbz::MemAllocateZeroed(static_cast<size_t>(n), sizeof(double)));
  for (int i = 0; i < n; ++i) low[i] = high[i] = poison;
  P::FillPrototypeTaps(p);
  return {std::vector<double>(low, low + n), std::vector<double>(high, high + n)};
}

class Prototypes : public ::testing::Test {
 protected:
  void SetUp() override { effect_ = bankrig::LoadWhiteBox({}); }
  sbz::PlugIn& plugin() { return *bankrig::Plugin(*effect_); }
  std::unique_ptr<host::Effect> effect_;
};

TEST_F(Prototypes, EveryTapIsTheTableDecimalMirroredWithTheAlternatingHighpass) {
  for (int type = 0; type < 4; ++type) {
    SCOPED_TRACE(type);
    const Filled f = Fill(plugin(), type, 1e300);
    // Exact comparison: both sides are the compiler's nearest double to the same decimal.
    EXPECT_EQ(model::Lowpass(type), f.low);
    EXPECT_EQ(model::Highpass(type), f.high);
    const size_t n = f.low.size();
    for (size_t i = 0; i < n; ++i) {
      EXPECT_EQ(f.low[i], f.low[n - 1 - i]) << "lowpass symmetric at " << i;
      EXPECT_EQ(f.high[i], -f.high[n - 1 - i]) << "highpass antisymmetric at " << i;
    }
  }
}

TEST_F(Prototypes, NamedTapsOfChoicesZeroAndThree) {
  Filled c = Fill(plugin(), 0, 0.0);
  EXPECT_EQ(0.4664053, c.low[15]);
  EXPECT_EQ(0.4664053, c.low[16]);
  EXPECT_EQ(0.0006910579, c.low[0]);
  EXPECT_EQ(0.0006910579, c.low[31]);
  EXPECT_EQ(-0.4664053, c.high[15]);
  EXPECT_EQ(0.4664053, c.high[16]);
  EXPECT_EQ(0.0006910579, c.high[0]);
  EXPECT_EQ(-0.0006910579, c.high[31]);

  Filled e = Fill(plugin(), 3, 0.0);
  ASSERT_EQ(64u, e.low.size());
  EXPECT_EQ(0.4572579, e.low[31]);
  EXPECT_EQ(0.4572579, e.low[32]);
  EXPECT_EQ(0.001079806, e.low[0]);
  EXPECT_EQ(0.001079806, e.low[63]);
  EXPECT_EQ(-0.02292564, e.low[42]);
  EXPECT_EQ(-0.02292564, e.low[21]);
  EXPECT_EQ(-0.4572579, e.high[31]);
  EXPECT_EQ(0.4572579, e.high[32]);
}

TEST_F(Prototypes, EachDesignHasUnitDcGainAndHalfPower) {
  for (int type = 0; type < 4; ++type) {
    SCOPED_TRACE(type);
    const Filled f = Fill(plugin(), type, 0.0);
    double sum = 0.0, squares = 0.0;
    for (double h : f.low) {
      sum += h;
      squares += h * h;
    }
    EXPECT_NEAR(1.0, sum, 0.002);
    EXPECT_NEAR(0.5, squares, 0.001);
  }
}

// The response of the filled pair itself, not a comparison with a second copy of the table: each design
// keeps its stopband from 0.65 * fs/2 up (attenuation measured on these designs, less 2 to 3 dB), the
// pair is power complementary within the design's own ripple, and the highpass is the lowpass mirrored
// about fs/4. A wrong, missing or unmirrored tap breaks at least one of them.
TEST_F(Prototypes, EachPairHasItsStopbandAndSplitsThePowerInTwo) {
  const struct {
    int type;
    double stopbandDb;   // least attenuation from 0.65 * pi to pi
    double complement;   // largest | |H0|^2 + |H1|^2 - 1 |
  } designs[] = {{0, 51.0, 0.002}, {1, 38.0, 0.005}, {2, 27.0, 0.035}, {3, 46.0, 0.005}};
  constexpr double kPi = 3.14159265358979323846;
  for (const auto& d : designs) {
    SCOPED_TRACE(d.type);
    const Filled f = Fill(plugin(), d.type, 0.0);
    auto magnitude = [](const std::vector<double>& h, double w) {
      double re = 0.0, im = 0.0;
      for (size_t n = 0; n < h.size(); ++n) {
        re += h[n] * std::cos(w * static_cast<double>(n));
        im -= h[n] * std::sin(w * static_cast<double>(n));
      }
      return std::sqrt(re * re + im * im);
    };
    double worstStop = 0.0, worstComplement = 0.0, worstMirror = 0.0;
    for (int k = 0; k <= 1024; ++k) {
      const double w = kPi * k / 1024.0;
      const double low = magnitude(f.low, w), high = magnitude(f.high, w);
      if (w >= 0.65 * kPi) worstStop = std::max(worstStop, low);
      worstComplement = std::max(worstComplement, std::abs(low * low + high * high - 1.0));
      worstMirror = std::max(worstMirror, std::abs(high - magnitude(f.low, kPi - w)));
    }
    EXPECT_GT(-20.0 * std::log10(worstStop), d.stopbandDb);
    EXPECT_LT(worstComplement, d.complement);
    EXPECT_LT(worstMirror, 1e-12);
  }
}

TEST_F(Prototypes, ChoicesOutsideTheListGiveOneUnitTapBelowTheCentre) {
  for (int type : {7, -1, 4, 1 << 30}) {
    SCOPED_TRACE(type);
    const Filled f = Fill(plugin(), type, 3.5);
    ASSERT_EQ(32u, f.low.size());
    for (size_t i = 0; i < 32; ++i) {
      EXPECT_EQ(i == 15 ? 1.0 : 0.0, f.low[i]) << i;
      EXPECT_EQ(i == 15 ? -1.0 : 0.0, f.high[i]) << i;
    }
  }
}

TEST_F(Prototypes, RefillingGivesIdenticalArraysWhateverTheyHeld) {
  for (int type = 0; type < 4; ++type) {
    SCOPED_TRACE(type);
    const Filled a = Fill(plugin(), type, -2.0);
    const Filled b = Fill(plugin(), type, 9.0);
    EXPECT_EQ(a.low, b.low);
    EXPECT_EQ(a.high, b.high);
  }
}

TEST_F(Prototypes, MissingTapArraysAreNotWritten) {
  sbz::PlugIn& p = plugin();
  using P = bankrig::Probe;
  sbz::MemRelease(P::lowpassTaps(p));
  P::lowpassTaps(p) = nullptr;
  const std::vector<double> high(P::highpassTaps(p), P::highpassTaps(p) + P::tapCount(p));
  for (int i = 0; i < P::tapCount(p); ++i) P::highpassTaps(p)[i] = 2.5;
  P::FillPrototypeTaps(p);  // must not touch the highpass array alone nor crash
  EXPECT_EQ(nullptr, P::lowpassTaps(p));
  for (int i = 0; i < P::tapCount(p); ++i) EXPECT_EQ(2.5, P::highpassTaps(p)[i]) << i;
}

}  // namespace
