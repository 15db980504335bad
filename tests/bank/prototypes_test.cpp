// The prototype pairs the bank makes: every tap the double nearest the design's decimal, mirrored, the
// (-1)^n highpass, the QMF sums, and the unit tap for choices outside the list. The bank is used on its
// own here, without the effect.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <string>

#include "bank/WhiteBox.h"

namespace {

using P = bankrig::Probe;

struct Filled {
  std::vector<double> low, high;
};

// Made by the bank for filterType, then both arrays poisoned and filled again, so every entry must be
// written.
Filled Fill(sbz::Bank& bank, int filterType, double poison) {
  const int32_t n = sbz::TapCountFor(filterType);
  EXPECT_TRUE(bank.MakeTaps(filterType, n));
  double* low = P::lowpassTaps(bank);
  double* high = P::highpassTaps(bank);
  for (int i = 0; i < n; ++i) low[i] = high[i] = poison;
  P::FillTaps(bank, filterType);
  return {std::vector<double>(low, low + n), std::vector<double>(high, high + n)};
}

class Prototypes : public ::testing::Test {
 protected:
  sbz::Bank& bank() { return bank_; }
  sbz::Bank bank_;
};

// The four published designs, against the model's own copy of their decimals.
TEST_F(Prototypes, EveryTapIsTheTableDecimalMirroredWithTheAlternatingHighpass) {
  for (int type = 0; type < 4; ++type) {
    SCOPED_TRACE(type);
    const Filled f = Fill(bank(), type, 1e300);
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
  Filled c = Fill(bank(), 0, 0.0);
  EXPECT_EQ(0.4664053, c.low[15]);
  EXPECT_EQ(0.4664053, c.low[16]);
  EXPECT_EQ(0.0006910579, c.low[0]);
  EXPECT_EQ(0.0006910579, c.low[31]);
  EXPECT_EQ(-0.4664053, c.high[15]);
  EXPECT_EQ(0.4664053, c.high[16]);
  EXPECT_EQ(0.0006910579, c.high[0]);
  EXPECT_EQ(-0.0006910579, c.high[31]);

  Filled e = Fill(bank(), 3, 0.0);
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
  for (const sbz::PrototypeRow& design : sbz::kPrototypes) {
    SCOPED_TRACE(design.name);
    const Filled f = Fill(bank(), design.value, 0.0);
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
// about fs/4. A wrong, missing or unmirrored tap breaks at least one of them. Every design of the table
// states its mask here.
TEST_F(Prototypes, EachPairHasItsStopbandAndSplitsThePowerInTwo) {
  const struct {
    std::string name;
    double stopbandDb;   // least attenuation from 0.65 * pi to pi
    double complement;   // largest | |H0|^2 + |H1|^2 - 1 |
  } masks[] = {{"C", 51.0, 0.002}, {"D", 38.0, 0.005}, {"E", 27.0, 0.035}, {"E64", 46.0, 0.005}};
  constexpr double kPi = 3.14159265358979323846;
  for (const sbz::PrototypeRow& design : sbz::kPrototypes) {
    SCOPED_TRACE(design.name);
    const auto d = std::find_if(std::begin(masks), std::end(masks), [&](const auto& m) { return m.name == design.name; });
    if (d == std::end(masks)) {
      ADD_FAILURE() << "no stopband and ripple stated for design " << design.name;
      continue;
    }
    const Filled f = Fill(bank(), design.value, 0.0);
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
    EXPECT_GT(-20.0 * std::log10(worstStop), d->stopbandDb);
    EXPECT_LT(worstComplement, d->complement);
    EXPECT_LT(worstMirror, 1e-12);
  }
}

TEST_F(Prototypes, ChoicesOutsideTheListGiveOneUnitTapBelowTheCentre) {
  for (int type : {sbz::kPrototypeCount, sbz::kPrototypeCount + 3, -1, 1 << 30}) {
    SCOPED_TRACE(type);
    const Filled f = Fill(bank(), type, 3.5);
    ASSERT_EQ(32u, f.low.size());
    for (size_t i = 0; i < 32; ++i) {
      EXPECT_EQ(i == 15 ? 1.0 : 0.0, f.low[i]) << i;
      EXPECT_EQ(i == 15 ? -1.0 : 0.0, f.high[i]) << i;
    }
  }
}

TEST_F(Prototypes, RefillingGivesIdenticalArraysWhateverTheyHeld) {
  for (const sbz::PrototypeRow& design : sbz::kPrototypes) {
    SCOPED_TRACE(design.name);
    const Filled a = Fill(bank(), design.value, -2.0);
    const Filled b = Fill(bank(), design.value, 9.0);
    EXPECT_EQ(a.low, b.low);
    EXPECT_EQ(a.high, b.high);
  }
}

TEST_F(Prototypes, MissingTapArraysAreNotWritten) {
  sbz::Bank& b = bank();
  ASSERT_TRUE(b.MakeTaps(0, 32));
  sbz::MemRelease(P::lowpassTaps(b));
  P::lowpassTaps(b) = nullptr;
  for (int i = 0; i < 32; ++i) P::highpassTaps(b)[i] = 2.5;
  P::FillTaps(b, 0);  // must not touch the highpass array alone nor crash
  EXPECT_EQ(nullptr, P::lowpassTaps(b));
  for (int i = 0; i < 32; ++i) EXPECT_EQ(2.5, P::highpassTaps(b)[i]) << i;
}

// MakeTaps itself, for each choice and tap count: a table only with its own count, the unit tap for the
// rest; each call replaces the pair held without leaking it.
TEST_F(Prototypes, MakeTapsGivesEachChoiceItsPairAndReplacesTheLast) {
  const struct {
    int type, taps;
    bool design;  // the choice's table, else the unit tap
  } cases[] = {{0, 32, true}, {1, 32, true}, {2, 32, true}, {3, 64, true},
               {3, 32, false}, {0, 64, false}, {7, 32, false}, {-1, 32, false}};
  sbz::Bank& b = bank();
  const auto before = sbz::GetAllocStats().liveBlocks;
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.type << " " << c.taps);
    ASSERT_TRUE(b.MakeTaps(c.type, c.taps));
    EXPECT_EQ(before + 2, sbz::GetAllocStats().liveBlocks);
    const std::vector<double> low(P::lowpassTaps(b), P::lowpassTaps(b) + c.taps);
    const std::vector<double> high(P::highpassTaps(b), P::highpassTaps(b) + c.taps);
    std::vector<double> want(static_cast<size_t>(c.taps), 0.0);
    if (c.design)
      want = model::Lowpass(c.type);
    else
      want[static_cast<size_t>(c.taps / 2 - 1)] = 1.0;
    EXPECT_EQ(want, low);
    for (size_t i = 0; i < want.size(); ++i) want[i] = i % 2 == 0 ? want[i] : -want[i];
    EXPECT_EQ(want, high);
  }
  b.ReleaseTaps();
  EXPECT_EQ(before, sbz::GetAllocStats().liveBlocks);
  EXPECT_EQ(nullptr, P::lowpassTaps(b));
  EXPECT_EQ(nullptr, P::highpassTaps(b));
}

// A refused tap array, either one: MakeTaps answers false holding neither, a bank built then is inert
// and holds nothing, and a later MakeTaps and build give a bank that runs.
TEST_F(Prototypes, ARefusedTapArrayLeavesTheBankInertUntilALaterMake) {
  const sbz::BankShape shape{3, sbz::kUniformTree, 32, 64};
  const auto before = sbz::GetAllocStats().liveBlocks;
  for (long long k : {1, 2}) {
    SCOPED_TRACE(k);
    sbz::Bank b;
    sbz::FailAllocationAt(k);
    const bool made = b.MakeTaps(0, 32);
    sbz::FailAllocationAt(0);
    EXPECT_FALSE(made);
    EXPECT_EQ(nullptr, P::lowpassTaps(b));
    EXPECT_EQ(nullptr, P::highpassTaps(b));
    EXPECT_EQ(before, sbz::GetAllocStats().liveBlocks);
    b.BuildBank(shape);
    EXPECT_EQ(nullptr, P::stageTable(b));
    EXPECT_FALSE(b.AllocateWorkBuffers());
    EXPECT_FALSE(b.ReadyFor(shape));
    EXPECT_EQ(before, sbz::GetAllocStats().liveBlocks);

    ASSERT_TRUE(b.MakeTaps(0, 32));
    b.BuildBank(shape);
    ASSERT_TRUE(b.AllocateWorkBuffers());
    EXPECT_TRUE(b.ReadyFor(shape));
  }
  EXPECT_EQ(before, sbz::GetAllocStats().liveBlocks) << "the destructor releases taps, tree and buffers";
}

// The tree is built only from a pair made for its own tap count: a 32-tap pair never feeds 64-tap nodes.
TEST_F(Prototypes, ABuildForAnotherTapCountThanThePairGivesNoBank) {
  sbz::Bank& b = bank();
  ASSERT_TRUE(b.MakeTaps(0, 32));
  b.BuildBank({4, sbz::kOctaveTree, 64, 1024});
  EXPECT_EQ(nullptr, P::stageTable(b));
  EXPECT_FALSE(b.AllocateWorkBuffers());
  b.BuildBank({4, sbz::kOctaveTree, 32, 1024});
  EXPECT_NE(nullptr, P::stageTable(b));
  EXPECT_TRUE(b.AllocateWorkBuffers());
  EXPECT_TRUE(b.ReadyFor({4, sbz::kOctaveTree, 32, 1024}));
}

}  // namespace
