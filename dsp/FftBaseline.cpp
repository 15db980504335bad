// The FFT bodies for the baseline instruction set of the target (SSE2 on x86).
#include <cstddef>
#include <cstring>

#include "dsp/Fft.h"

#define SBZ_FFT_LANES 2
#define SBZ_FFT_OPS kFftOpsBaseline
#define SBZ_FFT_ENTRY
#include "dsp/FftKernels.inc"
