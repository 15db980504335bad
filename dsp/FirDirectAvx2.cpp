// The AVX2 + FMA direct form. Only this file's functions carry the AVX2 target, so the rest of the module
// runs on any x86 CPU; FirBestDirectKernel picks this one when the CPU reports AVX2 and FMA.
#include "dsp/FirDirect.h"

#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

#define SBZ_AVX2 __attribute__((target("avx2,fma")))

// 32-bit Windows guarantees a 4-byte aligned stack only: the entry point realigns it, so that spilled
// 32-byte vectors are safe. All loads and stores of data are unaligned.
#if defined(__i386__)
#define SBZ_AVX2_ENTRY SBZ_AVX2 __attribute__((force_align_arg_pointer))
#else
#define SBZ_AVX2_ENTRY SBZ_AVX2
#endif

namespace sbz {

namespace {

// Lane sums of four vectors, as one vector (sum a, sum b, sum c, sum d).
SBZ_AVX2 inline __m256d LaneSums(__m256d a, __m256d b, __m256d c, __m256d d) {
  const __m256d ab = _mm256_hadd_pd(a, b);  // a0+a1, b0+b1, a2+a3, b2+b3
  const __m256d cd = _mm256_hadd_pd(c, d);
  return _mm256_add_pd(_mm256_permute2f128_pd(ab, cd, 0x20), _mm256_permute2f128_pd(ab, cd, 0x31));
}

}  // namespace

// Each running sum is a vector over four consecutive taps; its lanes are added at the end of the pass.
SBZ_AVX2_ENTRY void FirDirectAvx2Fma(const double* taps, std::ptrdiff_t n, const double* in, double* out,
                                     std::ptrdiff_t count) {
  const std::ptrdiff_t n4 = n & ~std::ptrdiff_t{3};
  std::ptrdiff_t m = 0;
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
