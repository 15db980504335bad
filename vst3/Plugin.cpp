// The VST 3 plug-ins: one factory with the processor and the controller of each variant of
// pipeline/PluginControls.h. The processor is a map from the format's buses and parameter changes onto one
// pipeline::Engine per channel, which does all the work; the controller is a map from the parameters
// (Parameters.h) onto the names, ranges, defaults and labels every plug-in format shows. Neither holds DSP,
// a range or a default of its own.
//
// Threads, as the format assigns them: process() on the audio thread; everything else on the host's main
// thread, setActive and setupProcessing only while not processing. The processor's parameter values are
// atomics, so that getState and setState on the main thread may meet a process() on the audio thread: a
// state read there is applied by the next process(), which allocates, locks and waits for nothing.
//
// The latency: getLatencySamples gives that of the configuration the processor runs. After a run in which
// a parameter change moved it, the processor writes the new latency to the read-only parameter "Latency"
// (an output parameter change), the host hands it to the controller on its main thread, and the
// controller asks the host to restart the component with kLatencyChanged, upon which the host reads it.
#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "pipeline/Engine.h"
#include "pipeline/PluginControls.h"
#include "pipeline/Settings.h"
#include "vst3/Parameters.h"
#include "vst3/State.h"
#include "vst3/Vst3Interfaces.h"

#ifndef SBZ_VERSION
#error "SBZ_VERSION (the project's version) must be defined"
#endif

namespace sbzvst3 {
namespace {

using namespace vst3;  // NOLINT: this file is the format's implementation
using pipeline::kPluginVariants;

// Class IDs: fixed forever, hosts save them in sessions. Index: the variant.
constexpr Uid kProcessorCid[kVariantCount] = {
    MakeUid(0x5B1D0C7A, 0x3E4F4A21, 0x9C8B7D6E, 0x0F1A2B01), MakeUid(0x5B1D0C7A, 0x3E4F4A21, 0x9C8B7D6E, 0x0F1A2B02)};
constexpr Uid kControllerCid[kVariantCount] = {
    MakeUid(0x5B1D0C7A, 0x3E4F4A21, 0x9C8B7D6E, 0x0F1A2C01), MakeUid(0x5B1D0C7A, 0x3E4F4A21, 0x9C8B7D6E, 0x0F1A2C02)};
constexpr const char* kVendor = "Subbandizer contributors";
constexpr const char* kUrl = "https://subbandizer.example";
constexpr const char* kSubCategories = "Fx|Analyzer";
constexpr const char* kSdkVersion = "VST 3.7.0";  // the interface version these declarations follow
constexpr const char* kProcessorCategory = "Audio Module Class";
constexpr const char* kControllerCategory = "Component Controller Class";
constexpr int kMostChannels = 2;
// Parameter queues one process() reads at most: every parameter once, with room.
constexpr int kMostQueues = 2 * kMostParams;

void CopyText(char* to, size_t size, const char* from) {
  std::strncpy(to, from, size - 1);
  to[size - 1] = '\0';
}
// ASCII (every text of these plug-ins) as UTF-16.
void CopyText16(char16* to, size_t size, const char* from) {
  size_t i = 0;
  for (; i + 1 < size && from[i]; ++i) to[i] = static_cast<char16>(static_cast<unsigned char>(from[i]));
  to[i] = 0;
}

// The channel count of an arrangement: its speakers.
int ChannelsOf(SpeakerArrangement a) {
  int n = 0;
  for (; a; a &= a - 1) ++n;
  return n;
}

// ---- the processor ----------------------------------------------------------------------------------------

class Processor final : public IComponent, public IAudioProcessor {
 public:
  explicit Processor(int variant) : variant_(variant), v_(kPluginVariants[variant]) {
    for (int i = 0; i < ParamCount(v_); ++i) plain_[static_cast<size_t>(i)].store(DefaultPlain(v_, ParamAt(v_, i)));
    latency_.store(static_cast<uint32_t>(LatencyNow()));
  }

  // FUnknown
  tresult SBZ_VST3_API queryInterface(const TUID iid, void** obj) override {
    if (!obj) return kInvalidArgument;
    if (kFUnknownIid.Is(iid) || kIPluginBaseIid.Is(iid) || kIComponentIid.Is(iid)) {
      *obj = static_cast<IComponent*>(this);
    } else if (kIAudioProcessorIid.Is(iid)) {
      *obj = static_cast<IAudioProcessor*>(this);
    } else {
      *obj = nullptr;
      return kNoInterface;
    }
    addRef();
    return kResultOk;
  }
  uint32_t SBZ_VST3_API addRef() override { return ++refs_; }
  uint32_t SBZ_VST3_API release() override {
    const uint32_t left = --refs_;
    if (left == 0) delete this;
    return left;
  }

  // IPluginBase
  tresult SBZ_VST3_API initialize(FUnknown*) override { return kResultOk; }
  tresult SBZ_VST3_API terminate() override {
    active_ = false;
    for (auto& e : engines_) e.reset();
    return kResultOk;
  }

  // IComponent
  tresult SBZ_VST3_API getControllerClassId(TUID classId) override {
    kControllerCid[variant_].CopyTo(classId);
    return kResultOk;
  }
  tresult SBZ_VST3_API setIoMode(int32_t) override { return kNotImplemented; }
  int32_t SBZ_VST3_API getBusCount(int32_t type, int32_t dir) override {
    if (type != kAudio) return 0;
    return dir == kInput ? 1 : dir == kOutput ? 1 + v_.bands : 0;
  }
  tresult SBZ_VST3_API getBusInfo(int32_t type, int32_t dir, int32_t index, BusInfo& bus) override {
    if (index < 0 || index >= getBusCount(type, dir)) return kInvalidArgument;
    bus.mediaType = kAudio;
    bus.direction = dir;
    bus.channelCount = channels_;
    // Bus 0 of each direction is the main bus; output bus 1 + b carries band b alone.
    char name[32] = "In";
    if (dir == kOutput) {
      if (index == 0)
        CopyText(name, sizeof name, "Out");
      else
        pipeline::BandLabel(index - 1, name, sizeof name);
    }
    CopyText16(bus.name, 128, name);
    bus.busType = index == 0 ? kMain : kAux;
    bus.flags = kDefaultActive;
    return kResultOk;
  }
  tresult SBZ_VST3_API getRoutingInfo(RoutingInfo&, RoutingInfo&) override { return kNotImplemented; }
  tresult SBZ_VST3_API activateBus(int32_t type, int32_t dir, int32_t index, TBool) override {
    // Every bus is always processed: an inactive one is simply not given buffers.
    return index >= 0 && index < getBusCount(type, dir) ? kResultOk : kInvalidArgument;
  }
  // [allocates] The engines of the arrangement at the set-up rate, every parameter applied, a fresh start.
  tresult SBZ_VST3_API setActive(TBool state) override {
    if (!state) {
      active_ = false;
      return kResultOk;
    }
    try {
      for (int c = 0; c < kMostChannels; ++c) {
        auto& engine = engines_[static_cast<size_t>(c)];
        if (c >= channels_) {
          engine.reset();
          continue;
        }
        if (engine && preparedRate_ == rate_) continue;
        auto made = std::make_unique<pipeline::Engine>();
        if (!made->Prepare(pipeline::PluginSetup(v_.octave, rate_))) return kOutOfMemory;
        engine = std::move(made);
      }
    } catch (const std::bad_alloc&) {
      return kOutOfMemory;
    }
    preparedRate_ = rate_;
    reload_.store(false);
    for (int c = 0; c < channels_; ++c) {
      pipeline::Engine& engine = *engines_[static_cast<size_t>(c)];
      ApplyAll(engine);
      engine.Activate();
      engine.TakeLatencyChange();
    }
    latency_.store(static_cast<uint32_t>(engines_[0]->Latency()));
    active_ = true;
    return kResultOk;
  }
  // [main thread, any time] Read into the parameter values; a running processor applies them at its next
  // process().
  tresult SBZ_VST3_API setState(IBStream* stream) override {
    double plain[kMostParams];
    for (int i = 0; i < ParamCount(v_); ++i) plain[i] = DefaultPlain(v_, ParamAt(v_, i));
    if (!ReadState(stream, variant_, v_, plain)) return kResultFalse;
    for (int i = 0; i < ParamCount(v_); ++i)
      if (ParamAt(v_, i).kind != Kind::kLatency) plain_[static_cast<size_t>(i)].store(plain[i]);
    if (active_) reload_.store(true);
    // What the host reads from now on: the engines run this configuration from their next process().
    latency_.store(static_cast<uint32_t>(LatencyNow()));
    return kResultOk;
  }
  tresult SBZ_VST3_API getState(IBStream* stream) override {
    double plain[kMostParams];
    for (int i = 0; i < ParamCount(v_); ++i) plain[i] = plain_[static_cast<size_t>(i)].load();
    return WriteState(stream, variant_, v_, plain) ? kResultOk : kResultFalse;
  }

  // IAudioProcessor
  // The main input, the main output and every band output alike: all mono or all stereo.
  tresult SBZ_VST3_API setBusArrangements(SpeakerArrangement* ins, int32_t numIns, SpeakerArrangement* outs,
                                          int32_t numOuts) override {
    if (active_ || numIns != 1 || numOuts != 1 + v_.bands || !ins || !outs) return kResultFalse;
    const int channels = ChannelsOf(ins[0]);
    if (channels < 1 || channels > kMostChannels) return kResultFalse;
    for (int32_t b = 0; b < numOuts; ++b)
      if (ChannelsOf(outs[b]) != channels) return kResultFalse;
    channels_ = channels;
    return kResultTrue;
  }
  tresult SBZ_VST3_API getBusArrangement(int32_t dir, int32_t index, SpeakerArrangement& arr) override {
    if (index < 0 || index >= getBusCount(kAudio, dir)) return kInvalidArgument;
    arr = channels_ == 1 ? kMono : kStereo;
    return kResultOk;
  }
  tresult SBZ_VST3_API canProcessSampleSize(int32_t size) override {
    return size == kSample32 || size == kSample64 ? kResultTrue : kResultFalse;
  }
  uint32_t SBZ_VST3_API getLatencySamples() override { return latency_.load(); }
  tresult SBZ_VST3_API setupProcessing(ProcessSetup& setup) override {
    if (active_) return kResultFalse;
    if (canProcessSampleSize(setup.symbolicSampleSize) != kResultTrue || !(setup.sampleRate > 0))
      return kInvalidArgument;
    rate_ = setup.sampleRate;
    return kResultOk;
  }
  tresult SBZ_VST3_API setProcessing(TBool) override { return kResultOk; }
  // [audio thread; no allocation, lock or wait]
  tresult SBZ_VST3_API process(ProcessData& data) override {
    if (!active_ || !engines_[0]) return kNotInitialized;
    if (data.numSamples < 0) return kInvalidArgument;
    if (reload_.exchange(false))
      for (int c = 0; c < channels_; ++c) ApplyAll(*engines_[static_cast<size_t>(c)]);
    if (data.symbolicSampleSize == kSample64)
      Run<double>(data);
    else
      Run<float>(data);
    bool moved = false;
    for (int c = 0; c < channels_; ++c) moved = engines_[static_cast<size_t>(c)]->TakeLatencyChange() || moved;
    if (moved) {
      const int64_t latency = engines_[0]->Latency();
      latency_.store(static_cast<uint32_t>(latency));
      if (data.outputParameterChanges) {
        int32_t index = 0;
        IParamValueQueue* queue = data.outputParameterChanges->addParameterData(kLatencyId, index);
        const Param p = ParamAt(v_, IndexOf(v_, kLatencyId));
        if (queue) queue->addPoint(0, ToNormalized(v_, p, static_cast<double>(latency)), index);
      }
    }
    return kResultOk;
  }
  uint32_t SBZ_VST3_API getTailSamples() override { return latency_.load(); }

 private:
  // The latency the parameter values give (before the engines run them).
  int64_t LatencyNow() const {
    return LatencyFor(v_, static_cast<int>(plain_[static_cast<size_t>(IndexOf(v_, kStagesId))].load()),
                      static_cast<int>(plain_[static_cast<size_t>(IndexOf(v_, kFilterId))].load()));
  }
  void ApplyAll(pipeline::Engine& engine) {
    for (int i = 0; i < ParamCount(v_); ++i) Apply(engine, ParamAt(v_, i), plain_[static_cast<size_t>(i)].load());
  }

  // A bus's channel c from sample `at`, or null when the host gave none.
  template <typename T>
  static T* Channel(const AudioBusBuffers* buses, int32_t count, int32_t bus, int c, int32_t at) {
    if (!buses || bus >= count || c >= buses[bus].numChannels) return nullptr;
    T** channels = reinterpret_cast<T**>(buses[bus].channelBuffers32);
    return channels && channels[c] ? channels[c] + at : nullptr;
  }

  // The block in runs between the parameter changes' sample offsets: each change takes effect from its
  // offset on (a point at or beyond the block's end, from the next block).
  template <typename T>
  void Run(ProcessData& data) {
    const int32_t n = data.numSamples;
    struct Queue {
      IParamValueQueue* queue;
      int index;  // parameter index
      int32_t points, next, offset;  // point count, next point, next point's offset (clamped to 0..n)
      double value;                  // next point's value
    };
    std::array<Queue, kMostQueues> queues;
    int count = 0;
    if (IParameterChanges* changes = data.inputParameterChanges) {
      const int32_t total = std::min<int32_t>(changes->getParameterCount(), kMostQueues);
      for (int32_t q = 0; q < total; ++q) {
        IParamValueQueue* queue = changes->getParameterData(q);
        if (!queue) continue;
        const int index = IndexOf(v_, queue->getParameterId());
        if (index < 0 || ParamAt(v_, index).kind == Kind::kLatency) continue;
        Queue entry{queue, index, queue->getPointCount(), 0, 0, 0};
        if (entry.points > 0 && Load(entry.queue, 0, n, &entry.offset, &entry.value)) queues[static_cast<size_t>(count++)] = entry;
      }
    }
    int bands = BandsNow();
    int32_t at = 0;
    for (;;) {
      int32_t until = n;
      for (int q = 0; q < count; ++q)
        if (queues[static_cast<size_t>(q)].next < queues[static_cast<size_t>(q)].points)
          until = std::min(until, queues[static_cast<size_t>(q)].offset);
      if (until > at) {
        Segment<T>(data, at, until - at);
        at = until;
      }
      bool left = false;
      for (int q = 0; q < count; ++q) {
        Queue& e = queues[static_cast<size_t>(q)];
        while (e.next < e.points && e.offset <= at) {
          const Param p = ParamAt(v_, e.index);
          const double plain = ToPlain(v_, p, e.value);
          plain_[static_cast<size_t>(e.index)].store(plain, std::memory_order_relaxed);
          for (int c = 0; c < channels_; ++c) Apply(*engines_[static_cast<size_t>(c)], p, plain);
          if (++e.next < e.points && !Load(e.queue, e.next, n, &e.offset, &e.value)) e.next = e.points;
        }
        left = left || e.next < e.points;
      }
      bands = std::max(bands, BandsNow());
      if (!left && at >= n) break;
      if (!left) {
        Segment<T>(data, at, n - at);
        break;
      }
    }
    // Band outputs beyond every band count this block ran are silent.
    for (int32_t bus = 0; data.outputs && bus < data.numOutputs; ++bus) {
      const bool silent = bus > bands;
      const int32_t channels = std::min<int32_t>(std::max<int32_t>(data.outputs[bus].numChannels, 0), 63);
      data.outputs[bus].silenceFlags = silent ? (uint64_t{1} << channels) - 1 : 0;
    }
  }
  static bool Load(IParamValueQueue* queue, int32_t point, int32_t n, int32_t* offset, double* value) {
    int32_t o = 0;
    double v = 0;
    if (queue->getPoint(point, o, v) != kResultOk) return false;
    *offset = o < 0 ? 0 : o > n ? n : o;
    *value = v;
    return true;
  }
  int BandsNow() const { return engines_[0]->BandCount(); }

  template <typename T>
  void Segment(ProcessData& data, int32_t at, int32_t length) {
    for (int c = 0; c < channels_; ++c) {
      std::array<T*, pipeline::Engine::kMostBands> bands{};
      for (int32_t b = 0; b < v_.bands; ++b)
        bands[static_cast<size_t>(b)] = Channel<T>(data.outputs, data.numOutputs, 1 + b, c, at);
      engines_[static_cast<size_t>(c)]->Process(Channel<T>(data.inputs, data.numInputs, 0, c, at),
                                                static_cast<uint32_t>(length), bands.data(),
                                                Channel<T>(data.outputs, data.numOutputs, 0, c, at));
    }
  }

  const int variant_;
  const pipeline::PluginVariant& v_;
  std::atomic<uint32_t> refs_{1};
  int channels_ = 2;     // of every bus: 1 or 2
  double rate_ = 48000;  // as set up
  double preparedRate_ = 0;
  bool active_ = false;
  std::array<std::unique_ptr<pipeline::Engine>, kMostChannels> engines_;
  std::array<std::atomic<double>, kMostParams> plain_{};  // by parameter index
  std::atomic<bool> reload_{false};  // plain_ was set from a state: apply every value
  std::atomic<uint32_t> latency_{0};
};

// ---- the controller ---------------------------------------------------------------------------------------

class Controller final : public IEditController {
 public:
  explicit Controller(int variant) : variant_(variant), v_(kPluginVariants[variant]) {
    for (int i = 0; i < ParamCount(v_); ++i) {
      const Param p = ParamAt(v_, i);
      normalized_[static_cast<size_t>(i)] = ToNormalized(v_, p, DefaultPlain(v_, p));
    }
    announced_ = normalized_[static_cast<size_t>(IndexOf(v_, kLatencyId))];
  }
  ~Controller() {
    if (handler_) handler_->release();
  }

  tresult SBZ_VST3_API queryInterface(const TUID iid, void** obj) override {
    if (!obj) return kInvalidArgument;
    if (kFUnknownIid.Is(iid) || kIPluginBaseIid.Is(iid) || kIEditControllerIid.Is(iid)) {
      *obj = static_cast<IEditController*>(this);
      addRef();
      return kResultOk;
    }
    *obj = nullptr;
    return kNoInterface;
  }
  uint32_t SBZ_VST3_API addRef() override { return ++refs_; }
  uint32_t SBZ_VST3_API release() override {
    const uint32_t left = --refs_;
    if (left == 0) delete this;
    return left;
  }

  tresult SBZ_VST3_API initialize(FUnknown*) override { return kResultOk; }
  tresult SBZ_VST3_API terminate() override { return setComponentHandler(nullptr); }

  // [main thread] The processor's state, as the host hands it over: the parameters it holds, and the
  // latency they give, which the host is asked to read when it is not the one it last heard of.
  tresult SBZ_VST3_API setComponentState(IBStream* stream) override {
    double plain[kMostParams];
    for (int i = 0; i < ParamCount(v_); ++i) plain[i] = DefaultPlain(v_, ParamAt(v_, i));
    if (!ReadState(stream, variant_, v_, plain)) return kResultFalse;
    const int latency = IndexOf(v_, kLatencyId);
    plain[latency] = static_cast<double>(LatencyFor(v_, static_cast<int>(plain[IndexOf(v_, kStagesId)]),
                                                    static_cast<int>(plain[IndexOf(v_, kFilterId)])));
    for (int i = 0; i < ParamCount(v_); ++i) normalized_[static_cast<size_t>(i)] = ToNormalized(v_, ParamAt(v_, i), plain[i]);
    Announce(normalized_[static_cast<size_t>(latency)]);
    return kResultOk;
  }
  // The controller keeps nothing of its own: every setting is the processor's.
  tresult SBZ_VST3_API setState(IBStream*) override { return kResultOk; }
  tresult SBZ_VST3_API getState(IBStream*) override { return kResultOk; }

  int32_t SBZ_VST3_API getParameterCount() override { return ParamCount(v_); }
  tresult SBZ_VST3_API getParameterInfo(int32_t index, ParameterInfo& info) override {
    if (index < 0 || index >= ParamCount(v_)) return kInvalidArgument;
    const Param p = ParamAt(v_, index);
    try {
      std::memset(&info, 0, sizeof info);
      info.id = p.id;
      CopyText16(info.title, 128, Title(v_, p).c_str());
      CopyText16(info.shortTitle, 128, Title(v_, p).c_str());
      CopyText16(info.units, 128, Units(p));
      info.stepCount = StepCount(v_, p);
      info.defaultNormalizedValue = ToNormalized(v_, p, DefaultPlain(v_, p));
      info.unitId = 0;
      info.flags = p.kind == Kind::kLatency ? ParameterInfo::kIsReadOnly
                   : p.kind == Kind::kBypass ? ParameterInfo::kCanAutomate | ParameterInfo::kIsBypass
                   : p.kind == Kind::kFilter ? ParameterInfo::kCanAutomate | ParameterInfo::kIsList
                                             : ParameterInfo::kCanAutomate;
    } catch (const std::bad_alloc&) {
      return kOutOfMemory;
    }
    return kResultOk;
  }
  tresult SBZ_VST3_API getParamStringByValue(ParamID id, ParamValue normalized, String128 string) override {
    const int index = IndexOf(v_, id);
    if (index < 0 || !string) return kInvalidArgument;
    const Param p = ParamAt(v_, index);
    const double plain = ToPlain(v_, p, normalized);
    char text[128];
    switch (p.kind) {
      case Kind::kFilter: {
        const pipeline::Choice* c = pipeline::ChoiceOfValue(pipeline::kFilterSetting, static_cast<int32_t>(plain));
        CopyText(text, sizeof text, c ? c->label : "");
        break;
      }
      case Kind::kBypass: case Kind::kMute: case Kind::kSolo:
        CopyText(text, sizeof text, plain > 0.5 ? "On" : "Off");
        break;
      case Kind::kGain: std::snprintf(text, sizeof text, "%.1f", plain); break;
      case Kind::kStages: case Kind::kLatency: std::snprintf(text, sizeof text, "%d", static_cast<int>(plain)); break;
    }
    CopyText16(string, 128, text);
    return kResultOk;
  }
  tresult SBZ_VST3_API getParamValueByString(ParamID id, char16* string, ParamValue& normalized) override {
    const int index = IndexOf(v_, id);
    if (index < 0 || !string) return kInvalidArgument;
    const Param p = ParamAt(v_, index);
    char text[128];
    size_t i = 0;
    for (; i + 1 < sizeof text && string[i]; ++i) text[i] = string[i] < 128 ? static_cast<char>(string[i]) : '?';
    text[i] = '\0';
    try {
      if (p.kind == Kind::kFilter) {
        if (const pipeline::Choice* c = pipeline::FindChoice(pipeline::kFilterSetting, text)) {
          normalized = ToNormalized(v_, p, c->value);
          return kResultOk;
        }
      }
    } catch (const std::bad_alloc&) {
      return kOutOfMemory;
    }
    if (p.kind == Kind::kBypass || p.kind == Kind::kMute || p.kind == Kind::kSolo) {
      if (std::strcmp(text, "On") == 0 || std::strcmp(text, "Off") == 0) {
        normalized = text[1] == 'n' ? 1.0 : 0.0;
        return kResultOk;
      }
    }
    char* end = nullptr;
    const double plain = std::strtod(text, &end);
    if (end == text) return kResultFalse;
    normalized = ToNormalized(v_, p, plain);
    return kResultOk;
  }
  ParamValue SBZ_VST3_API normalizedParamToPlain(ParamID id, ParamValue normalized) override {
    const int index = IndexOf(v_, id);
    return index < 0 ? normalized : ToPlain(v_, ParamAt(v_, index), normalized);
  }
  ParamValue SBZ_VST3_API plainParamToNormalized(ParamID id, ParamValue plain) override {
    const int index = IndexOf(v_, id);
    return index < 0 ? plain : ToNormalized(v_, ParamAt(v_, index), plain);
  }
  ParamValue SBZ_VST3_API getParamNormalized(ParamID id) override {
    const int index = IndexOf(v_, id);
    return index < 0 ? 0.0 : normalized_[static_cast<size_t>(index)];
  }
  // [main thread] The host's value of a parameter; for "Latency", the processor's report after a run that
  // moved it, which the host is asked to read.
  tresult SBZ_VST3_API setParamNormalized(ParamID id, ParamValue value) override {
    const int index = IndexOf(v_, id);
    if (index < 0) return kInvalidArgument;
    const double v = !(value > 0) ? 0.0 : value > 1 ? 1.0 : value;
    normalized_[static_cast<size_t>(index)] = v;
    if (id == kLatencyId) Announce(v);
    return kResultOk;
  }
  tresult SBZ_VST3_API setComponentHandler(IComponentHandler* handler) override {
    if (handler == handler_) return kResultOk;
    if (handler) handler->addRef();
    if (handler_) handler_->release();
    handler_ = handler;
    return kResultOk;
  }
  IPlugView* SBZ_VST3_API createView(FIDString) override { return nullptr; }

 private:
  // Asks the host to read the latency when it moved from what the host last heard of.
  void Announce(double latency) {
    if (latency == announced_) return;
    announced_ = latency;
    if (handler_) handler_->restartComponent(kLatencyChanged);
  }

  const int variant_;
  const pipeline::PluginVariant& v_;
  std::atomic<uint32_t> refs_{1};
  std::array<double, kMostParams> normalized_{};
  double announced_ = 0;  // the latency (normalized) the host last heard of
  IComponentHandler* handler_ = nullptr;
};

// ---- the factory ------------------------------------------------------------------------------------------

// Classes: 2v the processor of variant v, 2v + 1 its controller.
constexpr int32_t kClassCount = 2 * kVariantCount;

class Factory final : public IPluginFactory3 {
 public:
  // The one factory lives as long as the module and holds nothing: its references are not counted.
  tresult SBZ_VST3_API queryInterface(const TUID iid, void** obj) override {
    if (!obj) return kInvalidArgument;
    if (kFUnknownIid.Is(iid) || kIPluginFactoryIid.Is(iid) || kIPluginFactory2Iid.Is(iid) ||
        kIPluginFactory3Iid.Is(iid)) {
      *obj = static_cast<IPluginFactory3*>(this);
      return kResultOk;
    }
    *obj = nullptr;
    return kNoInterface;
  }
  uint32_t SBZ_VST3_API addRef() override { return 1; }
  uint32_t SBZ_VST3_API release() override { return 1; }

  tresult SBZ_VST3_API getFactoryInfo(PFactoryInfo* info) override {
    if (!info) return kInvalidArgument;
    std::memset(info, 0, sizeof *info);
    CopyText(info->vendor, sizeof info->vendor, kVendor);
    CopyText(info->url, sizeof info->url, kUrl);
    info->flags = PFactoryInfo::kUnicode;
    return kResultOk;
  }
  int32_t SBZ_VST3_API countClasses() override { return kClassCount; }
  tresult SBZ_VST3_API getClassInfo(int32_t index, PClassInfo* info) override {
    if (!info || index < 0 || index >= kClassCount) return kInvalidArgument;
    std::memset(info, 0, sizeof *info);
    Cid(index).CopyTo(info->cid);
    info->cardinality = PClassInfo::kManyInstances;
    CopyText(info->category, sizeof info->category, Category(index));
    CopyText(info->name, sizeof info->name, kPluginVariants[index / 2].name);
    return kResultOk;
  }
  tresult SBZ_VST3_API getClassInfo2(int32_t index, PClassInfo2* info) override {
    if (!info || index < 0 || index >= kClassCount) return kInvalidArgument;
    std::memset(info, 0, sizeof *info);
    Cid(index).CopyTo(info->cid);
    info->cardinality = PClassInfo::kManyInstances;
    CopyText(info->category, sizeof info->category, Category(index));
    CopyText(info->name, sizeof info->name, kPluginVariants[index / 2].name);
    CopyText(info->subCategories, sizeof info->subCategories, kSubCategories);
    CopyText(info->vendor, sizeof info->vendor, kVendor);
    CopyText(info->version, sizeof info->version, SBZ_VERSION);
    CopyText(info->sdkVersion, sizeof info->sdkVersion, kSdkVersion);
    return kResultOk;
  }
  tresult SBZ_VST3_API getClassInfoUnicode(int32_t index, PClassInfoW* info) override {
    if (!info || index < 0 || index >= kClassCount) return kInvalidArgument;
    std::memset(info, 0, sizeof *info);
    Cid(index).CopyTo(info->cid);
    info->cardinality = PClassInfo::kManyInstances;
    CopyText(info->category, sizeof info->category, Category(index));
    CopyText16(info->name, 64, kPluginVariants[index / 2].name);
    CopyText(info->subCategories, sizeof info->subCategories, kSubCategories);
    CopyText16(info->vendor, 64, kVendor);
    CopyText16(info->version, 64, SBZ_VERSION);
    CopyText16(info->sdkVersion, 64, kSdkVersion);
    return kResultOk;
  }
  tresult SBZ_VST3_API setHostContext(FUnknown*) override { return kResultOk; }

  tresult SBZ_VST3_API createInstance(FIDString cid, FIDString iid, void** obj) override {
    if (!obj) return kInvalidArgument;
    *obj = nullptr;
    if (!cid || !iid) return kInvalidArgument;
    for (int32_t index = 0; index < kClassCount; ++index) {
      if (!Cid(index).Is(cid)) continue;
      FUnknown* made = nullptr;
      try {
        made = index % 2 == 0 ? static_cast<FUnknown*>(static_cast<IComponent*>(new Processor(index / 2)))
                              : static_cast<FUnknown*>(new Controller(index / 2));
      } catch (const std::bad_alloc&) {
        return kOutOfMemory;
      }
      const tresult result = made->queryInterface(iid, obj);
      made->release();  // the reference the caller holds now, if any, is the only one
      return result;
    }
    return kInvalidArgument;
  }

 private:
  static const Uid& Cid(int32_t index) { return index % 2 == 0 ? kProcessorCid[index / 2] : kControllerCid[index / 2]; }
  static const char* Category(int32_t index) { return index % 2 == 0 ? kProcessorCategory : kControllerCategory; }
};

Factory factory;

}  // namespace
}  // namespace sbzvst3

SBZ_VST3_EXPORT vst3::IPluginFactory* SBZ_VST3_API GetPluginFactory() { return &sbzvst3::factory; }

#if defined(_WIN32)
SBZ_VST3_EXPORT bool InitDll() { return true; }
SBZ_VST3_EXPORT bool ExitDll() { return true; }
#else
SBZ_VST3_EXPORT bool ModuleEntry(void*) { return true; }
SBZ_VST3_EXPORT bool ModuleExit() { return true; }
#endif
