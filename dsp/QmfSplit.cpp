#include "dsp/QmfSplit.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>

#include "dsp/Cpu.h"
#include "dsp/FirDirect.h"
#include "dsp/Memory.h"
#include "dsp/QmfSplitKernels.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace sbz {

// One heap block, 64-byte aligned (the kernels want 16-byte aligned taps), its heap address in `heap`:
//   QmfSplitState | even0 (E) | odd0 (O) | even1 (E) | odd1 (O) | evenLine (E-1+C) | oddLine (O+C) |
//   scratch (2C)                                                            [counts in doubles]
// with E = ceil(N/2) even taps, O = floor(N/2) odd taps, C the capacity; the second pair of halves and the
// scratch only when the highpass is not the mirror of the lowpass. Tap arrays are reversed, as the direct
// form reads them.
struct QmfSplitState {
  void* heap;
  FirDirectKernel kernel;
  const QmfSplitPasses* passes;
  int32_t evenTaps;  // E
  int32_t oddTaps;   // O
  int32_t capacity;  // C
  bool shared;       // h1[k] = (-1)^k h0[k]: one pair of halves serves both bands
  double* even0;     // h0[2m], reversed
  double* odd0;      // h0[2m+1], reversed
  double* even1;     // h1's halves; null when shared
  double* odd1;
  // evenLine[E-1+j] = x[2j] of this call, below it the E-1 even samples before; oddLine[O+j] = x[2j+1],
  // below it the O odd samples before (x[-1], x[-3], ...), so that the kernel reading oddLine from 0 sees
  // x[2i-1-2m] at tap m.
  double* evenLine;
  double* oddLine;
  double* scratch;   // 2C: h1's two halves' outputs; null when shared
};

namespace {

constexpr std::size_t kAlign = 64;

std::size_t AlignUp(std::size_t bytes) { return (bytes + kAlign - 1) / kAlign * kAlign; }

// Reversed halves of h: even[E-1-m] = h[2m], odd[O-1-m] = h[2m+1].
void QmfSplitTaps(const double* h, int32_t evenTaps, int32_t oddTaps, double* even, double* odd) {
  for (int32_t m = 0; m < evenTaps; ++m) even[evenTaps - 1 - m] = h[2 * m];
  for (int32_t m = 0; m < oddTaps; ++m) odd[oddTaps - 1 - m] = h[2 * m + 1];
}

bool IsMirror(const double* h0, const double* h1, int32_t n) {
  for (int32_t k = 0; k < n; ++k)
    if (h1[k] != (k % 2 == 0 ? h0[k] : -h0[k])) return false;
  return true;
}

// out[i] = A[i] + B[i] over n kept samples of one filter's halves, A into out and B into the other array.
void Halves(const QmfSplitState* s, const double* even, const double* odd, int32_t n, double* a, double* b) {
  s->kernel(even, s->evenTaps, s->evenLine, a, n);
  if (s->oddTaps > 0) s->kernel(odd, s->oddTaps, s->oddLine, b, n);
  else std::memset(b, 0, sizeof(double) * static_cast<std::size_t>(n));
}

void Deinterleave(const double* x, std::ptrdiff_t n, double* even, double* odd) {
  std::ptrdiff_t j = 0;
#if defined(__SSE2__)
  for (; j + 2 <= n; j += 2) {
    const __m128d a = _mm_loadu_pd(x + 2 * j), b = _mm_loadu_pd(x + 2 * j + 2);
    _mm_storeu_pd(even + j, _mm_unpacklo_pd(a, b));
    _mm_storeu_pd(odd + j, _mm_unpackhi_pd(a, b));
  }
#endif
  for (; j < n; ++j) {
    even[j] = x[2 * j];
    odd[j] = x[2 * j + 1];
  }
}

void CombineMirror(double* low, double* high, std::ptrdiff_t n) {
  std::ptrdiff_t i = 0;
#if defined(__SSE2__)
  const __m128d sign = _mm_set_pd(-1.0, 1.0);  // lanes i (even), i + 1 (odd)
  for (; i + 2 <= n; i += 2) {
    const __m128d a = _mm_loadu_pd(low + i), b = _mm_loadu_pd(high + i);
    _mm_storeu_pd(low + i, _mm_add_pd(a, b));
    _mm_storeu_pd(high + i, _mm_mul_pd(_mm_sub_pd(a, b), sign));
  }
#else
  for (; i + 1 < n; i += 2) {
    const double a0 = low[i], b0 = high[i], a1 = low[i + 1], b1 = high[i + 1];
    low[i] = a0 + b0;
    high[i] = a0 - b0;
    low[i + 1] = a1 + b1;
    high[i + 1] = b1 - a1;
  }
#endif
  if (i < n) {
    const double a = low[i], b = high[i];
    low[i] = a + b;
    high[i] = a - b;
  }
}

// The widest variants this CPU runs.
void ChooseKernels(QmfSplitState* s) {
  s->kernel = FirBestDirectKernel();
  s->passes = &kQmfSplitPassesBaseline;
#if defined(__x86_64__) || defined(__i386__)
  if (CpuHasAvx2Fma()) s->passes = &kQmfSplitPassesAvx2;
#endif
}

}  // namespace

const QmfSplitPasses kQmfSplitPassesBaseline = {&Deinterleave, &CombineMirror};

QmfSplitState* QmfSplitCreate(const double* lowpass, const double* highpass, int32_t tapCount, int32_t capacity) noexcept {
  if (!lowpass || !highpass || tapCount < 1 || capacity < 0) return nullptr;
  const int32_t evenTaps = (tapCount + 1) / 2, oddTaps = tapCount / 2;
  const bool shared = IsMirror(lowpass, highpass, tapCount);
  // Sizes in doubles; every count is below 2^31, so the 64-bit sums below are exact.
  const uint64_t e = static_cast<uint64_t>(evenTaps), o = static_cast<uint64_t>(oddTaps);
  const uint64_t c = static_cast<uint64_t>(capacity);
  const uint64_t parts[] = {e, o, shared ? 0 : e, shared ? 0 : o, e - 1 + c, o + c, shared ? 0 : 2 * c};
  uint64_t bytes = AlignUp(sizeof(QmfSplitState));
  for (uint64_t p : parts) bytes += (8 * p + kAlign - 1) / kAlign * kAlign;
  const uint64_t request = bytes + kAlign;
  if (request > static_cast<uint64_t>(PTRDIFF_MAX)) return nullptr;
  char* heap = static_cast<char*>(MemAllocate(static_cast<std::size_t>(request)));
  if (!heap) return nullptr;
  char* block = heap + (kAlign - reinterpret_cast<std::uintptr_t>(heap) % kAlign) % kAlign;
  std::memset(block, 0, static_cast<std::size_t>(bytes));

  QmfSplitState* s = new (block) QmfSplitState;
  s->heap = heap;
  ChooseKernels(s);
  s->evenTaps = evenTaps;
  s->oddTaps = oddTaps;
  s->capacity = capacity;
  s->shared = shared;
  double* arrays[7];
  char* at = block + AlignUp(sizeof(QmfSplitState));
  for (int k = 0; k < 7; ++k) {
    arrays[k] = parts[k] > 0 ? reinterpret_cast<double*>(at) : nullptr;
    at += AlignUp(static_cast<std::size_t>(8 * parts[k]));
  }
  s->even0 = arrays[0];
  s->odd0 = arrays[1];
  s->even1 = arrays[2];
  s->odd1 = arrays[3];
  s->evenLine = arrays[4] ? arrays[4] : reinterpret_cast<double*>(at);  // never read when empty
  s->oddLine = arrays[5] ? arrays[5] : reinterpret_cast<double*>(at);
  s->scratch = arrays[6];
  QmfSplitTaps(lowpass, evenTaps, oddTaps, s->even0, s->odd0);
  if (!shared) QmfSplitTaps(highpass, evenTaps, oddTaps, s->even1, s->odd1);
  return s;
}

void QmfSplitReset(QmfSplitState* s) noexcept {
  if (!s) return;
  std::memset(s->evenLine, 0, sizeof(double) * static_cast<std::size_t>(s->evenTaps - 1 + s->capacity));
  std::memset(s->oddLine, 0, sizeof(double) * static_cast<std::size_t>(s->oddTaps + s->capacity));
}

bool QmfSplitProcess(QmfSplitState* s, const double* x, int32_t n, double* low, double* high) noexcept {
  if (!s || !x || !low || !high || n < 0 || n > s->capacity) return false;
  if (n == 0) return true;
  const std::ptrdiff_t e = s->evenTaps, o = s->oddTaps;
  double* even = s->evenLine + (e - 1);
  double* odd = s->oddLine + o;
  s->passes->deinterleave(x, n, even, odd);
  Halves(s, s->even0, s->odd0, n, low, high);
  if (s->shared) {
    s->passes->combineMirror(low, high, n);
  } else {
    double* a = s->scratch;
    double* b = s->scratch + s->capacity;
    Halves(s, s->even1, s->odd1, n, a, b);
    for (std::ptrdiff_t i = 0; i < n; ++i) {
      low[i] += high[i];
      high[i] = i % 2 == 0 ? a[i] + b[i] : -(a[i] + b[i]);
    }
  }
  // The newest E-1 even and O odd samples become the history of the next call.
  std::memmove(s->evenLine, s->evenLine + n, sizeof(double) * static_cast<std::size_t>(e - 1));
  std::memmove(s->oddLine, s->oddLine + n, sizeof(double) * static_cast<std::size_t>(o));
  return true;
}

void QmfSplitDestroy(QmfSplitState* s) noexcept {
  if (!s) return;
  void* heap = s->heap;
  s->~QmfSplitState();
  MemRelease(heap);
}

#if defined(SUBBANDIZER_ALLOC_HOOKS)
void QmfSplitUseBaselineKernel(QmfSplitState* s, bool baseline) noexcept {
  if (!s) return;
  ChooseKernels(s);
  if (baseline) {
    s->kernel = &FirDirectBaseline;
    s->passes = &kQmfSplitPassesBaseline;
  }
}

bool QmfSplitSharesHalves(const QmfSplitState* s) noexcept { return s && s->shared; }
#endif

}  // namespace sbz
