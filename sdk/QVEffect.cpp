/*
 * Supplies the neutral behaviour an effect has for each operation it does not override.
 * Construction stores the host's callback and two values, and the four relays later pass their
 * code and arguments through that callback and return its answer unchanged. The remaining defaults
 * ignore their arguments and return fixed values, so no pin, text or format record is read or
 * written here.
 */
#include "sdk/QVEffect.h"

#include <new>

QVEffect::QVEffect(HostCallback callback, int32_t valueA, int32_t valueB) noexcept {
  hostCallback = callback;
  baseFlag = 0;
  hostValueA = valueA;
  baseWordA = 0;
  baseWordB = 0;
  hostValueB = valueB;
  baseWordC = 2;
}

QVEffect* QVEffect::Destroy(int32_t flags) {
  if (flags & 1) {
    // The destructor is non-virtual, so this call ends only the QVEffect part; a derived effect
    // with members to release needs its own Destroy. With bit 0 clear the object stays alive.
    this->~QVEffect();
    ::operator delete(static_cast<void*>(this));
  }
  // After a deletion this is only an address and must not be dereferenced.
  return this;
}

void QVEffect::GetEffectName(char*) {}
void QVEffect::StartProcessing() {}
// Returns 1 without touching either pin array, so the output blocks keep what the host put there.
int32_t QVEffect::ProcessBlock(double* const* const*, double* const* const*, intptr_t) { return 1; }
void QVEffect::StopProcessing() {}
bool QVEffect::GetPinName(int32_t, int32_t, char*) { return false; }
int32_t QVEffect::RelayToHostA() { return CallHost(kHostRelayA, 0, 0); }
int32_t QVEffect::RelayToHostB() { return CallHost(kHostRelayB, 0, 0); }
int32_t QVEffect::RelayToHostC(intptr_t a, intptr_t b) { return CallHost(kHostRelayC, a, b); }
int32_t QVEffect::RelayToHostD(intptr_t a, intptr_t b) { return CallHost(kHostOutputPinCount, a, b); }
void QVEffect::OnPropertyChanged(int32_t, const void*, intptr_t) {}
int32_t QVEffect::GetPropertyValue(int32_t, void*) { return 0; }
int32_t QVEffect::GetPinFormat(int32_t, int32_t, PinFormat*) { return 0; }
int32_t QVEffect::ReservedA() { return 0; }
int32_t QVEffect::ReservedB(intptr_t) { return 0; }
int32_t QVEffect::ReservedC(intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t) { return 1; }
int32_t QVEffect::ReservedD(intptr_t, intptr_t) { return 1; }
void QVEffect::ReservedE() {}
void QVEffect::ReservedF() {}
void QVEffect::OnSampleRateChanged(int32_t, int32_t) {}
void QVEffect::OnFrameSizeChanged(int32_t, int32_t) {}
void QVEffect::ReservedG(intptr_t, intptr_t, intptr_t) {}
int32_t QVEffect::OnInputFormatChanged(int32_t, intptr_t, PinFormat*) { return 0; }
int32_t QVEffect::ReservedH(intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t,
                            intptr_t, intptr_t) {
  return 0;
}
int32_t QVEffect::ReservedI(intptr_t, intptr_t, intptr_t, intptr_t) { return 0; }
void QVEffect::RegisterProperties() {}
