#pragma once
// Each band's level for the inline display, per channel: measured on the audio thread after each run(),
// read by the display on the host's GUI thread, through relaxed atomics (one writer; a reader may see one
// run's levels for some bands and the next run's for others, which a meter cannot show anyway). No lock,
// no allocation.
//
// A level is a peak meter's: the largest |sample| of the band output in a run, or the held level falling
// at kFallDbPerSecond, whichever is higher (linear amplitude, 1 = full scale).
#include <array>
#include <atomic>
#include <cstdint>

#include "lv2/Ports.h"

namespace sbzlv2 {

class BandMeters {
 public:
  static constexpr double kFallDbPerSecond = 20;  // a peak meter's release
  static constexpr double kDrawsPerSecond = 30;   // the most redraws Measure asks for
  static constexpr float kFloorDb = -60;          // below this a band shows nothing

  // [any thread, before run()] Levels at silence, the fall and the redraw interval for this rate.
  void Prepare(double rate);

  // [audio thread] After a run of n samples: bands[c * kMostBands + b] is channel c's output of band b
  // (null: not measured, taken as silence), for `live` bands (the stage count's) of `channels`; levels of
  // bands beyond go to silence. True when the display should be redrawn: at most kDrawsPerSecond times a
  // second of audio, and not while every level stays below the floor and was below it at the last redraw.
  bool Measure(const float* const* bands, int32_t channels, int32_t live, uint32_t n);

  // [any thread] The last level measured; the bands last measured live.
  float Level(int32_t channel, int32_t band) const {
    return levels_[static_cast<size_t>(channel)][static_cast<size_t>(band)].load(std::memory_order_relaxed);
  }
  int32_t Bands() const { return live_.load(std::memory_order_relaxed); }

 private:
  static_assert(std::atomic<float>::is_always_lock_free && std::atomic<int32_t>::is_always_lock_free);
  std::array<std::array<std::atomic<float>, kMostBands>, kMostChannels> levels_{};
  std::atomic<int32_t> live_{0};
  // The audio thread's own:
  double rate_ = 48000;
  uint32_t drawEvery_ = 1600;  // samples between redraws
  uint32_t sinceDraw_ = 0;
  bool drawnQuiet_ = true;     // every level was below the floor at the last redraw (or none was asked)
  int32_t drawnBands_ = 0;
};

}  // namespace sbzlv2
