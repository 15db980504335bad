#pragma once
// One channel of the page's playback: the module's bank, every band rebuilt alone at the input rate by the
// pipeline's synthesis, then gain, mute and solo per band and a bypass, as the LV2 plug-in does.
//
// Process(n) gathers the input into blocks of kBlock samples; at each full block the bank splits it and
// every band is rebuilt alone; the rebuilt blocks play out during the next kBlock samples. The output is
// therefore late by latency() = (N-1)(2^S-1) + kBlock samples, and so is the bypassed input. Gains move
// to a new value over kFade samples and bypass crossfades over kFade samples, so controls never click.
//
// Select() allocates (the bank and the synthesizers of one configuration) and must not run while
// Process() may; SetBand, SetBypass, Reset and Process never allocate.
#include <cstdint>
#include <memory>
#include <vector>

#include "PlugIn/Algorithms/Multirate/Bank.h"
#include "pipeline/Synthesis.h"

namespace web {

class Player {
 public:
  static constexpr int32_t kBlock = 256;
  static constexpr int32_t kFade = 64;
  static constexpr int32_t kMostFrames = 1024;

  bool Make(double rate);
  // [allocates] The configuration to play, from silence. False when it cannot be made.
  bool Select(int32_t tree, int32_t stages, int32_t filter);
  int64_t latency() const { return latency_; }
  void SetBand(int32_t band, double gainDb, bool mute, bool solo);
  void SetBypass(bool on) { bypass_ = on; }
  // Every history, the gathered block and the bypass line back to silence (a new start or a seek).
  void Reset();
  float* in() { return in_.data(); }
  float* out() { return out_.data(); }
  // n <= kMostFrames frames from in() to out().
  void Process(int32_t n);

 private:
  void Split();
  void UpdateTargets();

  double rate_ = 48000;
  sbz::Bank bank_;
  sbz::BankShape shape_{};
  std::vector<pipeline::StreamingSynthesizer> alone_;
  int32_t bands_ = 0;
  int64_t latency_ = 0;

  std::vector<double> block_;                // kBlock, at_ samples gathered
  int32_t at_ = 0;
  std::vector<std::vector<double>> pins_;    // per band, one block of the bank's output
  std::vector<double*> cells_;
  std::vector<double* const*> addresses_;
  std::vector<std::vector<double>> rebuilt_;  // per band, kBlock samples playing now

  struct Band {
    double gainDb = 0;
    bool mute = false, solo = false;
    double target = 1, now = 1;  // linear gains: where it goes, where it is
  };
  std::vector<Band> controls_;
  bool bypass_ = false;
  float mix_ = 1.0f;  // 1 the bands, 0 the delayed input

  std::vector<float> dry_;  // the input's last dry_.size() samples, a power of two
  size_t dryAt_ = 0;
  std::vector<float> in_, out_;
};

}  // namespace web
