#include "web/src/Player.h"

#include <algorithm>
#include <cmath>

#include "PlugIn/Algorithms/Multirate/Design.h"

namespace web {

bool Player::Make(double rate) {
  rate_ = rate;
  in_.assign(kMostFrames, 0.0f);
  out_.assign(kMostFrames, 0.0f);
  return true;
}

bool Player::Select(int32_t tree, int32_t stages, int32_t filter) {
  if (tree != tree_ || !engine_) {
    auto engine = std::make_unique<pipeline::Engine>();
    if (!engine->Prepare(pipeline::PluginSetup(sbz::IsOctave(tree), rate_))) return false;
    engine_ = std::move(engine);
    tree_ = tree;
  }
  if (stages < 1 || stages > engine_->MaxStages()) return false;
  engine_->SetStages(static_cast<float>(stages));
  engine_->SetFilter(static_cast<float>(filter));
  Reset();
  return true;
}

void Player::SetBand(int32_t band, double gainDb, bool mute, bool solo) {
  if (band < 0 || band >= pipeline::Engine::kMostBands) return;
  Band& c = controls_[static_cast<size_t>(band)];
  c.gainDb = gainDb;
  c.mute = mute;
  c.solo = solo;
  Targets();
}

void Player::SetBypass(bool on) {
  if (engine_) engine_->SetEnabled(on ? 0.0f : 1.0f);
}

// Mute wins; while any band is soloed only soloed bands sound.
void Player::Targets() {
  bool anySolo = false;
  for (const Band& c : controls_) anySolo = anySolo || c.solo;
  for (Band& c : controls_) c.target = c.mute || (anySolo && !c.solo) ? 0.0 : std::pow(10.0, c.gainDb / 20.0);
}

void Player::Reset() {
  for (Band& c : controls_) c.now = c.target;
  if (engine_) engine_->Activate();
}

void Player::Process(int32_t n) {
  n = std::clamp(n, 0, kMostFrames);
  if (!engine_) {
    std::fill(out_.begin(), out_.begin() + n, 0.0f);
    return;
  }
  const double step = static_cast<double>(kStep) / kRamp;
  for (int32_t at = 0; at < n; at += kStep) {
    for (int32_t b = 0; b < pipeline::Engine::kMostBands; ++b) {
      Band& c = controls_[static_cast<size_t>(b)];
      if (c.now != c.target) {
        const double move = step * std::max(1.0, std::max(c.now, c.target));
        c.now = c.target > c.now ? std::min(c.target, c.now + move) : std::max(c.target, c.now - move);
      }
      engine_->SetMute(b, c.now == 0.0 ? 1.0f : 0.0f);
      engine_->SetGainDb(b, c.now > 0.0 ? static_cast<float>(20.0 * std::log10(c.now)) : pipeline::Engine::kMinGainDb);
    }
    const auto chunk = static_cast<uint32_t>(std::min(kStep, n - at));
    engine_->Process(in_.data() + at, chunk, nullptr, out_.data() + at);
  }
}

}  // namespace web
