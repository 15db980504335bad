#pragma once
// One channel of the page's playback: the pipeline's Engine (the module's bank, every band rebuilt alone,
// gain, mute, solo, bypass) with the page's controls mapped onto it.
//
// The engine itself ramps a control moved during playback (gain, mute, solo, bypass), as it does in the
// plug-ins, so the page sounds as they do.
//
// Select() allocates (it prepares an engine for the tree) and must not run while Process() may;
// SetBand, SetBypass, Reset and Process never allocate.
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "pipeline/Engine.h"

namespace web {

class Player {
 public:
  static constexpr int32_t kMostFrames = 1024;

  bool Make(double rate);
  // [allocates when the tree changes] The configuration to play, from silence. False when the engine has
  // none for it (the plug-ins' stage range: the uniform tree up to 4 stages).
  bool Select(int32_t tree, int32_t stages, int32_t filter);
  int64_t Latency() const { return engine_ ? engine_->Latency() : 0; }
  void SetBand(int32_t band, double gainDb, bool mute, bool solo);
  void SetBypass(bool on);
  // The start of a stream (a new start or a seek): every history and the bypass line back to silence.
  void Reset();
  float* in() { return in_.data(); }
  float* out() { return out_.data(); }
  // n <= kMostFrames frames from in() to out().
  void Process(int32_t n);

 private:
  double rate_ = 48000;
  std::unique_ptr<pipeline::Engine> engine_;
  int32_t tree_ = -1;
  std::vector<float> in_, out_;
};

}  // namespace web
