#pragma once
// Drives one effect through the reference host and collects its bands per block.
//
// White-box rigs run the effect linked into the test (on the allocation hooks) and reach a configuration
// the host cannot set yet by writing the settings and rebuilding directly, as a property change does:
// bank torn down, settings stored, tap arrays made anew, bank built, pins published.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <vector>

#include "PlugIn/Algorithms/Multirate/Exports.h"
#include "PlugIn/Algorithms/Multirate/PlugIn.h"
#include "dsp/Memory.h"
#include "host/Blocks.h"
#include "host/Effect.h"
#include "host/Module.h"
#include "bank/Model.h"

namespace bankrig {

inline const host::Module& LinkedModule() {
  static std::unique_ptr<host::Module> module =
      host::Module::FromExports({&LoadEffect, &UnLoadEffect, &QVORVSDefProps});
  return *module;
}

inline sbz::PlugIn* Plugin(host::Effect& effect) { return static_cast<sbz::PlugIn*>(effect.object()); }

// A rebuild as a property change performs it. Leaves the effect inert (no bank) when an allocation fails.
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
  p.outputPinCount = p.GetBandCount();  // what PublishOutputPins stores; the host is told nothing here
}

// Loads the linked effect with frame size c.length and brings it to configuration c.
inline std::unique_ptr<host::Effect> LoadWhiteBox(const model::Config& c, int32_t sampleRate = 48000) {
  host::HostSettings settings;
  settings.frameSize = c.length;
  settings.sampleRate = sampleRate;
  auto effect = host::Effect::Load(LinkedModule(), settings);
  if (!effect) return effect;
  const model::Config defaults;
  if (c.tree != defaults.tree || c.stages != defaults.stages || c.filter != defaults.filter || c.serial)
    Rebuild(*Plugin(*effect), c);
  return effect;
}

// Pin blocks of the layout with guards, one input block, and the bands read back from where the layout
// puts them.
class Blocks {
 public:
  explicit Blocks(const model::Config& c) : c_(c), in_({c.length}), out_(model::PinLengths(c)) {}

  host::PinBlocks& in() { return in_; }
  host::PinBlocks& out() { return out_; }

  void SetInput(const std::vector<double>& x) {
    for (int i = 0; i < c_.length; ++i) in_.block(0)[i] = x[static_cast<size_t>(i)];
  }
  int32_t Process(host::Effect& e) { return e.ProcessBlock(in_.pins(), out_.pins()); }
  std::vector<std::vector<double>> Bands() const {
    std::vector<std::vector<double>> bands;
    for (int b = 0; b < model::BandCount(c_); ++b) {
      const double* p = out_.block(model::BandPin(c_, b)) + model::BandOffset(c_, b);
      bands.emplace_back(p, p + model::BandLength(c_, b));
    }
    return bands;
  }

 private:
  model::Config c_;
  host::PinBlocks in_, out_;
};

// Uniform noise in [-1, 1) from a fixed seed.
inline std::vector<double> Noise(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<double> x(n);
  for (auto& v : x) v = u(rng);
  return x;
}

}  // namespace bankrig
