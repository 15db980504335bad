#include "pipeline/Engine.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <type_traits>

#include "PlugIn/Algorithms/Multirate/Bank.h"
#include "PlugIn/Algorithms/Multirate/Design.h"
#include "dsp/FloatEnvironment.h"
#include "pipeline/Gains.h"
#include "pipeline/Synthesis.h"

namespace pipeline {

// One (stages, filter) configuration: the bank and one band-alone synthesizer per band.
struct Engine::Config {
  sbz::Bank bank;
  TreeShape shape;
  std::vector<StreamingSynthesizer> alone;
  int64_t latency = 0;
};

static_assert(Engine::kFilterCount == sbz::kPrototypeCount, "a configuration per design of the table");

Engine::Engine() = default;
Engine::~Engine() = default;

bool Engine::Prepare(const EngineSetup& setup) {
  configs_.clear();
  config_ = nullptr;
  mostBands_ = 0;
  mostLatency_ = 0;
  const int tree = setup.octave ? sbz::kOctaveTree : sbz::kUniformTree;
  if (setup.maxStages < sbz::kMinStages || setup.maxStages > sbz::kMaxStages ||
      sbz::BandCount(tree, setup.maxStages) > kMostBands || setup.defaultStages < sbz::kMinStages ||
      setup.defaultStages > setup.maxStages || !(setup.rate > 0))
    return false;
  try {
    std::vector<std::unique_ptr<Config>> configs;
    configs.reserve(static_cast<size_t>(kFilterCount * setup.maxStages));
    int64_t most = 0;
    for (int f = 0; f < kFilterCount; ++f) {
      // configs_ is indexed by the filter value, which is the design's row in the module's table
      const sbz::PrototypeRow& filter = sbz::kPrototypes[f];
      const int taps = filter.taps;
      const std::vector<double> h0 = PrototypeLowpass(filter);
      for (int s = 1; s <= setup.maxStages; ++s) {
        auto c = std::make_unique<Config>();
        c->shape = TreeShape{setup.octave, s, kBlock, setup.rate, taps};
        if (!c->bank.MakeTaps(filter.value, taps)) return false;
        c->bank.BuildBank(c->shape.Bank());
        if (!c->bank.AllocateWorkBuffers() || !c->bank.ReadyFor(c->shape.Bank())) return false;
        for (int b = 0; b < c->shape.BandCount(); ++b) c->alone.emplace_back(c->shape, h0, b);
        c->latency = LatencyOf(c->shape);
        most = std::max(most, c->latency);
        configs.push_back(std::move(c));
      }
    }
    size_t ring = 1;
    while (ring <= static_cast<size_t>(most)) ring <<= 1;
    dry_.assign(ring, 0.0);
    configs_ = std::move(configs);
    mostLatency_ = most;
  } catch (const std::bad_alloc&) {
    configs_.clear();
    return false;
  }
  setup_ = setup;
  mostBands_ = sbz::BandCount(tree, setup.maxStages);
  for (int k = 0; k < kMostBands; ++k) pinCells_[static_cast<size_t>(k)] = pins_[static_cast<size_t>(k)].data();
  for (int k = 0; k < kMostBands; ++k) pinAddresses_[static_cast<size_t>(k)] = &pinCells_[static_cast<size_t>(k)];
  gainDb_.fill(0.0f);
  linear_.fill(1.0);
  mute_.fill(false);
  solo_.fill(false);
  stages_ = setup.defaultStages;
  filter_ = kDefaultFilter;
  enabled_ = true;
  Activate();
  return true;
}

Engine::Config* Engine::Wanted() const {
  if (configs_.empty()) return nullptr;
  return configs_[static_cast<size_t>(filter_ * setup_.maxStages + stages_ - 1)].get();
}

void Engine::SetLinearGain(int band, float db) {
  gainDb_[static_cast<size_t>(band)] = db;
  linear_[static_cast<size_t>(band)] = GainFactor(static_cast<double>(db));
}

int64_t Engine::Latency() const {
  const Config* c = Wanted();
  return c ? c->latency : 0;
}

int Engine::BandCount() const {
  const Config* c = Wanted();
  return c ? c->shape.BandCount() : 0;
}

const TreeShape& Engine::Shape() const {
  static const TreeShape none{};
  const Config* c = Wanted();
  return c ? c->shape : none;
}

void Engine::Activate() {
  config_ = Wanted();
  if (!config_) return;
  Restart();
  at_ = 0;
  std::fill(dry_.begin(), dry_.end(), 0.0);
  dryAt_ = 0;
  mix_ = enabled_ ? 1.0f : 0.0f;
  ranLatency_ = config_->latency;
  latencyChanged_ = false;
}

// The selected configuration from silence, as if only zeros had come in before: the gathering keeps its
// place in the block, what it holds so far is zeroed. The band weights take their values at once.
void Engine::Restart() {
  block_.fill(0.0);
  config_->bank.ClearHistories();
  for (auto& s : config_->alone) s.Reset();
  for (auto& r : rebuilt_) r.fill(0.0);
  jump_ = true;
}

void Engine::Process(const float* in, uint32_t n, float* const* bands, float* out) { Run(in, n, bands, out); }
void Engine::Process(const double* in, uint32_t n, double* const* bands, double* out) { Run(in, n, bands, out); }

template <typename T>
void Engine::Run(const T* in, uint32_t n, T* const* bands, T* out) {
  Config* wanted = Wanted();
  if (!wanted) {  // not prepared: no band outputs (MostBands() is 0), out silent
    if (out) std::fill(out, out + n, T{0});
    return;
  }
  const sbz::FlushDenormalsScope flush;  // histories never go subnormal-slow; the caller's MXCSR comes back
  if (wanted != config_) {
    config_ = wanted;
    Restart();
  }
  if (config_->latency != ranLatency_) {
    ranLatency_ = config_->latency;
    latencyChanged_ = true;
  }
  UpdateGains();
  const float target = enabled_ ? 1.0f : 0.0f;
  const int count = config_->shape.BandCount();
  for (uint32_t done = 0; done < n;) {
    const uint32_t chunk = std::min<uint32_t>(n - done, static_cast<uint32_t>(kBlock - at_));
    Gather(in ? in + done : nullptr, chunk);
    for (int b = 0; bands && b < mostBands_; ++b) {
      T* to = bands[b];
      if (!to) continue;
      if (b < count) {
        const double* from = rebuilt_[static_cast<size_t>(b)].data() + at_;
        for (uint32_t i = 0; i < chunk; ++i) to[done + i] = static_cast<T>(from[i]);
      } else {
        std::fill(to + done, to + done + chunk, T{0});
      }
    }
    Mix(out ? out + done : nullptr, chunk, target);
    at_ += static_cast<int32_t>(chunk);
    done += chunk;
    if (at_ == kBlock) {
      Analyze();
      at_ = 0;
    }
  }
}

// Each band's goal weight on `out`: mute wins; while any solo of a band the stage count has is on, only
// soloed bands sound. A goal that moved starts a ramp from where the weight is; at a stream's start or a
// restart the weights jump to their goals.
void Engine::UpdateGains() {
  bool anySolo = false;
  const int count = config_->shape.BandCount();
  for (int b = 0; b < count; ++b) anySolo = anySolo || solo_[static_cast<size_t>(b)];
  for (int b = 0; b < mostBands_; ++b) {
    const size_t k = static_cast<size_t>(b);
    const bool silent = BandSilenced(mute_[k], solo_[k], anySolo);
    const double goal = silent ? 0.0 : linear_[k];
    if (jump_) {
      goal_[k] = applied_[k] = goal;
      rampLeft_[k] = 0;
    } else if (goal != goal_[k]) {
      goal_[k] = goal;
      step_[k] = (goal - applied_[k]) / kRamp;
      rampLeft_[k] = kRamp;
    }
  }
  jump_ = false;
}

// chunk input samples into the block (a missing input or a non-finite sample is silence, so that no
// history ever holds NaN) and into the bypass line.
template <typename T>
void Engine::Gather(const T* in, uint32_t chunk) {
  const size_t mask = dry_.size() - 1;
  for (uint32_t i = 0; i < chunk; ++i) {
    const T x = in && std::isfinite(in[i]) ? in[i] : T{0};
    block_[static_cast<size_t>(at_) + i] = x;
    dry_[(dryAt_ + i) & mask] = x;
  }
}

// out = the weighted bands' sum, crossfaded towards the delayed input while bypassed. A band whose weight
// is ramping moves it one step per sample, reaching its goal exactly at the ramp's last sample.
template <typename T>
void Engine::Mix(T* out, uint32_t chunk, float target) {
  const size_t mask = dry_.size() - 1;
  const size_t lag = static_cast<size_t>(config_->latency);
  const int count = config_->shape.BandCount();
  std::array<double, kBlock> wet;  // only the chunk's samples are used, so only they are cleared
  std::fill(wet.begin(), wet.begin() + chunk, 0.0);
  for (int b = 0; b < count; ++b) {
    const size_t k = static_cast<size_t>(b);
    const double* from = rebuilt_[k].data() + at_;
    if (rampLeft_[k] == 0) {
      const double g = applied_[k];
      if (g == 0.0) continue;
      for (uint32_t i = 0; i < chunk; ++i) wet[i] += g * from[i];
      continue;
    }
    double g = applied_[k];
    int32_t left = rampLeft_[k];
    for (uint32_t i = 0; i < chunk; ++i) {
      if (left > 0) g = --left == 0 ? goal_[k] : g + step_[k];
      wet[i] += g * from[i];
    }
    applied_[k] = g;
    rampLeft_[k] = left;
  }
  if (mix_ == 1.0f && target == 1.0f) {  // playing the bands, no fade: the bypass line is not read
    if (out)
      for (uint32_t i = 0; i < chunk; ++i) out[i] = static_cast<T>(wet[i]);
    dryAt_ = (dryAt_ + chunk) & mask;
    return;
  }
  for (uint32_t i = 0; i < chunk; ++i) {
    if (mix_ != target) mix_ = target > mix_ ? std::min(target, mix_ + 1.0f / kFade) : std::max(target, mix_ - 1.0f / kFade);
    const double dry = dry_[(dryAt_ + i - lag) & mask];
    T value;
    if constexpr (std::is_same_v<T, float>) {  // in float, as the float face has always summed
      value = mix_ == 1.0f ? static_cast<float>(wet[i])
                           : mix_ * static_cast<float>(wet[i]) + (1.0f - mix_) * static_cast<float>(dry);
    } else {
      value = mix_ == 1.0f ? wet[i] : mix_ * wet[i] + (1.0 - mix_) * dry;
    }
    if (out) out[i] = value;
  }
  dryAt_ = (dryAt_ + chunk) & mask;
}

// One full block through the bank, then every band rebuilt alone.
void Engine::Analyze() {
  config_->bank.ProcessBlock(block_.data(), pinAddresses_.data());
  const int count = config_->shape.BandCount();
  for (int b = 0; b < count; ++b)
    config_->alone[static_cast<size_t>(b)].Push(pinCells_.data(), rebuilt_[static_cast<size_t>(b)].data());
}

}  // namespace pipeline
