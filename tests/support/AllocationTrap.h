#pragma once
// Counts the heap allocations a thread makes while a trap is armed: for proving that a real-time path
// (an LV2 run(), a synthesis Push) never allocates. Link tests/support/AllocationTrap.cpp into the test
// program: it replaces the program's malloc family (which operator new calls) with counting forwarders
// to glibc's own, so that code in shared objects the program loads (a plug-in) is counted too. Under
// AddressSanitizer, which owns malloc, only operator new is counted.
namespace testsupport {

class AllocationTrap {
 public:
  AllocationTrap();   // arms this thread's counter, from zero
  ~AllocationTrap();  // disarms it
  AllocationTrap(const AllocationTrap&) = delete;
  AllocationTrap& operator=(const AllocationTrap&) = delete;
  long count() const;  // allocations of this thread since arming
};

// True when the trap sees malloc, calloc, realloc and the aligned forms; false when it sees operator new only.
bool AllocationTrapSeesMalloc();

}  // namespace testsupport
