#pragma once
// The effect linked into the test on the allocation hooks, for what the host cannot see: the stage table,
// refused allocations and allocation counts. Configured through the host's property changes like any
// effect, or rebuilt directly where a test needs the rebuild itself under its control.
#include "PlugIn/Algorithms/Multirate/Exports.h"
#include "PlugIn/Algorithms/Multirate/PlugIn.h"
#include "bank/Rig.h"
#include "dsp/Memory.h"

namespace bankrig {

inline const host::Module& LinkedModule() {
  static std::unique_ptr<host::Module> module =
      host::Module::FromExports({&LoadEffect, &UnLoadEffect, &QVORVSDefProps});
  return *module;
}

inline sbz::PlugIn* Plugin(host::Effect& effect) { return static_cast<sbz::PlugIn*>(effect.object()); }

// The rebuild a property change performs, step by step under the test's control (so an allocation
// sweep can fail exactly its calls): bank torn down, settings stored, tap arrays made anew, bank built.
// The host is told nothing; outputPinCount is stored as PublishOutputPins would.
inline void Rebuild(sbz::PlugIn& p, const model::Config& c) {
  p.DestroyBank();
  sbz::MemRelease(p.lowpassTaps);
  p.lowpassTaps = nullptr;
  sbz::MemRelease(p.highpassTaps);
  p.highpassTaps = nullptr;
  p.treeStructure = c.tree;
  p.stageCount = c.stages;
  p.filterType = c.filter;
  p.tapCount = c.filter == 3 ? 64 : 32;
  p.inputLength = c.length;
  p.badLength = p.IsBadLength(c.length);
  p.serialOutput = c.serial ? 1 : 0;
  p.lowpassTaps = static_cast<double*>(sbz::MemAllocateZeroed(static_cast<size_t>(p.tapCount), sizeof(double)));
  p.highpassTaps = static_cast<double*>(sbz::MemAllocateZeroed(static_cast<size_t>(p.tapCount), sizeof(double)));
  p.FillPrototypeTaps();
  p.BuildBank();
  p.bankDelay = p.ComputeBankDelay();
  p.outputPinCount = p.GetBandCount();
}

// The linked effect with frame size c.length, configured by the host's property changes.
inline std::unique_ptr<host::Effect> LoadWhiteBox(const model::Config& c, int32_t sampleRate = 48000) {
  return Load(LinkedModule(), c, sampleRate);
}

}  // namespace bankrig
