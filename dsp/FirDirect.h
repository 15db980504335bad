#pragma once
// Direct-form kernels of the FIR filter: out[m] = sum_{j<n} taps[j] * in[m+j] for m < count, reading
// in[0] ... in[count+n-2]. With the taps reversed this is the filter's convolution (FirFilter passes the
// history or the input so that in[m+j] is x at m-N+1+j).
//
// The FIR filter and the two-band split (QmfSplit.h) both run them. The AVX2 kernel computes blocks of 40
// or 32 (x86-64) or 16 consecutive outputs as vector sums of four outputs each, then the rest four at a
// time (the last four again when fewer are left); the SSE2 kernel computes four outputs per pass over
// the taps (four running sums sharing each tap value), then the rest one by one. in and out do not
// overlap. The taps must be 16-byte aligned (every state's block is 64-byte aligned); input and output
// are read and written unaligned, and nothing depends on the alignment of the stack. Summation orders
// differ, so kernels agree only up to rounding.
#include <cstddef>

namespace sbz {

using FirDirectKernel = void (*)(const double* taps, std::ptrdiff_t n, const double* in, double* out,
                                 std::ptrdiff_t count);

// SSE2 on x86 (every x86 CPU we run on has it), plain C++ elsewhere.
void FirDirectBaseline(const double* taps, std::ptrdiff_t n, const double* in, double* out, std::ptrdiff_t count);
#if defined(__x86_64__) || defined(__i386__)
// AVX2 + FMA: call only when CpuHasAvx2Fma().
void FirDirectAvx2Fma(const double* taps, std::ptrdiff_t n, const double* in, double* out, std::ptrdiff_t count);
#endif

// The widest kernel this CPU runs.
FirDirectKernel FirBestDirectKernel() noexcept;

}  // namespace sbz
