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

#if defined(__x86_64__)
// WideBlock<A, 4, N> for A = 10 or 8 sums and N = 16 or 32 taps, each group of four taps one asm statement
// with the sums as its operands: at -O3 the compiler keeps the blocks' 13 to 15 vector registers no better
// than with about 50 register moves and stack spills per block, which cost 10 to 20 % of the kernel's
// speed. The same operations in the same order as WideBlock, so the same results.
#define SBZ_TAP(p) "vbroadcastsd " #p "*32(%[t]), %[t" #p "]\n\t"
#define SBZ_LOAD(k) "vmovupd " #k "*32(%[x]), %[v]\n\t"
#define SBZ_FMA(p, a) "vfmadd231pd %[v], %[t" #p "], %[a" #a "]\n\t"
// Input vector k serves sum k for tap j, sum k-1 for tap j+4, ... (WideBlock's k - p).
#define SBZ_ROW(k, a, b, c, d) SBZ_LOAD(k) SBZ_FMA(0, a) SBZ_FMA(1, b) SBZ_FMA(2, c) SBZ_FMA(3, d)
#define SBZ_GROUP_HEAD                                                                                  \
  SBZ_TAP(0) SBZ_TAP(1) SBZ_TAP(2) SBZ_TAP(3) SBZ_LOAD(0) SBZ_FMA(0, 0) SBZ_LOAD(1) SBZ_FMA(0, 1) SBZ_FMA(1, 0) \
      SBZ_LOAD(2) SBZ_FMA(0, 2) SBZ_FMA(1, 1) SBZ_FMA(2, 0)

template <int A, int N>
SBZ_AVX2 inline void AsmBlock(const double* taps, const double* x, double* y) {
  static_assert((A == 10 || A == 8) && (N == 16 || N == 32), "asm blocks exist for these shapes only");
  __m256d a[A];
#pragma GCC unroll 16
  for (int k = 0; k < A; ++k) a[k] = _mm256_setzero_pd();
  for (int r = 0; r < 4; ++r) {
    for (int j = r; j < N; j += 16) {
      __m256d t0, t1, t2, t3, v;
      if constexpr (A == 10) {
        __asm__(SBZ_GROUP_HEAD SBZ_ROW(3, 3, 2, 1, 0) SBZ_ROW(4, 4, 3, 2, 1) SBZ_ROW(5, 5, 4, 3, 2)
                    SBZ_ROW(6, 6, 5, 4, 3) SBZ_ROW(7, 7, 6, 5, 4) SBZ_ROW(8, 8, 7, 6, 5) SBZ_ROW(9, 9, 8, 7, 6)
                        SBZ_LOAD(10) SBZ_FMA(1, 9) SBZ_FMA(2, 8) SBZ_FMA(3, 7) SBZ_LOAD(11) SBZ_FMA(2, 9)
                            SBZ_FMA(3, 8) SBZ_LOAD(12) SBZ_FMA(3, 9)
                : [a0] "+x"(a[0]), [a1] "+x"(a[1]), [a2] "+x"(a[2]), [a3] "+x"(a[3]), [a4] "+x"(a[4]),
                  [a5] "+x"(a[5]), [a6] "+x"(a[6]), [a7] "+x"(a[7]), [a8] "+x"(a[8]), [a9] "+x"(a[9]),
                  [t0] "=&x"(t0), [t1] "=&x"(t1), [t2] "=&x"(t2), [t3] "=&x"(t3), [v] "=&x"(v)
                : [t] "r"(taps + j), [x] "r"(x + j)
                : "memory");
      } else {
        __asm__(SBZ_GROUP_HEAD SBZ_ROW(3, 3, 2, 1, 0) SBZ_ROW(4, 4, 3, 2, 1) SBZ_ROW(5, 5, 4, 3, 2)
                    SBZ_ROW(6, 6, 5, 4, 3) SBZ_ROW(7, 7, 6, 5, 4) SBZ_LOAD(8) SBZ_FMA(1, 7) SBZ_FMA(2, 6)
                        SBZ_FMA(3, 5) SBZ_LOAD(9) SBZ_FMA(2, 7) SBZ_FMA(3, 6) SBZ_LOAD(10) SBZ_FMA(3, 7)
                : [a0] "+x"(a[0]), [a1] "+x"(a[1]), [a2] "+x"(a[2]), [a3] "+x"(a[3]), [a4] "+x"(a[4]),
                  [a5] "+x"(a[5]), [a6] "+x"(a[6]), [a7] "+x"(a[7]), [t0] "=&x"(t0), [t1] "=&x"(t1),
                  [t2] "=&x"(t2), [t3] "=&x"(t3), [v] "=&x"(v)
                : [t] "r"(taps + j), [x] "r"(x + j)
                : "memory");
      }
    }
  }
#pragma GCC unroll 16
  for (int k = 0; k < A; ++k) _mm256_storeu_pd(y + 4 * k, a[k]);
}
#undef SBZ_GROUP_HEAD
#undef SBZ_ROW
#undef SBZ_FMA
#undef SBZ_LOAD
#undef SBZ_TAP

// The x86-64 blocks of A sums: the asm form where there is one.
template <int A, int N>
SBZ_AVX2 inline void X64Block(const double* taps, std::ptrdiff_t n, const double* x, double* y) {
  if constexpr (N == 16 || N == 32) AsmBlock<A, N>(taps, x, y);
  else WideBlock<A, 4, N>(taps, n, x, y);
}
#endif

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

// The blocks of outputs from 0 on. Returns how many outputs they made.
//
// x86-64: blocks of 40 (ten sums in groups of four taps, 15 of the 16 vector registers) and of 32 (eight
// sums, 13 registers). Eight sums of one FMA chain each cover the FMA latency on both ports only just, so
// the 40-output block runs about 7 % closer to the FMA peak; 32 b + 40 a covers any multiple of 8 from 128
// on, with b <= 4 the number of 32-blocks that makes up the rest modulo 40 (32 b = 8 m mod 40 for
// b = 4 m mod 5). Below that, 32-blocks alone.
// i386: blocks of 16 by four sums of tap pairs (all 8 registers). Both then one block of 16 by the latter.
template <int N>
SBZ_AVX2 inline std::ptrdiff_t Blocks(const double* taps, std::ptrdiff_t n, const double* in, double* out,
                                      std::ptrdiff_t count) {
  std::ptrdiff_t m = 0;
#if defined(__x86_64__)
  const std::ptrdiff_t eights = count / 8;
  std::ptrdiff_t wide = (4 * eights) % 5;  // 32-blocks
  if (32 * wide > 8 * eights) wide = eights / 4;
  const std::ptrdiff_t wider = (8 * eights - 32 * wide) / 40;  // 40-blocks
  for (std::ptrdiff_t k = 0; k < wider; ++k, m += 40) X64Block<10, N>(taps, n, in + m, out + m);
  for (std::ptrdiff_t k = 0; k < wide; ++k, m += 32) X64Block<8, N>(taps, n, in + m, out + m);
#endif
#if defined(__i386__)
  for (; m + 16 <= count; m += 16) PairBlockI686<N>(taps, n, in + m, out + m);
#else
  for (; m + 16 <= count; m += 16) PairBlock<4, N>(taps, n, in + m, out + m);
#endif
  return m;
}

// Four consecutive outputs y[0 .. 3], each running sum a vector over four consecutive taps whose lanes are
// added at the end of the pass.
SBZ_AVX2 inline void Quad(const double* taps, std::ptrdiff_t n, const double* x, double* out) {
  const std::ptrdiff_t n4 = n & ~std::ptrdiff_t{3};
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
  _mm256_storeu_pd(out, y);
}

}  // namespace

// Blocks of 40, 32 or 16 outputs first, their tap loops unrolled for 16 and 32 taps (the halves of the
// bank's 32- and 64-tap prototypes), then four at a time. Fewer than four left: once there are four
// outputs in all, the last four again (recomputed outputs only round differently), else one by one.
SBZ_AVX2_ENTRY void FirDirectAvx2Fma(const double* taps, std::ptrdiff_t n, const double* in, double* out,
                                     std::ptrdiff_t count) {
  std::ptrdiff_t m = n == 16   ? Blocks<16>(taps, n, in, out, count)
                     : n == 32 ? Blocks<32>(taps, n, in, out, count)
                               : Blocks<0>(taps, n, in, out, count);
  for (; m + 4 <= count; m += 4) Quad(taps, n, in + m, out + m);
  if (m < count && count >= 4) {
    Quad(taps, n, in + count - 4, out + count - 4);
    m = count;
  }
  const std::ptrdiff_t n4 = n & ~std::ptrdiff_t{3};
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
