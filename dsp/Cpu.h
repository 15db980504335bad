#pragma once
// Which instruction sets the running CPU (and its operating system) supports. Asked when a filter state is
// created; nothing is cached here, so the module keeps no global state of its own.

namespace sbz {

// AVX2 and FMA both usable (the CPU has them and the OS saves the 256-bit registers).
bool CpuHasAvx2Fma() noexcept;

}  // namespace sbz
