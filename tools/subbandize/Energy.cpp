/*
 * Accumulates squared samples and their counts per band and time column, and turns them into
 * decibels only on request. All bands share one column width, so when a sample falls past the last
 * column, Add has Merge halve the resolution of the whole matrix.
 */
#include "tools/subbandize/Energy.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace subbandize {

using namespace pipeline;  // the tool is a face over the pipeline: its names, unqualified, in this file

// A known length of 48000 gives columns of 100 samples; an unknown one starts at 64. The count and
// clock vectors take their size from sum_, so sum_ must stay declared before them.
EnergyMap::EnergyMap(const TreeShape& shape, std::optional<int64_t> frames)
    : shape_(shape),
      columnSamples_(frames ? std::max<int64_t>(1, (*frames + kColumns - 1) / kColumns) : 64),
      sum_(static_cast<size_t>(shape.BandCount()), std::vector<double>(2 * kColumns)),
      count_(sum_.size(), std::vector<int64_t>(2 * kColumns)),
      next_(sum_.size()) {}

void EnergyMap::Merge() {
  for (size_t b = 0; b < sum_.size(); ++b) {
    // Folding in place works because column c reads only 2c and 2c + 1, which have not been
    // overwritten yet.
    for (size_t c = 0; c < kColumns; ++c) {
      sum_[b][c] = sum_[b][2 * c] + sum_[b][2 * c + 1];
      count_[b][c] = count_[b][2 * c] + count_[b][2 * c + 1];
    }
    std::fill(sum_[b].begin() + kColumns, sum_[b].end(), 0.0);
    std::fill(count_[b].begin() + kColumns, count_[b].end(), 0);
  }
  columnSamples_ *= 2;
}

void EnergyMap::Add(int band, const double* x, int n, int stride, bool advance) {
  const auto b = static_cast<size_t>(band);
  const double decimation = shape_.Decimation(band), delay = shape_.PathDelay(band);
  for (int i = 0; i < n; ++i) {
    const double t = static_cast<double>(next_[b] + i) * decimation - delay;
    // These samples precede the input's start once the path delay is taken off.
    if (t < 0) continue;
    auto c = static_cast<int64_t>(t / static_cast<double>(columnSamples_));
    // At width 64, time 61440 gives column 960, one past the end; after one merge it is column
    // 480. A later time may need several.
    while (c >= 2 * kColumns) {
      Merge();
      c = static_cast<int64_t>(t / static_cast<double>(columnSamples_));
    }
    const double v = x[static_cast<size_t>(i) * static_cast<size_t>(stride)];
    sum_[b][static_cast<size_t>(c)] += v * v;
    ++count_[b][static_cast<size_t>(c)];
  }
  // Channels of one block share the same times, so the clock moves once per block.
  if (advance) next_[b] += n;
}

std::vector<std::vector<double>> EnergyMap::Db(int64_t frames) const {
  // At width 128, 100000 frames need 782 columns, the last partly filled.
  const auto columns = static_cast<size_t>(
      std::clamp<int64_t>((frames + columnSamples_ - 1) / columnSamples_, 1, 2 * kColumns));
  std::vector<std::vector<double>> db(sum_.size(), std::vector<double>(columns));
  for (size_t b = 0; b < sum_.size(); ++b)
    for (size_t c = 0; c < columns; ++c)
      db[b][c] = count_[b][c] > 0 && sum_[b][c] > 0 ? 10 * std::log10(sum_[b][c] / static_cast<double>(count_[b][c]))
                                                    : -std::numeric_limits<double>::infinity();
  return db;
}

}  // namespace subbandize
