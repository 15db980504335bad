#pragma once
// Flush-to-zero and denormals-are-zero for the length of a scope, the caller's MXCSR put back exactly
// (control bits and status flags) when the scope ends, on every return path.
//
// A decaying signal drives the filter histories into subnormal numbers, which the SSE and AVX units
// handle in microcode at 60 to 100 times the cost of a normal operation; a host block would then take
// that much longer. Flushed, such values become zero: an absolute change below 2.3e-308, far inside any
// tolerance on full-scale signals, and nothing changes for normal numbers.
//
// All floating-point arithmetic of the module runs on SSE2 or AVX, on i686 too (-mfpmath=sse), so the
// x87 unit, whose precision and rounding are not affected by MXCSR, has no part in filtering here.
// Every x86 CPU with SSE2 implements the DAZ bit.
// WebAssembly's SSE2 intrinsics (emscripten maps them onto its SIMD) come without MXCSR.
#if (defined(__SSE2__) || defined(__x86_64__)) && !defined(__EMSCRIPTEN__)
#define SBZ_HAS_MXCSR 1
#include <xmmintrin.h>
#endif

namespace sbz {

class FlushDenormalsScope {
 public:
#if defined(SBZ_HAS_MXCSR)
  FlushDenormalsScope() noexcept : saved_(_mm_getcsr()) { _mm_setcsr(saved_ | kFlushToZero | kDenormalsAreZero); }
  ~FlushDenormalsScope() { _mm_setcsr(saved_); }
#else
  // WebAssembly has no floating-point environment to change: subnormals stay as they are there.
  // Provided (not defaulted), so a scope object is not an unused variable.
  FlushDenormalsScope() noexcept {}
  ~FlushDenormalsScope() {}
#endif
  FlushDenormalsScope(const FlushDenormalsScope&) = delete;
  FlushDenormalsScope& operator=(const FlushDenormalsScope&) = delete;

 private:
#if defined(SBZ_HAS_MXCSR)
  static constexpr unsigned kFlushToZero = 0x8000u;      // MXCSR bit 15
  static constexpr unsigned kDenormalsAreZero = 0x0040u; // MXCSR bit 6
  unsigned saved_;
#endif
};

}  // namespace sbz
