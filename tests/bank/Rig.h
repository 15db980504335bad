#pragma once
// Drives one effect through the reference host and collects its bands per block: configured as a host
// does it, with the property changes for tree, stage count, filter and output structure, and checked
// against the pin lengths the layout must publish.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "bank/Model.h"
#include "host/Blocks.h"
#include "host/Effect.h"
#include "host/Module.h"
#include "support/Noise.h"

namespace bankrig {

// Loads an effect from module with frame size c.length and brings it to configuration c by properties.
inline std::unique_ptr<host::Effect> Load(const host::Module& module, const model::Config& c,
                                          int32_t sampleRate = 48000) {
  host::HostSettings settings;
  settings.frameSize = c.length;
  settings.sampleRate = sampleRate;
  auto effect = host::Effect::Load(module, settings);
  if (!effect) return effect;
  effect->SetInt(0, c.tree);
  effect->SetInt(1, c.stages);
  effect->SetInt(3, c.filter);
  effect->SetByte(5, c.serial ? 1 : 0);
  EXPECT_EQ(model::PinLengths(c), host::PublishedLengths(effect->outputPins()));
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

// Uniform noise in [-1, 1) from a fixed seed (moved by SUBBANDIZER_SEED).
inline std::vector<double> Noise(size_t n, unsigned seed) {
  testsupport::SeededRandom random("bank noise", seed);
  return random.Block(static_cast<std::ptrdiff_t>(n));
}

}  // namespace bankrig
