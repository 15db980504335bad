#pragma once
// The effect linked into the test on the allocation hooks, for what the host cannot see: the stage table,
// refused allocations and allocation counts, reached through the test probe. Configured through the
// host's property changes like any effect, or rebuilt directly where a test needs the rebuild itself
// under its control.
#include "PlugIn/Algorithms/Multirate/Exports.h"
#include "PlugIn/Algorithms/Multirate/PlugIn.h"
#include "bank/Rig.h"
#include "dsp/Memory.h"
#include "support/Probe.h"

namespace bankrig {

inline const host::Module& LinkedModule() {
  static std::unique_ptr<host::Module> module =
      host::Module::FromExports({&LoadEffect, &UnLoadEffect, &QVORVSDefProps});
  return *module;
}

inline sbz::PlugIn* Plugin(host::Effect& effect) { return static_cast<sbz::PlugIn*>(effect.object()); }

using Probe = sbz::TestProbe;

inline void Rebuild(sbz::PlugIn& p, const model::Config& c) {
  Probe::Rebuild(p, c.tree, c.stages, c.filter, c.length, c.serial);
}

// The linked effect with frame size c.length, configured by the host's property changes.
inline std::unique_ptr<host::Effect> LoadWhiteBox(const model::Config& c, int32_t sampleRate = 48000) {
  return Load(LinkedModule(), c, sampleRate);
}

}  // namespace bankrig
