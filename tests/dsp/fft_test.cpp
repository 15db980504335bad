// The real FFT against a DFT summed naively in long double, for every power of two from 2 to 2^16 and for
// each instruction-set variant this CPU runs.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "dsp/Cpu.h"
#include "dsp/Fft.h"

namespace {

constexpr double kEps = std::numeric_limits<double>::epsilon();

// A Cooley-Tukey FFT with twiddles accurate to a few ulps has a relative L2 error of at most
// c * eps * log2(M) (each of the log2(M) butterfly levels adds O(eps) relative to the signal's norm;
// Higham, Accuracy and Stability of Numerical Algorithms, 24.1). Radix-4 passes and the real-to-complex
// step have constants below 2; c = 4 leaves room for the worst random signal but not for a wrong twiddle
// or a lost term, which give errors many orders larger.
double Bound(int32_t length) { return 4.0 * kEps * std::log2(static_cast<double>(length)); }

// 64-byte aligned storage that frees itself.
struct Aligned {
  explicit Aligned(uint64_t bytes) : raw(static_cast<char*>(std::malloc(bytes + 64))) {
    data = raw + (64 - reinterpret_cast<std::uintptr_t>(raw) % 64);
  }
  ~Aligned() { std::free(raw); }
  Aligned(const Aligned&) = delete;
  Aligned& operator=(const Aligned&) = delete;
  double* doubles() { return reinterpret_cast<double*>(data); }
  char* raw;
  char* data;
};

struct Variant {
  const char* name;
  const sbz::FftOps* ops;
};

std::vector<Variant> Variants() {
  std::vector<Variant> v{{"baseline", &sbz::kFftOpsBaseline}};
#if defined(__x86_64__) || defined(__i386__)
  if (sbz::CpuHasAvx2Fma()) v.push_back({"avx2", &sbz::kFftOpsAvx2});
#endif
  return v;
}

// One prepared transform with its scratch, running a chosen variant.
struct Transform {
  Transform(int32_t length, const sbz::FftOps* ops)
      : tables(sbz::FftSetupBytes(length)), work(8 * sbz::FftWorkDoubles(length)) {
    setup = sbz::FftPrepare(tables.data, length);
    setup->ops = ops;
  }
  Aligned tables;
  Aligned work;
  sbz::FftSetup* setup;
};

// Packed spectrum of x by the definition, summed in long double with exact twiddle indices (jk mod M).
std::vector<double> NaiveSpectrum(const std::vector<double>& x, const std::vector<int32_t>& bins) {
  const int64_t m = static_cast<int64_t>(x.size());
  std::vector<long double> c(m), s(m);
  const long double kTwoPi = 6.283185307179586476925286766559L;
  for (int64_t k = 0; k < m; ++k) {
    c[k] = std::cos(kTwoPi * k / m);
    s[k] = std::sin(kTwoPi * k / m);
  }
  std::vector<double> packed(m, 0.0);
  for (int32_t k : bins) {
    long double re = 0, im = 0;
    for (int64_t j = 0; j < m; ++j) {
      const int64_t t = (j * k) % m;
      re += x[j] * c[t];
      im -= x[j] * s[t];
    }
    if (k == 0) packed[0] = static_cast<double>(re);
    else if (k == m / 2) packed[1] = static_cast<double>(re);
    else {
      packed[2 * k] = static_cast<double>(re);
      packed[2 * k + 1] = static_cast<double>(im);
    }
  }
  return packed;
}

std::vector<double> RandomSignal(int32_t length, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<double> x(length);
  for (double& v : x) v = u(rng);
  return x;
}

// Relative L2 error over the packed positions of the given bins.
double RelativeError(const double* got, const std::vector<double>& want, const std::vector<int32_t>& bins) {
  const int32_t m = static_cast<int32_t>(want.size());
  double err = 0, norm = 0;
  auto add = [&](int32_t i) {
    err += (got[i] - want[i]) * (got[i] - want[i]);
    norm += want[i] * want[i];
  };
  for (int32_t k : bins) {
    if (k == 0) add(0);
    else if (k == m / 2) add(1);
    else {
      add(2 * k);
      add(2 * k + 1);
    }
  }
  return std::sqrt(err / norm);
}

// Every bin up to 2^10; above, the naive sum costs M per bin, so 48 bins: the edges and random ones.
std::vector<int32_t> BinsToCheck(int32_t m) {
  std::vector<int32_t> bins;
  if (m <= 1024) {
    for (int32_t k = 0; k <= m / 2; ++k) bins.push_back(k);
    return bins;
  }
  bins = {0, 1, 2, 3, m / 4 - 1, m / 4, m / 4 + 1, m / 2 - 2, m / 2 - 1, m / 2};
  std::mt19937 rng(static_cast<uint32_t>(m));
  std::uniform_int_distribution<int32_t> pick(1, m / 2 - 1);
  while (bins.size() < 48) bins.push_back(pick(rng));
  return bins;
}

TEST(Fft, LengthsAndTableSizes) {
  for (int32_t bad : {-4, 0, 1, 3, 6, 96, (int32_t{1} << 27) + 1, int32_t{1} << 28}) {
    EXPECT_FALSE(sbz::FftLengthValid(bad)) << bad;
    EXPECT_EQ(0u, sbz::FftSetupBytes(bad)) << bad;
    EXPECT_EQ(nullptr, sbz::FftPrepare(this, bad)) << bad;
  }
  for (int32_t l = 1; l <= 27; ++l) EXPECT_TRUE(sbz::FftLengthValid(int32_t{1} << l)) << l;
  EXPECT_EQ(2u * sbz::kFftMaxLength, sbz::FftWorkDoubles(sbz::kFftMaxLength));
}

TEST(Fft, ForwardMatchesNaiveDftAndInverseUndoesIt) {
  for (const Variant& v : Variants()) {
    for (int32_t l = 1; l <= 16; ++l) {
      const int32_t m = int32_t{1} << l;
      SCOPED_TRACE(std::string(v.name) + " M=" + std::to_string(m));
      Transform t(m, v.ops);
      const std::vector<double> x = RandomSignal(m, 1000u + static_cast<uint32_t>(l));
      const std::vector<int32_t> bins = BinsToCheck(m);
      const std::vector<double> want = NaiveSpectrum(x, bins);

      Aligned spectrum(8 * static_cast<uint64_t>(m));
      sbz::FftForward(*t.setup, x.data(), spectrum.doubles(), t.work.doubles());
      EXPECT_LE(RelativeError(spectrum.doubles(), want, bins), Bound(m));

      // In place gives the same numbers as out of place.
      Aligned inPlace(8 * static_cast<uint64_t>(m));
      std::copy(x.begin(), x.end(), inPlace.doubles());
      sbz::FftForward(*t.setup, inPlace.doubles(), inPlace.doubles(), t.work.doubles());
      EXPECT_TRUE(std::equal(spectrum.doubles(), spectrum.doubles() + m, inPlace.doubles()));

      // The inverse is scaled by 1/M: the round trip returns x (error of two transforms).
      sbz::FftInverse(*t.setup, inPlace.doubles(), inPlace.doubles(), t.work.doubles());
      double err = 0, norm = 0;
      for (int32_t j = 0; j < m; ++j) {
        err += (inPlace.doubles()[j] - x[j]) * (inPlace.doubles()[j] - x[j]);
        norm += x[j] * x[j];
      }
      EXPECT_LE(std::sqrt(err / norm), 2 * Bound(m));
    }
  }
}

// The fused product step, with the spectrum of h split, is the circular convolution by the definition
// (DC and half-rate terms multiplied as real numbers).
TEST(Fft, ConvolveIsTheCircularConvolution) {
  for (const Variant& v : Variants()) {
    for (int32_t l = 1; l <= 10; ++l) {
      const int32_t m = int32_t{1} << l;
      SCOPED_TRACE(std::string(v.name) + " M=" + std::to_string(m));
      Transform t(m, v.ops);
      const std::vector<double> x = RandomSignal(m, 7u * static_cast<uint32_t>(l));
      const std::vector<double> h = RandomSignal(m, 9u * static_cast<uint32_t>(l));
      Aligned packed(8 * static_cast<uint64_t>(m)), hs(8 * static_cast<uint64_t>(m)), y(8 * static_cast<uint64_t>(m));
      sbz::FftForward(*t.setup, h.data(), packed.doubles(), t.work.doubles());
      sbz::FftSplitSpectrum(m, packed.doubles(), hs.doubles());
      sbz::FftConvolve(*t.setup, x.data(), hs.doubles(), y.doubles(), 0, m, t.work.doubles());
      double err = 0, xNorm = 0, hSum = 0;
      for (int32_t n = 0; n < m; ++n) {
        long double want = 0;
        for (int32_t k = 0; k < m; ++k) want += static_cast<long double>(h[k]) * x[(n - k + m) % m];
        err += std::pow(y.doubles()[n] - static_cast<double>(want), 2);
        xNorm += x[n] * x[n];
        hSum += std::fabs(h[n]);
      }
      // Three transforms, each within Bound(M) of its input's norm; the product scales the norm by at most
      // max |H| <= sum |h|.
      EXPECT_LE(std::sqrt(err / xNorm), 3 * Bound(m) * hSum);

      // Any part of the result, from even or odd positions, is the same numbers.
      for (int32_t first : {0, 1, m / 2 - 1, m - 1}) {
        for (int32_t count : {0, 1, 2, m - first}) {
          if (first + count > m) continue;
          std::vector<double> part(static_cast<std::size_t>(count) + 1, -5.0);
          sbz::FftConvolve(*t.setup, x.data(), hs.doubles(), part.data(), first, count, t.work.doubles());
          EXPECT_TRUE(std::equal(part.begin(), part.begin() + count, y.doubles() + first)) << first << " " << count;
          EXPECT_EQ(-5.0, part[static_cast<std::size_t>(count)]);
        }
      }
    }
  }
}

TEST(Fft, PreparedVariantIsTheWidestTheCpuRuns) {
  Transform t(64, nullptr);
  sbz::FftPrepare(t.tables.data, 64);
  EXPECT_EQ(sbz::FftBestOps(), t.setup->ops);
#if defined(__x86_64__) || defined(__i386__)
  EXPECT_EQ(sbz::CpuHasAvx2Fma() ? &sbz::kFftOpsAvx2 : &sbz::kFftOpsBaseline, t.setup->ops);
#endif
}

}  // namespace
