#pragma once
// Test measures of a rebuild: the whole of a channel's bands through the streaming synthesis, and the
// lag and SNR of a rebuilt signal against its original, by cross-correlation on dsp/'s real FFT.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "pipeline/Synthesis.h"
#include "pipeline/Tree.h"

namespace testsupport {

// The whole of `bands` (whole blocks) through a StreamingSynthesizer: the input delayed by the bank
// delay, as long as the bands cover.
std::vector<double> Synthesize(const pipeline::TreeShape& shape, const std::vector<double>& h0,
                               const pipeline::Bands& bands);

struct Alignment {
  int64_t delay = 0;   // samples by which `rebuilt` lags `original`, from the cross-correlation peak
  double snrDb = 0.0;  // original against rebuilt advanced by `delay`, over the samples both cover
  int64_t compared = 0;
  // Lags of every correlation peak within 2 % of the highest, ascending. More than one: the input is too
  // narrow-band (a steady tone repeats every period) for the correlation to single out one delay.
  std::vector<int64_t> peaks;
  bool Ambiguous() const { return peaks.size() > 1; }
};

// Finds the lag 0 <= d < maxLag maximising the mean of x[n] y[n+d] over the samples both cover (over at
// most the first 2^20 samples, lags up to half of them). When several peaks are equally high, the one at
// `preferred` is taken if it is among them. Then the SNR after aligning.
Alignment Align(const std::vector<double>& original, const std::vector<double>& rebuilt, int64_t maxLag,
                std::optional<int64_t> preferred = std::nullopt);

// Where y has its largest magnitude (the first such sample): an impulse's arrival.
template <class T>
size_t PeakAt(const std::vector<T>& y) {
  size_t at = 0;
  for (size_t n = 1; n < y.size(); ++n)
    if (std::abs(y[n]) > std::abs(y[at])) at = n;
  return at;
}

}  // namespace testsupport
