#pragma once
// The bank as it was first built: every node's lowpass and highpass filtered at the full rate by the FIR
// component (FirFilter, with its block convolution for long calls), then every second sample kept and
// every second kept highpass sample negated, from +1 in every block. The reference the effect's split is
// held to in the tests, and the baseline its speed is set against in the benchmarks.
//
// Bands come in ascending frequency, as the parallel layout puts them on the pins. Allocates when made,
// never while processing.
#include <cstdint>
#include <vector>

#include "dsp/Fir.h"

namespace reference {

class FullRateBank {
 public:
  // tree 1 octave, 0 uniform; length a multiple of 2^stages; h0, h1 of equal length.
  FullRateBank(int tree, int stages, const std::vector<double>& h0, const std::vector<double>& h1, int length)
      : tree_(tree), stages_(stages), length_(length) {
    for (int s = 0; s < stages; ++s) {
      const int nodes = tree == 1 ? 1 : 1 << s;
      std::vector<Node> stage(static_cast<size_t>(nodes));
      for (auto& node : stage) {
        FirCreate(&node.low, h0.data(), static_cast<int32_t>(h0.size()), nullptr);
        FirCreate(&node.high, h1.data(), static_cast<int32_t>(h1.size()), nullptr);
      }
      nodes_.push_back(std::move(stage));
      const size_t full = static_cast<size_t>(length >> s);  // 2n for n = length >> (s+1)
      work_.emplace_back(static_cast<size_t>(2 * nodes), std::vector<double>(full));
    }
    bands_.resize(static_cast<size_t>(tree == 1 ? stages + 1 : 1 << stages));
  }
  ~FullRateBank() {
    for (auto& stage : nodes_)
      for (auto& node : stage) {
        FirDestroy(node.low);
        FirDestroy(node.high);
      }
  }
  FullRateBank(const FullRateBank&) = delete;
  FullRateBank& operator=(const FullRateBank&) = delete;

  // One block of `length` samples; the bands stay valid until the next call.
  const std::vector<std::vector<double>>& Process(const double* x) {
    for (int s = 0; s < stages_; ++s) {
      const int n = length_ >> (s + 1);
      const int nodes = tree_ == 1 ? 1 : 1 << s;
      for (int j = 0; j < nodes; ++j) {
        const double* source = s == 0 ? x : work_[static_cast<size_t>(s - 1)][static_cast<size_t>(tree_ == 1 ? 0 : j)].data();
        Split(nodes_[static_cast<size_t>(s)][static_cast<size_t>(j)], source, n,
              work_[static_cast<size_t>(s)][static_cast<size_t>(2 * j)].data(),
              work_[static_cast<size_t>(s)][static_cast<size_t>(2 * j + 1)].data());
      }
    }
    const auto& last = work_[static_cast<size_t>(stages_ - 1)];
    const size_t n = static_cast<size_t>(length_ >> stages_);
    if (tree_ == 1) {
      bands_[0].assign(last[0].begin(), last[0].begin() + static_cast<std::ptrdiff_t>(n));
      for (int b = 1; b <= stages_; ++b) {
        const auto& high = work_[static_cast<size_t>(stages_ - b)][1];
        bands_[static_cast<size_t>(b)].assign(high.begin(), high.begin() + (length_ >> (stages_ - b + 1)));
      }
    } else {
      for (size_t k = 0; k < bands_.size(); ++k)
        bands_[k].assign(last[k].begin(), last[k].begin() + static_cast<std::ptrdiff_t>(n));
    }
    return bands_;
  }

 private:
  struct Node {
    FirState* low = nullptr;
    FirState* high = nullptr;
  };

  // 2n samples through both filters at the full rate into buffers of 2n, the kept n at their front.
  static void Split(const Node& node, const double* source, int n, double* low, double* high) {
    if (n <= 0) return;
    FirFilter(source, low, 2 * n, node.low);
    FirFilter(source, high, 2 * n, node.high);
    for (int i = 0; i < n; ++i) {
      low[i] = low[2 * i];
      high[i] = i % 2 == 0 ? high[2 * i] : -high[2 * i];
    }
  }

  int tree_, stages_, length_;
  std::vector<std::vector<Node>> nodes_;
  std::vector<std::vector<std::vector<double>>> work_;
  std::vector<std::vector<double>> bands_;
};

}  // namespace reference
