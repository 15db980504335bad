#include "host/Blocks.h"

namespace host {

void PinBlocks::Resize(const std::vector<int32_t>& lengths, double fill, int32_t guard) {
  lengths_ = lengths;
  for (auto& l : lengths_) l = l < 0 ? 0 : l;
  guard_ = guard < 0 ? 0 : guard;
  storage_.assign(lengths_.size(), {});
  cells_.assign(lengths_.size(), nullptr);
  entries_.assign(lengths_.size(), nullptr);
  for (size_t k = 0; k < lengths_.size(); ++k) {
    storage_[k].assign(static_cast<size_t>(lengths_[k] + guard_), kGuard);
    for (int32_t i = 0; i < lengths_[k]; ++i) storage_[k][static_cast<size_t>(i)] = fill;
    cells_[k] = storage_[k].data();
    entries_[k] = &cells_[k];
  }
}

void PinBlocks::Fill(double value) {
  for (size_t k = 0; k < lengths_.size(); ++k)
    for (int32_t i = 0; i < lengths_[k]; ++i) storage_[k][static_cast<size_t>(i)] = value;
}

std::vector<double> PinBlocks::Copy(int32_t pin) const {
  const auto& s = storage_[static_cast<size_t>(pin)];
  return std::vector<double>(s.begin(), s.begin() + lengths_[static_cast<size_t>(pin)]);
}

bool PinBlocks::GuardsIntact() const {
  for (size_t k = 0; k < lengths_.size(); ++k)
    for (int32_t i = 0; i < guard_; ++i)
      if (storage_[k][static_cast<size_t>(lengths_[k] + i)] != kGuard) return false;
  return true;
}

std::vector<int32_t> PublishedLengths(const std::vector<PinFormat>& pins) {
  std::vector<int32_t> lengths;
  for (const auto& p : pins) lengths.push_back(p.length);
  return lengths;
}

}  // namespace host
