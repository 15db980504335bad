// The two-band split against full-rate filtering computed here: both bands convolved naively at the input
// rate (long double), every second sample kept, every second kept highpass sample negated from +1 in
// every call. Mirror pairs (the shared halves) and unrelated pairs, odd and even tap counts, odd call
// lengths, random call splits carrying history, both kernel variants.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "dsp/Cpu.h"
#include "dsp/Memory.h"
#include "dsp/QmfSplit.h"
#include "support/Noise.h"

namespace {

constexpr double kEps = std::numeric_limits<double>::epsilon();

std::vector<double> Random(std::size_t count, uint32_t seed) {
  testsupport::SeededRandom random("split", seed);
  return random.Block(static_cast<std::ptrdiff_t>(count));
}

std::vector<double> Mirror(const std::vector<double>& h) {
  std::vector<double> g = h;
  for (std::size_t k = 1; k < g.size(); k += 2) g[k] = -g[k];
  return g;
}

// (h * x)[t] at the full rate, zeros before x[0].
std::vector<double> FullRate(const std::vector<double>& h, const std::vector<double>& x) {
  std::vector<double> y(x.size());
  for (std::size_t t = 0; t < x.size(); ++t) {
    long double sum = 0;
    for (std::size_t k = 0; k < h.size() && k <= t; ++k) sum += static_cast<long double>(h[k]) * x[t - k];
    y[t] = static_cast<double>(sum);
  }
  return y;
}

// A dot product of N terms of |x| <= 1 is within N eps sum|h| of the truth (twice: the halves' sums
// and their combination).
double Tolerance(const std::vector<double>& h) {
  double sum = 0;
  for (double v : h) sum += std::fabs(v);
  return 2.0 * (static_cast<double>(h.size()) + 2.0) * kEps * sum;
}

struct Case {
  int taps;
  bool mirror;
  std::vector<int> calls;  // kept samples per call
};

void Compare(const Case& c, bool baseline) {
  const auto h0 = Random(static_cast<std::size_t>(c.taps), 11u + static_cast<uint32_t>(c.taps));
  const auto h1 = c.mirror ? Mirror(h0) : Random(static_cast<std::size_t>(c.taps), 23u);
  const int capacity = *std::max_element(c.calls.begin(), c.calls.end());
  sbz::QmfSplitState* s = sbz::QmfSplitCreate(h0.data(), h1.data(), c.taps, capacity);
  ASSERT_NE(nullptr, s);
  EXPECT_EQ(c.mirror, sbz::QmfSplitSharesHalves(s));
  sbz::QmfSplitUseBaselineKernel(s, baseline);
  int total = 0;
  for (int n : c.calls) total += 2 * n;
  const auto x = Random(static_cast<std::size_t>(total), 5u);
  const auto y0 = FullRate(h0, x), y1 = FullRate(h1, x);
  const double tol = std::max(Tolerance(h0), Tolerance(h1));
  int at = 0;
  for (std::size_t k = 0; k < c.calls.size(); ++k) {
    const int n = c.calls[k];
    std::vector<double> low(static_cast<std::size_t>(n) + 1, 99.0), high(static_cast<std::size_t>(n) + 1, 99.0);
    ASSERT_TRUE(sbz::QmfSplitProcess(s, x.data() + at, n, low.data(), high.data()));
    for (int i = 0; i < n; ++i) {
      const std::size_t t = static_cast<std::size_t>(at + 2 * i);
      ASSERT_NEAR(y0[t], low[static_cast<std::size_t>(i)], tol) << "call " << k << " low " << i;
      ASSERT_NEAR(i % 2 == 0 ? y1[t] : -y1[t], high[static_cast<std::size_t>(i)], tol) << "call " << k << " high " << i;
    }
    EXPECT_EQ(99.0, low[static_cast<std::size_t>(n)]) << "written past n";
    EXPECT_EQ(99.0, high[static_cast<std::size_t>(n)]) << "written past n";
    at += 2 * n;
  }
  sbz::QmfSplitDestroy(s);
}

class QmfSplitMatchesFullRate : public ::testing::TestWithParam<Case> {};

TEST_P(QmfSplitMatchesFullRate, BothKernels) {
  {
    SCOPED_TRACE("baseline kernel");
    Compare(GetParam(), true);
  }
  if (sbz::CpuHasAvx2Fma()) {
    SCOPED_TRACE("widest kernel");
    Compare(GetParam(), false);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, QmfSplitMatchesFullRate,
    ::testing::Values(Case{1, true, {1, 2, 3}}, Case{2, true, {1, 1, 5}}, Case{3, false, {4, 1, 7}},
                      Case{5, true, {3, 9, 1, 2}}, Case{16, true, {8, 3, 64}}, Case{31, true, {1, 17, 33, 2}},
                      Case{32, true, {512, 1, 7, 256}}, Case{32, false, {5, 96, 11}}, Case{33, true, {40, 3, 13}},
                      Case{64, true, {2048, 3, 1, 37}}, Case{64, false, {63, 1, 200}}, Case{7, true, {1, 1, 1, 1, 1, 1}}),
    [](const auto& info) {
      return "taps" + std::to_string(info.param.taps) + (info.param.mirror ? "_mirror" : "_other") + "_" +
             std::to_string(info.index);
    });

// A reset forgets the history: the next call gives what a fresh state gives.
TEST(QmfSplit, ResetStartsFromZeros) {
  const auto h0 = Random(32, 1), h1 = Mirror(h0), x = Random(64, 2);
  sbz::QmfSplitState* fresh = sbz::QmfSplitCreate(h0.data(), h1.data(), 32, 32);
  sbz::QmfSplitState* used = sbz::QmfSplitCreate(h0.data(), h1.data(), 32, 32);
  ASSERT_TRUE(fresh && used);
  std::vector<double> l(32), h(32), l2(32), h2(32);
  ASSERT_TRUE(sbz::QmfSplitProcess(used, x.data(), 32, l.data(), h.data()));
  sbz::QmfSplitReset(used);
  ASSERT_TRUE(sbz::QmfSplitProcess(used, x.data(), 32, l.data(), h.data()));
  ASSERT_TRUE(sbz::QmfSplitProcess(fresh, x.data(), 32, l2.data(), h2.data()));
  EXPECT_EQ(l2, l);
  EXPECT_EQ(h2, h);
  sbz::QmfSplitDestroy(fresh);
  sbz::QmfSplitDestroy(used);
}

// Arguments out of range: create gives null; process gives false and writes nothing.
TEST(QmfSplit, RefusesWhatItCannotDo) {
  const auto h0 = Random(8, 1), h1 = Mirror(h0), x = Random(64, 2);
  EXPECT_EQ(nullptr, sbz::QmfSplitCreate(nullptr, h1.data(), 8, 4));
  EXPECT_EQ(nullptr, sbz::QmfSplitCreate(h0.data(), nullptr, 8, 4));
  EXPECT_EQ(nullptr, sbz::QmfSplitCreate(h0.data(), h1.data(), 0, 4));
  EXPECT_EQ(nullptr, sbz::QmfSplitCreate(h0.data(), h1.data(), 8, -1));
  sbz::QmfSplitState* s = sbz::QmfSplitCreate(h0.data(), h1.data(), 8, 4);
  ASSERT_NE(nullptr, s);
  std::vector<double> l(8, 7.0), h(8, 7.0);
  EXPECT_FALSE(sbz::QmfSplitProcess(s, x.data(), 5, l.data(), h.data()));
  EXPECT_FALSE(sbz::QmfSplitProcess(s, x.data(), -1, l.data(), h.data()));
  EXPECT_FALSE(sbz::QmfSplitProcess(s, nullptr, 4, l.data(), h.data()));
  EXPECT_FALSE(sbz::QmfSplitProcess(s, x.data(), 4, nullptr, h.data()));
  EXPECT_FALSE(sbz::QmfSplitProcess(s, x.data(), 4, l.data(), nullptr));
  EXPECT_TRUE(sbz::QmfSplitProcess(s, x.data(), 0, l.data(), h.data()));
  EXPECT_EQ(std::vector<double>(8, 7.0), l);
  EXPECT_EQ(std::vector<double>(8, 7.0), h);
  sbz::QmfSplitDestroy(s);
  sbz::QmfSplitDestroy(nullptr);
}

// One allocation per state, released by destroy; a refused one gives null and leaves nothing behind.
TEST(QmfSplit, OneBlockPerState) {
  const auto h0 = Random(64, 1), h1 = Mirror(h0);
  sbz::ResetAllocStats();
  sbz::FailAllocationAt(1);
  EXPECT_EQ(nullptr, sbz::QmfSplitCreate(h0.data(), h1.data(), 64, 4096));
  EXPECT_EQ(0, sbz::GetAllocStats().liveBlocks);
  sbz::ResetAllocStats();
  sbz::QmfSplitState* s = sbz::QmfSplitCreate(h0.data(), h1.data(), 64, 4096);
  ASSERT_NE(nullptr, s);
  EXPECT_EQ(1, sbz::GetAllocStats().calls);
  std::vector<double> x(8192, 0.5), l(4096), h(4096);
  ASSERT_TRUE(sbz::QmfSplitProcess(s, x.data(), 4096, l.data(), h.data()));
  EXPECT_EQ(1, sbz::GetAllocStats().calls) << "processing allocated";
  sbz::QmfSplitDestroy(s);
  EXPECT_EQ(0, sbz::GetAllocStats().liveBlocks);
  sbz::ResetAllocStats();
}

}  // namespace
