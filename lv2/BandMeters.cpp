#include "lv2/BandMeters.h"

#include <algorithm>
#include <cmath>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace sbzlv2 {
namespace {

// The largest |y[i]|. With SSE2, four lanes of maxps over the magnitudes (the sign bit cleared); its rule
// for NaN (the second operand) never arises, as the engine writes no NaN. The compiler keeps a plain
// float maximum one sample at a time (it must honour NaN's and -0's rules), and a maximum on the bit
// patterns needs SSE4.1 to be short: at 8 bands either made the meters about 10 % of run().
float Peak(const float* y, uint32_t n) {
  uint32_t i = 0;
  float peak = 0;
#if defined(__SSE2__)
  const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
  __m128 a = _mm_setzero_ps(), b = _mm_setzero_ps();
  for (; i + 8 <= n; i += 8) {
    a = _mm_max_ps(a, _mm_and_ps(_mm_loadu_ps(y + i), magnitude));
    b = _mm_max_ps(b, _mm_and_ps(_mm_loadu_ps(y + i + 4), magnitude));
  }
  alignas(16) float lanes[4];
  _mm_store_ps(lanes, _mm_max_ps(a, b));
  peak = std::max(std::max(lanes[0], lanes[1]), std::max(lanes[2], lanes[3]));
#endif
  for (; i < n; ++i) peak = std::max(peak, std::abs(y[i]));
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
