#include "lv2/BandMeters.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace sbzlv2 {
namespace {

// The largest |y[i]|, found on the bit patterns with the sign cleared: they order as the magnitudes do
// for every float but NaN (which the engine never writes), and an integer maximum vectorizes where a
// float one, bound to NaN's and -0's rules, stays one sample at a time (about 8 % of run() at 8 bands).
float Peak(const float* y, uint32_t n) {
  int32_t most = 0;
  for (uint32_t i = 0; i < n; ++i) {
    int32_t bits;
    std::memcpy(&bits, y + i, sizeof bits);
    bits &= 0x7fffffff;
    most = bits > most ? bits : most;
  }
  float peak;
  std::memcpy(&peak, &most, sizeof peak);
  return peak;
}

}  // namespace

void BandMeters::Prepare(double rate) {
  rate_ = rate;
  drawEvery_ = static_cast<uint32_t>(std::ceil(rate / kDrawsPerSecond));
  sinceDraw_ = drawEvery_;  // the first run that shows something asks at once
  drawnQuiet_ = true;
  drawnBands_ = 0;
  for (auto& channel : levels_)
    for (auto& level : channel) level.store(0.0f, std::memory_order_relaxed);
  live_.store(0, std::memory_order_relaxed);
}

bool BandMeters::Measure(const float* const* bands, int32_t channels, int32_t live, uint32_t n) {
  const float fall = static_cast<float>(std::pow(10.0, -kFallDbPerSecond / 20 * n / rate_));
  const float floor = std::pow(10.0f, kFloorDb / 20);
  bool quiet = true;
  for (int32_t c = 0; c < channels; ++c)
    for (int32_t b = 0; b < kMostBands; ++b) {
      std::atomic<float>& level = levels_[static_cast<size_t>(c)][static_cast<size_t>(b)];
      float value = 0;
      if (b < live) {
        const float* y = bands[c * kMostBands + b];
        value = std::max(y ? Peak(y, n) : 0.0f, level.load(std::memory_order_relaxed) * fall);
      }
      level.store(value, std::memory_order_relaxed);
      quiet = quiet && !(value >= floor);
    }
  live_.store(live, std::memory_order_relaxed);
  sinceDraw_ = sinceDraw_ > UINT32_MAX - n ? UINT32_MAX : sinceDraw_ + n;
  if (sinceDraw_ < drawEvery_ || (quiet && drawnQuiet_ && live == drawnBands_)) return false;
  sinceDraw_ = 0;
  drawnQuiet_ = quiet;
  drawnBands_ = live;
  return true;
}

}  // namespace sbzlv2
