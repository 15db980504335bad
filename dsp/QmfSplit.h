#pragma once
// Two-band split of a streaming signal, computing only the samples it keeps.
//
// For a lowpass h0 and a highpass h1 of N taps and a block x[0 .. 2n-1], one call gives
//   low[i]  = (h0 * x)[2i]
//   high[i] = (-1)^i (h1 * x)[2i]                         for i = 0 .. n-1,
// the filter-then-keep-every-second-sample result of the two filters at full rate, with every second kept
// highpass sample negated (the decimated highpass band is mirrored; the sign turns it upright, starting at
// +1 in every call). Consecutive calls filter one continuous signal; samples before the first call (or
// the last QmfSplitReset) are zero.
//
// Polyphase form: with A[i] = sum_m h0[2m] x[2i-2m] (the even taps on the even samples) and
// B[i] = sum_m h0[2m+1] x[2i-2m-1] (the odd taps on the odd samples), low = A + B. When h1 is the mirror
// of h0 (h1[k] = (-1)^k h0[k], as for every QMF pair), (h1 * x)[2i] = A - B, so the pair costs N
// multiply-adds per kept sample instead of the 4N of two full-rate filters; any other h1 gets its own two
// halves. Results agree with the full-rate filters up to rounding (a different summation order).
//
// QmfSplitProcess: x holds 2n samples, low and high room for n each; none of the three overlap; n is at most
// the capacity given to QmfSplitCreate. Nothing here allocates but QmfSplitCreate. One state is used by one
// thread at a time. Runs the widest variants of this CPU: the direct-form kernel (FirDirect.h) and the
// split's own passes (QmfSplitKernels.h).
#include <cstdint>

namespace sbz {

struct QmfSplitState;

// [allocates] A state for filters of tapCount >= 1 taps (copied) and calls of up to capacity >= 0 kept
// samples per band, history zero. Null when an argument is out of range or the heap refuses.
QmfSplitState* QmfSplitCreate(const double* lowpass, const double* highpass, int32_t tapCount, int32_t capacity) noexcept;
// Zero history.
void QmfSplitReset(QmfSplitState* state) noexcept;
// n kept samples per band from 2n input samples. False, writing nothing, when n is negative or above the
// capacity; n = 0 does nothing.
bool QmfSplitProcess(QmfSplitState* state, const double* x, int32_t n, double* low, double* high) noexcept;
// Accepts null.
void QmfSplitDestroy(QmfSplitState* state) noexcept;

#if defined(SUBBANDIZER_ALLOC_HOOKS)
// Test builds only: run the baseline (SSE2) variants, or back the widest this CPU runs.
void QmfSplitUseBaselineKernel(QmfSplitState* state, bool baseline) noexcept;
// True when h1 was found to be the mirror of h0 and the halves are shared.
bool QmfSplitSharesHalves(const QmfSplitState* state) noexcept;
#endif

}  // namespace sbz
