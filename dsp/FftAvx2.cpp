// The FFT bodies compiled for AVX2 + FMA; used only when the CPU reports both (FftPrepare). The rest of the
// module stays baseline code, so this file is compiled with target attributes instead of -mavx2.
#include <cstddef>
#include <cstring>

#include "dsp/Fft.h"

#if defined(__x86_64__) || defined(__i386__)

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2,fma"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2,fma")
#endif

// 32-bit Windows guarantees a 4-byte aligned stack only; realign it on entry so that spilled 32-byte
// vectors are safe. The loops themselves use unaligned accesses.
#if defined(__i386__)
#define SBZ_FFT_ENTRY __attribute__((force_align_arg_pointer))
#else
#define SBZ_FFT_ENTRY
#endif

#define SBZ_FFT_LANES 4
#define SBZ_FFT_OPS kFftOpsAvx2
#include "dsp/FftKernels.inc"

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

#endif
