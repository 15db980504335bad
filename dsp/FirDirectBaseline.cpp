#include "dsp/Cpu.h"
#include "dsp/FirDirect.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace sbz {

namespace {

double OneOutput(const double* taps, std::ptrdiff_t n, const double* in) {
  double sum = 0.0;
  for (std::ptrdiff_t j = 0; j < n; ++j) sum += taps[j] * in[j];
  return sum;
}

}  // namespace

#if defined(__SSE2__)

// Each running sum is a pair of lanes over taps j, j+1; the two lanes are added at the end.
void FirDirectBaseline(const double* taps, std::ptrdiff_t n, const double* in, double* out, std::ptrdiff_t count) {
  const std::ptrdiff_t n2 = n & ~std::ptrdiff_t{1};
  std::ptrdiff_t m = 0;
  for (; m + 4 <= count; m += 4) {
    const double* x = in + m;
    __m128d s0 = _mm_setzero_pd(), s1 = _mm_setzero_pd(), s2 = _mm_setzero_pd(), s3 = _mm_setzero_pd();
    std::ptrdiff_t j = 0;
#if defined(__x86_64__)
    // Sixteen registers: a second set of sums over the next tap pair hides the add latency.
    __m128d u0 = _mm_setzero_pd(), u1 = _mm_setzero_pd(), u2 = _mm_setzero_pd(), u3 = _mm_setzero_pd();
    for (; j + 4 <= n; j += 4) {
      const __m128d t = _mm_load_pd(taps + j);
      const __m128d v = _mm_load_pd(taps + j + 2);
      s0 = _mm_add_pd(s0, _mm_mul_pd(t, _mm_loadu_pd(x + j)));
      s1 = _mm_add_pd(s1, _mm_mul_pd(t, _mm_loadu_pd(x + j + 1)));
      s2 = _mm_add_pd(s2, _mm_mul_pd(t, _mm_loadu_pd(x + j + 2)));
      s3 = _mm_add_pd(s3, _mm_mul_pd(t, _mm_loadu_pd(x + j + 3)));
      u0 = _mm_add_pd(u0, _mm_mul_pd(v, _mm_loadu_pd(x + j + 2)));
      u1 = _mm_add_pd(u1, _mm_mul_pd(v, _mm_loadu_pd(x + j + 3)));
      u2 = _mm_add_pd(u2, _mm_mul_pd(v, _mm_loadu_pd(x + j + 4)));
      u3 = _mm_add_pd(u3, _mm_mul_pd(v, _mm_loadu_pd(x + j + 5)));
    }
    s0 = _mm_add_pd(s0, u0);
    s1 = _mm_add_pd(s1, u1);
    s2 = _mm_add_pd(s2, u2);
    s3 = _mm_add_pd(s3, u3);
#else
    // Eight registers: the taps (16-byte aligned) are read as memory operands, and two tap pairs'
    // products are added together before they join a running sum. Four sums and two products fit the
    // registers, so no sum is spilled to the stack, and the chains of dependent additions are halved.
    for (; j + 4 <= n; j += 4) {
      const double* t = taps + j;
      s0 = _mm_add_pd(s0, _mm_add_pd(_mm_mul_pd(_mm_loadu_pd(x + j), _mm_load_pd(t)),
                                     _mm_mul_pd(_mm_loadu_pd(x + j + 2), _mm_load_pd(t + 2))));
      s1 = _mm_add_pd(s1, _mm_add_pd(_mm_mul_pd(_mm_loadu_pd(x + j + 1), _mm_load_pd(t)),
                                     _mm_mul_pd(_mm_loadu_pd(x + j + 3), _mm_load_pd(t + 2))));
      s2 = _mm_add_pd(s2, _mm_add_pd(_mm_mul_pd(_mm_loadu_pd(x + j + 2), _mm_load_pd(t)),
                                     _mm_mul_pd(_mm_loadu_pd(x + j + 4), _mm_load_pd(t + 2))));
      s3 = _mm_add_pd(s3, _mm_add_pd(_mm_mul_pd(_mm_loadu_pd(x + j + 3), _mm_load_pd(t)),
                                     _mm_mul_pd(_mm_loadu_pd(x + j + 5), _mm_load_pd(t + 2))));
    }
#endif
    for (; j < n2; j += 2) {
      const __m128d t = _mm_load_pd(taps + j);
      s0 = _mm_add_pd(s0, _mm_mul_pd(t, _mm_loadu_pd(x + j)));
      s1 = _mm_add_pd(s1, _mm_mul_pd(t, _mm_loadu_pd(x + j + 1)));
      s2 = _mm_add_pd(s2, _mm_mul_pd(t, _mm_loadu_pd(x + j + 2)));
      s3 = _mm_add_pd(s3, _mm_mul_pd(t, _mm_loadu_pd(x + j + 3)));
    }
    // (sum of s0's lanes, sum of s1's lanes) and the same for s2, s3.
    __m128d y01 = _mm_add_pd(_mm_unpacklo_pd(s0, s1), _mm_unpackhi_pd(s0, s1));
    __m128d y23 = _mm_add_pd(_mm_unpacklo_pd(s2, s3), _mm_unpackhi_pd(s2, s3));
    if (j < n) {  // odd tap count: the last tap against four consecutive inputs
      const __m128d t = _mm_set1_pd(taps[j]);
      y01 = _mm_add_pd(y01, _mm_mul_pd(t, _mm_loadu_pd(x + j)));
      y23 = _mm_add_pd(y23, _mm_mul_pd(t, _mm_loadu_pd(x + j + 2)));
    }
    _mm_storeu_pd(out + m, y01);
    _mm_storeu_pd(out + m + 2, y23);
  }
  for (; m < count; ++m) out[m] = OneOutput(taps, n, in + m);
}

#else

void FirDirectBaseline(const double* taps, std::ptrdiff_t n, const double* in, double* out, std::ptrdiff_t count) {
  std::ptrdiff_t m = 0;
  for (; m + 4 <= count; m += 4) {
    const double* x = in + m;
    double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
    for (std::ptrdiff_t j = 0; j < n; ++j) {
      const double t = taps[j];
      s0 += t * x[j];
      s1 += t * x[j + 1];
      s2 += t * x[j + 2];
      s3 += t * x[j + 3];
    }
    out[m] = s0;
    out[m + 1] = s1;
    out[m + 2] = s2;
    out[m + 3] = s3;
  }
  for (; m < count; ++m) out[m] = OneOutput(taps, n, in + m);
}

#endif

FirDirectKernel FirBestDirectKernel() noexcept {
#if defined(__x86_64__) || defined(__i386__)
  if (CpuHasAvx2Fma()) return &FirDirectAvx2Fma;
#endif
  return &FirDirectBaseline;
}

}  // namespace sbz
