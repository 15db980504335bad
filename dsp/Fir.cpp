// Provisional direct-form implementation; the state layout and the block convolution follow.
#include "dsp/Fir.h"

#include <cstddef>
#include <cstring>

#include "dsp/Memory.h"

namespace {
constexpr uint32_t kFirKindTag = 0x46493133u;
}

struct FirState {
  uint32_t kindTag;
  double* reversedTaps;
  double* delayLine;
  int32_t tapCount;
  void* heapBlock;
};

FirStatus FirCreate(FirState** state, const double* taps, int32_t tapCount, const double* delayLine) {
  if (!state || !taps) return FirStatusNullPointer;
  if (tapCount <= 0) return FirStatusBadTapCount;
  if (tapCount > (1 << 24)) return FirStatusNoMemory;
  const std::size_t n = static_cast<std::size_t>(tapCount);
  const std::size_t bytes = sizeof(FirState) + sizeof(double) * (n + 4 * n + 8);
  void* block = sbz::MemAllocate(bytes);
  if (!block) return FirStatusNoMemory;
  FirState* s = static_cast<FirState*>(block);
  s->kindTag = kFirKindTag;
  s->heapBlock = block;
  s->tapCount = tapCount;
  s->reversedTaps = reinterpret_cast<double*>(static_cast<char*>(block) + sizeof(FirState));
  s->delayLine = s->reversedTaps + n;
  for (std::size_t i = 0; i < n; ++i) s->reversedTaps[i] = taps[n - 1 - i];
  for (std::size_t i = 0; i < n; ++i) s->delayLine[i] = delayLine ? delayLine[n - 1 - i] : 0.0;
  *state = s;
  return FirStatusOk;
}

FirStatus FirSetDelayLine(FirState* s, const double* delayLine) {
  if (!s) return FirStatusNullPointer;
  if (s->kindTag != kFirKindTag) return FirStatusBadState;
  const std::size_t n = static_cast<std::size_t>(s->tapCount);
  for (std::size_t i = 0; i < n; ++i) s->delayLine[i] = delayLine ? delayLine[n - 1 - i] : 0.0;
  return FirStatusOk;
}

FirStatus FirFilter(const double* x, double* y, int32_t count, FirState* s) {
  if (!s || !x || !y) return FirStatusNullPointer;
  if (count <= 0) return FirStatusSizeError;
  if (s->kindTag != kFirKindTag) return FirStatusBadState;
  const int32_t n = s->tapCount;
  double* r = s->delayLine;  // r[0..n-1]: oldest first
  for (int32_t m = 0; m < count; ++m) {
    // shift in x[m]
    std::memmove(r, r + 1, sizeof(double) * static_cast<std::size_t>(n - 1));
    r[n - 1] = x[m];
    double acc = 0.0;
    for (int32_t j = 0; j < n; ++j) acc += s->reversedTaps[j] * r[j];
    y[m] = acc;
  }
  return FirStatusOk;
}

FirStatus FirDestroy(FirState* s) {
  if (!s) return FirStatusNullPointer;
  if (s->kindTag != kFirKindTag) return FirStatusBadState;
  s->kindTag = 0;
  sbz::MemRelease(s->heapBlock);
  return FirStatusOk;
}
