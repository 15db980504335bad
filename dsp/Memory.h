#pragma once
// The one allocation function of the module: every heap block of the effect and of the FIR states comes
// from here and goes back through MemRelease. Never throws; null means the heap refused.
//
// A build with SUBBANDIZER_ALLOC_HOOKS (tests only, never the shipped module) counts every call and can be
// told to fail the k-th allocation, so tests can walk every failure path and count live bytes.
#include <cstddef>
#include <cstdint>

namespace sbz {

void* MemAllocate(std::size_t bytes) noexcept;
// count * size bytes, zero-filled; null when the product overflows or the heap refuses.
void* MemAllocateZeroed(std::size_t count, std::size_t size) noexcept;
// Accepts null.
void MemRelease(void* block) noexcept;

#if defined(SUBBANDIZER_ALLOC_HOOKS)
// Counters of the calling thread (each thread counts its own effects).
struct AllocStats {
  long long calls = 0;       // allocation attempts, failed ones included
  long long failures = 0;    // attempts refused, injected or real
  long long liveBlocks = 0;  // blocks allocated and not yet released
  long long liveBytes = 0;   // bytes in those blocks, as asked for
};
AllocStats GetAllocStats() noexcept;
void ResetAllocStats() noexcept;
// The k-th allocation attempt from now (1-based) fails, and only that one; 0 disables.
void FailAllocationAt(long long k) noexcept;
// Every allocation attempt from the k-th on fails; 0 disables.
void FailAllocationsFrom(long long k) noexcept;
// Every attempt for more than `bytes` fails, as a small heap would refuse it; 0 disables.
void FailAllocationsAbove(std::size_t bytes) noexcept;
#endif

}  // namespace sbz
