// The LV2 plug-ins: a map from the ports (Ports.h) onto the pipeline's real-time engine (pipeline/Engine.h),
// which does all the work: control ports become its settings at every run(), audio ports its buffers,
// and the latency port reports its latency. An unconnected control acts as the control's default. A
// stereo plug-in runs one engine per channel under the same controls, so each of its channels is the
// mono plug-in's on that channel, sample for sample.
//
// Ardour's inline display (HarrisonExtensions.h): after a run the band outputs' levels go to the meters
// (BandMeters.h), once the host has offered queue_draw or called render(); render() draws them on the
// host's GUI thread (MeterStrip.h).
#include <lv2/core/lv2.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "lv2/BandMeters.h"
#include "lv2/HarrisonExtensions.h"
#include "lv2/MeterStrip.h"
#include "lv2/Ports.h"
#include "pipeline/Engine.h"

namespace sbzlv2 {
namespace {

float Value(const float* port) { return port ? *port : NAN; }

class Instance {
 public:
  explicit Instance(const Variant& variant) : v_(variant) {}

  // [allocates] Every configuration of each channel's engine and the display's pixels; false when one
  // cannot be made.
  bool Make(double rate, const LV2_Feature* const* features) {
    for (int32_t c = 0; c < v_.channels; ++c)
      if (!engines_[static_cast<size_t>(c)].Prepare(pipeline::PluginSetup(v_.octave, rate))) return false;
    for (; features && *features; ++features)
      if (std::strcmp((*features)->URI, kInlineDisplayQueueDraw) == 0 && (*features)->data)
        display_ = static_cast<const InlineDisplay*>((*features)->data);
    meters_.Prepare(rate);
    return strip_.Allocate();
  }

  void Connect(uint32_t port, void* data) {
    if (port < PortCount(v_)) ports_[port] = static_cast<float*>(data);
  }

  void Activate() {
    Controls();
    for (int32_t c = 0; c < v_.channels; ++c) engines_[static_cast<size_t>(c)].Activate();
  }

  void Run(uint32_t n) {
    Controls();
    pipeline::Engine& first = engines_[0];
    if (float* latency = ports_[LatencyPort(v_)]) *latency = static_cast<float>(first.Latency());
    std::array<float*, kMostChannels * kMostBands> bands{};
    for (int32_t c = 0; c < v_.channels; ++c)
      for (int32_t b = 0; b < v_.maxBands; ++b) bands[static_cast<size_t>(c * kMostBands + b)] = ports_[BandPort(v_, b, c)];
    if (v_.channels == 2 && LeftWritesRightInput()) {
      // The host may connect an input to the same buffer as any output: here the right input is one the
      // left engine writes, so each chunk of it is set aside before the left engine runs over it.
      for (uint32_t at = 0; at < n; at += kChunk) {
        const uint32_t m = n - at < kChunk ? n - at : kChunk;
        const float* right = ports_[InPort(v_, 1)] + at;
        std::copy(right, right + m, aside_.begin());
        const float* left = ports_[InPort(v_, 0)];
        Process(0, left ? left + at : nullptr, at, m, bands.data());
        Process(1, aside_.data(), at, m, bands.data());
      }
    } else {
      for (int32_t c = 0; c < v_.channels; ++c) Process(c, ports_[InPort(v_, c)], 0, n, bands.data());
    }
    if ((display_ || shown_.load(std::memory_order_relaxed)) &&
        meters_.Measure(bands.data(), v_.channels, first.BandCount(), n) && display_)
      display_->queueDraw(display_->handle);
  }

  // [host's GUI thread]
  InlineDisplaySurface* Render(uint32_t w, uint32_t h) {
    shown_.store(true, std::memory_order_relaxed);
    return strip_.Render(meters_, v_.channels, w, h);
  }

 private:
  static constexpr uint32_t kChunk = 256;

  // Channel c's engine over m samples: in, null or its first; the outputs from sample `at` (bands: as in Run).
  void Process(int32_t c, const float* in, uint32_t at, uint32_t m, float* const* bands) {
    std::array<float*, kMostBands> own{};
    for (int32_t b = 0; b < v_.maxBands; ++b)
      if (float* y = bands[c * kMostBands + b]) own[static_cast<size_t>(b)] = y + at;
    float* out = ports_[OutPort(v_, c)];
    engines_[static_cast<size_t>(c)].Process(in, m, own.data(), out ? out + at : nullptr);
  }

  // The right input is connected to a buffer of one of the left channel's outputs.
  bool LeftWritesRightInput() const {
    const float* right = ports_[InPort(v_, 1)];
    if (!right) return false;
    if (ports_[OutPort(v_, 0)] == right) return true;
    for (int32_t b = 0; b < v_.maxBands; ++b)
      if (ports_[BandPort(v_, b, 0)] == right) return true;
    return false;
  }

  void Controls() {
    const float stages = Value(ports_[StagesPort(v_)]), filter = Value(ports_[FilterPort(v_)]);
    const float enabled = Value(ports_[EnabledPort(v_)]);
    for (int32_t c = 0; c < v_.channels; ++c) {
      pipeline::Engine& engine = engines_[static_cast<size_t>(c)];
      engine.SetStages(stages);
      engine.SetFilter(filter);
      engine.SetEnabled(enabled);
      for (int32_t b = 0; b < v_.maxBands; ++b) {
        engine.SetGainDb(b, Value(ports_[GainPort(v_, b)]));
        engine.SetMute(b, Value(ports_[MutePort(v_, b)]));
        engine.SetSolo(b, Value(ports_[SoloPort(v_, b)]));
      }
    }
  }

  const Variant& v_;
  std::array<float*, kMostPorts> ports_{};
  std::array<pipeline::Engine, kMostChannels> engines_;  // the first v_.channels are made
  const InlineDisplay* display_ = nullptr;  // the host's queue_draw, if it offered one
  std::atomic<bool> shown_{false};         // render() has been called: measure even without queue_draw
  BandMeters meters_;
  MeterStrip strip_;
  std::array<float, kChunk> aside_{};  // a chunk of the right input, when the left engine would overwrite it
};

template <int V>
LV2_Handle Instantiate(const LV2_Descriptor*, double rate, const char*, const LV2_Feature* const* features) {
  try {
    auto instance = std::make_unique<Instance>(kVariants[V]);
    if (!instance->Make(rate, features)) return nullptr;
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

InlineDisplaySurface* Render(LV2_Handle h, uint32_t w, uint32_t height) {
  return static_cast<Instance*>(h)->Render(w, height);
}
const InlineDisplayInterface kDisplayInterface{Render};

const void* ExtensionData(const char* uri) {
  return std::strcmp(uri, kInlineDisplayInterface) == 0 ? &kDisplayInterface : nullptr;
}

template <int V>
constexpr LV2_Descriptor DescriptorOf() {
  return {kVariants[V].uri, Instantiate<V>, ConnectPort, Activate, Run, Deactivate, Cleanup, ExtensionData};
}
const LV2_Descriptor descriptors[] = {DescriptorOf<0>(), DescriptorOf<1>(), DescriptorOf<2>(), DescriptorOf<3>()};
static_assert(sizeof descriptors / sizeof descriptors[0] == kVariantCount, "a descriptor for every plug-in");

}  // namespace
}  // namespace sbzlv2

extern "C" LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index) {
  return index < sbzlv2::kVariantCount ? &sbzlv2::descriptors[index] : nullptr;
}
