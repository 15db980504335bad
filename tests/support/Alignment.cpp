/*
 * Rebuilds a signal from its bands block by block, and measures how far a rebuilt signal lags its
 * original and how closely it then matches. Align multiplies the two spectra, turns the product
 * back into one correlation value per lag, takes the delay from the peaks and computes the SNR at
 * that delay. The FFT's tables, work area and signals sit in 64-byte aligned buffers that free
 * themselves on return.
 */
#include "support/Alignment.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>

#include "dsp/Fft.h"

namespace testsupport {

namespace {

struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};
using Aligned = std::unique_ptr<double[], FreeDeleter>;

// 64-byte aligned storage, as the FFT asks, rounded up to whole cache lines.
void* AlignedBytes(uint64_t bytes) { return std::aligned_alloc(64, (bytes + 63) / 64 * 64); }
// The doubles start out uninitialised, so Align zeroes x and y before it copies the samples in.
Aligned AlignedDoubles(uint64_t count) { return Aligned(static_cast<double*>(AlignedBytes(count * sizeof(double)))); }

}  // namespace

std::vector<double> Synthesize(const pipeline::TreeShape& shape, const std::vector<double>& h0,
                               const pipeline::Bands& bands) {
  pipeline::StreamingSynthesizer synthesizer(shape, h0);
  // Band 0 alone sets the block count, so `bands` must not be empty and every other band must hold
  // at least as many of its own blocks. A partial block at the end is dropped.
  const size_t blocks = bands[0].size() / static_cast<size_t>(shape.BandBlockLength(0));
  std::vector<double> y(blocks * static_cast<size_t>(shape.frame));
  std::vector<const double*> pointers(bands.size());
  for (size_t k = 0; k < blocks; ++k) {
    for (size_t b = 0; b < bands.size(); ++b)
      pointers[b] = bands[b].data() + k * static_cast<size_t>(shape.BandBlockLength(static_cast<int>(b)));
    synthesizer.Push(pointers.data(), y.data() + k * static_cast<size_t>(shape.frame));
  }
  return y;
}

Alignment Align(const std::vector<double>& original, const std::vector<double>& rebuilt, int64_t maxLag,
                std::optional<int64_t> preferred) {
  Alignment result;
  const size_t cap = size_t{1} << 20;
  const size_t len = std::min({original.size(), rebuilt.size(), cap});
  if (len == 0) return result;
  // Capping lags at half the length keeps at least half the samples in every mean: 1000 samples
  // turn a maxLag of 800 into 500.
  maxLag = std::max<int64_t>(1, std::min<int64_t>(maxLag, static_cast<int64_t>(len / 2)));
  int32_t size = 2;
  while (static_cast<size_t>(size) < 2 * len) size <<= 1;

  std::unique_ptr<void, FreeDeleter> tables(AlignedBytes(sbz::FftSetupBytes(size)));
  const sbz::FftSetup* fft = sbz::FftPrepare(tables.get(), size);
  Aligned work = AlignedDoubles(sbz::FftWorkDoubles(size));
  Aligned x = AlignedDoubles(static_cast<uint64_t>(size)), y = AlignedDoubles(static_cast<uint64_t>(size));
  // Zeros fill at least half of each buffer, so the circular correlation cannot wrap into the lags
  // read below. With 1000 samples the size is 2048, and negative lags land from 1049 up, past lag
  // 500.
  std::fill(x.get(), x.get() + size, 0.0);
  std::fill(y.get(), y.get() + size, 0.0);
  std::copy(original.begin(), original.begin() + static_cast<std::ptrdiff_t>(len), x.get());
  std::copy(rebuilt.begin(), rebuilt.begin() + static_cast<std::ptrdiff_t>(len), y.get());
  sbz::FftForward(*fft, x.get(), x.get(), work.get());
  sbz::FftForward(*fft, y.get(), y.get(), work.get());
  // conj(X) Y in the packed form: DC and half the rate are real, then (re, im) pairs.
  x[0] *= y[0];
  x[1] *= y[1];
  for (int32_t k = 2; k < size; k += 2) {
    const double re = x[k] * y[k] + x[k + 1] * y[k + 1];
    const double im = x[k] * y[k + 1] - x[k + 1] * y[k];
    x[k] = re;
    x[k + 1] = im;
  }
  sbz::FftInverse(*fft, x.get(), x.get(), work.get());  // x[d] = sum_n original[n] rebuilt[n + d]

  // Mean over the overlap, so that a lag is not favoured for covering more samples.
  std::vector<double> c(static_cast<size_t>(maxLag) + 1);
  for (size_t d = 0; d < c.size(); ++d) c[d] = x[d] / static_cast<double>(len - d);
  // The last entry serves only as right-hand neighbour in the peak test, so the search leaves it
  // out.
  const auto best = std::max_element(c.begin(), c.end() - 1);
  result.delay = best - c.begin();
  for (int64_t d = 0; d < maxLag; ++d) {
    const double v = c[static_cast<size_t>(d)];
    // Strict on the left but not on the right, so that two equal neighbours count as one peak, at
    // the earlier lag.
    const bool peak = (d == 0 || v > c[static_cast<size_t>(d - 1)]) && v >= c[static_cast<size_t>(d + 1)];
    if (peak && v >= 0.98 * *best) result.peaks.push_back(d);
  }
  if (result.Ambiguous() && preferred &&
      std::find(result.peaks.begin(), result.peaks.end(), *preferred) != result.peaks.end())
    result.delay = *preferred;

  double signal = 0.0, noise = 0.0;
  const size_t d = static_cast<size_t>(result.delay);
  // The SNR covers the full signals, beyond the samples used to find the lag: two of 1000 samples
  // at delay 100 compare 900.
  const size_t count = rebuilt.size() > d ? std::min(original.size(), rebuilt.size() - d) : 0;
  for (size_t n = 0; n < count; ++n) {
    const double e = original[n] - rebuilt[n + d];
    signal += original[n] * original[n];
    noise += e * e;
  }
  result.compared = static_cast<int64_t>(count);
  result.snrDb = noise > 0 ? 10.0 * std::log10(signal / noise) : std::numeric_limits<double>::infinity();
  return result;
}

}  // namespace testsupport
