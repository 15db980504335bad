#pragma once
// Where a tree's bands stop: the prototype's stopband and the stage whose node makes a band edge, for
// tests that play tones clear of every edge through a plug-in.
#include <algorithm>
#include <cmath>
#include <complex>
#include <cstddef>
#include <vector>

namespace testsupport {

// The prototype's stopband, on a node's own rate (fs = 1): from the first null of |H0| above 1/4 to 1/2;
// its attenuation is the highest stopband lobe below |H0(0)|.
struct Stopband {
  double edge;
  double attenuationDb;
};
inline Stopband PrototypeStopband(const std::vector<double>& h0) {
  const double pi = std::acos(-1.0);
  auto magnitude = [&](double f) {
    std::complex<double> sum;
    for (size_t n = 0; n < h0.size(); ++n) sum += h0[n] * std::polar(1.0, -2 * pi * f * static_cast<double>(n));
    return std::abs(sum);
  };
  const double step = 1.0 / 65536;
  double f = 0.25;
  while (magnitude(f + step) < magnitude(f)) f += step;
  double lobe = 0;
  for (double g = f; g <= 0.5; g += step) lobe = std::max(lobe, magnitude(g));
  return {f, -20 * std::log10(lobe / magnitude(0))};
}

// The stage whose node makes a band edge e (0 < e < fs/2): stage s splits at odd multiples of fs/2^(s+2).
inline int EdgeStage(double e, double rate) {
  for (int s = 0; s < 16; ++s) {
    const double m = e / (rate / std::ldexp(1.0, s + 2));
    if (std::abs(m - std::round(m)) < 1e-9 && static_cast<long long>(std::round(m)) % 2 == 1) return s;
  }
  return 0;
}

}  // namespace testsupport
