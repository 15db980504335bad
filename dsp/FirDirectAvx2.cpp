// The AVX2 + FMA direct form. Only this file's functions carry the AVX2 target, so the rest of the module
// runs on any x86 CPU; FirBestDirectKernel picks this one when the CPU reports AVX2 and FMA.
#include "dsp/FirDirect.h"

#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

#include "dsp/Avx2Target.h"

namespace sbz {

namespace {

// Lane sums of four vectors, as one vector (sum a, sum b, sum c, sum d).
SBZ_AVX2 inline __m256d LaneSums(__m256d a, __m256d b, __m256d c, __m256d d) {
  const __m256d ab = _mm256_hadd_pd(a, b);  // a0+a1, b0+b1, a2+a3, b2+b3
  const __m256d cd = _mm256_hadd_pd(c, d);
  return _mm256_add_pd(_mm256_permute2f128_pd(ab, cd, 0x20), _mm256_permute2f128_pd(ab, cd, 0x31));
}

// Outputs y[0 .. 4A-1] as A vectors of four consecutive outputs: tap j adds its value times the input
// vector at x + j + 4k to vector k. The taps are taken in groups j, j+4, ..., j+4(G-1) of one residue
// mod 4; the input vector at x + j + 4k then serves vector k for tap j and vector k-p for tap j+4p, so
// a group loads A+G-1 input vectors for A*G multiply-adds. A independent sums cover the FMA latency on
// both ports; A + G + 1 vector registers are live. N > 0 fixes the tap count at compile time, so the
// loops over the taps unroll.
template <int A, int G, int N = 0>
SBZ_AVX2 inline void WideBlock(const double* taps, std::ptrdiff_t taps_n, const double* x, double* y) {
  const std::ptrdiff_t n = N > 0 ? N : taps_n;
  __m256d acc[A];
#pragma GCC unroll 16
  for (int k = 0; k < A; ++k) acc[k] = _mm256_setzero_pd();
  for (std::ptrdiff_t r = 0; r < 4; ++r) {
    std::ptrdiff_t j = r;
    for (; j + 4 * (G - 1) < n; j += 4 * G) {
      __m256d t[G];
#pragma GCC unroll 16
      for (int p = 0; p < G; ++p) t[p] = _mm256_broadcast_sd(taps + j + 4 * p);
#pragma GCC unroll 16
      for (int k = 0; k < A + G - 1; ++k) {
        const __m256d v = _mm256_loadu_pd(x + j + 4 * k);
#pragma GCC unroll 16
        for (int p = 0; p < G; ++p)
          if (k - p >= 0 && k - p < A) acc[k - p] = _mm256_fmadd_pd(t[p], v, acc[k - p]);
      }
    }
    for (; j < n; j += 4) {  // the rest of the residue class, one tap at a time
      const __m256d t = _mm256_broadcast_sd(taps + j);
#pragma GCC unroll 16
      for (int k = 0; k < A; ++k) acc[k] = _mm256_fmadd_pd(t, _mm256_loadu_pd(x + j + 4 * k), acc[k]);
    }
  }
#pragma GCC unroll 16
  for (int k = 0; k < A; ++k) _mm256_storeu_pd(y + 4 * k, acc[k]);
}

// The input vector stays in a register for both of its uses (left to itself the compiler would load it
// twice, as a memory operand of each).
#define SBZ_IN_REGISTER(v) __asm__("" : "+x"(v))

// Outputs y[0 .. 4A-1] as A vectors of four, for too few registers to hold enough sums for the FMA
// latency: each sum takes the products of two taps of one residue mod 4, j and j+4, added together first
// (a multiply, then a multiply-add), so its chain of dependent additions is one add per two taps, on the
// add units, while the products go through the FMA units at full rate. The input vector of a sum's
// second product is the first one of the next sum's: A+1 input loads and two broadcasts for 2A
// multiply-adds. A + 4 vector registers are live. N > 0 fixes the tap count at compile time.
template <int A, int N = 0>
SBZ_AVX2 inline void PairBlock(const double* taps, std::ptrdiff_t taps_n, const double* x, double* y) {
  const std::ptrdiff_t n = N > 0 ? N : taps_n;
  __m256d acc[A];
#pragma GCC unroll 16
  for (int k = 0; k < A; ++k) acc[k] = _mm256_setzero_pd();
  for (std::ptrdiff_t r = 0; r < 4; ++r) {
    std::ptrdiff_t j = r;
    for (; j + 4 < n; j += 8) {
      const __m256d t0 = _mm256_broadcast_sd(taps + j), t1 = _mm256_broadcast_sd(taps + j + 4);
      __m256d v = _mm256_loadu_pd(x + j);
#pragma GCC unroll 16
      for (int k = 0; k < A; ++k) {
        const __m256d p = _mm256_mul_pd(t0, v);
        v = _mm256_loadu_pd(x + j + 4 * k + 4);
        SBZ_IN_REGISTER(v);
        acc[k] = _mm256_add_pd(acc[k], _mm256_fmadd_pd(t1, v, p));
      }
    }
    if (j < n) {  // the last tap of the residue class
      const __m256d t = _mm256_broadcast_sd(taps + j);
#pragma GCC unroll 16
      for (int k = 0; k < A; ++k) acc[k] = _mm256_fmadd_pd(t, _mm256_loadu_pd(x + j + 4 * k), acc[k]);
    }
  }
#pragma GCC unroll 16
  for (int k = 0; k < A; ++k) _mm256_storeu_pd(y + 4 * k, acc[k]);
}

#if defined(__i386__)
// PairBlock<4, N> on i386, each tap pair one asm statement with the four sums as its operands: left to
// itself the compiler computes the products of several pairs ahead and spills sums and products to the
// stack, since the four sums and the pair's four temporaries take all eight registers. The same
// operations in the same order as PairBlock, so the same results.
template <int N>
SBZ_AVX2 inline void PairBlockI686(const double* taps, std::ptrdiff_t taps_n, const double* x, double* y) {
  const std::ptrdiff_t n = N > 0 ? N : taps_n;
  __m256d a0 = _mm256_setzero_pd(), a1 = a0, a2 = a0, a3 = a0;
#pragma GCC unroll 4
  for (std::ptrdiff_t r = 0; r < 4; ++r) {
    std::ptrdiff_t j = r;
#pragma GCC unroll 8
    for (; j + 4 < n; j += 8) {
      __m256d t0, t1, v, p;
      __asm__(
          "vbroadcastsd (%[t]), %[t0]\n\t"
          "vbroadcastsd 32(%[t]), %[t1]\n\t"
          "vmovupd (%[x]), %[v]\n\t"
          "vmulpd %[v], %[t0], %[p]\n\t"
          "vmovupd 32(%[x]), %[v]\n\t"
          "vfmadd231pd %[v], %[t1], %[p]\n\t"
          "vaddpd %[p], %[a0], %[a0]\n\t"
          "vmulpd %[v], %[t0], %[p]\n\t"
          "vmovupd 64(%[x]), %[v]\n\t"
          "vfmadd231pd %[v], %[t1], %[p]\n\t"
          "vaddpd %[p], %[a1], %[a1]\n\t"
          "vmulpd %[v], %[t0], %[p]\n\t"
          "vmovupd 96(%[x]), %[v]\n\t"
          "vfmadd231pd %[v], %[t1], %[p]\n\t"
          "vaddpd %[p], %[a2], %[a2]\n\t"
          "vmulpd %[v], %[t0], %[p]\n\t"
          "vmovupd 128(%[x]), %[v]\n\t"
          "vfmadd231pd %[v], %[t1], %[p]\n\t"
          "vaddpd %[p], %[a3], %[a3]"
          : [a0] "+x"(a0), [a1] "+x"(a1), [a2] "+x"(a2), [a3] "+x"(a3), [t0] "=&x"(t0), [t1] "=&x"(t1),
            [v] "=&x"(v), [p] "=&x"(p)
          : [t] "r"(taps + j), [x] "r"(x + j)
          : "memory");
    }
    if (j < n) {  // the last tap of the residue class
      const __m256d t = _mm256_broadcast_sd(taps + j);
      a0 = _mm256_fmadd_pd(t, _mm256_loadu_pd(x + j), a0);
      a1 = _mm256_fmadd_pd(t, _mm256_loadu_pd(x + j + 4), a1);
      a2 = _mm256_fmadd_pd(t, _mm256_loadu_pd(x + j + 8), a2);
      a3 = _mm256_fmadd_pd(t, _mm256_loadu_pd(x + j + 12), a3);
    }
  }
  _mm256_storeu_pd(y, a0);
  _mm256_storeu_pd(y + 4, a1);
  _mm256_storeu_pd(y + 8, a2);
  _mm256_storeu_pd(y + 12, a3);
}
#endif

// The blocks of outputs from 0 on: of 32 by eight sums in groups of four taps (13 of the 16 vector
// registers) on x86-64, of 16 by four sums of tap pairs (all 8 registers) on i386, then one block of 16
// by the latter. Returns how many outputs they made.
template <int N>
SBZ_AVX2 inline std::ptrdiff_t Blocks(const double* taps, std::ptrdiff_t n, const double* in, double* out,
                                      std::ptrdiff_t count) {
  std::ptrdiff_t m = 0;
#if defined(__x86_64__)
  for (; m + 32 <= count; m += 32) WideBlock<8, 4, N>(taps, n, in + m, out + m);
#endif
#if defined(__i386__)
  for (; m + 16 <= count; m += 16) PairBlockI686<N>(taps, n, in + m, out + m);
#else
  for (; m + 16 <= count; m += 16) PairBlock<4, N>(taps, n, in + m, out + m);
#endif
  return m;
}

}  // namespace

// Blocks of 32 or 16 outputs first, their tap loops unrolled for 16 and 32 taps (the halves of the bank's
// 32- and 64-tap prototypes). The rest four at a time, each running sum a vector over four consecutive
// taps whose lanes are added at the end of the pass, then one by one.
SBZ_AVX2_ENTRY void FirDirectAvx2Fma(const double* taps, std::ptrdiff_t n, const double* in, double* out,
                                     std::ptrdiff_t count) {
  const std::ptrdiff_t n4 = n & ~std::ptrdiff_t{3};
  std::ptrdiff_t m = n == 16   ? Blocks<16>(taps, n, in, out, count)
                     : n == 32 ? Blocks<32>(taps, n, in, out, count)
                               : Blocks<0>(taps, n, in, out, count);
  for (; m + 4 <= count; m += 4) {
    const double* x = in + m;
    __m256d s0 = _mm256_setzero_pd(), s1 = _mm256_setzero_pd(), s2 = _mm256_setzero_pd(), s3 = _mm256_setzero_pd();
    std::ptrdiff_t j = 0;
#if defined(__x86_64__)
    // A second set of sums over the next four taps: eight independent FMA chains cover the FMA latency
    // on both ports. (Eight vector registers on i386 leave no room for it.)
    __m256d u0 = _mm256_setzero_pd(), u1 = _mm256_setzero_pd(), u2 = _mm256_setzero_pd(), u3 = _mm256_setzero_pd();
    for (; j + 8 <= n; j += 8) {
      const __m256d t = _mm256_loadu_pd(taps + j);
      const __m256d v = _mm256_loadu_pd(taps + j + 4);
      s0 = _mm256_fmadd_pd(t, _mm256_loadu_pd(x + j), s0);
      s1 = _mm256_fmadd_pd(t, _mm256_loadu_pd(x + j + 1), s1);
      s2 = _mm256_fmadd_pd(t, _mm256_loadu_pd(x + j + 2), s2);
      s3 = _mm256_fmadd_pd(t, _mm256_loadu_pd(x + j + 3), s3);
      u0 = _mm256_fmadd_pd(v, _mm256_loadu_pd(x + j + 4), u0);
      u1 = _mm256_fmadd_pd(v, _mm256_loadu_pd(x + j + 5), u1);
      u2 = _mm256_fmadd_pd(v, _mm256_loadu_pd(x + j + 6), u2);
      u3 = _mm256_fmadd_pd(v, _mm256_loadu_pd(x + j + 7), u3);
    }
    s0 = _mm256_add_pd(s0, u0);
    s1 = _mm256_add_pd(s1, u1);
    s2 = _mm256_add_pd(s2, u2);
    s3 = _mm256_add_pd(s3, u3);
#endif
    for (; j < n4; j += 4) {
      const __m256d t = _mm256_loadu_pd(taps + j);
      s0 = _mm256_fmadd_pd(t, _mm256_loadu_pd(x + j), s0);
      s1 = _mm256_fmadd_pd(t, _mm256_loadu_pd(x + j + 1), s1);
      s2 = _mm256_fmadd_pd(t, _mm256_loadu_pd(x + j + 2), s2);
      s3 = _mm256_fmadd_pd(t, _mm256_loadu_pd(x + j + 3), s3);
    }
    __m256d y = LaneSums(s0, s1, s2, s3);
    // The last n mod 4 taps: one tap against four consecutive inputs, one output per lane.
    for (; j < n; ++j) y = _mm256_fmadd_pd(_mm256_broadcast_sd(taps + j), _mm256_loadu_pd(x + j), y);
    _mm256_storeu_pd(out + m, y);
  }
  for (; m < count; ++m) {
    const double* x = in + m;
    __m256d s = _mm256_setzero_pd();
    std::ptrdiff_t j = 0;
    for (; j < n4; j += 4) s = _mm256_fmadd_pd(_mm256_loadu_pd(taps + j), _mm256_loadu_pd(x + j), s);
    const __m128d h = _mm_add_pd(_mm256_castpd256_pd128(s), _mm256_extractf128_pd(s, 1));
    double sum = _mm_cvtsd_f64(_mm_add_sd(h, _mm_unpackhi_pd(h, h)));
    for (; j < n; ++j) sum += taps[j] * x[j];
    out[m] = sum;
  }
  _mm256_zeroupper();
}

}  // namespace sbz

#endif
