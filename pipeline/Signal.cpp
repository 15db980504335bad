#include "pipeline/Signal.h"

#include <algorithm>
#include <cmath>

namespace pipeline {

namespace {
constexpr double kSweepSeconds = 4.0;
constexpr double kToneSeconds = 0.4;
constexpr double kAmplitude = 0.5;
constexpr double kFadeSeconds = 0.01;
constexpr double kSweepLow = 20.0;
constexpr double kSweepHigh = 0.995 * kBuiltInRate / 2;  // "just under fs/2": 23880 Hz

// Raised-cosine gain at the two ends of a segment of n samples.
double Fade(size_t i, size_t n) {
  const double fade = kFadeSeconds * kBuiltInRate;
  const double edge = static_cast<double>(std::min(i, n - 1 - i));
  if (edge >= fade) return 1.0;
  return 0.5 - 0.5 * std::cos(std::acos(-1.0) * edge / fade);
}
}  // namespace

std::vector<BuiltInTone> BuiltInTones() {
  // One tone well inside each band of the default tree (48 kHz, 4-stage octave), clear of the transition
  // bands, where the bank's aliasing would blur the picture.
  const double frequencies[] = {440.0, 2100.0, 4200.0, 8500.0, 17000.0};
  std::vector<BuiltInTone> tones;
  for (size_t i = 0; i < 5; ++i)
    tones.push_back({frequencies[i], kSweepSeconds + static_cast<double>(i) * kToneSeconds});
  return tones;
}

std::vector<double> BuiltInSignal() {
  const double pi = std::acos(-1.0);
  const size_t sweep = static_cast<size_t>(kSweepSeconds * kBuiltInRate);
  const size_t tone = static_cast<size_t>(kToneSeconds * kBuiltInRate);
  const auto tones = BuiltInTones();
  std::vector<double> x;
  x.reserve(sweep + tones.size() * tone);
  // Exponential sweep: instantaneous frequency f1 * (f2/f1)^(t/T).
  const double k = std::log(kSweepHigh / kSweepLow);
  for (size_t i = 0; i < sweep; ++i) {
    const double t = static_cast<double>(i) / kBuiltInRate;
    const double phase = 2 * pi * kSweepLow * kSweepSeconds / k * (std::exp(t * k / kSweepSeconds) - 1.0);
    x.push_back(kAmplitude * Fade(i, sweep) * std::sin(phase));
  }
  for (const auto& t : tones)
    for (size_t i = 0; i < tone; ++i)
      x.push_back(kAmplitude * Fade(i, tone) * std::sin(2 * pi * t.frequency * static_cast<double>(i) / kBuiltInRate));
  return x;
}

}  // namespace pipeline
