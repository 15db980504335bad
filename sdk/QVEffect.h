#pragma once
// QVEffect: the base of every effect the host loads.
//
// The object begins with the address of its table of 26 operations; the host reaches every operation by
// its place in that table (sdk/OperationTable.h), so the order of the virtual functions, the order of
// sdk/Operations.inc, IS the host contract. Rules that keep the table exactly 26 entries long on GCC,
// Clang and MinGW (Itanium C++ ABI):
// - Destruction is an ordinary virtual operation. A virtual destructor would take two table entries and
//   shift every later operation, so the real destructor is protected and non-virtual.
// - A derived effect declares no further virtual operation.
// After the table address comes the base part, laid out for the host (offsets on the 32-bit targets).
//
// Every operation runs on the thread of the host's call.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "sdk/CallingConvention.h"
#include "sdk/HostCallback.h"
#include "sdk/HostRecords.h"

// The base part: the data that follows the table address in every effect object, for the host. The
// effect writes these once during construction (baseWords and unnamed21 never) and reads only
// hostCallback afterwards. A plain struct, so a host can read it from the object's memory at
// kBasePartOffset without going through the C++ class. Object offsets on the 32-bit targets are given.
struct QVEffectBase {
  HostCallback hostCallback;  // 4: the first argument of LoadEffect
  uint32_t baseWords[3];      // 8: host's
  uint8_t baseFlag;           // 20: 0
  uint8_t unnamed21[3];       // 21: host's
  int32_t hostValueA;         // 24: the second argument of LoadEffect
  int32_t baseWordA;          // 28: 0
  int32_t baseWordB;          // 32: 0
  int32_t hostValueB;         // 36: the third argument of LoadEffect
  int32_t baseWordC;          // 40: 2
};

// The base part starts right after the table address.
constexpr std::size_t kBasePartOffset = sizeof(void*);

class QVEffect : public QVEffectBase {
 public:
  // The 26 operations, in slot order (sdk/Operations.inc holds each one's contract).
#define SBZ_OPERATION(Name, Result, Parameters, Arguments) virtual Result Name Parameters;
#include "sdk/Operations.inc"
#undef SBZ_OPERATION

 protected:
  // Fills the base part; baseWords and unnamed21 keep what the memory held.
  QVEffect(HostCallback callback, int32_t valueA, int32_t valueB) noexcept;
  ~QVEffect() = default;
  QVEffect(const QVEffect&) = delete;
  QVEffect& operator=(const QVEffect&) = delete;

  int32_t CallHost(int32_t code, intptr_t a, intptr_t b) { return hostCallback(this, code, a, b); }
};

// Offsets within the object on the 32-bit targets: kBasePartOffset (4) plus the offset in QVEffectBase.
static_assert(offsetof(QVEffectBase, hostCallback) == 0);
#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(kBasePartOffset + offsetof(QVEffectBase, baseWords) == 8);
static_assert(kBasePartOffset + offsetof(QVEffectBase, baseFlag) == 20);
static_assert(kBasePartOffset + offsetof(QVEffectBase, unnamed21) == 21);
static_assert(kBasePartOffset + offsetof(QVEffectBase, hostValueA) == 24);
static_assert(kBasePartOffset + offsetof(QVEffectBase, baseWordA) == 28);
static_assert(kBasePartOffset + offsetof(QVEffectBase, baseWordB) == 32);
static_assert(kBasePartOffset + offsetof(QVEffectBase, hostValueB) == 36);
static_assert(kBasePartOffset + offsetof(QVEffectBase, baseWordC) == 40);
static_assert(sizeof(QVEffectBase) == 40);
static_assert(sizeof(QVEffect) == 44);
#endif
// The table address comes first, the base part right after it. offsetof on a class with virtual
// functions is conditionally supported; GCC and Clang give the ABI layout, which is what the host sees.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
static_assert(offsetof(QVEffect, hostCallback) == kBasePartOffset);
#pragma GCC diagnostic pop

// The base part as a host reads it: from the object's memory, not through the C++ class.
inline QVEffectBase ReadBasePart(const void* object) {
  QVEffectBase base;
  std::memcpy(&base, static_cast<const char*>(object) + kBasePartOffset, sizeof base);
  return base;
}
