// The LV2 plug-ins: a map from the ports (Ports.h) onto the pipeline's real-time engine (pipeline/Engine.h),
// which does all the work: control ports become its settings at every run(), audio ports its buffers,
// and the latency port reports its latency. An unconnected control acts as the control's default.
#include <lv2/core/lv2.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <new>

#include "lv2/Ports.h"
#include "pipeline/Engine.h"

namespace sbzlv2 {
namespace {

float Value(const float* port) { return port ? *port : NAN; }

class Instance {
 public:
  explicit Instance(const Variant& variant) : v_(variant) {}

  // [allocates] Every configuration of the engine; false when one cannot be made.
  bool Make(double rate) { return engine_.Prepare(pipeline::PluginSetup(v_.octave, rate)); }

  void Connect(uint32_t port, void* data) {
    if (port < PortCount(v_)) ports_[port] = static_cast<float*>(data);
  }

  void Activate() {
    Controls();
    engine_.Activate();
  }

  void Run(uint32_t n) {
    Controls();
    if (ports_[kLatency]) *ports_[kLatency] = static_cast<float>(engine_.Latency());
    std::array<float*, kMostBands> bands{};
    for (int32_t b = 0; b < v_.maxBands; ++b) bands[static_cast<size_t>(b)] = ports_[BandPort(v_, b)];
    engine_.Process(ports_[kIn], n, bands.data(), ports_[kOut]);
  }

 private:
  void Controls() {
    engine_.SetStages(Value(ports_[kStages]));
    engine_.SetFilter(Value(ports_[kFilter]));
    engine_.SetEnabled(Value(ports_[kEnabled]));
    for (int32_t b = 0; b < v_.maxBands; ++b) {
      engine_.SetGainDb(b, Value(ports_[GainPort(v_, b)]));
      engine_.SetMute(b, Value(ports_[MutePort(v_, b)]));
      engine_.SetSolo(b, Value(ports_[SoloPort(v_, b)]));
    }
  }

  const Variant& v_;
  std::array<float*, kMostPorts> ports_{};
  pipeline::Engine engine_;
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
