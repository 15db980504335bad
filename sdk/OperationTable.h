#pragma once
// The table of operations as a host meets it: the object's first word is the table's address, and entry
// k is the operation of slot k below. SlotFn<k> is the type a host calls entry k through (object first,
// SBZ_MEMBERCALL). Keep in step with the order of the virtual functions in sdk/QVEffect.h.
#include <cstdint>

#include "sdk/CallingConvention.h"
#include "sdk/HostCallback.h"
#include "sdk/HostRecords.h"

class QVEffect;

enum Slot : int {
  kSlotDestroy = 0,
  kSlotGetEffectName,
  kSlotStartProcessing,
  kSlotProcessBlock,
  kSlotStopProcessing,
  kSlotGetPinName,
  kSlotRelayToHostA,
  kSlotRelayToHostB,
  kSlotRelayToHostC,
  kSlotRelayToHostD,
  kSlotOnPropertyChanged,
  kSlotGetPropertyValue,
  kSlotGetPinFormat,
  kSlotReservedA,
  kSlotReservedB,
  kSlotReservedC,
  kSlotReservedD,
  kSlotReservedE,
  kSlotReservedF,
  kSlotOnSampleRateChanged,
  kSlotOnFrameSizeChanged,
  kSlotReservedG,
  kSlotOnInputFormatChanged,
  kSlotReservedH,
  kSlotReservedI,
  kSlotRegisterProperties,
  kSlotCount  // 26
};
static_assert(kSlotCount == 26);

using Pins = double* const* const*;
using W = intptr_t;  // an argument word the operation does not read

template <int slot> struct SlotFn;
#define SBZ_SLOT(s, R, ...) template <> struct SlotFn<s> { using type = R(SBZ_MEMBERCALL*)(QVEffect*, ##__VA_ARGS__); }
SBZ_SLOT(kSlotDestroy, QVEffect*, int32_t);
SBZ_SLOT(kSlotGetEffectName, void, char*);
SBZ_SLOT(kSlotStartProcessing, void);
SBZ_SLOT(kSlotProcessBlock, int32_t, Pins, Pins, W);
SBZ_SLOT(kSlotStopProcessing, void);
SBZ_SLOT(kSlotGetPinName, bool, int32_t, int32_t, char*);
SBZ_SLOT(kSlotRelayToHostA, int32_t);
SBZ_SLOT(kSlotRelayToHostB, int32_t);
SBZ_SLOT(kSlotRelayToHostC, int32_t, W, W);
SBZ_SLOT(kSlotRelayToHostD, int32_t, W, W);
SBZ_SLOT(kSlotOnPropertyChanged, void, int32_t, const void*, W);
SBZ_SLOT(kSlotGetPropertyValue, int32_t, int32_t, void*);
SBZ_SLOT(kSlotGetPinFormat, int32_t, int32_t, int32_t, PinFormat*);
SBZ_SLOT(kSlotReservedA, int32_t);
SBZ_SLOT(kSlotReservedB, int32_t, W);
SBZ_SLOT(kSlotReservedC, int32_t, W, W, W, W, W, W, W);
SBZ_SLOT(kSlotReservedD, int32_t, W, W);
SBZ_SLOT(kSlotReservedE, void);
SBZ_SLOT(kSlotReservedF, void);
SBZ_SLOT(kSlotOnSampleRateChanged, void, int32_t, int32_t);
SBZ_SLOT(kSlotOnFrameSizeChanged, void, int32_t, int32_t);
SBZ_SLOT(kSlotReservedG, void, W, W, W);
SBZ_SLOT(kSlotOnInputFormatChanged, int32_t, int32_t, W, PinFormat*);
SBZ_SLOT(kSlotReservedH, int32_t, W, W, W, W, W, W, W, W, W, W, W);
SBZ_SLOT(kSlotReservedI, int32_t, W, W, W, W);
SBZ_SLOT(kSlotRegisterProperties, void);
#undef SBZ_SLOT

// The three exports, cdecl, by their plain names.
using LoadEffectFn = QVEffect*(SBZ_CDECL*)(HostCallback callback, int32_t hostValueA, int32_t hostValueB);
using UnLoadEffectFn = int32_t(SBZ_CDECL*)(QVEffect* effect);
using DefPropsFn = void(SBZ_CDECL*)(char* name, int32_t* number, DefProps* props);
constexpr const char* kExportLoadEffect = "LoadEffect";
constexpr const char* kExportUnLoadEffect = "UnLoadEffect";
constexpr const char* kExportDefProps = "QVORVSDefProps";
