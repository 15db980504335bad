#pragma once
// Pin blocks laid out as ProcessBlock expects: an array whose entry k is the address of a cell holding
// pin k's block of doubles. Each block is exactly as long as asked, with guard samples after it that a
// well-behaved effect never touches.
#include <cstdint>
#include <vector>

#include "sdk/OperationTable.h"

namespace host {

class PinBlocks {
 public:
  static constexpr double kGuard = -7.25e300;  // a value no filter produces from bounded input

  PinBlocks() = default;
  explicit PinBlocks(const std::vector<int32_t>& lengths, double fill = 0.0, int32_t guard = 16) {
    Resize(lengths, fill, guard);
  }
  // One block per length (negative lengths count as 0), every sample set to fill.
  void Resize(const std::vector<int32_t>& lengths, double fill = 0.0, int32_t guard = 16);
  void Fill(double value);

  Pins pins() const { return entries_.data(); }
  int32_t count() const { return static_cast<int32_t>(lengths_.size()); }
  int32_t length(int32_t pin) const { return lengths_[static_cast<size_t>(pin)]; }
  double* block(int32_t pin) { return storage_[static_cast<size_t>(pin)].data(); }
  const double* block(int32_t pin) const { return storage_[static_cast<size_t>(pin)].data(); }
  std::vector<double> Copy(int32_t pin) const;
  // True when no guard sample after any block has changed.
  bool GuardsIntact() const;

 private:
  std::vector<int32_t> lengths_;
  int32_t guard_ = 0;
  std::vector<std::vector<double>> storage_;
  std::vector<double*> cells_;
  std::vector<double* const*> entries_;
};

// The lengths of the output pins the effect last published to the host.
std::vector<int32_t> PublishedLengths(const std::vector<PinFormat>& pins);

}  // namespace host
