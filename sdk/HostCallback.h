#pragma once
#include <cstdint>

#include "sdk/CallingConvention.h"

class QVEffect;

// The host's callback, kept in QVEffect::hostCallback. cdecl; the effect's address comes first.
// The effect calls it only from inside the host's own calls into the effect (construction included),
// never during destruction, and always on the thread of that host call.
using HostCallback = int32_t(SBZ_CDECL*)(QVEffect* effect, int32_t code, intptr_t a, intptr_t b);

// Callback codes. Only the results of kHostGetSetting and of the relayed codes are used by the effect.
enum HostCode : int32_t {
  kHostRelayC = 2,             // a, b from QVEffect::RelayToHostC; result returned to the relay's caller
  kHostOutputPinCount = 3,     // a: number of output pins (numbered from 0), b: 0
  kHostSetInputFormat = 6,     // a: 0, b: PinFormat* the host takes as the input pin's format
  kHostSetOutputFormat = 7,    // a: output pin index, b: PinFormat* (valid only during the call)
  kHostGetInputFormat = 8,     // a: 0, b: PinFormat* the host fills, all fifteen words
  kHostGetSetting = 11,        // a: 0 frame size / 1 sample rate, b: 1; result: the value
  kHostRegisterProperty = 27,  // a: the descriptor's editable byte, b: PropertyDescriptor* (valid only during the call)
  kHostPropertyChanged = 29,   // a: property id 0..7, b: 0; the host reads the property again
  kHostRelayA = 129,           // a, b: 0; result returned to the relay's caller
  kHostRelayB = 130,           // a, b: 0; result returned to the relay's caller
};

// First argument of kHostGetSetting.
enum HostSetting : int32_t {
  kSettingFrameSize = 0,
  kSettingSampleRate = 1,
};
