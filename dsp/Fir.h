#pragma once
// Streaming FIR filter on an opaque state.
//
// y[n] = h[0]*x[n] + h[1]*x[n-1] + ... + h[N-1]*x[n-N+1], one output per input, doubles throughout.
// Consecutive FirFilter calls filter one continuous signal; samples before the first call come from the
// delay line given to FirCreate / FirSetDelayLine, or are zero.
//
// Delay-line arrays passed in have N elements, most recent first: element 0 is x[-1], element k is
// x[-1-k]; element N-1 (x[-N]) affects no output. Taps and delay lines are copied.
//
// Tap counts: any N >= 1 whose state block fits the address arithmetic (PTRDIFF_MAX bytes). With 4-byte
// addresses that is N <= 8388607 (a block of 1.2 GB; from 2^23 taps on M doubles to 2^25 and the block
// would pass 2 GiB); with 8-byte addresses N <= 2147483644, so that the state's head length (N rounded up
// to a multiple of 4, plus 1) fits 32 bits. Larger counts give FirStatusNoMemory without asking the heap;
// the heap may refuse smaller ones. The block holds about 4N doubles plus, from 32 taps on, about 8M for
// block convolution of length M = 2 ... 4 N.
//
// FirFilter: source and destination are either the same buffer or disjoint. Nothing here allocates but
// FirCreate. Errors are detected before anything is written. One state is used by one thread at a time.
#include <cstdint>

enum FirStatus : int32_t {
  FirStatusOk = 0,
  FirStatusSizeError = -6,     // FirFilter with a sample count <= 0
  FirStatusNullPointer = -8,   // a required pointer is null, e.g. FirFilter(src, nullptr, 8, s)
  FirStatusNoMemory = -9,      // FirCreate: the heap refused the state's block, or its size would overflow
  FirStatusBadState = -17,     // the record passed as a state does not carry the FirState kind tag
  FirStatusBadTapCount = -26,  // FirCreate with a tap count <= 0
};

struct FirState;

// Checks: null state address or taps -> NullPointer; tapCount <= 0 -> BadTapCount. Nothing stored on error.
FirStatus FirCreate(FirState** state, const double* taps, int32_t tapCount, const double* delayLine);
// delayLine null: history becomes zeros. Checks: null state -> NullPointer; no kind tag -> BadState.
FirStatus FirSetDelayLine(FirState* state, const double* delayLine);
// Checks, in order: null state/source/destination -> NullPointer; count <= 0 -> SizeError; no kind tag -> BadState.
FirStatus FirFilter(const double* source, double* destination, int32_t count, FirState* state);
// Checks: null -> NullPointer; no kind tag -> BadState. The caller clears its own pointer.
FirStatus FirDestroy(FirState* state);
