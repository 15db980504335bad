#include "dsp/Fir.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>

#include "dsp/Fft.h"
#include "dsp/FirDirect.h"
#include "dsp/FirState.h"
#include "dsp/Memory.h"

namespace sbz {

namespace {

constexpr uint64_t kAlign = 64;

uint64_t AlignUp(uint64_t bytes) { return (bytes + kAlign - 1) / kAlign * kAlign; }

void Copy(double* to, const double* from, std::ptrdiff_t count) {
  std::memcpy(to, from, sizeof(double) * static_cast<std::size_t>(count));
}

// History positions 0 ... N-1 from a caller's delay line (most recent first), or zeros.
void LoadHistory(FirState* s, const double* delayLine) {
  const std::ptrdiff_t n = s->tapCount;
  double* r = s->delayLine;
  if (delayLine) {
    for (std::ptrdiff_t i = 0; i < n; ++i) r[i] = delayLine[n - 1 - i];
  } else {
    std::memset(r, 0, sizeof(double) * static_cast<std::size_t>(n));
  }
}

// The direct form; x and y do not overlap.
void FilterDirect(FirState* s, const double* x, double* y, std::ptrdiff_t count) {
  const std::ptrdiff_t n = s->tapCount;
  const std::ptrdiff_t head = s->headLength;
  double* r = s->delayLine;
  if (count <= head) {
    Copy(r + n, x, count);
    s->directForm(s->reversedTaps, n, r + 1, y, count);
    std::memmove(r, r + count, sizeof(double) * static_cast<std::size_t>(n));
    return;
  }
  // The first R = head - 1 outputs reach back into the history; the rest read the input alone.
  const std::ptrdiff_t lead = head - 1;
  Copy(r + n, x, head);
  s->directForm(s->reversedTaps, n, r + 1, y, lead);
  Copy(r, x + count - n, n);
  s->directForm(s->reversedTaps, n, x + lead - n + 1, y + lead, count - lead);
}

// One overlap-save step: the M inputs at block through the filter, outputs N-1 ... N-2+K (the valid ones)
// to y.
void ConvolveStep(const FirState* s, const double* block, double* y, std::ptrdiff_t k) {
  FftConvolve(*s->fftSetup, block, s->tapSpectrumSplit, y, s->tapCount - 1, static_cast<int32_t>(k), s->fftWork);
}

// Overlap-save with M = fftLength: every step turns one block of M inputs into L = M - N + 1 outputs,
// found at B[N-1] ... B[M-1]. x and y do not overlap.
void FilterBlocks(FirState* s, const double* x, double* y, std::ptrdiff_t count) {
  const std::ptrdiff_t n = s->tapCount;
  const std::ptrdiff_t m = s->fftLength;
  const std::ptrdiff_t l = m - n + 1;
  double* b = s->fftBlock;
  double* r = s->delayLine;
  Copy(b, r + 1, n - 1);
  if (count <= l) {
    Copy(b + n - 1, x, count);
    Copy(r, b + count - 1, n);
    std::memset(b + n - 1 + count, 0, sizeof(double) * static_cast<std::size_t>(m - n + 1 - count));
    ConvolveStep(s, b, y, count);
    return;
  }
  // Each step's valid outputs, B[N-1] ... B[N-2+K], go straight to y.
  Copy(b + n - 1, x, l);
  ConvolveStep(s, b, y, l);
  Copy(r, x + count - n, n);
  for (std::ptrdiff_t j = l; j < count; j += l) {
    const double* from = x + j - n + 1;
    const std::ptrdiff_t remaining = count - j + n - 1;
    const std::ptrdiff_t k = count - j < l ? count - j : l;
    if (remaining >= m) {
      ConvolveStep(s, from, y + j, k);
    } else {
      Copy(b, from, remaining);
      std::memset(b + remaining, 0, sizeof(double) * static_cast<std::size_t>(m - remaining));
      ConvolveStep(s, b, y + j, k);
    }
  }
}

void FilterSeparate(FirState* s, const double* x, double* y, std::ptrdiff_t count, bool blocks) {
  if (blocks) FilterBlocks(s, x, y, count);
  else FilterDirect(s, x, y, count);
}

}  // namespace

int32_t FirFftLength(int32_t tapCount) noexcept {
  if (tapCount < kFirMinBlockTaps) return -1;
  int64_t p = 1;
  while (p <= tapCount) p <<= 1;
  const int64_t m = 2 * p;
  return m <= kFftMaxLength ? static_cast<int32_t>(m) : -1;
}

bool FirPlanLayout(int32_t tapCount, FirLayout* layout) noexcept {
  if (tapCount < 1 || tapCount > kFirMaxTapCount) return false;
  const uint64_t n = static_cast<uint64_t>(tapCount);
  const int32_t m = FirFftLength(tapCount);
  const uint64_t md = m > 0 ? static_cast<uint64_t>(m) : 0;
  FirLayout p{};
  p.fftLength = m;
  uint64_t at = AlignUp(sizeof(FirState));
  p.reversedTaps = at;
  at = AlignUp(at + 8 * n);
  p.delayLine = at;
  at = AlignUp(at + 8 * (3 * n + 4));
  p.fftSetup = at;
  at = AlignUp(at + (m > 0 ? FftSetupBytes(m) : 0));
  p.tapSpectrum = at;
  at = AlignUp(at + 8 * md);
  p.fftWork = at;
  at = AlignUp(at + 8 * (m > 0 ? FftWorkDoubles(m) : 0));
  p.fftBlock = at;
  at = AlignUp(at + 8 * md);
  p.inPlaceScratch = at;
  at = AlignUp(at + 8 * static_cast<uint64_t>(kFirInPlaceChunk));
  p.tapSpectrumSplit = at;
  at += 8 * md;
  p.bytes = at;
  p.request = at + kAlign + sizeof(void*);
  // Every size above is below 2^40 for any int32 N, so the 64-bit sums are exact; what must fit is the
  // target's address arithmetic.
  if (p.request > static_cast<uint64_t>(PTRDIFF_MAX)) return false;
  *layout = p;
  return true;
}

#if defined(SUBBANDIZER_ALLOC_HOOKS)
bool FirUseBaselineKernels(FirState* s, bool baseline) noexcept {
  if (!s || s->kindTag != kFirKindTag) return false;
  s->directForm = baseline ? &FirDirectBaseline : FirBestDirectKernel();
  if (s->fftSetup) {
#if defined(__x86_64__) || defined(__i386__)
    s->fftSetup->ops = baseline ? &kFftOpsBaseline : FftBestOps();
#endif
  }
  return true;
}

bool FirUsesAvx2(const FirState* s) noexcept {
#if defined(__x86_64__) || defined(__i386__)
  return s->directForm == &FirDirectAvx2Fma;
#else
  static_cast<void>(s);
  return false;
#endif
}
#endif

}  // namespace sbz

FirStatus FirCreate(FirState** state, const double* taps, int32_t tapCount, const double* delayLine) {
  if (!state || !taps) return FirStatusNullPointer;
  if (tapCount <= 0) return FirStatusBadTapCount;
  sbz::FirLayout layout;
  if (!sbz::FirPlanLayout(tapCount, &layout)) return FirStatusNoMemory;
  char* heap = static_cast<char*>(sbz::MemAllocate(static_cast<std::size_t>(layout.request)));
  if (!heap) return FirStatusNoMemory;
  // The first multiple of 64 with room for one address below it; the heap's address goes there.
  const std::uintptr_t start = (reinterpret_cast<std::uintptr_t>(heap) + sizeof(void*) + 63) & ~std::uintptr_t{63};
  char* block = heap + (start - reinterpret_cast<std::uintptr_t>(heap));
  std::memcpy(block - sizeof(void*), &heap, sizeof(void*));

  FirState* s = new (block) FirState;
  const std::ptrdiff_t n = tapCount;
  s->kindTag = kFirKindTag;
  s->tapCount = tapCount;
  s->headLength = (tapCount + 3) / 4 * 4 + 1;
  s->reversedTaps = reinterpret_cast<double*>(block + layout.reversedTaps);
  s->delayLine = reinterpret_cast<double*>(block + layout.delayLine);
  s->fftSetup = nullptr;
  s->fftLength = -1;
  s->fftWork = nullptr;
  s->tapSpectrum = reinterpret_cast<double*>(block + layout.tapSpectrum);
  s->fftBlock = reinterpret_cast<double*>(block + layout.fftBlock);
  s->inPlaceScratch = reinterpret_cast<double*>(block + layout.inPlaceScratch);
  s->directForm = sbz::FirBestDirectKernel();
  s->tapSpectrumSplit = reinterpret_cast<double*>(block + layout.tapSpectrumSplit);
  for (std::ptrdiff_t i = 0; i < n; ++i) s->reversedTaps[i] = taps[n - 1 - i];
  // The direct form's working room beyond the history starts defined, so no stale memory is ever read.
  std::memset(s->delayLine, 0, sizeof(double) * static_cast<std::size_t>(3 * n + 4));
  sbz::LoadHistory(s, delayLine);

  if (layout.fftLength > 0) {
    const int32_t m = layout.fftLength;
    sbz::FftSetup* fft = sbz::FftPrepare(block + layout.fftSetup, m);
    if (fft) {
      double* work = reinterpret_cast<double*>(block + layout.fftWork);
      std::memcpy(s->tapSpectrum, taps, sizeof(double) * static_cast<std::size_t>(n));
      std::memset(s->tapSpectrum + n, 0, sizeof(double) * static_cast<std::size_t>(m - n));
      sbz::FftForward(*fft, s->tapSpectrum, s->tapSpectrum, work);
      sbz::FftSplitSpectrum(m, s->tapSpectrum, s->tapSpectrumSplit);
      s->fftSetup = fft;
      s->fftWork = work;
      s->fftLength = m;
    }
  }
  *state = s;
  return FirStatusOk;
}

FirStatus FirSetDelayLine(FirState* s, const double* delayLine) {
  if (!s) return FirStatusNullPointer;
  if (s->kindTag != kFirKindTag) return FirStatusBadState;
  sbz::LoadHistory(s, delayLine);
  return FirStatusOk;
}

FirStatus FirFilter(const double* x, double* y, int32_t count, FirState* s) {
  if (!s || !x || !y) return FirStatusNullPointer;
  if (count <= 0) return FirStatusSizeError;
  if (s->kindTag != kFirKindTag) return FirStatusBadState;
  const bool fft = s->fftLength > 0;
  if (x != y) {
    sbz::FilterSeparate(s, x, y, count, fft && count >= kFirBlockThreshold);
    return FirStatusOk;
  }
  // In place: chunks through the scratch buffer, each chunk's method chosen by what follows it.
  double* buffer = y;
  for (std::ptrdiff_t done = 0; done < count;) {
    const std::ptrdiff_t left = count - done;
    const std::ptrdiff_t chunk = left < kFirInPlaceChunk ? left : kFirInPlaceChunk;
    const std::ptrdiff_t rest = left - chunk;
    sbz::FilterSeparate(s, buffer + done, s->inPlaceScratch, chunk, fft && rest >= kFirBlockThreshold);
    sbz::Copy(buffer + done, s->inPlaceScratch, chunk);
    done += chunk;
  }
  return FirStatusOk;
}

FirStatus FirDestroy(FirState* s) {
  if (!s) return FirStatusNullPointer;
  if (s->kindTag != kFirKindTag) return FirStatusBadState;
  void* heap;
  std::memcpy(&heap, reinterpret_cast<char*>(s) - sizeof(void*), sizeof(void*));
  s->kindTag = 0;  // a stale pointer to this block no longer passes as a state
  sbz::MemRelease(heap);
  return FirStatusOk;
}
