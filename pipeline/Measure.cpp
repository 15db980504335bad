/*
 * Drives an analysis bank block by block through the caller's callback and reduces what comes out
 * to numbers. One probe sends in an impulse and passes the bands straight on to a streaming
 * synthesizer; the other sends in a sine and sums squared band samples. The sweep runs the sine
 * probe once per frequency and appends one decibel value to every band's row. Both probes count
 * samples from zero and need a fresh stream behind the callback, as history left in it would mix
 * into the result.
 */
#include "pipeline/Measure.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "pipeline/Synthesis.h"

namespace pipeline {

int64_t ImpulseDelay(const TreeShape& shape, const std::vector<double>& h0, int64_t reach, const BlockRun& run) {
  const int L = shape.frame;
  StreamingSynthesizer synthesizer(shape, h0);
  std::vector<double> x(static_cast<size_t>(L), 0.0), y(static_cast<size_t>(L));
  std::vector<const double*> bands(static_cast<size_t>(shape.BandCount()));
  x[0] = 1.0;
  // Below any magnitude, so sample 0 is taken first even when the output is silent.
  double best = -1;
  int64_t at = 0;
  for (int64_t k = 0; k * L < reach; ++k) {
    run(x.data(), bands.data());
    x[0] = 0.0;
    synthesizer.Push(bands.data(), y.data());
    for (int n = 0; n < L; ++n)
      if (std::fabs(y[static_cast<size_t>(n)]) > best) best = std::fabs(y[static_cast<size_t>(n)]), at = k * L + n;
  }
  return at;
}

std::vector<double> SinePower(const TreeShape& shape, double f, const BlockRun& run) {
  const int L = shape.frame, count = shape.BandCount();
  // Integer division plus one always covers more than the delay: with L = 1024, a delay of 2000
  // gives 2 blocks and 2048 gives 3.
  const int64_t settle = shape.BankDelay() / L + 1;
  // The longest of the three wins. At 48 kHz with L = 1024, 3 stages and f = 20 these are 4, 1 and
  // 19 blocks, so 19 are measured. f must be above zero, as it divides here.
  const int64_t measure = std::max<int64_t>({4, (int64_t{64} << shape.stages) / L + 1,
                                             static_cast<int64_t>(8 * shape.rate / f / L) + 1});
  const double pi = std::acos(-1.0);
  std::vector<double> x(static_cast<size_t>(L)), sum(static_cast<size_t>(count));
  std::vector<const double*> bands(static_cast<size_t>(count));
  for (int64_t k = 0; k < settle + measure; ++k) {
    // The phase comes from the absolute sample index, so the sine runs on unbroken across blocks.
    for (int n = 0; n < L; ++n) x[static_cast<size_t>(n)] = std::sin(2 * pi * f * static_cast<double>(k * L + n) / shape.rate);
    run(x.data(), bands.data());
    if (k < settle) continue;
    for (int b = 0; b < count; ++b)
      for (int n = 0; n < shape.BandBlockLength(b); ++n) {
        const double v = bands[static_cast<size_t>(b)][n];
        sum[static_cast<size_t>(b)] += v * v;
      }
  }
  for (int b = 0; b < count; ++b)
    sum[static_cast<size_t>(b)] = sum[static_cast<size_t>(b)] / static_cast<double>(measure * shape.BandBlockLength(b)) / 0.5;
  return sum;
}

std::vector<double> ResponseFrequencies(const TreeShape& shape) {
  const int bands = shape.BandCount();
  const double half = shape.rate / 2;
  std::vector<double> f;
  if (!shape.octave) {
    const int n = kResponsePointsPerBand * bands;
    for (int i = 0; i < n; ++i) f.push_back(half * (i + 0.5) / n);
    return f;
  }
  const double fLo = std::min(20.0, shape.BandHigh(0) / 8), fHi = 0.999 * half;
  // n points span n - 1 steps, hence the added one. From 20 Hz to 23976 Hz is about 10.23 octaves,
  // which gives 328 steps and 329 points, both ends included.
  const int n = static_cast<int>(std::ceil(kResponsePointsPerBand * std::log2(fHi / fLo))) + 1;
  for (int i = 0; i < n; ++i) f.push_back(fLo * std::pow(fHi / fLo, static_cast<double>(i) / (n - 1)));
  return f;
}

ResponseSweep::ResponseSweep(const TreeShape& shape)
    : shape_(shape), frequencies_(ResponseFrequencies(shape)), levels_(static_cast<size_t>(shape.BandCount())) {
  for (auto& row : levels_) row.reserve(frequencies_.size());
}

void ResponseSweep::Measure(size_t count, const BlockStream& stream) {
  // The end is fixed before the loop because measured_ itself is the loop counter.
  for (const size_t end = std::min(frequencies_.size(), measured_ + count); measured_ < end; ++measured_) {
    stream.begin();
    const std::vector<double> power = SinePower(shape_, frequencies_[measured_], stream.block);
    stream.end();
    for (size_t b = 0; b < levels_.size(); ++b)
      levels_[b].push_back(power[b] > 0 ? 10 * std::log10(power[b]) : -std::numeric_limits<double>::infinity());
  }
}

}  // namespace pipeline
