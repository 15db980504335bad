#pragma once
// The FirState record and the layout of its heap block. Internal to dsp/ and its white-box tests; the
// effect sees FirState only as an opaque type (Fir.h).
//
// One heap block per state, 64-byte aligned, the heap's own address stored in the pointer-sized slot just
// below the aligned start. In the block, each part starting on a 64-byte boundary:
//   FirState | reversedTaps (N) | delayLine (3N + 4) | FFT tables (FftSetupBytes(M)) | tapSpectrum (M) |
//   fftWork (FftWorkDoubles(M) = 2M) | fftBlock (M) | inPlaceScratch (4096) | tapSpectrumSplit (M)
//                                                                                    [counts in doubles]
// Without block convolution the FFT parts are empty. The FFT computes its tables directly into place, so
// no area is needed only while they are prepared.
#include <cstddef>
#include <cstdint>

#include "dsp/Fft.h"
#include "dsp/Fir.h"
#include "dsp/FirDirect.h"

constexpr uint32_t kFirKindTag = 0x46493133u;
constexpr int32_t kFirInPlaceChunk = 4096;  // samples per chunk of an in-place call
constexpr int32_t kFirBlockThreshold = 512; // calls (or in-place rests) of this many samples use the FFT
constexpr int32_t kFirMinBlockTaps = 32;    // fewer taps: direct form only
// The most taps any target accepts: headLength (N rounded up to a multiple of 4, plus 1) must fit its
// 32-bit field. The address space usually sets a lower limit (FirPlanLayout).
constexpr int32_t kFirMaxTapCount = 2147483644;

struct FirState {
  uint32_t kindTag;           // kFirKindTag
  double* reversedTaps;       // reversedTaps[i] = h[N-1-i]
  double* delayLine;          // [0, N): the last N inputs, oldest first; beyond: the direct form's room
  int32_t tapCount;           // N >= 1
  int32_t headLength;         // N rounded up to a multiple of 4, plus 1
  sbz::FftSetup* fftSetup;    // null without block convolution
  double* tapSpectrum;        // packed spectrum of h zero-padded to M
  int32_t fftLength;          // M, or -1 without block convolution
  double* fftBlock;           // M doubles, the overlap-save block
  double* fftWork;            // the FFT's scratch (2M doubles), null without block convolution
  double* inPlaceScratch;     // 4096 doubles, output of one in-place chunk
  // Beyond the published fields: the direct-form kernel chosen for this CPU when the state was created,
  // and tapSpectrum split into re and im halves (FftSplitSpectrum), as the convolution step reads it.
  sbz::FirDirectKernel directForm;
  double* tapSpectrumSplit;
};

namespace sbz {

// Offsets in bytes from the aligned start of the block, and its size; 64-bit so nothing wraps.
struct FirLayout {
  int32_t fftLength;  // M, or -1
  uint64_t reversedTaps, delayLine, fftSetup, tapSpectrum, fftWork, fftBlock, inPlaceScratch, tapSpectrumSplit;
  uint64_t bytes;     // the aligned block
  uint64_t request;   // what is asked of the heap: bytes + 64 + one address
};

// M for N taps: twice the smallest power of two above N when N >= 32, else -1; -1 also above 2^27.
int32_t FirFftLength(int32_t tapCount) noexcept;
// False when N < 1, N > kFirMaxTapCount or the request would exceed PTRDIFF_MAX (then FirCreate returns
// FirStatusNoMemory without asking the heap).
bool FirPlanLayout(int32_t tapCount, FirLayout* layout) noexcept;

#if defined(SUBBANDIZER_ALLOC_HOOKS)
// Test builds only: switch a state's direct form and FFT bodies to the baseline (SSE2) variants, or back
// to the widest this CPU runs. Returns false when the record is not a state.
bool FirUseBaselineKernels(FirState* state, bool baseline) noexcept;
// True when the state runs the AVX2 + FMA variants.
bool FirUsesAvx2(const FirState* state) noexcept;
#endif

}  // namespace sbz
