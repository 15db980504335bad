#pragma once
// The split's two passes besides the filtering (dsp/QmfSplit.cpp), one variant per instruction set like the
// direct form's: the even/odd deinterleave of the input and the mirror pair's combination.
#include <cstddef>

namespace sbz {

struct QmfSplitPasses {
  // even[j] = x[2j], odd[j] = x[2j+1] for j < n.
  void (*deinterleave)(const double* x, std::ptrdiff_t n, double* even, double* odd);
  // In place over n samples, A arriving in low and B in high: low = A + B, high = A - B with every odd
  // sample negated.
  void (*combineMirror)(double* low, double* high, std::ptrdiff_t n);
};

// SSE2 on x86, plain C++ elsewhere.
extern const QmfSplitPasses kQmfSplitPassesBaseline;
#if defined(__x86_64__) || defined(__i386__)
// AVX2: use only when CpuHasAvx2Fma().
extern const QmfSplitPasses kQmfSplitPassesAvx2;
#endif

}  // namespace sbz
