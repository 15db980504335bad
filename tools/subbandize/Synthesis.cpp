#include "tools/subbandize/Synthesis.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <complex>
#include <cstdio>
#include <limits>

namespace subbandize {

namespace {

// Upper halves of the four Johnston designs: entry k is tap N/2 + k; tap N/2 - 1 - k is the same.
// Eight entries a row: k = 0..7, 8..15 (and 16..23, 24..31 for the 64-tap design).
// clang-format off
constexpr double kJohnstonC[16] = {
    0.4664053, 0.1285579, -0.09980243, -0.03934878, 0.05294745, 0.01456844, -0.03123862, -0.004187483,
    0.01798145, -0.0001303859, -0.009458318, 0.001414246, 0.004234195, -0.001268303, -0.001403793, 0.0006910579};
constexpr double kJohnstonD[16] = {
    0.4636741, 0.1329725, -0.09933859, -0.04452423, 0.05481213, 0.01947218, -0.0349644, -0.007961731,
    0.02270415, 0.00206947, -0.01422899, 0.0008426833, 0.008181941, -0.001969672, -0.003971552, 0.002255139};
constexpr double kJohnstonE[16] = {
    0.4596455, 0.1387642, -0.09768379, -0.05138257, 0.05570721, 0.02662431, -0.03830613, -0.014569,
    0.02812259, 0.007379886, -0.02103823, -0.002612041, 0.01568082, -0.0009624592, -0.01127565, 0.005123228};
constexpr double kJohnstonE64[32] = {
    0.4572579, 0.142022, -0.09608954, -0.05544315, 0.05497444, 0.03133146, -0.03844987, -0.01983016,
    0.02912872, 0.01306204, -0.02292564, -0.008630004, 0.01835077, 0.005559824, -0.01477212, -0.003382441,
    0.0118655, 0.001816576, -0.009445686, -0.0007081612, 0.007416155, -0.00005760834, -0.005704768, 0.0005511253,
    0.004262906, -0.0008447482, -0.003064472, 0.0009834275, 0.002074592, -0.001019671, -0.001257778, 0.001079806};
// clang-format on

std::vector<double> Mirror(const double* upper, int half) {
  std::vector<double> h(static_cast<size_t>(2 * half));
  for (int k = 0; k < half; ++k) {
    h[static_cast<size_t>(half + k)] = upper[k];
    h[static_cast<size_t>(half - 1 - k)] = upper[k];
  }
  return h;
}

// One synthesis node over whole streams: v lowpass, w highpass (sign already undone), equal length M;
// returns 2M samples. With h1[n] = (-1)^n h0[n] the two filtered, upsampled branches share taps:
//   z[2q]   = 2 sum_i h0[2i]   (v - w)[q - i]
//   z[2q+1] = 2 sum_i h0[2i+1] (v + w)[q - i]
std::vector<double> SynthesizeNode(const std::vector<double>& v, const std::vector<double>& w,
                                   const std::vector<double>& h0) {
  const size_t m = std::min(v.size(), w.size());
  const size_t half = h0.size() / 2;
  std::vector<double> diff(m), sum(m), even(half), odd(half);
  for (size_t q = 0; q < m; ++q) {
    diff[q] = v[q] - w[q];
    sum[q] = v[q] + w[q];
  }
  for (size_t i = 0; i < half; ++i) {
    even[i] = 2.0 * h0[2 * i];
    odd[i] = 2.0 * h0[2 * i + 1];
  }
  std::vector<double> z(2 * m);
  for (size_t q = 0; q < m; ++q) {
    double a = 0.0, b = 0.0;
    const size_t reach = std::min(half, q + 1);
    for (size_t i = 0; i < reach; ++i) {
      a += even[i] * diff[q - i];
      b += odd[i] * sum[q - i];
    }
    z[2 * q] = a;
    z[2 * q + 1] = b;
  }
  return z;
}

// Undoes the per-block sign of a highpass stream whose samples lag the analysis output by `lag` samples:
// the sample at position m was produced at m - lag, inside its block at (m - lag) mod n.
std::vector<double> UndoSign(std::vector<double> x, int n, int64_t lag) {
  for (size_t m = 0; m < x.size(); ++m) {
    const int64_t produced = static_cast<int64_t>(m) - lag;
    if (produced < 0) continue;  // before the first analysis sample: only the synthesis's own transient
    if ((produced % n) % 2 == 1) x[m] = -x[m];
  }
  return x;
}

std::vector<double> Delayed(const std::vector<double>& x, int64_t d) {
  std::vector<double> y(x.size(), 0.0);
  for (size_t m = static_cast<size_t>(d); m < x.size(); ++m) y[m] = x[m - static_cast<size_t>(d)];
  return y;
}

void Fft(std::vector<std::complex<double>>& a, bool inverse) {
  const size_t n = a.size();
  for (size_t i = 1, j = 0; i < n; ++i) {
    size_t bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(a[i], a[j]);
  }
  // Twiddles straight from cos/sin, once: a running product would drift over 2^21 points.
  const double step = 2 * std::acos(-1.0) / static_cast<double>(n) * (inverse ? 1 : -1);
  std::vector<std::complex<double>> twiddle(n / 2);
  for (size_t k = 0; k < n / 2; ++k)
    twiddle[k] = std::complex<double>(std::cos(step * static_cast<double>(k)), std::sin(step * static_cast<double>(k)));
  for (size_t len = 2; len <= n; len <<= 1) {
    const size_t stride = n / len;
    for (size_t i = 0; i < n; i += len) {
      for (size_t k = 0; k < len / 2; ++k) {
        const std::complex<double> u = a[i + k], t = a[i + k + len / 2] * twiddle[k * stride];
        a[i + k] = u + t;
        a[i + k + len / 2] = u - t;
      }
    }
  }
}

}  // namespace

std::optional<Prototype> PrototypeForKey(const std::string& key) {
  if (key == "C") return Prototype{key, Mirror(kJohnstonC, 16)};
  if (key == "D") return Prototype{key, Mirror(kJohnstonD, 16)};
  if (key == "E") return Prototype{key, Mirror(kJohnstonE, 16)};
  if (key == "E64") return Prototype{key, Mirror(kJohnstonE64, 32)};
  return std::nullopt;
}

std::optional<Prototype> PrototypeForLabel(const std::string& label) {
  // "<taps> Taps - Johnston '<letter>'"
  int taps = 0;
  char letter = 0;
  if (std::sscanf(label.c_str(), "%d Taps - Johnston '%c'", &taps, &letter) != 2) return std::nullopt;
  std::string key(1, letter);
  if (taps != 32) key += std::to_string(taps);
  auto p = PrototypeForKey(key);
  if (!p || static_cast<int>(p->h0.size()) != taps) return std::nullopt;
  return p;
}

std::vector<double> Synthesize(const TreeShape& shape, const std::vector<double>& h0, const Bands& bands) {
  const int S = shape.stages;
  const int64_t n1 = static_cast<int64_t>(h0.size()) - 1;
  if (shape.octave) {
    std::vector<double> low = bands[0];  // lowpass of stage S-1, no lag
    for (int s = S - 1; s >= 0; --s) {
      const int n = shape.frame >> (s + 1);
      std::vector<double> high = UndoSign(bands[static_cast<size_t>(S - s)], n, 0);
      // The rebuilt lowpass of stage s lags by (N-1)(2^(S-1-s) - 1): its highpass partner waits as long.
      high = Delayed(high, n1 * ((int64_t{1} << (S - 1 - s)) - 1));
      low = SynthesizeNode(low, high, h0);
    }
    return low;
  }
  // Uniform: every stream of a stage lags alike, by `lag` samples of that stage's output rate.
  std::vector<std::vector<double>> streams = bands;
  int64_t lag = 0;
  for (int s = S - 1; s >= 0; --s) {
    const int n = shape.frame >> (s + 1);
    std::vector<std::vector<double>> next(streams.size() / 2);
    for (size_t j = 0; j < next.size(); ++j)
      next[j] = SynthesizeNode(streams[2 * j], UndoSign(streams[2 * j + 1], n, lag), h0);
    streams = std::move(next);
    lag = 2 * lag + n1;
  }
  return streams[0];
}

Alignment Align(const std::vector<double>& original, const std::vector<double>& rebuilt, int64_t maxLag,
                std::optional<int64_t> preferred) {
  Alignment result;
  const size_t cap = size_t{1} << 20;
  const size_t len = std::min({original.size(), rebuilt.size(), cap});
  if (len == 0) return result;
  maxLag = std::max<int64_t>(1, std::min<int64_t>(maxLag, static_cast<int64_t>(len / 2)));
  size_t size = 1;
  while (size < 2 * len) size <<= 1;
  std::vector<std::complex<double>> x(size), y(size);
  for (size_t i = 0; i < len; ++i) {
    x[i] = original[i];
    y[i] = rebuilt[i];
  }
  Fft(x, false);
  Fft(y, false);
  for (size_t i = 0; i < size; ++i) x[i] = std::conj(x[i]) * y[i];
  Fft(x, true);  // x[d] = size * sum_n original[n] rebuilt[n + d]
  // Mean over the overlap, so that a lag is not favoured for covering more samples.
  std::vector<double> c(static_cast<size_t>(maxLag) + 1);
  for (size_t d = 0; d < c.size(); ++d) c[d] = x[d].real() / static_cast<double>(len - d);
  const auto best = std::max_element(c.begin(), c.end() - 1);
  result.delay = best - c.begin();
  for (int64_t d = 0; d < maxLag; ++d) {
    const double v = c[static_cast<size_t>(d)];
    const bool peak = (d == 0 || v > c[static_cast<size_t>(d - 1)]) && v >= c[static_cast<size_t>(d + 1)];
    if (peak && v >= 0.98 * *best) result.peaks.push_back(d);
  }
  if (result.Ambiguous() && preferred &&
      std::find(result.peaks.begin(), result.peaks.end(), *preferred) != result.peaks.end())
    result.delay = *preferred;
  double signal = 0.0, noise = 0.0;
  const size_t d = static_cast<size_t>(result.delay);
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

}  // namespace subbandize
