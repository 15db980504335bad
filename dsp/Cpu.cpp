#include "dsp/Cpu.h"

namespace sbz {

bool CpuHasAvx2Fma() noexcept {
#if defined(__x86_64__) || defined(__i386__)
  // libgcc's detection, which also checks that the OS enabled the YMM state (XGETBV). A constructor fills
  // its data when the library is loaded; the init call is for a loader that has not run it yet, and once
  // filled it only reads them, so states may be created on several threads at once.
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
#else
  return false;
#endif
}

}  // namespace sbz
