#pragma once
// Tones through a tree's bands, for the tests that check each band holds its range: the prototype's
// stopband, the stage whose node makes a band edge, tones clear of every edge, and each band's level.
#include <algorithm>
#include <cmath>
#include <complex>
#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "pipeline/Tree.h"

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

// Tone t of `tones` across 0 .. fs/2: an octave tree's log-spaced from 20 Hz, a uniform tree's linear, off
// the band edges.
inline double ToneFrequency(bool octave, int t, int tones, double rate) {
  return octave ? 20 * std::pow(0.49 * rate / 20, (t + 0.5) / tones) : (t + 0.5) / tones * 0.5 * rate;
}

// Whether f is clear of every band edge of the tree by the transition band of the node that makes the
// edge ((stopband edge - 1/4) times that node's rate): a tone near an edge aliases through that node's
// transition band into bands far away, which only the sum of all bands cancels.
inline bool ClearOfEdges(const pipeline::TreeShape& shape, const Stopband& stop, double f) {
  auto guard = [&](double e) { return (stop.edge - 0.25) * shape.rate / std::ldexp(1.0, EdgeStage(e, shape.rate)); };
  bool clear = true;
  for (int b = 1; b < shape.BandCount(); ++b) clear = clear && std::abs(f - shape.BandLow(b)) > guard(shape.BandLow(b));
  return clear;
}

// n samples of a sine at f, amplitude 0.5.
inline std::vector<float> Tone(double f, double rate, size_t n) {
  const double pi = std::acos(-1.0);
  std::vector<float> x(n);
  for (size_t k = 0; k < n; ++k) x[k] = static_cast<float>(0.5 * std::sin(2 * pi * f / rate * static_cast<double>(k)));
  return x;
}

// The energy of each of the first `bands` outputs "band<b>" from sample `settle` on, in dB of the tone's.
inline std::vector<double> BandLevelsDb(const std::vector<float>& tone, std::map<std::string, std::vector<float>>& out,
                                        int bands, size_t settle) {
  double energy = 0;
  for (size_t n = settle; n < tone.size(); ++n) energy += double{tone[n]} * tone[n];
  std::vector<double> db(static_cast<size_t>(bands));
  for (int b = 0; b < bands; ++b) {
    const auto& y = out["band" + std::to_string(b)];
    double e = 0;
    for (size_t n = settle; n < y.size(); ++n) e += double{y[n]} * y[n];
    db[static_cast<size_t>(b)] = 10 * std::log10(e / energy + 1e-300);
  }
  return db;
}

}  // namespace testsupport
