// Construction, destruction, the name and the relays.
#include "PlugIn/Algorithms/Multirate/PlugIn.h"

#include <cstring>
#include <new>

#include "PlugIn/Algorithms/Multirate/EffectInfo.h"
#include "PlugIn/Algorithms/Multirate/PropertyTable.h"
#include "dsp/Memory.h"

namespace sbz {

PlugIn* PlugIn::Create(HostCallback callback, int32_t hostValueA, int32_t hostValueB) noexcept {
  // Construction calls the host at once: without a callback there is no effect to make.
  if (!callback) return nullptr;
  // Zero-filled, so even the base words the effect never writes hold a defined value.
  void* memory = MemAllocateZeroed(1, sizeof(PlugIn));
  if (!memory) return nullptr;
  return new (memory) PlugIn(callback, hostValueA, hostValueB);
}

PlugIn::PlugIn(HostCallback callback, int32_t hostValueA, int32_t hostValueB) noexcept
    : QVEffect(callback, hostValueA, hostValueB),
      frameSize(0),
      sampleRate(0),
      outputPinCount(0),
      treeStructure(kOctaveTree),
      stageCount(kDefaultStages),
      tapCount(TapCountFor(kDefaultFilter)),
      inputLength(0),
      filterType(kDefaultFilter),
      bankDelay(0),
      choiceValues{0, 1, 2, 3, 4, 5},
      running(false),
      badLength(false) {
  // The settings are already at their defaults, and bankDelay is computed before the first code 29, so a
  // host reading "Info ORVS" from inside that callback sees the final text.
  SetBankDelay();
  frameSize = CallHost(kHostGetSetting, kSettingFrameSize, 1);
  sampleRate = CallHost(kHostGetSetting, kSettingSampleRate, 1);
  inputLength = frameSize;
  treeStructure = kOctaveTree;
  stageCount = kDefaultStages;
  running = false;
  tapCount = TapCountFor(kDefaultFilter);
  badLength = IsBadLength(inputLength);
  CallHost(kHostPropertyChanged, kPropInfo, 0);
  filterType = kDefaultFilter;
  bank.SetSerial(0);
  // A host may have called back in from that notification and changed a setting, which makes taps and a
  // bank: the rebuild replaces them, with the tap count of the filter just set.
  tapCount = TapCountFor(kDefaultFilter);
  Rebuild(Taps::kRemake);  // first build of the bank
  PublishOutputPins();
}

QVEffect* PlugIn::Destroy(int32_t flags) {
  // Destroying during a run releases the work buffers too: nothing the effect owns outlives this call,
  // whether or not bit 0 frees the object. The bank's destructor, run with the object's, finds nothing
  // left to release.
  bank.ReleaseAll();
  running = false;
  if (flags & 1) {
    this->~PlugIn();
    MemRelease(this);
  }
  return this;
}

void PlugIn::Rebuild(Taps taps) {
  if (taps == Taps::kRelease) {
    bank.ReleaseTaps();
    tapCount = TapCountFor(filterType);
  } else if (taps == Taps::kRemake) {
    bank.MakeTaps(filterType, tapCount);  // releases the pair held first
  }
  bank.ReleaseWorkBuffers();
  bank.BuildBank(CurrentShape());  // tears the held tree down first
  if (running) bank.AllocateWorkBuffers();
  if (taps == Taps::kRemake) SetBankDelay();
}

// Fits in 32 bits for every stage count the bank accepts: at most 63 * 255.
int32_t PlugIn::ComputeBankDelay() const { return static_cast<int32_t>(BankDelay(tapCount, stageCount)); }

// Negative lengths count as bad: no size derived from one may reach an allocation, a loop bound or a
// published pin length.
bool PlugIn::IsBadLength(int32_t length) const { return length < 0 || length % (int32_t{1} << stageCount) != 0; }

void PlugIn::GetEffectName(char* name) {
  if (name) std::memcpy(name, kEffectName, kEffectNameBytes);
}

// Both relays go through the table (a host may have replaced the entries), never straight to the base.
int32_t PlugIn::RelayToHostC(intptr_t, intptr_t) {
  QVEffect* self = this;
  return self->RelayToHostA();
}

int32_t PlugIn::RelayToHostD(intptr_t, intptr_t) {
  QVEffect* self = this;
  return self->RelayToHostB();
}

}  // namespace sbz
