// The LV2 plug-ins: the module's analysis bank, then every band rebuilt alone at the input rate by the
// pipeline's synthesis.
//
// A block's way: run(n) gathers the input into the bank's block of L = kBlock samples; at each full block
// the bank splits it and every band's band-alone synthesizer rebuilds that band; the rebuilt blocks play
// out during the next L samples. A band output therefore lags its input by the bank delay (N-1)(2^S-1)
// plus L, which the latency port reports; `out` is the bands after gain, mute and solo, summed, and with
// bypass (enabled = 0) the input delayed alike. A switch between the two fades over kFade samples.
//
// Real time: every (stages, filter) configuration has its bank and synthesizers made at instantiate, so
// a change in run() only selects another and clears its histories (a restart from silence). run() never
// allocates, locks or waits.
#include <lv2/core/lv2.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <new>
#include <vector>

#include "PlugIn/Algorithms/Multirate/Bank.h"
#include "PlugIn/Algorithms/Multirate/Design.h"
#include "PlugIn/Algorithms/Multirate/PropertyTable.h"
#include "dsp/FloatEnvironment.h"
#include "lv2/Ports.h"
#include "pipeline/Synthesis.h"
#include "pipeline/Tree.h"

namespace sbzlv2 {
namespace {

constexpr int32_t kFade = 64;  // samples of the bypass crossfade

// One (stages, filter) configuration: the bank and one band-alone synthesizer per band.
struct Config {
  sbz::Bank bank;
  sbz::BankShape shape{};
  std::vector<pipeline::StreamingSynthesizer> alone;
  int64_t latency = 0;
};

// A control's value as an integer within [lo, hi], the nearest end for a value outside (infinities
// included); an unconnected port or a NaN gives fallback.
int32_t IntegerControl(const float* port, int32_t lo, int32_t hi, int32_t fallback) {
  if (!port || std::isnan(*port)) return fallback;
  const float v = std::nearbyint(*port);
  return v <= static_cast<float>(lo) ? lo : v >= static_cast<float>(hi) ? hi : static_cast<int32_t>(v);
}
// The module's "QMF filter" choice of value v (its cell k holds value k): the filter port takes the module's values.
const sbz::ChoiceRow& Choice(int32_t v) {
  for (const sbz::ChoiceRow& c : sbz::kQmfFilterChoices)
    if (c.cell == v) return c;
  return sbz::kQmfFilterChoices[0];
}

bool Toggle(const float* port, bool fallback) { return port && !std::isnan(*port) ? *port > 0.5f : fallback; }

class Instance {
 public:
  explicit Instance(const Variant& variant) : v_(variant) { gainDb_.fill(NAN); }

  // [allocates] Every configuration; false when one cannot be made.
  bool Make(double rate) {
    const pipeline::TreeShape base{v_.octave, 1, kBlock, rate, 32};
    for (int32_t f = 0; f < kFilterCount; ++f) {
      const int32_t taps = sbz::TapCountFor(f);
      const auto prototype = pipeline::PrototypeForLabel(Choice(f).name);
      if (!prototype || static_cast<int32_t>(prototype->h0.size()) != taps) return false;
      for (int32_t s = 1; s <= v_.maxStages; ++s) {
        auto c = std::make_unique<Config>();
        c->shape = {s, v_.octave ? sbz::kOctaveTree : sbz::kUniformTree, taps, kBlock};
        if (!c->bank.MakeTaps(f, taps)) return false;
        c->bank.BuildBank(c->shape);
        if (!c->bank.AllocateWorkBuffers() || !c->bank.ReadyFor(c->shape)) return false;
        pipeline::TreeShape shape = base;
        shape.stages = s;
        shape.taps = taps;
        for (int32_t b = 0; b < shape.BandCount(); ++b) c->alone.emplace_back(shape, prototype->h0, b);
        c->latency = Latency(taps, s);
        mostLatency_ = std::max(mostLatency_, c->latency);
        configs_[static_cast<size_t>(f)][static_cast<size_t>(s - 1)] = std::move(c);
      }
    }
    size_t ring = 1;
    while (ring <= static_cast<size_t>(mostLatency_)) ring <<= 1;
    dry_.assign(ring, 0.0f);
    for (int32_t k = 0; k < kMostBands; ++k) pinCells_[static_cast<size_t>(k)] = pins_[static_cast<size_t>(k)].data();
    for (int32_t k = 0; k < kMostBands; ++k) pinAddresses_[static_cast<size_t>(k)] = &pinCells_[static_cast<size_t>(k)];
    Select(v_.defaultStages, 0);
    return true;
  }

  void Connect(uint32_t port, void* data) {
    if (port < PortCount(v_)) ports_[port] = static_cast<float*>(data);
  }

  // The start of a run: every history, the gathered block and the bypass line back to silence.
  void Activate() {
    Restart();
    std::fill(dry_.begin(), dry_.end(), 0.0f);
    dryAt_ = 0;
    mix_ = Toggle(ports_[kEnabled], true) ? 1.0f : 0.0f;
  }

  void Run(uint32_t n) {
    const sbz::FlushDenormalsScope flush;  // histories never go subnormal-slow; the caller's MXCSR comes back
    const int32_t stages = IntegerControl(ports_[kStages], 1, v_.maxStages, v_.defaultStages);
    const int32_t filter = IntegerControl(ports_[kFilter], 0, kFilterCount - 1, 0);
    if (stages != stages_ || filter != filter_) {
      Select(stages, filter);
      Restart();
    }
    if (ports_[kLatency]) *ports_[kLatency] = static_cast<float>(config_->latency);
    UpdateGains();
    const float target = Toggle(ports_[kEnabled], true) ? 1.0f : 0.0f;
    const float* in = ports_[kIn];
    const int32_t bands = BandCount();
    for (uint32_t done = 0; done < n;) {
      const uint32_t chunk = std::min<uint32_t>(n - done, static_cast<uint32_t>(kBlock - at_));
      Gather(in ? in + done : nullptr, chunk);
      for (int32_t b = 0; b < v_.maxBands; ++b) {
        float* to = ports_[BandPort(v_, b)];
        if (!to) continue;
        if (b < bands) {
          const double* from = rebuilt_[static_cast<size_t>(b)].data() + at_;
          for (uint32_t i = 0; i < chunk; ++i) to[done + i] = static_cast<float>(from[i]);
        } else {
          std::fill(to + done, to + done + chunk, 0.0f);
        }
      }
      Mix(ports_[kOut] ? ports_[kOut] + done : nullptr, chunk, target);
      at_ += static_cast<int32_t>(chunk);
      done += chunk;
      if (at_ == kBlock) {
        Split();
        at_ = 0;
      }
    }
  }

 private:
  int32_t BandCount() const { return sbz::BandCount(config_->shape.tree, config_->shape.stages); }

  void Select(int32_t stages, int32_t filter) {
    stages_ = stages;
    filter_ = filter;
    config_ = configs_[static_cast<size_t>(filter)][static_cast<size_t>(stages - 1)].get();
  }

  // The selected configuration from silence, as if only zeros had come in before: the gathering keeps
  // its place in the block, what it holds so far is zeroed.
  void Restart() {
    block_.fill(0.0);
    config_->bank.ClearHistories();
    for (auto& s : config_->alone) s.Reset();
    for (auto& r : rebuilt_) r.fill(0.0);
  }

  // Linear gain per band: mute wins; while any solo of a band the stage count has is on, only soloed
  // bands sound.
  void UpdateGains() {
    bool anySolo = false;
    for (int32_t b = 0; b < BandCount(); ++b) anySolo = anySolo || Toggle(ports_[SoloPort(v_, b)], false);
    for (int32_t b = 0; b < v_.maxBands; ++b) {
      const float* gain = ports_[GainPort(v_, b)];
      const float db = gain && !std::isnan(*gain) ? std::clamp(*gain, kMinGainDb, kMaxGainDb) : 0.0f;
      if (db != gainDb_[static_cast<size_t>(b)]) {
        gainDb_[static_cast<size_t>(b)] = db;
        linear_[static_cast<size_t>(b)] = std::pow(10.0, static_cast<double>(db) / 20.0);
      }
      const bool silent = Toggle(ports_[MutePort(v_, b)], false) || (anySolo && !Toggle(ports_[SoloPort(v_, b)], false));
      applied_[static_cast<size_t>(b)] = silent ? 0.0 : linear_[static_cast<size_t>(b)];
    }
  }

  // chunk input samples into the block (a missing input or a non-finite sample is silence, so that no
  // history ever holds NaN) and into the bypass line.
  void Gather(const float* in, uint32_t chunk) {
    const size_t mask = dry_.size() - 1;
    for (uint32_t i = 0; i < chunk; ++i) {
      const float x = in && std::isfinite(in[i]) ? in[i] : 0.0f;
      block_[static_cast<size_t>(at_) + i] = x;
      dry_[(dryAt_ + i) & mask] = x;
    }
  }

  // out = the gained bands' sum, crossfaded towards the delayed input while bypassed.
  void Mix(float* out, uint32_t chunk, float target) {
    const size_t mask = dry_.size() - 1;
    const size_t lag = static_cast<size_t>(config_->latency);
    const int32_t bands = BandCount();
    std::array<double, kBlock> wet{};
    for (int32_t b = 0; b < bands; ++b) {
      const double g = applied_[static_cast<size_t>(b)];
      if (g == 0.0) continue;
      const double* from = rebuilt_[static_cast<size_t>(b)].data() + at_;
      for (uint32_t i = 0; i < chunk; ++i) wet[i] += g * from[i];
    }
    for (uint32_t i = 0; i < chunk; ++i) {
      if (mix_ != target) mix_ = target > mix_ ? std::min(target, mix_ + 1.0f / kFade) : std::max(target, mix_ - 1.0f / kFade);
      const float dry = dry_[(dryAt_ + i - lag) & mask];
      const float value = mix_ == 1.0f ? static_cast<float>(wet[i]) : mix_ * static_cast<float>(wet[i]) + (1.0f - mix_) * dry;
      if (out) out[i] = value;
    }
    dryAt_ = (dryAt_ + chunk) & mask;
  }

  // One full block through the bank, then every band rebuilt alone.
  void Split() {
    config_->bank.ProcessBlock(block_.data(), pinAddresses_.data());
    const int32_t bands = BandCount();
    for (int32_t b = 0; b < bands; ++b)
      config_->alone[static_cast<size_t>(b)].Push(pinCells_.data(), rebuilt_[static_cast<size_t>(b)].data());
  }

  const Variant& v_;
  std::array<float*, kMostPorts> ports_{};
  std::array<std::array<std::unique_ptr<Config>, 8>, kFilterCount> configs_;
  Config* config_ = nullptr;
  int32_t stages_ = 0, filter_ = 0;
  int64_t mostLatency_ = 0;

  std::array<double, kBlock> block_{};  // the block being gathered, at_ samples so far
  int32_t at_ = 0;
  // Pin k of the bank: at most L/2 samples (the octave tree's top band).
  std::array<std::array<double, kBlock / 2>, kMostBands> pins_{};
  std::array<double*, kMostBands> pinCells_{};
  std::array<double* const*, kMostBands> pinAddresses_{};
  // Band b rebuilt alone from the last full block: plays out while the next one is gathered.
  std::array<std::array<double, kBlock>, kMostBands> rebuilt_{};

  std::array<float, kMostBands> gainDb_{};
  std::array<double, kMostBands> linear_{}, applied_{};
  std::vector<float> dry_;  // the bypass line: the input's last dry_.size() samples, a power of two
  size_t dryAt_ = 0;
  float mix_ = 1.0f;        // 1 the bands, 0 the delayed input
};

template <int V>
LV2_Handle Instantiate(const LV2_Descriptor*, double rate, const char*, const LV2_Feature* const*) {
  try {
    auto instance = std::make_unique<Instance>(kVariants[V]);
    if (!instance->Make(rate)) return nullptr;
    return instance.release();
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

void ConnectPort(LV2_Handle h, uint32_t port, void* data) { static_cast<Instance*>(h)->Connect(port, data); }
void Activate(LV2_Handle h) { static_cast<Instance*>(h)->Activate(); }
void Run(LV2_Handle h, uint32_t n) { static_cast<Instance*>(h)->Run(n); }
void Deactivate(LV2_Handle) {}
void Cleanup(LV2_Handle h) { delete static_cast<Instance*>(h); }
const void* ExtensionData(const char*) { return nullptr; }

const LV2_Descriptor descriptors[kVariantCount] = {
    {kVariants[0].uri, Instantiate<0>, ConnectPort, Activate, Run, Deactivate, Cleanup, ExtensionData},
    {kVariants[1].uri, Instantiate<1>, ConnectPort, Activate, Run, Deactivate, Cleanup, ExtensionData},
};

}  // namespace
}  // namespace sbzlv2

extern "C" LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index) {
  return index < sbzlv2::kVariantCount ? &sbzlv2::descriptors[index] : nullptr;
}
