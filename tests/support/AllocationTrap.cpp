/*
 * Keeps a counter per thread, which the replaced allocation functions raise while that thread is
 * armed. The trap object holds no state of its own, so traps on one thread do not nest: a second
 * one restarts the count, and its end disarms the first too. count() has to be read on the thread
 * that armed the trap.
 */
#include "support/AllocationTrap.h"

#include <cstddef>
#include <cstdlib>
#include <new>

namespace {
// Plain thread-locals of the program itself: static TLS, reading them never allocates.
thread_local bool armed = false;
thread_local long counted = 0;
inline void Count() {
  if (armed) ++counted;
}
}  // namespace

namespace testsupport {
AllocationTrap::AllocationTrap() {
  counted = 0;
  armed = true;
}
AllocationTrap::~AllocationTrap() { armed = false; }
long AllocationTrap::count() const { return counted; }
}  // namespace testsupport

#if defined(__SANITIZE_ADDRESS__)

bool testsupport::AllocationTrapSeesMalloc() { return false; }

void* operator new(std::size_t bytes) {
  Count();
  // malloc(0) may return null, which would look like a failure here and throw, so zero bytes
  // become one.
  if (void* p = std::malloc(bytes ? bytes : 1)) return p;
  throw std::bad_alloc();
}
// Forwards to the single-object form, which counts, so an array is counted once.
void* operator new[](std::size_t bytes) { return operator new(bytes); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

#else

bool testsupport::AllocationTrapSeesMalloc() { return true; }

// glibc's allocator under its own names; everything it hands out is released by __libc_free.
extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void* __libc_memalign(std::size_t, std::size_t);
void __libc_free(void*);

void* malloc(std::size_t bytes) {
  // Counting must not allocate, or it would re-enter this function.
  Count();
  return __libc_malloc(bytes);
}
void* calloc(std::size_t count, std::size_t size) {
  Count();
  return __libc_calloc(count, size);
}
void* realloc(void* p, std::size_t bytes) {
  Count();
  return __libc_realloc(p, bytes);
}
void free(void* p) { __libc_free(p); }
void* memalign(std::size_t alignment, std::size_t bytes) {
  Count();
  return __libc_memalign(alignment, bytes);
}
void* aligned_alloc(std::size_t alignment, std::size_t bytes) {
  Count();
  return __libc_memalign(alignment, bytes);
}
int posix_memalign(void** out, std::size_t alignment, std::size_t bytes) {
  Count();
  // Alignment 24 passes the first test but fails the second, as 24 & 23 is 16. A refused call has
  // already been counted, and leaves *out untouched.
  if (alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0) return 22;  // EINVAL
  void* p = __libc_memalign(alignment, bytes);
  if (!p) return 12;  // ENOMEM
  *out = p;
  return 0;
}
}

#endif
