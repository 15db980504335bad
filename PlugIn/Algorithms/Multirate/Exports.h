#pragma once
// The module's three exports, for programs that link the effect in (white-box tests, fuzzers).
#include <cstdint>

#include "sdk/CallingConvention.h"
#include "sdk/HostCallback.h"
#include "sdk/HostRecords.h"

extern "C" {
QVEffect* SBZ_CDECL LoadEffect(HostCallback callback, int32_t hostValueA, int32_t hostValueB) noexcept;
int32_t SBZ_CDECL UnLoadEffect(QVEffect* effect) noexcept;
void SBZ_CDECL QVORVSDefProps(char* name, int32_t* number, DefProps* props) noexcept;
}
