#pragma once
// The function attributes of the AVX2 + FMA variants. Only the files of those variants include this, so
// the rest of the module runs on any x86 CPU; the dispatch (dsp/Cpu.h) picks them when the CPU reports
// AVX2 and FMA.
#if defined(__x86_64__) || defined(__i386__)

#define SBZ_AVX2 __attribute__((target("avx2,fma")))

// 32-bit Windows guarantees a 4-byte aligned stack only: the entry points realign it, so that spilled
// 32-byte vectors are safe. All loads and stores of data are unaligned.
#if defined(__i386__)
#define SBZ_AVX2_ENTRY SBZ_AVX2 __attribute__((force_align_arg_pointer))
#else
#define SBZ_AVX2_ENTRY SBZ_AVX2
#endif

#endif
