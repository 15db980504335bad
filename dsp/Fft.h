#pragma once
// Real FFT of power-of-two length M, 2 <= M <= 2^27, for the FIR filter's block convolution.
//
// Scaling: the forward transform is unscaled, X[k] = sum_j x[j] e^(-2 pi i jk/M); the inverse is scaled by
// 1/M, so Inverse(Forward(x)) = x up to rounding.
//
// Packed real spectrum, M doubles: [0] = X[0] (DC), [1] = X[M/2] (half the sampling rate), then
// [2k] = Re X[k], [2k+1] = Im X[k] for k = 1 ... M/2-1. X[0] and X[M/2] of a real signal are real.
//
// Method: the M real samples are read as M/2 complex ones z[j] = x[2j] + i x[2j+1], transformed by a
// Stockham radix-4 complex FFT (one radix-2 pass when log2(M/2) is odd) on split re/im arrays, and
// untangled into the spectrum of x with precomputed twiddles.
//
// Memory: the caller provides everything. FftPrepare builds the tables in SetupBytes(M) bytes (64-byte
// aligned); every transform needs WorkDoubles(M) doubles of scratch (64-byte aligned), no two concurrent
// calls sharing one. Nothing allocates. Input and output may be the same buffer, or must not overlap.
#include <cstddef>
#include <cstdint>

namespace sbz {

struct FftSetup;

// The transform bodies; one table per instruction set, chosen when the tables are prepared.
struct FftOps {
  void (*forward)(const FftSetup& setup, const double* in, double* out, double* work);
  void (*inverse)(const FftSetup& setup, const double* in, double* out, double* work);
  // out[i] = y[first + i] for i < count, y = Inverse(Forward(in) * H), with H given split as
  // FftSplitSpectrum makes it; 0 <= first, first + count <= M. out may be in (or overlap it anywhere).
  void (*convolve)(const FftSetup& setup, const double* in, const double* spectrum, double* out, int32_t first,
                   int32_t count, double* work);
};

struct FftSetup {
  int32_t length;             // M
  int32_t half;               // n = M/2, the complex length
  int32_t radix4Passes;       // passes of length n, n/4, n/16, ... down to 4
  int32_t radix2Last;         // 1 when a final radix-2 pass (length 2) is needed
  const double* passTwiddles; // per radix-4 pass of length L: w^p, w^2p, w^3p (w = e^(-2 pi i/L)), p < L/4,
                              // as six arrays re1, im1, re2, im2, re3, im3 of L/4 doubles each
  const double* realTwiddles; // cos(2 pi k/M) for k < n, then -sin(2 pi k/M) for k < n
  const FftOps* ops;
};

// Largest length accepted.
constexpr int32_t kFftMaxLength = int32_t{1} << 27;

// True for a power of two 2 ... kFftMaxLength.
bool FftLengthValid(int32_t length) noexcept;
// Bytes of the tables for length M (0 when M is not valid). 64-bit so that no size overflows.
uint64_t FftSetupBytes(int32_t length) noexcept;
// Doubles of run-time scratch for length M.
uint64_t FftWorkDoubles(int32_t length) noexcept;

// The spectrum as the convolution step reads it, from the packed form: re[k] = Re X[k] for k < M/2
// (re[0] = X[0]), then im[k] = Im X[k] (im[0] = X[M/2]); M doubles, split and packed must not overlap.
void FftSplitSpectrum(int32_t length, const double* packed, double* split) noexcept;

// Builds the tables in memory (64-byte aligned, SetupBytes(M) bytes) and returns them; null for an
// invalid length. The widest instruction set this CPU runs is chosen.
FftSetup* FftPrepare(void* memory, int32_t length) noexcept;

inline void FftForward(const FftSetup& s, const double* in, double* out, double* work) {
  s.ops->forward(s, in, out, work);
}
inline void FftInverse(const FftSetup& s, const double* in, double* out, double* work) {
  s.ops->inverse(s, in, out, work);
}
inline void FftConvolve(const FftSetup& s, const double* in, const double* splitSpectrum, double* out,
                        int32_t first, int32_t count, double* work) {
  s.ops->convolve(s, in, splitSpectrum, out, first, count, work);
}

// The widest variant this CPU runs (FftPrepare stores it in the setup).
const FftOps* FftBestOps() noexcept;

// The instruction-set variants (FftKernels.inc compiled twice).
extern const FftOps kFftOpsBaseline;
#if defined(__x86_64__) || defined(__i386__)
extern const FftOps kFftOpsAvx2;
#endif

}  // namespace sbz
