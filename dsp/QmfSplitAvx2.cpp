// The AVX2 variant of the split's passes. Only this file's functions carry the AVX2 target.
#include "dsp/QmfSplitKernels.h"

#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

#include "dsp/Avx2Target.h"

namespace sbz {
namespace {

SBZ_AVX2_ENTRY void Deinterleave(const double* x, std::ptrdiff_t n, double* even, double* odd) {
  std::ptrdiff_t j = 0;
  for (; j + 4 <= n; j += 4) {
    const __m256d a = _mm256_loadu_pd(x + 2 * j), b = _mm256_loadu_pd(x + 2 * j + 4);
    // unpack gives (x0 x4 x2 x6) and (x1 x5 x3 x7); lanes 0 2 1 3 put them in order.
    _mm256_storeu_pd(even + j, _mm256_permute4x64_pd(_mm256_unpacklo_pd(a, b), 0xD8));
    _mm256_storeu_pd(odd + j, _mm256_permute4x64_pd(_mm256_unpackhi_pd(a, b), 0xD8));
  }
  for (; j < n; ++j) {
    even[j] = x[2 * j];
    odd[j] = x[2 * j + 1];
  }
  _mm256_zeroupper();
}

SBZ_AVX2_ENTRY void CombineMirror(double* low, double* high, std::ptrdiff_t n) {
  const __m256d sign = _mm256_set_pd(-1.0, 1.0, -1.0, 1.0);  // lanes i .. i+3 from i even
  std::ptrdiff_t i = 0;
  for (; i + 4 <= n; i += 4) {
    const __m256d a = _mm256_loadu_pd(low + i), b = _mm256_loadu_pd(high + i);
    _mm256_storeu_pd(low + i, _mm256_add_pd(a, b));
    _mm256_storeu_pd(high + i, _mm256_mul_pd(_mm256_sub_pd(a, b), sign));
  }
  for (; i < n; ++i) {
    const double a = low[i], b = high[i];
    low[i] = a + b;
    high[i] = i % 2 == 0 ? a - b : b - a;
  }
  _mm256_zeroupper();
}

}  // namespace

const QmfSplitPasses kQmfSplitPassesAvx2 = {&Deinterleave, &CombineMirror};

}  // namespace sbz

#endif
