// The strips' spectrogram view: one band's short-time power spectrum per column of the input's time
// axis, from the band's own samples with the dsp library's real FFT. The band is upright (its highpass
// branches are sign-alternated), so bin k of a band at rate R lies at low + k R / N of the input.
#include <emscripten/emscripten.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "dsp/Fft.h"

#define SBZ_WEB extern "C" EMSCRIPTEN_KEEPALIVE

namespace {

constexpr int32_t kMinLength = 64;    // bins enough for a strip 48 pixels high
constexpr int32_t kMaxLength = 1024;
constexpr int32_t kMaxWindows = 8;    // windows averaged per column: bounds the cost of a long band
constexpr float kFloorDb = -160.0f;

int32_t LengthFor(double samplesPerColumn, int32_t bandLength) {
  int32_t n = kMinLength;
  while (n < kMaxLength && n < samplesPerColumn) n *= 2;
  while (n > 2 && n / 2 >= bandLength) n /= 2;  // a band shorter than a window: no wider than it
  return n;
}

}  // namespace

// The FFT length the spectrogram of a band of `length` samples over `columns` columns takes; its
// rows are length / 2 bins, from the band's low edge up.
SBZ_WEB int32_t sbz_spectrogram_length(int32_t length, int32_t columns) {
  return LengthFor(columns > 0 ? double(length) / columns : 0, std::max(length, 1));
}

// out[row * columns + x] (row 0 the band's low edge): the power of bin `row` in column x, in dB of a
// full-scale sine, averaged over the channels and over up to kMaxWindows Hann windows spread across
// the column. Band sample i stands for input frame i * decimation - pathDelay, so column x covers
// input frames [x, x + 1) * frames / columns. Samples outside the band count as zeros. 0 when the
// arguments make no spectrogram.
SBZ_WEB int32_t sbz_spectrogram(const float* const* channels, int32_t channelCount, int32_t length, double decimation,
                                double pathDelay, int32_t frames, int32_t columns, float* out) {
  if (channelCount < 1 || length < 1 || columns < 1 || frames < 1 || !(decimation > 0)) return 0;
  const int32_t n = sbz_spectrogram_length(length, columns);
  const int32_t rows = n / 2;
  if (!sbz::FftLengthValid(n)) return 0;
  std::vector<double> tables(sbz::FftSetupBytes(n) / sizeof(double) + 16);
  std::vector<double> work(sbz::FftWorkDoubles(n) + 8);
  std::vector<double> frame(n + 8), window(n), power(rows);
  auto aligned = [](std::vector<double>& v) {
    return reinterpret_cast<double*>((reinterpret_cast<uintptr_t>(v.data()) + 63) & ~uintptr_t{63});
  };
  sbz::FftSetup* setup = sbz::FftPrepare(aligned(tables), n);
  if (!setup) return 0;
  double sum = 0;
  for (int32_t j = 0; j < n; ++j) sum += window[j] = 0.5 - 0.5 * std::cos(2 * M_PI * (j + 0.5) / n);
  // A full-scale sine's bin: |X| = sum(window) / 2.
  const double reference = (sum / 2) * (sum / 2);
  double* x = aligned(frame);
  double* w = aligned(work);
  const double bandPerFrame = 1.0 / decimation;
  for (int32_t col = 0; col < columns; ++col) {
    const double first = (double(col) * frames / columns + pathDelay) * bandPerFrame;
    const double last = (double(col + 1) * frames / columns + pathDelay) * bandPerFrame;
    const double span = last - first;
    const int32_t windows = std::clamp(int32_t(std::ceil(span / n)), 1, kMaxWindows);
    std::fill(power.begin(), power.end(), 0.0);
    for (int32_t k = 0; k < windows; ++k) {
      const double centre = first + span * (k + 0.5) / windows;
      const int64_t start = int64_t(std::floor(centre)) - n / 2;
      for (int32_t c = 0; c < channelCount; ++c) {
        const float* data = channels[c];
        for (int32_t j = 0; j < n; ++j) {
          const int64_t i = start + j;
          x[j] = i >= 0 && i < length ? data[i] * window[j] : 0.0;
        }
        sbz::FftForward(*setup, x, x, w);
        power[0] += x[0] * x[0];
        for (int32_t b = 1; b < rows; ++b) power[b] += x[2 * b] * x[2 * b] + x[2 * b + 1] * x[2 * b + 1];
      }
    }
    const double scale = 1.0 / (reference * windows * channelCount);
    for (int32_t b = 0; b < rows; ++b) {
      const double p = power[b] * scale;
      out[size_t(b) * columns + col] = p > 0 ? std::max(kFloorDb, float(10 * std::log10(p))) : kFloorDb;
    }
  }
  return 1;
}
