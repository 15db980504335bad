#pragma once
// Band energy over time for the energy picture, gathered as the bands stream past in a small matrix of
// bands x columns, so that its memory does not grow with the input. Each band sample is placed at the input
// time it stands for, less the band's path delay, so that one transient lands in the same column in every
// band. An input of unknown length starts with narrow columns and merges neighbours whenever they run out.
#include <cstdint>
#include <optional>
#include <vector>

#include "pipeline/Tree.h"

namespace subbandize {

class EnergyMap {
 public:
  static constexpr int kColumns = 480;  // at least this many once the input is long enough; at most twice

  // `frames`: the input's length when known ahead, for columns of the right width from the start.
  EnergyMap(const pipeline::TreeShape& shape, std::optional<int64_t> frames);
  // The next `n` samples of band b of one channel, `stride` apart in x; `advance` on the last channel
  // moves the band's clock.
  void Add(int band, const double* x, int n, int stride, bool advance);
  // Mean power per band and column in dBFS (-inf where no sample fell), columns covering `frames` input
  // samples.
  std::vector<std::vector<double>> Db(int64_t frames) const;
  double ColumnSeconds() const { return static_cast<double>(columnSamples_) / shape_.rate; }

 private:
  void Merge();
  pipeline::TreeShape shape_;
  int64_t columnSamples_;
  std::vector<std::vector<double>> sum_;  // bands x 2 kColumns
  std::vector<std::vector<int64_t>> count_;
  std::vector<int64_t> next_;  // per band, its next sample's index
};

}  // namespace subbandize
