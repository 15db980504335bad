#pragma once
// The table of operations as a host meets it: the object's first word is the table's address, and entry
// k is the operation of slot k. Slot numbers and call types are made from the one list of operations
// (sdk/Operations.inc), so a slot's signature cannot drift between the effect and a host.
#include <cstdint>

#include "sdk/CallingConvention.h"
#include "sdk/HostCallback.h"
#include "sdk/HostRecords.h"
#include "sdk/QVEffect.h"

enum Slot : int {
#define SBZ_OPERATION(Name, Result, Parameters, Arguments) kSlot##Name,
#include "sdk/Operations.inc"
#undef SBZ_OPERATION
  kSlotCount  // 26
};
static_assert(kSlotCount == 26);
// The slots the host contract names, pinned.
static_assert(kSlotDestroy == 0 && kSlotProcessBlock == 3 && kSlotRelayToHostA == 6 && kSlotOnPropertyChanged == 10);
static_assert(kSlotGetPinFormat == 12 && kSlotReservedA == 13 && kSlotOnSampleRateChanged == 19);
static_assert(kSlotOnFrameSizeChanged == 20 && kSlotOnInputFormatChanged == 22 && kSlotRegisterProperties == 25);

using Pins = double* const* const*;
using W = intptr_t;  // an argument word the operation does not read

// The type a host calls entry `slot` through: the operation's own signature with the object first,
// SBZ_MEMBERCALL.
template <class Member> struct MemberCall;
template <class R, class... A> struct MemberCall<R (QVEffect::*)(A...)> {
  using type = R(SBZ_MEMBERCALL*)(QVEffect*, A...);
};
template <int slot> struct SlotFn;
#define SBZ_OPERATION(Name, Result, Parameters, Arguments) \
  template <> struct SlotFn<kSlot##Name> : MemberCall<decltype(&QVEffect::Name)> {};
#include "sdk/Operations.inc"
#undef SBZ_OPERATION

// The three exports, cdecl, by their plain names.
using LoadEffectFn = QVEffect*(SBZ_CDECL*)(HostCallback callback, int32_t hostValueA, int32_t hostValueB);
using UnLoadEffectFn = int32_t(SBZ_CDECL*)(QVEffect* effect);
using DefPropsFn = void(SBZ_CDECL*)(char* name, int32_t* number, DefProps* props);
constexpr const char* kExportLoadEffect = "LoadEffect";
constexpr const char* kExportUnLoadEffect = "UnLoadEffect";
constexpr const char* kExportDefProps = "QVORVSDefProps";
