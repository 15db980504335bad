#pragma once
// Numbers and texts the host sees before and outside any effect: written here once.
#include <cstdint>

namespace sbz {

// "Subbandizer" with its terminating zero: exactly 12 bytes go to the host.
constexpr char kEffectName[] = "Subbandizer";
constexpr int kEffectNameBytes = sizeof kEffectName;
static_assert(kEffectNameBytes == 12);

constexpr int32_t kDefPropsNumber = 75;  // stored through QVORVSDefProps' second argument
constexpr int32_t kDefInputPins = 1;
constexpr int32_t kDefOutputPins = 5;    // output pins after construction: the default tree's bands
constexpr int32_t kDefWord12 = 7;
constexpr int32_t kDefWord16 = 1;

}  // namespace sbz
