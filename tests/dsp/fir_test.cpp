// The streaming FIR filter against the convolution formula computed naively here, for both kernel variants
// (baseline SSE2 and, where the CPU has it, AVX2 + FMA), both methods and both buffer arrangements.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "dsp/Cpu.h"
#include "dsp/Fir.h"
#include "dsp/FirDirect.h"
#include "dsp/FirState.h"
#include "dsp/Memory.h"

namespace {

constexpr double kEps = std::numeric_limits<double>::epsilon();

std::vector<double> Random(std::size_t count, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<double> v(count);
  for (double& x : v) x = u(rng);
  return v;
}

// y[n] = sum_k h[k] x[n-k], with x[-1-k] = history[k] (most recent first) and zeros before that; in long
// double, so its own rounding is far below the filter's.
std::vector<double> Formula(const std::vector<double>& h, const std::vector<double>& history,
                            const std::vector<double>& x) {
  const std::ptrdiff_t n = static_cast<std::ptrdiff_t>(h.size());
  std::vector<double> y(x.size());
  for (std::ptrdiff_t i = 0; i < static_cast<std::ptrdiff_t>(x.size()); ++i) {
    long double sum = 0;
    for (std::ptrdiff_t k = 0; k < n; ++k) {
      const std::ptrdiff_t at = i - k;
      const double v = at >= 0 ? x[at] : (history.empty() ? 0.0 : history[-1 - at]);
      sum += static_cast<long double>(h[k]) * v;
    }
    y[i] = static_cast<double>(sum);
  }
  return y;
}

// Per-sample tolerance from the precision of the two methods, for |x| <= 1: a dot product of N terms is
// within N eps sum|h| of the truth; overlap-save adds two transforms of at most c eps log2(M) each,
// relative to the block's norm, times max|H| <= sum|h|. The 2 covers the largest of M samples rather than
// their RMS. A missing or misplaced tap gives errors of order |h|, far above.
double Tolerance(const std::vector<double>& h) {
  double sum = 0;
  for (double v : h) sum += std::fabs(v);
  const int32_t m = sbz::FirFftLength(static_cast<int32_t>(h.size()));
  const double log2m = m > 0 ? std::log2(static_cast<double>(m)) : 0.0;
  return 2.0 * (static_cast<double>(h.size()) + 8.0 * log2m) * kEps * sum;
}

// A state that destroys itself; kernel "baseline" forces the SSE2 variants.
struct Filter {
  Filter(const std::vector<double>& h, const double* delayLine, bool baseline) {
    EXPECT_EQ(FirStatusOk, FirCreate(&s, h.data(), static_cast<int32_t>(h.size()), delayLine));
    EXPECT_TRUE(sbz::FirUseBaselineKernels(s, baseline));
  }
  ~Filter() {
    if (s) {
      EXPECT_EQ(FirStatusOk, FirDestroy(s));
    }
  }
  Filter(const Filter&) = delete;
  Filter& operator=(const Filter&) = delete;
  FirState* s = nullptr;
};

// Runs the calls of the given sizes, separately or in place, and returns the whole output.
std::vector<double> FilterCalls(FirState* s, const std::vector<double>& x, const std::vector<int32_t>& calls, bool inPlace) {
  std::vector<double> y(x.size(), std::nan(""));
  std::vector<double> buffer = x;
  std::size_t at = 0;
  for (int32_t c : calls) {
    if (inPlace) {
      EXPECT_EQ(FirStatusOk, FirFilter(buffer.data() + at, buffer.data() + at, c, s));
    } else {
      EXPECT_EQ(FirStatusOk, FirFilter(x.data() + at, y.data() + at, c, s));
    }
    at += static_cast<std::size_t>(c);
  }
  return inPlace ? buffer : y;
}

void ExpectNear(const std::vector<double>& want, const std::vector<double>& got, double tolerance) {
  ASSERT_EQ(want.size(), got.size());
  std::size_t bad = 0;
  double worst = 0;
  for (std::size_t i = 0; i < want.size(); ++i) {
    const double d = std::fabs(want[i] - got[i]);
    if (!(d <= tolerance)) {
      if (bad++ == 0) {
        ADD_FAILURE() << "first mismatch at " << i << ": want " << want[i] << " got " << got[i];
      }
    }
    worst = std::max(worst, d);
  }
  EXPECT_EQ(0u, bad) << "worst difference " << worst << ", tolerance " << tolerance;
}

class FirKernels : public ::testing::TestWithParam<bool> {
 protected:
  bool baseline() const { return GetParam(); }
};

std::string KernelName(const ::testing::TestParamInfo<bool>& info) { return info.param ? "Baseline" : "Best"; }

// The split-invariance table: every call-size pattern for every tap count, separately and in place,
// against the formula, from a random initial delay line.
TEST_P(FirKernels, AnySplitOfTheSignalGivesTheFormula) {
  enum Pattern { kOnes, kFewerThanN, kHead, kHeadPlus1, k511, k512, kMoreThanL, k4096, k4097, kMix };
  const char* names[] = {"1", "<N", "headLength", "headLength+1", "511", "512", ">L", "4096", "4097", "mix"};
  for (int32_t n : {1, 2, 31, 32, 33, 64, 127, 128, 256}) {
    const std::vector<double> h = Random(static_cast<std::size_t>(n), 10u + static_cast<uint32_t>(n));
    const std::vector<double> history = Random(static_cast<std::size_t>(n), 20u + static_cast<uint32_t>(n));
    const int32_t head = (n + 3) / 4 * 4 + 1;
    const int32_t m = sbz::FirFftLength(n);
    const int32_t l = m > 0 ? m - n + 1 : 200;
    for (int p = kOnes; p <= kMix; ++p) {
      std::vector<int32_t> calls;
      const int32_t size[] = {1, std::max(1, n - 1), head, head + 1, 511, 512, l + 1, 4096, 4097, 0};
      if (p == kOnes) calls.assign(300, 1);
      else if (p == kMix) {
        std::mt19937 rng(static_cast<uint32_t>(n));
        std::uniform_int_distribution<int32_t> pick(1, 5000);
        for (int i = 0; i < 12; ++i) calls.push_back(pick(rng));
      } else {
        calls.assign(3, size[p]);
      }
      int32_t total = 0;
      for (int32_t c : calls) total += c;
      const std::vector<double> x = Random(static_cast<std::size_t>(total), 30u + static_cast<uint32_t>(p));
      const std::vector<double> want = Formula(h, history, x);
      for (bool inPlace : {false, true}) {
        SCOPED_TRACE("N=" + std::to_string(n) + " calls of " + names[p] + (inPlace ? ", in place" : ""));
        Filter f(h, history.data(), baseline());
        ExpectNear(want, FilterCalls(f.s, x, calls, inPlace), Tolerance(h));
      }
    }
  }
}

// Each kernel alone, for every tail of taps (n mod 4, n mod 8) and of outputs (count mod 4) and every
// tiling of output blocks.
TEST_P(FirKernels, DirectKernelComputesEveryOutputOfEveryLength) {
  const sbz::FirDirectKernel kernel = baseline() ? &sbz::FirDirectBaseline : sbz::FirBestDirectKernel();
  for (std::ptrdiff_t n = 1; n <= 40; ++n) {
    const std::vector<double> random = Random(static_cast<std::size_t>(n), static_cast<uint32_t>(n));
    struct alignas(64) Taps {  // kernels take 16-byte aligned taps, as the state's block holds them
      double v[40];
    } aligned;
    std::copy(random.begin(), random.end(), aligned.v);
    const std::vector<double> taps(aligned.v, aligned.v + n);
    // Every tail below 16, and the block tilings around 16, 32, 40, 48 and 128 (the first multiple of 8
    // that blocks of 40 and 32 cover whatever its residue).
    for (std::ptrdiff_t count : {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 15, 16, 17, 19, 31, 32, 33, 39, 40, 41, 47, 48,
                                 56, 72, 77, 120, 128, 136, 168, 199}) {
      // Exactly the inputs the kernel may read, so a read beyond them is caught by the sanitizers.
      const std::vector<double> in = Random(static_cast<std::size_t>(count + n - 1), 99u);
      std::vector<double> out(static_cast<std::size_t>(count + 1), 1234.5);
      kernel(aligned.v, n, in.data(), out.data(), count);
      double sum = 0;
      for (double t : taps) sum += std::fabs(t);
      for (std::ptrdiff_t i = 0; i < count; ++i) {
        long double want = 0;
        for (std::ptrdiff_t j = 0; j < n; ++j) want += static_cast<long double>(taps[j]) * in[i + j];
        EXPECT_NEAR(static_cast<double>(want), out[i], static_cast<double>(n) * kEps * sum) << "n=" << n << " count=" << count << " i=" << i;
      }
      EXPECT_EQ(1234.5, out[count]) << "wrote past the end, n=" << n << " count=" << count;
    }
  }
}

TEST_P(FirKernels, ImpulseGivesTheTapsThenZeros) {
  for (int32_t n : {1, 3, 32, 64}) {
    const std::vector<double> h = Random(static_cast<std::size_t>(n), 5u);
    for (int32_t count : {3 * n + 8, 4096}) {  // the direct form; block convolution from 32 taps on
      SCOPED_TRACE("N=" + std::to_string(n) + " count=" + std::to_string(count));
      Filter f(h, nullptr, baseline());
      std::vector<double> x(static_cast<std::size_t>(count), 0.0), y(x.size());
      x[0] = 1.0;
      ASSERT_EQ(FirStatusOk, FirFilter(x.data(), y.data(), count, f.s));
      std::vector<double> want(x.size(), 0.0);
      std::copy(h.begin(), h.end(), want.begin());
      // The direct form adds one product h[k]*1 to zeros: exact. The FFT rounds.
      ExpectNear(want, y, count < 512 ? 0.0 : Tolerance(h));
    }
  }
}

TEST_P(FirKernels, DelayLineReplaysThePast) {
  for (int32_t n : {2, 31, 64}) {
    const std::vector<double> h = Random(static_cast<std::size_t>(n), 6u);
    for (int32_t count : {n + 5, 1024}) {
      SCOPED_TRACE("N=" + std::to_string(n) + " count=" + std::to_string(count));
      // Element 0 is x[-1]: the outputs are h[1] ... h[N-1], then zeros.
      std::vector<double> line(static_cast<std::size_t>(n), 0.0);
      line[0] = 1.0;
      Filter f(h, line.data(), baseline());
      const std::vector<double> x(static_cast<std::size_t>(count), 0.0);
      std::vector<double> y(x.size());
      ASSERT_EQ(FirStatusOk, FirFilter(x.data(), y.data(), count, f.s));
      std::vector<double> want(x.size(), 0.0);
      std::copy(h.begin() + 1, h.end(), want.begin());
      ExpectNear(want, y, count < 512 ? 0.0 : Tolerance(h));

      // Element N-1 (x[-N]) reaches no output.
      std::vector<double> random = Random(static_cast<std::size_t>(n), 8u);
      const std::vector<double> signal = Random(static_cast<std::size_t>(count), 9u);
      std::vector<double> y1(x.size()), y2(x.size());
      Filter a(h, random.data(), baseline());
      random[static_cast<std::size_t>(n) - 1] = 1e300;
      Filter b(h, random.data(), baseline());
      ASSERT_EQ(FirStatusOk, FirFilter(signal.data(), y1.data(), count, a.s));
      ASSERT_EQ(FirStatusOk, FirFilter(signal.data(), y2.data(), count, b.s));
      EXPECT_EQ(y1, y2);
    }
  }
}

// After FirSetDelayLine the state filters exactly as a fresh one with that delay line.
TEST_P(FirKernels, SetDelayLineRestartsTheSignal) {
  for (int32_t n : {1, 33, 64}) {
    const std::vector<double> h = Random(static_cast<std::size_t>(n), 11u);
    const std::vector<double> noise = Random(777, 12u), signal = Random(5000, 13u);
    const std::vector<double> line = Random(static_cast<std::size_t>(n), 14u);
    for (const double* restart : {static_cast<const double*>(nullptr), line.data()}) {
      SCOPED_TRACE("N=" + std::to_string(n) + (restart ? " with a delay line" : " with zeros"));
      Filter used(h, nullptr, baseline()), fresh(h, restart, baseline());
      std::vector<double> scratch(noise.size());
      ASSERT_EQ(FirStatusOk, FirFilter(noise.data(), scratch.data(), 777, used.s));
      ASSERT_EQ(FirStatusOk, FirSetDelayLine(used.s, restart));
      const std::vector<int32_t> calls = {100, 600, 4300};
      EXPECT_EQ(FilterCalls(fresh.s, signal, calls, false), FilterCalls(used.s, signal, calls, false));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Fir, FirKernels, ::testing::Values(true, false), KernelName);

TEST(FirState, OnCpusWithAvx2TheBestKernelsAreChosen) {
  const std::vector<double> h(32, 0.5);
  Filter f(h, nullptr, false);
  // Shown in the log, so a run on an AVX2 machine visibly covered both variants.
  std::printf("[ kernels  ] this CPU runs %s\n", sbz::CpuHasAvx2Fma() ? "AVX2 + FMA and SSE2" : "SSE2 only");
  EXPECT_EQ(sbz::CpuHasAvx2Fma(), sbz::FirUsesAvx2(f.s));
  ASSERT_NE(nullptr, f.s->fftSetup);
  EXPECT_EQ(sbz::FftBestOps(), f.s->fftSetup->ops);
  ASSERT_TRUE(sbz::FirUseBaselineKernels(f.s, true));
  EXPECT_FALSE(sbz::FirUsesAvx2(f.s));
  EXPECT_EQ(&sbz::kFftOpsBaseline, f.s->fftSetup->ops);
}

// The record and its block: sizes, M, headLength, alignment, one heap block holding every buffer.
TEST(FirState, RecordAndBlockLayout) {
  struct Case {
    int32_t n, head, m;
  } cases[] = {{1, 5, -1}, {4, 5, -1}, {31, 33, -1}, {32, 33, 128}, {63, 65, 128},
               {64, 65, 256}, {127, 129, 256}, {128, 129, 512}};
  for (const Case& c : cases) {
    SCOPED_TRACE("N=" + std::to_string(c.n));
    const std::vector<double> h = Random(static_cast<std::size_t>(c.n), 1u);
    sbz::ResetAllocStats();
    FirState* s = nullptr;
    ASSERT_EQ(FirStatusOk, FirCreate(&s, h.data(), c.n, nullptr));
    const sbz::AllocStats stats = sbz::GetAllocStats();
    EXPECT_EQ(1, stats.calls);
    EXPECT_EQ(1, stats.liveBlocks);
    sbz::FirLayout layout;
    ASSERT_TRUE(sbz::FirPlanLayout(c.n, &layout));
    EXPECT_EQ(static_cast<long long>(layout.request), stats.liveBytes);
    EXPECT_EQ(static_cast<long long>(layout.bytes + 64 + sizeof(void*)), stats.liveBytes);

    EXPECT_EQ(kFirKindTag, s->kindTag);
    EXPECT_EQ(c.n, s->tapCount);
    EXPECT_EQ(c.head, s->headLength);
    EXPECT_EQ(c.m, s->fftLength);
    EXPECT_EQ(c.m > 0, s->fftSetup != nullptr);
    EXPECT_EQ(c.m > 0, s->fftWork != nullptr);
    const char* base = reinterpret_cast<const char*>(s);
    EXPECT_EQ(0u, reinterpret_cast<std::uintptr_t>(base) % 64);
    const double* buffers[] = {s->reversedTaps, s->delayLine, s->tapSpectrum, s->fftBlock, s->inPlaceScratch,
                               s->tapSpectrumSplit};
    for (const double* b : buffers) {
      const char* p = reinterpret_cast<const char*>(b);
      EXPECT_GE(p, base);
      EXPECT_LE(p, base + layout.bytes);
      EXPECT_EQ(0u, reinterpret_cast<std::uintptr_t>(p) % 64);
    }
    EXPECT_LE(reinterpret_cast<const char*>(s->inPlaceScratch + 4096), base + layout.bytes);
    EXPECT_LE(reinterpret_cast<const char*>(s->tapSpectrumSplit + std::max(c.m, 0)), base + layout.bytes);
    for (int32_t i = 0; i < c.n; ++i) EXPECT_EQ(h[c.n - 1 - i], s->reversedTaps[i]);
    if (c.m > 0) {
      // The packed spectrum of h: DC is the sum of the taps, half-rate their alternating sum.
      double dc = 0, nyquist = 0;
      for (int32_t i = 0; i < c.n; ++i) {
        dc += h[i];
        nyquist += (i % 2 ? -1 : 1) * h[i];
      }
      EXPECT_NEAR(dc, s->tapSpectrum[0], Tolerance(h));
      EXPECT_NEAR(nyquist, s->tapSpectrum[1], Tolerance(h));
    }
    ASSERT_EQ(FirStatusOk, FirDestroy(s));
    EXPECT_EQ(0, sbz::GetAllocStats().liveBlocks);
  }
}

// Which method ran shows in fftBlock, which only block convolution writes.
TEST(FirState, MethodChoiceByCountAndInPlaceByRest) {
  struct Case {
    int32_t n, count;
    bool inPlace, blocks;
  } cases[] = {
      {32, 511, false, false}, {32, 512, false, true},   {31, 4096, false, false},
      {64, 600, false, true},  {32, 4096, true, false},  // in place: rest 0, direct form
      {32, 4096 + 511, true, false},                     // rests 511 and 0
      {32, 4096 + 512, true, true},                      // first chunk has a rest of 512
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("N=" + std::to_string(c.n) + " count=" + std::to_string(c.count) + (c.inPlace ? " in place" : ""));
    const std::vector<double> h = Random(static_cast<std::size_t>(c.n), 2u);
    std::vector<double> x = Random(static_cast<std::size_t>(c.count), 3u);
    const std::vector<double> want = Formula(h, {}, x);
    Filter f(h, nullptr, false);
    const int32_t m = f.s->fftLength > 0 ? f.s->fftLength : 0;
    std::fill(f.s->fftBlock, f.s->fftBlock + m, -7.0);
    std::vector<double> y(x.size());
    ASSERT_EQ(FirStatusOk, FirFilter(x.data(), c.inPlace ? x.data() : y.data(), c.count, f.s));
    ExpectNear(want, c.inPlace ? x : y, Tolerance(h));
    const bool touched = m > 0 && std::any_of(f.s->fftBlock, f.s->fftBlock + m, [](double v) { return v != -7.0; });
    EXPECT_EQ(c.blocks, touched);
  }
}

// Every status, in the order the checks are made; nothing written on error.
TEST(FirStatus, CreateChecksInOrderAndStoresNothingOnError) {
  const std::vector<double> h(8, 1.0);
  FirState* const sentinel = reinterpret_cast<FirState*>(0x1234);
  FirState* s = sentinel;
  sbz::ResetAllocStats();
  EXPECT_EQ(FirStatusNullPointer, FirCreate(nullptr, h.data(), 8, nullptr));
  EXPECT_EQ(FirStatusNullPointer, FirCreate(&s, nullptr, 8, nullptr));
  EXPECT_EQ(FirStatusNullPointer, FirCreate(&s, nullptr, 0, nullptr));  // null before tap count
  EXPECT_EQ(FirStatusBadTapCount, FirCreate(&s, h.data(), 0, nullptr));
  EXPECT_EQ(FirStatusBadTapCount, FirCreate(&s, h.data(), -3, nullptr));
  EXPECT_EQ(FirStatusBadTapCount, FirCreate(&s, h.data(), std::numeric_limits<int32_t>::min(), nullptr));
  EXPECT_EQ(0, sbz::GetAllocStats().calls);  // all refused before allocating
  // The heap refuses: NoMemory, nothing stored, nothing left allocated.
  sbz::FailAllocationAt(1);
  EXPECT_EQ(FirStatusNoMemory, FirCreate(&s, h.data(), 8, nullptr));
  EXPECT_EQ(1, sbz::GetAllocStats().failures);
  EXPECT_EQ(0, sbz::GetAllocStats().liveBlocks);
  EXPECT_EQ(sentinel, s);
}

// Size arithmetic: the largest tap count is bounded by the address space, not by wrapping sizes.
TEST(FirStatus, TapCountsBeyondTheAddressSpaceGiveNoMemoryWithoutAllocating) {
  FirState* const sentinel = reinterpret_cast<FirState*>(0x1234);
  FirState* s = sentinel;
  const double tap = 1.0;  // never read: the count is refused first
  sbz::FirLayout layout;
  if (sizeof(void*) == 4) {
    // Documented in Fir.h: 8388607 taps at most with 4-byte addresses.
    ASSERT_TRUE(sbz::FirPlanLayout(8388607, &layout));
    EXPECT_FALSE(sbz::FirPlanLayout(8388608, &layout));
    sbz::ResetAllocStats();
    for (int32_t n : {8388608, 1 << 28, std::numeric_limits<int32_t>::max()}) {
      EXPECT_EQ(FirStatusNoMemory, FirCreate(&s, &tap, n, nullptr)) << n;
    }
    EXPECT_EQ(0, sbz::GetAllocStats().calls);
  } else {
    // The 64-bit arithmetic holds every count up to the head length's limit; the size asked for is the
    // true one, and the heap's refusal is reported.
    ASSERT_TRUE(sbz::FirPlanLayout(kFirMaxTapCount, &layout));
    EXPECT_GE(layout.request, 32ull * kFirMaxTapCount);
    EXPECT_EQ(-1, layout.fftLength);  // M would exceed 2^27
    EXPECT_FALSE(sbz::FirPlanLayout(kFirMaxTapCount + 1, &layout));
    sbz::ResetAllocStats();
    EXPECT_EQ(FirStatusNoMemory, FirCreate(&s, &tap, std::numeric_limits<int32_t>::max(), nullptr));
    EXPECT_EQ(0, sbz::GetAllocStats().calls);
    sbz::FailAllocationAt(1);
    EXPECT_EQ(FirStatusNoMemory, FirCreate(&s, &tap, kFirMaxTapCount, nullptr));
    EXPECT_EQ(1, sbz::GetAllocStats().calls);
  }
  EXPECT_EQ(sentinel, s);
  EXPECT_EQ(-1, sbz::FirFftLength((1 << 26)));  // P = 2^27, M = 2^28: too long
  EXPECT_EQ(1 << 27, sbz::FirFftLength((1 << 26) - 1));
}

// A record whose first word is not the kind tag.
struct NotAState {
  uint32_t word = 0x46493134u;
  double padding[64] = {};
};

TEST(FirStatus, FilterChecksPointersThenCountThenKindAndWritesNothing) {
  const std::vector<double> h = Random(32, 4u);
  Filter f(h, nullptr, false);
  const std::vector<double> x = Random(600, 5u);
  std::vector<double> y(600, 42.0);
  const std::vector<double> history(f.s->delayLine, f.s->delayLine + 32);
  NotAState fake;
  FirState* bad = reinterpret_cast<FirState*>(&fake);

  EXPECT_EQ(FirStatusNullPointer, FirFilter(x.data(), y.data(), 600, nullptr));
  EXPECT_EQ(FirStatusNullPointer, FirFilter(nullptr, y.data(), 600, f.s));
  EXPECT_EQ(FirStatusNullPointer, FirFilter(x.data(), nullptr, 600, f.s));
  EXPECT_EQ(FirStatusNullPointer, FirFilter(x.data(), nullptr, 0, f.s));  // pointers before count
  for (int32_t count : {0, -1, std::numeric_limits<int32_t>::min()}) {
    EXPECT_EQ(FirStatusSizeError, FirFilter(x.data(), y.data(), count, f.s));
    EXPECT_EQ(FirStatusSizeError, FirFilter(x.data(), y.data(), count, bad));  // count before kind tag
    EXPECT_EQ(FirStatusSizeError, FirFilter(y.data(), y.data(), count, bad));
  }
  EXPECT_EQ(FirStatusBadState, FirFilter(x.data(), y.data(), 600, bad));
  EXPECT_EQ(FirStatusBadState, FirFilter(y.data(), y.data(), 600, bad));  // in place
  EXPECT_EQ(FirStatusBadState, FirFilter(x.data(), y.data(), 8, bad));

  EXPECT_TRUE(std::all_of(y.begin(), y.end(), [](double v) { return v == 42.0; }));
  EXPECT_TRUE(std::equal(history.begin(), history.end(), f.s->delayLine));
  EXPECT_EQ(0x46493134u, fake.word);
}

TEST(FirStatus, SetDelayLineAndDestroyCheckPointerThenKind) {
  NotAState fake;
  FirState* bad = reinterpret_cast<FirState*>(&fake);
  const std::vector<double> line(8, 1.0);
  EXPECT_EQ(FirStatusNullPointer, FirSetDelayLine(nullptr, line.data()));
  EXPECT_EQ(FirStatusNullPointer, FirSetDelayLine(nullptr, nullptr));
  EXPECT_EQ(FirStatusBadState, FirSetDelayLine(bad, line.data()));
  EXPECT_EQ(FirStatusBadState, FirSetDelayLine(bad, nullptr));
  EXPECT_EQ(FirStatusNullPointer, FirDestroy(nullptr));
  sbz::ResetAllocStats();
  EXPECT_EQ(FirStatusBadState, FirDestroy(bad));
  EXPECT_EQ(0x46493134u, fake.word);
  for (double v : fake.padding) EXPECT_EQ(0.0, v);
}

}  // namespace
