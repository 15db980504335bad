// Construction, destruction, the name and the relays.
#include "PlugIn/Algorithms/Multirate/PlugIn.h"

#include <cstring>
#include <new>

#include "PlugIn/Algorithms/Multirate/EffectInfo.h"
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
      treeStructure(1),
      stageCount(4),
      tapCount(32),
      inputLength(0),
      filterType(0),
      bankDelay(0),
      choiceValues{0, 1, 2, 3, 4, 5},
      running(false),
      badLength(false),
      workBuffers(nullptr),
      lowpassTaps(nullptr),
      highpassTaps(nullptr),
      serialOutput(0),
      stageTable(nullptr),
      bankLength(-1),
      bankStages(0),
      bankTree(1),
      bankTaps(0),
      bankComplete(false) {
  // The settings are already at their defaults, and bankDelay is computed before the first code 29, so a
  // host reading "Info ORVS" from inside that callback sees the final text.
  bankDelay = ComputeBankDelay();
  frameSize = CallHost(kHostGetSetting, kSettingFrameSize, 1);
  sampleRate = CallHost(kHostGetSetting, kSettingSampleRate, 1);
  inputLength = frameSize;
  treeStructure = 1;
  stageCount = 4;
  running = false;
  tapCount = 32;
  badLength = IsBadLength(inputLength);
  CallHost(kHostPropertyChanged, 2, 0);
  filterType = 0;
  serialOutput = 0;
  // A host may have called back in from that notification and changed a setting, which allocates taps
  // and a bank: the rest starts from nothing, with the tap count of the filter just set.
  DestroyBank();
  MemRelease(lowpassTaps);
  lowpassTaps = nullptr;
  MemRelease(highpassTaps);
  highpassTaps = nullptr;
  tapCount = 32;
  bankDelay = ComputeBankDelay();
  // A refused tap array leaves the effect without a bank: it stays valid and processes nothing until a
  // later filter change succeeds.
  lowpassTaps = static_cast<double*>(MemAllocateZeroed(static_cast<std::size_t>(tapCount), sizeof(double)));
  highpassTaps = static_cast<double*>(MemAllocateZeroed(static_cast<std::size_t>(tapCount), sizeof(double)));
  FillPrototypeTaps();
  BuildBank();
  PublishOutputPins();
}

QVEffect* PlugIn::Destroy(int32_t flags) {
  // Destroying during a run releases the work buffers too: nothing the effect owns outlives it.
  ReleaseWorkBuffers();
  running = false;
  DestroyBank();
  MemRelease(lowpassTaps);
  lowpassTaps = nullptr;
  MemRelease(highpassTaps);
  highpassTaps = nullptr;
  if (flags & 1) {
    this->~PlugIn();
    MemRelease(this);
  }
  return this;
}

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
