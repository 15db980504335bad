#pragma once
// QVEffect: the base of every effect the host loads.
//
// The object begins with the address of its table of 26 operations; the host reaches every operation by
// its place in that table (sdk/OperationTable.h), so the order of the virtual functions below IS the host
// contract. Rules that keep the table exactly 26 entries long on GCC, Clang and MinGW (Itanium C++ ABI):
// - Destruction is an ordinary virtual operation. A virtual destructor would take two table entries and
//   shift every later operation, so the real destructor is protected and non-virtual.
// - A derived effect declares no further virtual operation.
// After the table address comes the base part, laid out for the host (offsets on the 32-bit targets).
//
// Context tags: [host thread] every operation runs on the thread of the host's call; [calls host] the
// operation may call hostCallback; records lent by the host are valid only during the call.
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
  // Slot 0 [host thread] Bit 0 of flags asks for the object's memory to be freed. Returns the object's
  // address. Default: frees the memory when bit 0 is set (the object must come from ::operator new).
  virtual QVEffect* Destroy(int32_t flags);
  // Slot 1 [host thread] name: host buffer. Default writes nothing.
  virtual void GetEffectName(char* name);
  // Slot 2 [host thread] Default does nothing.
  virtual void StartProcessing();
  // Slot 3 [host thread] inputPins/outputPins: entry k is the address of a cell holding pin k's block of
  // doubles; unused is not read. Default returns 1 and touches nothing.
  virtual int32_t ProcessBlock(double* const* const* inputPins, double* const* const* outputPins, intptr_t unused);
  // Slot 4 [host thread] Default does nothing.
  virtual void StopProcessing();
  // Slot 5 [host thread] direction 0 input side, 1 output side; name: host buffer. Default returns false.
  virtual bool GetPinName(int32_t pin, int32_t direction, char* name);
  // Slot 6 [calls host] Sends kHostRelayA with 0, 0; returns the host's result.
  virtual int32_t RelayToHostA();
  // Slot 7 [calls host] Sends kHostRelayB with 0, 0; returns the host's result.
  virtual int32_t RelayToHostB();
  // Slot 8 [calls host] Default sends kHostRelayC with a, b; returns the host's result.
  virtual int32_t RelayToHostC(intptr_t a, intptr_t b);
  // Slot 9 [calls host] Default sends kHostOutputPinCount with a, b; returns the host's result.
  virtual int32_t RelayToHostD(intptr_t a, intptr_t b);
  // Slot 10 [host thread] value: host's record, valid only during the call. Default does nothing.
  virtual void OnPropertyChanged(int32_t id, const void* value, intptr_t unused);
  // Slot 11 [host thread] buffer: host's, of the registered valueSize. Default returns 0, writes nothing.
  virtual int32_t GetPropertyValue(int32_t id, void* buffer);
  // Slot 12 [host thread] format: host's record. Default returns 0, writes nothing.
  virtual int32_t GetPinFormat(int32_t pin, int32_t direction, PinFormat* format);
  // Slots 13 to 18: reserved for the host; each returns its fixed value and touches nothing.
  virtual int32_t ReservedA();                                           // 0
  virtual int32_t ReservedB(intptr_t);                                   // 0
  virtual int32_t ReservedC(intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t);  // 1
  virtual int32_t ReservedD(intptr_t, intptr_t);                         // 1
  virtual void ReservedE();
  virtual void ReservedF();
  // Slot 19 [host thread] rate in Hz; acts only when second is 1. Default does nothing.
  virtual void OnSampleRateChanged(int32_t rate, int32_t second);
  // Slot 20 [host thread] frame size in samples; acts only when second is 1. Default does nothing.
  virtual void OnFrameSizeChanged(int32_t frameSize, int32_t second);
  // Slot 21: reserved.
  virtual void ReservedG(intptr_t, intptr_t, intptr_t);
  // Slot 22 [host thread] format: host's record. Default returns 0.
  virtual int32_t OnInputFormatChanged(int32_t pin, intptr_t second, PinFormat* format);
  // Slots 23, 24: reserved, both return 0.
  virtual int32_t ReservedH(intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t,
                            intptr_t, intptr_t, intptr_t);
  virtual int32_t ReservedI(intptr_t, intptr_t, intptr_t, intptr_t);
  // Slot 25 [calls host] Default does nothing.
  virtual void RegisterProperties();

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
