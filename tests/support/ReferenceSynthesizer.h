/*
 * Rebuilds a full-rate signal from one block of band samples per call. The stages run from the
 * deepest to stage 0, each node merging a low and a high stream into one twice as long. Filter
 * histories, octave delay queues and the block counter carry over between calls, so blocks must be
 * pushed in order and a new signal needs a new object.
 */
#pragma once
#include <cstdint>
#include <optional>
#include <vector>

#include "pipeline/Tree.h"

namespace testsupport {

using pipeline::TreeShape;

// The synthesis written the straightforward way, every block's streams in fresh vectors and the octave
// delay line as a growing and shrinking queue; band-alone by treating every other band as zeros and
// running every node. The product's synthesis must give its results bit for bit.
class ReferenceSynthesizer {
 public:
  ReferenceSynthesizer(const TreeShape& shape, const std::vector<double>& h0, std::optional<int> band)
      : shape_(shape), band_(band) {
    for (size_t i = 0; i < h0.size() / 2; ++i) {
      even_.push_back(2.0 * h0[2 * i]);
      odd_.push_back(2.0 * h0[2 * i + 1]);
    }
    const int S = shape.stages;
    const int64_t n1 = static_cast<int64_t>(h0.size()) - 1;
    nodes_.resize(static_cast<size_t>(S));
    waits_.resize(static_cast<size_t>(S));
    lags_.assign(static_cast<size_t>(S), 0);
    // Deepest stage first, since a lag is built from the one at s + 1: with 3 stages and 8 taps,
    // n1 is 7 and the uniform lags for s = 2, 1, 0 are 0, 7 and 21. The octave queues start with
    // as many zeros.
    for (int s = S - 1; s >= 0; --s) {
      nodes_[static_cast<size_t>(s)].assign(shape.octave ? 1 : size_t{1} << s,
                                            Node{std::vector<double>(h0.size() / 2 - 1), std::vector<double>(h0.size() / 2 - 1)});
      if (shape.octave)
        waits_[static_cast<size_t>(s)].assign(static_cast<size_t>(n1 * ((int64_t{1} << (S - 1 - s)) - 1)), 0.0);
      else if (s < S - 1)
        lags_[static_cast<size_t>(s)] = 2 * lags_[static_cast<size_t>(s + 1)] + n1;
    }
  }

  std::vector<double> Push(const std::vector<std::vector<double>>& bands) {
    const int S = shape_.stages;
    auto band = [&](int b) {
      return !band_ || *band_ == b ? bands[static_cast<size_t>(b)]
                                   : std::vector<double>(static_cast<size_t>(shape_.BandBlockLength(b)), 0.0);
    };
    std::vector<std::vector<double>> streams;
    if (shape_.octave) {
      streams = {band(0)};
      for (int s = S - 1; s >= 0; --s) {
        std::vector<double> high = band(S - s);
        // The sign goes by position in the band's own block, so it must be applied before the
        // queue shifts the samples.
        for (size_t i = 1; i < high.size(); i += 2) high[i] = -high[i];
        auto& wait = waits_[static_cast<size_t>(s)];
        // Appending a block and taking one off the front leaves the queue's length unchanged, and
        // that length is the delay in samples.
        wait.insert(wait.end(), high.begin(), high.end());
        high.assign(wait.begin(), wait.begin() + static_cast<long>(high.size()));
        wait.erase(wait.begin(), wait.begin() + static_cast<long>(high.size()));
        streams = {nodes_[static_cast<size_t>(s)][0].Run(streams[0], high, even_, odd_)};
      }
    } else {
      for (int b = 0; b < shape_.BandCount(); ++b) streams.push_back(band(b));
      for (int s = S - 1; s >= 0; --s) {
        const int n = shape_.frame >> (s + 1);
        std::vector<std::vector<double>> next;
        for (size_t j = 0; j < streams.size() / 2; ++j) {
          std::vector<double> high = streams[2 * j + 1];
          for (int i = 0; i < n; ++i) {
            // The sign follows the sample's index before the lag: with n = 4 and a lag of 7, block
            // 2 starts at 8 - 7 = 1, so its first sample is negated. Negative indices lie before
            // the first real sample and keep their sign.
            const int64_t produced = block_ * n + i - lags_[static_cast<size_t>(s)];
            if (produced >= 0 && (produced % n) % 2 == 1) high[static_cast<size_t>(i)] = -high[static_cast<size_t>(i)];
          }
          next.push_back(nodes_[static_cast<size_t>(s)][j].Run(streams[2 * j], high, even_, odd_));
        }
        streams = next;
      }
    }
    ++block_;
    return streams[0];
  }

 private:
  struct Node {
    std::vector<double> diff, sum;  // the last half-1 samples
    std::vector<double> Run(const std::vector<double>& v, const std::vector<double>& w, const std::vector<double>& even,
                            const std::vector<double>& odd) {
      // One less than the taps per phase, so at q = 0 the last tap reads index 0, the oldest
      // sample held.
      const size_t kept = diff.size();
      for (size_t q = 0; q < v.size(); ++q) {
        diff.push_back(v[q] - w[q]);
        sum.push_back(v[q] + w[q]);
      }
      std::vector<double> z(2 * v.size());
      for (size_t q = 0; q < v.size(); ++q) {
        double a = 0.0, b = 0.0;
        for (size_t i = 0; i < even.size(); ++i) {
          a += even[i] * diff[kept + q - i];
          b += odd[i] * sum[kept + q - i];
        }
        z[2 * q] = a;
        z[2 * q + 1] = b;
      }
      diff.erase(diff.begin(), diff.end() - static_cast<long>(kept));
      sum.erase(sum.begin(), sum.end() - static_cast<long>(kept));
      return z;
    }
  };
  TreeShape shape_;
  std::optional<int> band_;
  std::vector<double> even_, odd_;
  std::vector<std::vector<Node>> nodes_;
  std::vector<std::vector<double>> waits_;
  std::vector<int64_t> lags_;
  int64_t block_ = 0;
};

}  // namespace testsupport
