#include "pipeline/Synthesis.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <limits>

#include "pipeline/Settings.h"

namespace pipeline {

std::vector<double> PrototypeLowpass(const sbz::PrototypeRow& design) {
  std::vector<double> h(static_cast<size_t>(design.taps));
  for (int32_t i = 0; i < design.taps; ++i) h[static_cast<size_t>(i)] = sbz::PrototypeTap(design, i);
  return h;
}

namespace {

// The row of the design of this short name, exactly as the table spells it; null for none.
const sbz::PrototypeRow* DesignNamed(const std::string& key) {
  const Choice* choice = FindChoice(kFilterSetting, key);
  return choice && key == choice->name ? sbz::FindPrototype(choice->value) : nullptr;
}

}  // namespace

std::optional<Prototype> PrototypeForKey(const std::string& key) {
  const sbz::PrototypeRow* design = DesignNamed(key);
  if (!design) return std::nullopt;
  return Prototype{key, PrototypeLowpass(*design)};
}

std::optional<Prototype> PrototypeForLabel(const std::string& label) {
  const Choice* choice = ChoiceOfLabel(kFilterSetting, label);
  return choice ? PrototypeForKey(choice->name) : std::nullopt;
}

StreamingSynthesizer::StreamingSynthesizer(const TreeShape& shape, const std::vector<double>& h0,
                                           std::optional<int> band)
    : shape_(shape), band_(band) {
  const size_t half = h0.size() / 2;
  half_ = static_cast<int>(half);
  for (size_t i = 0; i < half; ++i) {
    even_.push_back(2.0 * h0[2 * i]);
    odd_.push_back(2.0 * h0[2 * i + 1]);
  }
  const int S = shape.stages;
  const int64_t n1 = static_cast<int64_t>(h0.size()) - 1;
  const size_t kept = half > 0 ? half - 1 : 0;
  nodes_.resize(static_cast<size_t>(S));
  waits_.resize(shape.octave ? static_cast<size_t>(S) : 0);
  lags_.assign(static_cast<size_t>(S), 0);
  for (int s = S - 1; s >= 0; --s) {
    Node fresh;
    const size_t m = static_cast<size_t>(shape.frame >> (s + 1));
    fresh.diff.assign(kept + m, 0.0);
    fresh.sum.assign(kept + m, 0.0);
    nodes_[static_cast<size_t>(s)].assign(shape.octave ? 1 : size_t{1} << s, fresh);
    if (shape.octave) {
      // Alone, only the band's own stage waits (band b >= 1 is the highpass of stage S-b).
      if (!band || (*band >= 1 && s == S - *band))
        waits_[static_cast<size_t>(s)].ring.assign(static_cast<size_t>(n1 * ((int64_t{1} << (S - 1 - s)) - 1)), 0.0);
    } else if (s < S - 1) {
      lags_[static_cast<size_t>(s)] = 2 * lags_[static_cast<size_t>(s + 1)] + n1;
    }
  }
  const size_t frame = static_cast<size_t>(std::max(shape.frame, 0));
  streams_.assign(frame, 0.0);
  next_.assign(frame, 0.0);
  zeros_.assign(frame / 2, 0.0);
  high_.assign(frame / 2, 0.0);
}

void StreamingSynthesizer::Reset() {
  for (auto& stage : nodes_)
    for (Node& node : stage) {
      std::fill(node.diff.begin(), node.diff.end(), 0.0);
      std::fill(node.sum.begin(), node.sum.end(), 0.0);
    }
  for (Wait& wait : waits_) {
    std::fill(wait.ring.begin(), wait.ring.end(), 0.0);
    wait.at = 0;
  }
  block_ = 0;
}

namespace {

// Outputs computed together, a tile of them: each output's two sums run over i in order from 0.0,
// exactly as one output alone would, while the outputs of a tile are independent, so the compiler
// vectorises across them (the tile's sums stay in L1). d and u hold the difference and sum streams from
// index -(half-1); z gets 2m samples.
constexpr int kTile = 128;

#if defined(__GNUC__)
#define SBZ_ALWAYS_INLINE inline __attribute__((always_inline))
#else
#define SBZ_ALWAYS_INLINE inline
#endif

SBZ_ALWAYS_INLINE void Interpolate(const double* d, const double* u, int m, const double* even, const double* odd,
                                   int half, double* z) {
  for (int q0 = 0; q0 < m; q0 += kTile) {
    const int t = std::min(kTile, m - q0);
    double a[kTile], b[kTile];
    for (int k = 0; k < t; ++k) a[k] = b[k] = 0.0;
    for (int i = 0; i < half; ++i) {
      const double e = even[i], o = odd[i];
      const double* dq = d + q0 - i;
      const double* uq = u + q0 - i;
      for (int k = 0; k < t; ++k) {
        a[k] += e * dq[k];
        b[k] += o * uq[k];
      }
    }
    for (int k = 0; k < t; ++k) {
      z[2 * (q0 + k)] = a[k];
      z[2 * (q0 + k) + 1] = b[k];
    }
  }
}

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
// The same loops on 256-bit vectors where the CPU has AVX. AVX only, never FMA: the multiplies and adds
// round exactly as the SSE2 ones, so both give the same bits.
__attribute__((target("avx"))) void InterpolateAvx(const double* d, const double* u, int m, const double* even,
                                                   const double* odd, int half, double* z) {
  Interpolate(d, u, m, even, odd, half, z);
}
void InterpolateBaseline(const double* d, const double* u, int m, const double* even, const double* odd, int half,
                         double* z) {
  Interpolate(d, u, m, even, odd, half, z);
}
using Kernel = void (*)(const double*, const double*, int, const double*, const double*, int, double*);
const Kernel kInterpolate = [] {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx") ? InterpolateAvx : InterpolateBaseline;
}();
#else
void kInterpolate(const double* d, const double* u, int m, const double* even, const double* odd, int half, double* z) {
  Interpolate(d, u, m, even, odd, half, z);
}
#endif

}  // namespace

// z[2q]   = 2 sum_i h0[2i]   (v - w)[q - i]
// z[2q+1] = 2 sum_i h0[2i+1] (v + w)[q - i]
// (with h1[n] = (-1)^n h0[n] the two upsampled, filtered branches share taps).
void StreamingSynthesizer::Node::Run(const double* v, const double* w, int m, const double* even, const double* odd,
                                     int half, double* z) {
  const int kept = half - 1;
  double* const d = diff.data() + kept;  // d[-kept .. m-1]: history, then this block
  double* const u = sum.data() + kept;
  for (int q = 0; q < m; ++q) {
    d[q] = v[q] - w[q];
    u[q] = v[q] + w[q];
  }
  kInterpolate(d, u, m, even, odd, half, z);
  // The last `kept` samples of history and block to the front (the ranges overlap when m < kept).
  if (kept > 0 && m > 0) {
    std::memmove(diff.data(), diff.data() + m, static_cast<size_t>(kept) * sizeof(double));
    std::memmove(sum.data(), sum.data() + m, static_cast<size_t>(kept) * sizeof(double));
  }
}

void StreamingSynthesizer::Wait::Run(double* x, int n) {
  const size_t length = ring.size();
  if (length == 0) return;
  for (int i = 0; i < n; ++i) {
    std::swap(x[i], ring[at]);
    if (++at == length) at = 0;
  }
}

void StreamingSynthesizer::Upright(const double* band, int n, double* to) const {
  if (!band) {
    std::fill(to, to + n, 0.0);
    band = to;
  }
  for (int i = 0; i < n; ++i) to[i] = (i % 2 == 1) ? -band[i] : band[i];
}

void StreamingSynthesizer::Push(const double* const* bands, double* out) {
  const int S = shape_.stages;
  const double* const zeros = zeros_.data();
  double* here = streams_.data();
  double* there = next_.data();
  auto input = [&](int b) -> const double* {
    return bands[b] && (!band_ || *band_ == b) ? bands[b] : zeros;
  };
  if (shape_.octave) {
    // Band b >= 1 enters at stage S-b, band 0 at stage S-1; alone, nothing runs before its entry.
    const int entry = !band_ ? S - 1 : *band_ == 0 ? S - 1 : S - *band_;
    const double* low = entry == S - 1 ? input(0) : zeros;
    for (int s = entry; s >= 0; --s) {
      const int n = shape_.frame >> (s + 1);
      const int b = S - s;
      const double* high = zeros;
      if (!band_ || *band_ == b) {
        Upright(input(b), n, high_.data());
        waits_[static_cast<size_t>(s)].Run(high_.data(), n);
        high = high_.data();
      }
      double* z = s == 0 ? out : there;
      nodes_[static_cast<size_t>(s)][0].Run(low, high, n, even_.data(), odd_.data(), half_, z);
      low = z;
      std::swap(here, there);
    }
  } else {
    // Stream position m of stage s was produced at m - lag, inside its block at (m - lag) mod n: the
    // highpass sign is undone by that phase.
    auto uprightLagged = [&](int s, double* x, int n) {
      const int64_t start = block_ * n - lags_[static_cast<size_t>(s)];
      for (int i = 0; i < n; ++i) {
        const int64_t produced = start + i;
        if (produced >= 0 && (produced % n) % 2 == 1) x[i] = -x[i];
      }
    };
    const int last = shape_.frame >> S;
    if (band_) {
      // One stream on the band's path, its sibling silent at every stage.
      int at = *band_;
      const double* source = input(at);
      std::copy(source, source + last, here);
      for (int s = S - 1; s >= 0; --s) {
        const int n = shape_.frame >> (s + 1);
        const bool isHigh = at % 2 == 1;
        if (isHigh) uprightLagged(s, here, n);
        double* z = s == 0 ? out : there;
        nodes_[static_cast<size_t>(s)][static_cast<size_t>(at / 2)].Run(isHigh ? zeros : here, isHigh ? here : zeros,
                                                                        n, even_.data(), odd_.data(), half_, z);
        at /= 2;
        std::swap(here, there);
      }
    } else {
      for (int b = 0; b < shape_.BandCount(); ++b) {
        const double* source = input(b);
        std::copy(source, source + last, here + static_cast<size_t>(b) * static_cast<size_t>(last));
      }
      for (int s = S - 1; s >= 0; --s) {
        const int n = shape_.frame >> (s + 1);
        const int count = 1 << s;
        for (int j = 0; j < count; ++j) {
          double* low = here + static_cast<size_t>(2 * j) * static_cast<size_t>(n);
          double* high = low + n;
          uprightLagged(s, high, n);
          double* z = s == 0 ? out : there + static_cast<size_t>(j) * static_cast<size_t>(2 * n);
          nodes_[static_cast<size_t>(s)][static_cast<size_t>(j)].Run(low, high, n, even_.data(), odd_.data(), half_, z);
        }
        std::swap(here, there);
      }
    }
  }
  ++block_;
}

std::vector<double> StreamingSynthesizer::Push(const std::vector<std::vector<double>>& blockBands) {
  std::vector<const double*> pointers;
  for (const auto& b : blockBands) pointers.push_back(b.data());
  std::vector<double> out(static_cast<size_t>(shape_.frame));
  Push(pointers.data(), out.data());
  return out;
}

std::optional<double> TargetSnrDb(const std::string& design, bool octave, int stages) {
  const sbz::PrototypeRow* row = DesignNamed(design);
  if (!row) return std::nullopt;
  if (octave && stages == 4) return row->targetSnrDb;
  if (!octave && stages == 3) return row->targetSnrDb - 2;
  return std::nullopt;
}

}  // namespace pipeline
