#pragma once
// What the benchmarks share: the bank's input signals (bank_bench and bank_rounds time the same blocks)
// and the one-core FMA peak that the filters' multiply-adds are measured against.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace bench {

inline std::vector<double> Noise(std::size_t n, unsigned seed, double scale = 1.0) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<double> x(n);
  for (auto& v : x) v = scale * u(rng);
  return x;
}

// Blocks a bank benchmark cycles through. 0: noise; 1: noise x 1e-310 (subnormal from the start);
// 2: a 1 kHz tone at 48 kHz whose amplitude falls from 1 to below the smallest subnormal over the first
// half of 16 blocks (through every subnormal level on the way), then digital silence, so the histories
// decay as they do in a host when a note fades out.
inline std::vector<std::vector<double>> Signal(int kind, int length) {
  if (kind != 2) return {Noise(static_cast<std::size_t>(length), 1, kind == 1 ? 1e-310 : 1.0)};
  constexpr int kBlocks = 16;
  const double fade = (std::log(1e-300) + std::log(1e-30)) / (kBlocks / 2 * static_cast<double>(length));
  std::vector<std::vector<double>> blocks(kBlocks, std::vector<double>(static_cast<std::size_t>(length), 0.0));
  for (int k = 0; k < kBlocks / 2; ++k)
    for (int i = 0; i < length; ++i) {
      const double t = static_cast<double>(k) * length + i;
      blocks[static_cast<std::size_t>(k)][static_cast<std::size_t>(i)] =
          std::exp(fade * t) * std::sin(2 * 3.14159265358979323846 * 1000.0 / 48000.0 * t);
    }
  return blocks;
}

#if defined(__x86_64__) || defined(__i386__)
// The one-core peak of double-precision FMA: independent chains of 256-bit FMAs, more of them than
// latency times ports. FmaPeakKernel(rounds) runs rounds x kFmaChains FMA instructions of four lanes.
#if defined(__x86_64__)
constexpr int kFmaChains = 12;
#else
constexpr int kFmaChains = 6;  // eight vector registers on i386
#endif

__attribute__((target("avx2,fma"))) inline double FmaPeakKernel(int64_t rounds) {
  __m256d acc[kFmaChains];
  for (int i = 0; i < kFmaChains; ++i)
    acc[i] = _mm256_set1_pd(1.0 + 1e-3 * i + 1e-12 * static_cast<double>(rounds));
  const __m256d mul = _mm256_set1_pd(0.999999999), add = _mm256_set1_pd(1e-9);
  for (int64_t r = 0; r < rounds; ++r)
    for (int i = 0; i < kFmaChains; ++i) acc[i] = _mm256_fmadd_pd(acc[i], mul, add);
  __m256d sum = acc[0];
  for (int i = 1; i < kFmaChains; ++i) sum = _mm256_add_pd(sum, acc[i]);
  double lanes[4];
  _mm256_storeu_pd(lanes, sum);
  return lanes[0] + lanes[1] + lanes[2] + lanes[3];
}
#endif

}  // namespace bench
