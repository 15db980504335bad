// The three exports, cdecl, by plain names. Nothing else leaves the module.
#include <cstring>

#include "PlugIn/Algorithms/Multirate/EffectInfo.h"
#include "PlugIn/Algorithms/Multirate/Exports.h"
#include "PlugIn/Algorithms/Multirate/PlugIn.h"
#include "sdk/CallingConvention.h"

SBZ_EXPORT QVEffect* SBZ_CDECL LoadEffect(HostCallback callback, int32_t hostValueA, int32_t hostValueB) noexcept {
  return sbz::PlugIn::Create(callback, hostValueA, hostValueB);
}

// Destruction through slot 0 of the object's own table, with flags 1 (free the memory).
SBZ_EXPORT int32_t SBZ_CDECL UnLoadEffect(QVEffect* effect) noexcept {
  if (effect) effect->Destroy(1);
  return 1;
}

// The host must supply name and number; props may be null. Writes 12 name bytes, 75, and four words.
SBZ_EXPORT void SBZ_CDECL QVORVSDefProps(char* name, int32_t* number, DefProps* props) noexcept {
  if (name) std::memcpy(name, sbz::kEffectName, sbz::kEffectNameBytes);
  if (number) *number = sbz::kDefPropsNumber;
  if (props) {
    props->inputPinCount = sbz::kDefInputPins;
    props->outputPinCount = sbz::kDefOutputPins;
    props->word12 = sbz::kDefWord12;
    props->word16 = sbz::kDefWord16;
  }
}

#if defined(_WIN32)
#include <windows.h>
// The library's attach/detach entry: nothing to do, always success.
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
#endif
