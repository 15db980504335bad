/*
 * Hands out heap blocks from malloc, with failure reported as null. With the hooks compiled in, a
 * size header precedes the pointer handed out, so only MemRelease can free it. Counters and forced
 * failures are per thread.
 */
#include "dsp/Memory.h"

#include <cstdlib>
#include <cstring>
#include <limits>

namespace sbz {

#if !defined(SUBBANDIZER_ALLOC_HOOKS)

// malloc(0) may return null, which would look like failure, so zero bytes become one.
void* MemAllocate(std::size_t bytes) noexcept { return std::malloc(bytes == 0 ? 1 : bytes); }
void MemRelease(void* block) noexcept { std::free(block); }

#else

namespace {
// Test builds only: a header in front of each block remembers its size for the live-byte count.
constexpr std::size_t kHeader = 16;
struct HookState {
  AllocStats stats;
  long long failAt = 0;    // countdown to the one failing attempt
  long long failFrom = 0;  // countdown to the first of all failing attempts
  std::size_t failAbove = 0;  // larger attempts fail; 0 for none
};
thread_local HookState hooks;
}  // namespace

AllocStats GetAllocStats() noexcept { return hooks.stats; }
// Also disarms any forced failure still pending.
void ResetAllocStats() noexcept { hooks = HookState{}; }
void FailAllocationAt(long long k) noexcept { hooks.failAt = k; }
void FailAllocationsFrom(long long k) noexcept { hooks.failFrom = k; }
void FailAllocationsAbove(std::size_t bytes) noexcept { hooks.failAbove = bytes; }

void* MemAllocate(std::size_t bytes) noexcept {
  ++hooks.stats.calls;
  bool fail = false;
  // With failAt 3, the third attempt fails and the countdown rests at 0, disarmed.
  if (hooks.failAt > 0 && --hooks.failAt == 0) fail = true;
  if (hooks.failAbove > 0 && bytes > hooks.failAbove) fail = true;
  if (hooks.failFrom > 0) {
    // The countdown stays at 1, so later attempts keep failing until it is set again or reset.
    if (hooks.failFrom == 1) fail = true;
    else --hooks.failFrom;
  }
  // Adding the header would wrap to a tiny block.
  if (bytes > std::numeric_limits<std::size_t>::max() - kHeader) fail = true;
  char* raw = fail ? nullptr : static_cast<char*>(std::malloc(bytes + kHeader));
  if (!raw) {
    ++hooks.stats.failures;
    return nullptr;
  }
  std::memcpy(raw, &bytes, sizeof bytes);
  ++hooks.stats.liveBlocks;
  hooks.stats.liveBytes += static_cast<long long>(bytes);
  return raw + kHeader;
}

void MemRelease(void* block) noexcept {
  if (!block) return;
  char* raw = static_cast<char*>(block) - kHeader;
  std::size_t bytes;
  std::memcpy(&bytes, raw, sizeof bytes);
  --hooks.stats.liveBlocks;
  hooks.stats.liveBytes -= static_cast<long long>(bytes);
  std::free(raw);
}

#endif

void* MemAllocateZeroed(std::size_t count, std::size_t size) noexcept {
  // Dividing avoids the overflow: with 32-bit sizes, 536870912 * 8 would wrap to 0. This refusal
  // never reaches the hook counters.
  if (size != 0 && count > std::numeric_limits<std::size_t>::max() / size) return nullptr;
  void* block = MemAllocate(count * size);
  if (block) std::memset(block, 0, count * size);
  return block;
}

}  // namespace sbz
