/*
 * Make must run first, since it sizes both buffers and sets the rate from which Select prepares
 * its engine; until a Select succeeds in that, the setters do nothing and Process writes silence.
 */
#include "web/src/Player.h"

#include <algorithm>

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
    // The new engine is prepared aside, so a failure here leaves the previous engine and tree_ in
    // place.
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
  if (!engine_) return;
  engine_->SetGainDb(band, static_cast<float>(gainDb));
  engine_->SetMute(band, mute ? 1.0f : 0.0f);
  engine_->SetSolo(band, solo ? 1.0f : 0.0f);
}

void Player::SetBypass(bool on) {
  // Inverted: bypass on means enabled 0.
  if (engine_) engine_->SetEnabled(on ? 0.0f : 1.0f);
}

void Player::Reset() {
  if (engine_) engine_->Activate();
}

void Player::Process(int32_t n) {
  // Bounds n to the buffers' size: 1500 becomes 1024, and -5 becomes 0.
  n = std::clamp(n, 0, kMostFrames);
  if (!engine_) {
    std::fill(out_.begin(), out_.begin() + n, 0.0f);
    return;
  }
  engine_->Process(in_.data(), static_cast<uint32_t>(n), nullptr, out_.data());
}

}  // namespace web
