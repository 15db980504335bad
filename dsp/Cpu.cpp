#include "dsp/Cpu.h"

namespace sbz {

bool CpuHasAvx2Fma() noexcept {
#if defined(__x86_64__) || defined(__i386__)
  // libgcc's detection, which also checks that the OS enabled the YMM state (XGETBV). Initialising again
  // is harmless and needed when this runs before the library's own constructors.
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
#else
  return false;
#endif
}

}  // namespace sbz
