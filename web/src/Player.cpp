#include "web/src/Player.h"

#include <algorithm>
#include <cmath>

#include "PlugIn/Algorithms/Multirate/Design.h"
#include "PlugIn/Algorithms/Multirate/PropertyTable.h"
#include "pipeline/Tree.h"

namespace web {

bool Player::Make(double rate) {
  rate_ = rate;
  in_.assign(kMostFrames, 0.0f);
  out_.assign(kMostFrames, 0.0f);
  block_.assign(kBlock, 0.0);
  return true;
}

bool Player::Select(int32_t tree, int32_t stages, int32_t filter) {
  const char* label = nullptr;
  for (const sbz::ChoiceRow& c : sbz::kQmfFilterChoices)
    if (c.cell == filter) label = c.name;
  const auto prototype = label ? pipeline::PrototypeForLabel(label) : std::nullopt;
  const int32_t taps = sbz::TapCountFor(filter);
  if (!prototype || static_cast<int32_t>(prototype->h0.size()) != taps) return false;
  shape_ = {stages, tree, taps, kBlock};
  if (!bank_.MakeTaps(filter, taps)) return false;
  bank_.BuildBank(shape_);
  if (!bank_.AllocateWorkBuffers() || !bank_.ReadyFor(shape_)) return false;
  pipeline::TreeShape shape{sbz::IsOctave(tree), stages, kBlock, rate_, taps};
  bands_ = shape.BandCount();
  alone_.clear();
  for (int32_t b = 0; b < bands_; ++b) alone_.emplace_back(shape, prototype->h0, b);
  pins_.assign(static_cast<size_t>(bands_), std::vector<double>(kBlock / 2, 0.0));
  cells_.clear();
  addresses_.clear();
  for (auto& p : pins_) cells_.push_back(p.data());
  for (auto& c : cells_) addresses_.push_back(&c);
  rebuilt_.assign(static_cast<size_t>(bands_), std::vector<double>(kBlock, 0.0));
  controls_.assign(static_cast<size_t>(bands_), Band{});
  latency_ = shape.BankDelay() + kBlock;
  size_t ring = 1;
  while (ring <= static_cast<size_t>(latency_) + kMostFrames) ring <<= 1;
  dry_.assign(ring, 0.0f);
  Reset();
  return true;
}

void Player::SetBand(int32_t band, double gainDb, bool mute, bool solo) {
  if (band < 0 || band >= bands_) return;
  Band& c = controls_[static_cast<size_t>(band)];
  c.gainDb = gainDb;
  c.mute = mute;
  c.solo = solo;
  UpdateTargets();
}

// Mute wins; while any band is soloed only soloed bands sound.
void Player::UpdateTargets() {
  bool anySolo = false;
  for (const Band& c : controls_) anySolo = anySolo || c.solo;
  for (Band& c : controls_) c.target = c.mute || (anySolo && !c.solo) ? 0.0 : std::pow(10.0, c.gainDb / 20.0);
}

void Player::Reset() {
  std::fill(block_.begin(), block_.end(), 0.0);
  at_ = 0;
  bank_.ClearHistories();
  for (auto& s : alone_) s.Reset();
  for (auto& r : rebuilt_) std::fill(r.begin(), r.end(), 0.0);
  std::fill(dry_.begin(), dry_.end(), 0.0f);
  dryAt_ = 0;
  for (Band& c : controls_) c.now = c.target;
  mix_ = bypass_ ? 0.0f : 1.0f;
}

void Player::Process(int32_t n) {
  n = std::clamp(n, 0, kMostFrames);
  if (bands_ == 0) {
    std::fill(out_.begin(), out_.begin() + n, 0.0f);
    return;
  }
  const size_t mask = dry_.size() - 1;
  const auto lag = static_cast<size_t>(latency_);
  const float target = bypass_ ? 0.0f : 1.0f;
  const double step = 1.0 / kFade;
  for (int32_t i = 0; i < n; ++i) {
    const float x = std::isfinite(in_[static_cast<size_t>(i)]) ? in_[static_cast<size_t>(i)] : 0.0f;
    block_[static_cast<size_t>(at_)] = x;
    dry_[dryAt_] = x;
    double wet = 0;
    for (int32_t b = 0; b < bands_; ++b) {
      Band& c = controls_[static_cast<size_t>(b)];
      if (c.now != c.target) c.now = c.target > c.now ? std::min(c.target, c.now + step * std::max(1.0, c.target))
                                                      : std::max(c.target, c.now - step * std::max(1.0, c.now));
      if (c.now != 0.0) wet += c.now * rebuilt_[static_cast<size_t>(b)][static_cast<size_t>(at_)];
    }
    if (mix_ != target) mix_ = target > mix_ ? std::min(target, mix_ + 1.0f / kFade) : std::max(target, mix_ - 1.0f / kFade);
    const float dry = dry_[(dryAt_ - lag) & mask];
    out_[static_cast<size_t>(i)] = mix_ == 1.0f ? static_cast<float>(wet) : mix_ * static_cast<float>(wet) + (1.0f - mix_) * dry;
    dryAt_ = (dryAt_ + 1) & mask;
    if (++at_ == kBlock) {
      Split();
      at_ = 0;
    }
  }
}

// One full block through the bank, then every band rebuilt alone.
void Player::Split() {
  bank_.ProcessBlock(block_.data(), addresses_.data());
  for (int32_t b = 0; b < bands_; ++b) alone_[static_cast<size_t>(b)].Push(cells_.data(), rebuilt_[static_cast<size_t>(b)].data());
}

}  // namespace web
