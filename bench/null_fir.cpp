// A FIR component that does no filtering, for bank_outside_bench: linked ahead of sbz_dsp, it supplies all
// four operations, so the real filter's object is never pulled from the archive. ProcessBlock's time on
// it is the bank's own work: the walk over the tree, decimation, the sign rule and the copies.
#include "dsp/Fir.h"
#include "dsp/Memory.h"

struct FirState {
  int32_t tapCount;
};

FirStatus FirCreate(FirState** state, const double* taps, int32_t tapCount, const double*) {
  if (!state || !taps) return FirStatusNullPointer;
  if (tapCount <= 0) return FirStatusBadTapCount;
  auto* s = static_cast<FirState*>(sbz::MemAllocate(sizeof(FirState)));
  if (!s) return FirStatusNoMemory;
  s->tapCount = tapCount;
  *state = s;
  return FirStatusOk;
}

FirStatus FirSetDelayLine(FirState* state, const double*) { return state ? FirStatusOk : FirStatusNullPointer; }

FirStatus FirFilter(const double* source, double* destination, int32_t count, FirState* state) {
  if (!state || !source || !destination) return FirStatusNullPointer;
  return count > 0 ? FirStatusOk : FirStatusSizeError;
}

FirStatus FirDestroy(FirState* state) {
  if (!state) return FirStatusNullPointer;
  sbz::MemRelease(state);
  return FirStatusOk;
}
