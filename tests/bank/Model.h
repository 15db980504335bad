#pragma once
// An independent model of the analysis bank, written from the formulas and not from the effect's code:
// the prototype tables as decimals, mirroring and the (-1)^n highpass, direct convolution over the whole
// signal each node has seen, decimation to the even samples of every block, the sign rule restarting at
// +1 in every block, and the wiring of both trees. It shares nothing with dsp/ or the effect.
#include <cstdint>
#include <vector>

namespace model {

// Upper halves of the four Johnston designs: entry k is tap N/2 + k.
inline const std::vector<double>& UpperHalf(int filterType) {
  static const std::vector<double> c = {0.4664053,     0.1285579,    -0.09980243,  -0.03934878,
                                        0.05294745,    0.01456844,   -0.03123862,  -0.004187483,
                                        0.01798145,    -0.0001303859, -0.009458318, 0.001414246,
                                        0.004234195,   -0.001268303, -0.001403793, 0.0006910579};
  static const std::vector<double> d = {0.4636741,  0.1329725,     -0.09933859,  -0.04452423,
                                        0.05481213, 0.01947218,    -0.0349644,   -0.007961731,
                                        0.02270415, 0.00206947,    -0.01422899,  0.0008426833,
                                        0.008181941, -0.001969672, -0.003971552, 0.002255139};
  static const std::vector<double> e = {0.4596455,  0.1387642,    -0.09768379,   -0.05138257,
                                        0.05570721, 0.02662431,   -0.03830613,   -0.014569,
                                        0.02812259, 0.007379886,  -0.02103823,   -0.002612041,
                                        0.01568082, -0.0009624592, -0.01127565,  0.005123228};
  static const std::vector<double> e64 = {
      0.4572579,    0.142022,      -0.09608954,  -0.05544315,    0.05497444,   0.03133146,    -0.03844987,
      -0.01983016,  0.02912872,    0.01306204,   -0.02292564,    -0.008630004, 0.01835077,    0.005559824,
      -0.01477212,  -0.003382441,  0.0118655,    0.001816576,    -0.009445686, -0.0007081612, 0.007416155,
      -0.00005760834, -0.005704768, 0.0005511253, 0.004262906,   -0.0008447482, -0.003064472, 0.0009834275,
      0.002074592,  -0.001019671,  -0.001257778, 0.001079806};
  static const std::vector<double> none;
  switch (filterType) {
    case 0: return c;
    case 1: return d;
    case 2: return e;
    case 3: return e64;
    default: return none;
  }
}

inline int TapCount(int filterType) { return filterType == 3 ? 64 : 32; }

inline std::vector<double> Lowpass(int filterType) {
  const int n = TapCount(filterType);
  std::vector<double> h(static_cast<size_t>(n), 0.0);
  const auto& upper = UpperHalf(filterType);
  if (upper.empty()) {
    h[static_cast<size_t>(n / 2 - 1)] = 1.0;
    return h;
  }
  for (int k = 0; k < n / 2; ++k) {
    h[static_cast<size_t>(n / 2 + k)] = upper[static_cast<size_t>(k)];
    h[static_cast<size_t>(n / 2 - 1 - k)] = upper[static_cast<size_t>(k)];
  }
  return h;
}

inline std::vector<double> Highpass(int filterType) {
  std::vector<double> h = Lowpass(filterType);
  for (size_t i = 1; i < h.size(); i += 2) h[i] = -h[i];
  return h;
}

struct Config {
  int tree = 1;  // 1 octave, 0 uniform
  int stages = 4;
  int filter = 0;
  int length = 1024;
  bool serial = false;
};

inline int BandCount(const Config& c) { return c.tree == 1 ? c.stages + 1 : 1 << c.stages; }
// Samples of band b per block.
inline int BandLength(const Config& c, int b) {
  if (c.length < 0) return 0;  // a negative length is bad and publishes empty pins
  if (c.tree != 1 || b == 0) return c.length >> c.stages;
  return c.length >> (c.stages - b + 1);
}
// Where band b lies: its pin and the sample offset on it.
inline int BandPin(const Config& c, int b) { return c.serial ? 0 : b; }
inline int BandOffset(const Config& c, int b) {
  if (!c.serial) return 0;
  if (c.tree != 1) return b * (c.length >> c.stages);
  return b == 0 ? 0 : c.length >> (c.stages - b + 1);
}
// Pin lengths of the layout: the blocks a host hands the effect.
inline std::vector<int32_t> PinLengths(const Config& c) {
  if (c.serial) return {c.length < 0 ? 0 : c.length};
  std::vector<int32_t> lengths;
  for (int b = 0; b < BandCount(c); ++b) lengths.push_back(BandLength(c, b));
  return lengths;
}

// One node: the whole input it has seen, filtered by direct convolution at the kept instants only.
class Node {
 public:
  Node(const std::vector<double>& low, const std::vector<double>& high) : low_(low), high_(high) {}
  // 2n input samples in, n lowpass and n highpass samples out.
  void Split(const std::vector<double>& in, std::vector<double>& lo, std::vector<double>& hi) {
    const size_t base = x_.size();
    x_.insert(x_.end(), in.begin(), in.end());
    const size_t n = in.size() / 2;
    lo.assign(n, 0.0);
    hi.assign(n, 0.0);
    for (size_t i = 0; i < n; ++i) {
      const size_t t = base + 2 * i;
      double sl = 0.0, sh = 0.0;
      for (size_t k = 0; k < low_.size() && k <= t; ++k) {
        sl += low_[k] * x_[t - k];
        sh += high_[k] * x_[t - k];
      }
      lo[i] = sl;
      hi[i] = (i % 2 == 0) ? sh : -sh;  // i counts from 0 in every block
    }
  }

 private:
  std::vector<double> low_, high_, x_;
};

class Bank {
 public:
  explicit Bank(const Config& c) : c_(c) {
    const auto low = Lowpass(c.filter), high = Highpass(c.filter);
    for (int s = 0; s < c.stages; ++s) {
      const int nodes = c.tree == 1 ? 1 : 1 << s;
      stages_.emplace_back(static_cast<size_t>(nodes), Node(low, high));
    }
  }
  // One input block of c.length samples; returns the bands in ascending frequency.
  std::vector<std::vector<double>> Process(const std::vector<double>& block) {
    const int S = c_.stages;
    std::vector<std::vector<double>> outputs{std::vector<double>(block.begin(),
                                                                 block.begin() + 2 * (c_.length / 2))};
    std::vector<std::vector<double>> bands(static_cast<size_t>(BandCount(c_)));
    for (int s = 0; s < S; ++s) {
      const size_t want = 2 * static_cast<size_t>(c_.length >> (s + 1));
      std::vector<std::vector<double>> next;
      for (size_t j = 0; j < stages_[static_cast<size_t>(s)].size(); ++j) {
        // Octave: the stage's one node reads the lowpass output (0) of the stage before.
        std::vector<double> in = outputs[c_.tree == 1 ? 0 : j];
        in.resize(want);
        std::vector<double> lo, hi;
        stages_[static_cast<size_t>(s)][j].Split(in, lo, hi);
        next.push_back(lo);
        next.push_back(hi);
      }
      if (c_.tree == 1) {
        bands[static_cast<size_t>(S - s)] = next[1];
        if (s == S - 1) bands[0] = next[0];
      }
      outputs = next;
    }
    if (c_.tree != 1) bands = outputs;
    return bands;
  }

 private:
  Config c_;
  std::vector<std::vector<Node>> stages_;
};

}  // namespace model
