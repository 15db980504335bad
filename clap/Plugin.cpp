// The CLAP plug-ins: a map from the format's params, audio ports, latency and state onto the pipeline's
// real-time engine (pipeline/Engine.h), which does all the work. Names, ranges, defaults and labels come
// from pipeline/PluginControls.h. Stereo is one engine per channel under one set of params.
//
// Four plug-ins in one factory: each tree (octave, uniform) mono and stereo. A fixed channel count per
// plug-in, rather than a choice among port configurations, works in every host and keeps an instance's
// engines fixed from its creation.
//
// Params reach the engines on the audio thread only: process() applies each event at its sample offset by
// splitting the call there. Values set on the main thread (a flush while inactive, a state load) are
// stored and marked pending; the next activate() or process() hands them to the engines.
#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "clap/ClapInterfaces.h"
#include "pipeline/Engine.h"
#include "pipeline/PluginControls.h"
#include "pipeline/Settings.h"

namespace sbzclap {
namespace {

using namespace clapabi;
using pipeline::Engine;
using pipeline::PluginControl;
using pipeline::PluginVariant;

// ---- the plug-ins --------------------------------------------------------------------------------------

const char* const kMonoFeatures[] = {"audio-effect", "analyzer", "utility", "mono", nullptr};
const char* const kStereoFeatures[] = {"audio-effect", "analyzer", "utility", "stereo", nullptr};
constexpr const char* kVendor = "Subbandizer contributors";
constexpr const char* kUrl = "https://subbandizer.example/";
constexpr const char* kDescription =
    "Sub-band analysis: the input split by a tree of two-band QMF stages, each band rebuilt alone at the "
    "input rate on its own output, with gain, mute and solo per band and their sum on the main output.";

struct Variant {
  const PluginVariant& tree;
  uint32_t channels;  // 1 or 2
  PluginDescriptor descriptor;
};

constexpr PluginDescriptor Describe(const char* id, const char* name, uint32_t channels) {
  return {kVersion, id, name, kVendor, kUrl, "", "", SBZ_VERSION, kDescription,
          channels == 1 ? kMonoFeatures : kStereoFeatures};
}

// The ids are names hosts keep in sessions: they never change.
const Variant kVariants[] = {
    {pipeline::kPluginVariants[0], 1, Describe("example.subbandizer.octave", "Subbandizer Octave", 1)},
    {pipeline::kPluginVariants[0], 2, Describe("example.subbandizer.octave.stereo", "Subbandizer Octave Stereo", 2)},
    {pipeline::kPluginVariants[1], 1, Describe("example.subbandizer.uniform", "Subbandizer Uniform", 1)},
    {pipeline::kPluginVariants[1], 2, Describe("example.subbandizer.uniform.stereo", "Subbandizer Uniform Stereo", 2)},
};
constexpr uint32_t kVariantCount = sizeof kVariants / sizeof kVariants[0];

// ---- params --------------------------------------------------------------------------------------------

// Param ids, stable across versions (sessions, automation and the state refer to them): the whole
// plug-in's, then band b's gain, mute and solo at kBandIds[k] + b.
enum : Id { kStagesId = 1, kFilterId = 2, kBypassId = 3 };
constexpr Id kBandIds[] = {100, 200, 300};
constexpr uint32_t kGlobalParams = 3;
constexpr uint32_t kBandParams = 3;  // per band, in kBandControls' order
constexpr uint32_t kMostParams = kGlobalParams + kBandParams * Engine::kMostBands;
static_assert(sizeof kBandIds / sizeof kBandIds[0] == kBandParams &&
              sizeof pipeline::kBandControls / sizeof pipeline::kBandControls[0] == kBandParams);
static_assert(kBandIds[0] >= 1 + kGlobalParams && kBandIds[1] - kBandIds[0] >= Engine::kMostBands &&
              kBandIds[2] - kBandIds[1] >= Engine::kMostBands);

// A param by its index (the order the host lists them): the control it is, its band (-1 for none), its id.
struct Param {
  const PluginControl* control;
  int32_t band;
  Id id;
  bool bypass;  // the format's bypass param: the inverse of the engine's enabled control
};

// ---- state ---------------------------------------------------------------------------------------------

// The saved state, little-endian: "SBZC", the format version (uint32), the pair count (uint32), then that
// many pairs of a param id (uint32) and its value (IEEE double). Every version keeps this layout and the
// ids: a version reads any older state, and a param missing from it takes its default.
constexpr char kStateMagic[4] = {'S', 'B', 'Z', 'C'};
constexpr uint32_t kStateVersion = 1;
constexpr uint32_t kStateMostPairs = 4096;  // more is no state of ours
constexpr size_t kStatePair = 12;

void PutU32(unsigned char* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}
uint32_t GetU32(const unsigned char* p) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= uint32_t{p[i]} << (8 * i);
  return v;
}
void PutF64(unsigned char* p, double d) {
  uint64_t v = 0;
  std::memcpy(&v, &d, sizeof v);
  for (int i = 0; i < 8; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}
double GetF64(const unsigned char* p) {
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v |= uint64_t{p[i]} << (8 * i);
  double d = 0;
  std::memcpy(&d, &v, sizeof d);
  return d;
}

bool WriteAll(const OutputStream* stream, const unsigned char* data, size_t size) {
  while (size > 0) {
    const int64_t wrote = stream->write(stream, data, size);
    if (wrote <= 0 || static_cast<uint64_t>(wrote) > size) return false;
    data += wrote;
    size -= static_cast<size_t>(wrote);
  }
  return true;
}
bool ReadAll(const InputStream* stream, unsigned char* data, size_t size) {
  while (size > 0) {
    const int64_t got = stream->read(stream, data, size);
    if (got <= 0 || static_cast<uint64_t>(got) > size) return false;
    data += got;
    size -= static_cast<size_t>(got);
  }
  return true;
}

// ---- an instance ---------------------------------------------------------------------------------------

class Instance {
 public:
  Instance(const Variant& variant, const Host* host) : v_(variant), host_(host) {
    plugin_ = {&variant.descriptor, this,          &Init,         &Destroy,      &Activate, &Deactivate,
               &StartProcessing,    &StopProcessing, &Reset,       &ProcessCall, &Extension, &OnMainThread};
    uint32_t at = 0;
    params_[at++] = {&stages_, -1, kStagesId, false};
    params_[at++] = {&pipeline::kFilterControl, -1, kFilterId, false};
    params_[at++] = {&pipeline::kEnabledControl, -1, kBypassId, true};
    for (int32_t b = 0; b < v_.tree.bands; ++b)
      for (uint32_t k = 0; k < kBandParams; ++k) params_[at++] = {pipeline::kBandControls[k], b, kBandIds[k] + static_cast<Id>(b), false};
    paramCount_ = at;
    Defaults();
  }

  const Plugin* plugin() const { return &plugin_; }

 private:
  static Instance& Of(const Plugin* p) { return *static_cast<Instance*>(p->plugin_data); }

  // ---- the plug-in's calls ----

  static bool Init(const Plugin* p) {
    Instance& self = Of(p);
    if (self.host_->get_extension) {
      self.hostParams_ = static_cast<const HostParams*>(self.host_->get_extension(self.host_, kExtParams));
      self.hostLatency_ = static_cast<const HostLatency*>(self.host_->get_extension(self.host_, kExtLatency));
    }
    return true;
  }
  static void Destroy(const Plugin* p) { delete &Of(p); }

  // [main, allocates] Every configuration of the engines at this rate, the params as they are, a fresh start.
  static bool Activate(const Plugin* p, double rate, uint32_t, uint32_t) {
    Instance& self = Of(p);
    if (!(rate > 0) || !std::isfinite(rate)) return false;
    if (rate != self.preparedRate_) {
      self.preparedRate_ = 0;
      for (uint32_t c = 0; c < self.v_.channels; ++c)
        if (!self.engines_[c].Prepare(pipeline::PluginSetup(self.v_.tree.octave, rate))) return false;
      self.preparedRate_ = rate;
    }
    self.pending_.store(false, std::memory_order_relaxed);
    self.ApplyAll();
    for (uint32_t c = 0; c < self.v_.channels; ++c) {
      self.engines_[c].Activate();
      self.engines_[c].TakeLatencyChange();  // what activate reports below
    }
    const int64_t latency = self.engines_[0].Latency();
    self.latency_.store(latency, std::memory_order_relaxed);
    self.restartAsked_.store(false, std::memory_order_relaxed);
    self.active_ = true;
    // Within activate is where the format lets a plug-in say its latency moved.
    const int64_t reported = self.reported_.exchange(latency, std::memory_order_relaxed);
    if (latency != reported && reported >= 0 && self.hostLatency_ && self.hostLatency_->changed)
      self.hostLatency_->changed(self.host_);
    return true;
  }
  static void Deactivate(const Plugin* p) { Of(p).active_ = false; }
  static bool StartProcessing(const Plugin*) { return true; }
  static void StopProcessing(const Plugin*) {}
  static void Reset(const Plugin* p) {
    Instance& self = Of(p);
    if (!self.active_) return;
    for (uint32_t c = 0; c < self.v_.channels; ++c) self.engines_[c].Activate();
  }
  static int32_t ProcessCall(const Plugin* p, const clapabi::Process* process) {
    return process ? Of(p).Run(*process) : kProcessError;
  }
  static const void* Extension(const Plugin*, const char* id) {
    if (!id) return nullptr;
    if (!std::strcmp(id, kExtParams)) return &kParamsExtension;
    if (!std::strcmp(id, kExtAudioPorts)) return &kAudioPortsExtension;
    if (!std::strcmp(id, kExtLatency)) return &kLatencyExtension;
    if (!std::strcmp(id, kExtState)) return &kStateExtension;
    return nullptr;
  }
  static void OnMainThread(const Plugin*) {}

  // ---- process ----

  // [audio; no allocation, lock or wait]
  int32_t Run(const clapabi::Process& process) {
    if (!active_) return kProcessError;
    if (pending_.exchange(false, std::memory_order_acquire)) ApplyAll();
    const uint32_t n = process.frames_count;
    uint32_t at = 0;
    const InputEvents* events = process.in_events;
    const uint32_t count = events && events->size && events->get ? events->size(events) : 0;
    for (uint32_t k = 0; k < count; ++k) {
      const EventHeader* e = events->get(events, k);
      if (!e || e->space_id != kCoreEventSpace || e->type != kEventParamValue || e->size < sizeof(EventParamValue))
        continue;
      const uint32_t time = std::min(e->time, n);
      if (time > at) {
        Chunk(process, at, time - at);
        at = time;
      }
      const auto* change = reinterpret_cast<const EventParamValue*>(e);
      const int32_t index = IndexOf(change->param_id);
      if (index >= 0) Apply(static_cast<uint32_t>(index), Store(static_cast<uint32_t>(index), change->value));
    }
    if (at < n || n == 0) Chunk(process, at, n - at);
    for (uint32_t o = 0; o < process.audio_outputs_count && process.audio_outputs; ++o)
      process.audio_outputs[o].constant_mask = 0;
    bool moved = false;
    for (uint32_t c = 0; c < v_.channels; ++c) moved = engines_[c].TakeLatencyChange() || moved;
    if (moved) {
      const int64_t latency = engines_[0].Latency();
      latency_.store(latency, std::memory_order_relaxed);
      // A latency the host has not read: the format lets it read one again only across a restart.
      if (latency != reported_.load(std::memory_order_relaxed) &&
          !restartAsked_.exchange(true, std::memory_order_relaxed) && host_->request_restart)
        host_->request_restart(host_);
    }
    return kProcessContinue;
  }

  // Channel c of audio port `port` at sample `at` in T's samples, or null (no such port, channel or buffer).
  template <typename T>
  static T* Channel(const AudioBuffer* ports, uint32_t portCount, uint32_t port, uint32_t c, uint32_t at) {
    if (!ports || port >= portCount) return nullptr;
    const AudioBuffer& buffer = ports[port];
    T* const* data = Data<T>(buffer);
    if (!data || c >= buffer.channel_count || !data[c]) return nullptr;
    return data[c] + at;
  }
  template <typename T>
  static T* const* Data(const AudioBuffer& buffer) {
    if constexpr (sizeof(T) == sizeof(double)) return buffer.data64; else return buffer.data32;
  }

  // The ports share one sample size (kAudioPortRequiresCommonSampleSize): 64-bit when the main input, or
  // without one the main output, comes as 64-bit buffers only.
  static bool Wide(const clapabi::Process& process) {
    const AudioBuffer* main = process.audio_inputs_count && process.audio_inputs ? process.audio_inputs
                              : process.audio_outputs_count && process.audio_outputs ? process.audio_outputs : nullptr;
    return main && !main->data32 && main->data64;
  }

  void Chunk(const clapabi::Process& process, uint32_t at, uint32_t n) {
    if (Wide(process))
      Chunk<double>(process, at, n);
    else
      Chunk<float>(process, at, n);
  }
  template <typename T>
  void Chunk(const clapabi::Process& process, uint32_t at, uint32_t n) {
    for (uint32_t c = 0; c < v_.channels; ++c) {
      std::array<T*, Engine::kMostBands> bands{};
      for (int32_t b = 0; b < v_.tree.bands; ++b)
        bands[static_cast<size_t>(b)] =
            Channel<T>(process.audio_outputs, process.audio_outputs_count, 1 + static_cast<uint32_t>(b), c, at);
      engines_[c].Process(Channel<T>(process.audio_inputs, process.audio_inputs_count, 0, c, at), n, bands.data(),
                          Channel<T>(process.audio_outputs, process.audio_outputs_count, 0, c, at));
    }
  }

  // ---- param values ----

  int32_t IndexOf(Id id) const {
    if (id >= kStagesId && id <= kBypassId) return static_cast<int32_t>(id - kStagesId);
    for (uint32_t k = 0; k < kBandParams; ++k)
      if (id >= kBandIds[k] && id < kBandIds[k] + static_cast<Id>(v_.tree.bands))
        return static_cast<int32_t>(kGlobalParams + kBandParams * (id - kBandIds[k]) + k);
    return -1;
  }

  double Minimum(uint32_t index) const { return params_[index].control->minimum; }
  double Maximum(uint32_t index) const { return params_[index].control->maximum; }
  double Default(uint32_t index) const {
    const Param& p = params_[index];
    return p.bypass ? 1.0 - p.control->fallback : p.control->fallback;
  }

  // The value kept for a param: within its range; a NaN is its default.
  double Store(uint32_t index, double value) {
    const double v = value != value ? Default(index) : std::clamp(value, Minimum(index), Maximum(index));
    values_[index].store(v, std::memory_order_relaxed);
    return v;
  }

  void Defaults() {
    for (uint32_t i = 0; i < paramCount_; ++i) values_[i].store(Default(i), std::memory_order_relaxed);
  }

  // [audio, or main while inactive] One param onto every channel's engine.
  void Apply(uint32_t index, double value) {
    const Param& p = params_[index];
    const float v = static_cast<float>(value);
    for (uint32_t c = 0; c < v_.channels; ++c) {
      Engine& e = engines_[c];
      switch (p.control->kind) {
        case pipeline::ControlKind::kStages: e.SetStages(v); break;
        case pipeline::ControlKind::kFilter: e.SetFilter(v); break;
        case pipeline::ControlKind::kEnabled: e.SetEnabled(value > 0.5 ? 0.0f : 1.0f); break;
        case pipeline::ControlKind::kGain: e.SetGainDb(p.band, v); break;
        case pipeline::ControlKind::kMute: e.SetMute(p.band, v); break;
        case pipeline::ControlKind::kSolo: e.SetSolo(p.band, v); break;
      }
    }
  }
  void ApplyAll() {
    for (uint32_t i = 0; i < paramCount_; ++i) Apply(i, values_[i].load(std::memory_order_relaxed));
  }

  // Param events outside process: kept, and handed to the engines by the next activate or process.
  void Flush(const InputEvents* events) {
    const uint32_t count = events && events->size && events->get ? events->size(events) : 0;
    bool any = false;
    for (uint32_t k = 0; k < count; ++k) {
      const EventHeader* e = events->get(events, k);
      if (!e || e->space_id != kCoreEventSpace || e->type != kEventParamValue || e->size < sizeof(EventParamValue))
        continue;
      const auto* change = reinterpret_cast<const EventParamValue*>(e);
      const int32_t index = IndexOf(change->param_id);
      if (index < 0) continue;
      Store(static_cast<uint32_t>(index), change->value);
      any = true;
    }
    if (any) pending_.store(true, std::memory_order_release);
  }

  // ---- params extension ----

  static uint32_t ParamCount(const Plugin* p) { return Of(p).paramCount_; }

  static bool ParamInfoOf(const Plugin* p, uint32_t index, ParamInfo* info) {
    const Instance& self = Of(p);
    if (!info || index >= self.paramCount_) return false;
    const Param& param = self.params_[index];
    *info = ParamInfo{};
    info->id = param.id;
    info->flags = kParamIsAutomatable | (param.control->integer ? kParamIsStepped : 0u);
    if (param.control->kind == pipeline::ControlKind::kFilter) info->flags |= kParamIsEnum;
    if (param.bypass) info->flags |= kParamIsBypass;
    if (param.band >= 0) {
      pipeline::BandControlLabel(*param.control, param.band, info->name, sizeof info->name);
      pipeline::BandLabel(param.band, info->module, sizeof info->module);
    } else {
      std::snprintf(info->name, sizeof info->name, "%s", param.bypass ? pipeline::kBypassLabel : param.control->label);
    }
    info->min_value = self.Minimum(index);
    info->max_value = self.Maximum(index);
    info->default_value = self.Default(index);
    return true;
  }

  static bool ParamValue(const Plugin* p, Id id, double* value) {
    const Instance& self = Of(p);
    const int32_t index = self.IndexOf(id);
    if (index < 0 || !value) return false;
    *value = self.values_[static_cast<size_t>(index)].load(std::memory_order_relaxed);
    return true;
  }

  // Texts: a stepped value as its whole number, a toggle "on" or "off", the filter its choice's label,
  // a gain "-6.5 dB". Written without the C library's locale, which a host may have set to a decimal comma.
  static bool ValueToText(const Plugin* p, Id id, double value, char* text, uint32_t capacity) {
    const Instance& self = Of(p);
    const int32_t index = self.IndexOf(id);
    if (index < 0 || !text || capacity == 0 || value != value) return false;
    const Param& param = self.params_[static_cast<size_t>(index)];
    const double v = std::clamp(value, self.Minimum(static_cast<uint32_t>(index)), self.Maximum(static_cast<uint32_t>(index)));
    switch (param.control->kind) {
      case pipeline::ControlKind::kFilter: {
        const pipeline::Choice* choice =
            pipeline::ChoiceOfValue(pipeline::kFilterSetting, static_cast<int32_t>(std::nearbyint(v)));
        if (!choice) return false;
        std::snprintf(text, capacity, "%s", choice->label);
        return true;
      }
      case pipeline::ControlKind::kEnabled:
      case pipeline::ControlKind::kMute:
      case pipeline::ControlKind::kSolo: std::snprintf(text, capacity, "%s", v > 0.5 ? "on" : "off"); return true;
      case pipeline::ControlKind::kStages: std::snprintf(text, capacity, "%d", static_cast<int>(std::nearbyint(v))); return true;
      case pipeline::ControlKind::kGain: {
        const long tenths = std::lround(v * 10);
        std::snprintf(text, capacity, "%s%ld.%ld %s", tenths < 0 ? "-" : "", std::labs(tenths) / 10, std::labs(tenths) % 10,
                      param.control->unit);
        return true;
      }
    }
    return false;
  }

  static bool TextToValue(const Plugin* p, Id id, const char* text, double* value) {
    try {
      return Of(p).ReadText(id, text, value);
    } catch (const std::bad_alloc&) {  // the text's copy; nothing may leave a plug-in call
      return false;
    }
  }
  bool ReadText(Id id, const char* text, double* value) const {
    const int32_t index = IndexOf(id);
    if (index < 0 || !text || !value) return false;
    const Param& param = params_[static_cast<size_t>(index)];
    std::string s(text);
    while (!s.empty() && s.back() == ' ') s.pop_back();
    while (!s.empty() && s.front() == ' ') s.erase(s.begin());
    switch (param.control->kind) {
      case pipeline::ControlKind::kFilter:
        if (const pipeline::Choice* choice = pipeline::FindChoice(pipeline::kFilterSetting, s)) {
          *value = choice->value;
          return true;
        }
        break;
      case pipeline::ControlKind::kEnabled:
      case pipeline::ControlKind::kMute:
      case pipeline::ControlKind::kSolo:
        if (s == "on" || s == "off") {
          *value = s == "on" ? 1 : 0;
          return true;
        }
        break;
      case pipeline::ControlKind::kGain:
        if (s.size() > 2 && s.compare(s.size() - 2, 2, "dB") == 0) s.resize(s.size() - 2);
        while (!s.empty() && s.back() == ' ') s.pop_back();
        break;
      case pipeline::ControlKind::kStages: break;
    }
    double number = 0;
    const char* first = s.data() + (!s.empty() && s[0] == '+' ? 1 : 0);
    const auto [end, error] = std::from_chars(first, s.data() + s.size(), number);
    if (error != std::errc() || end != s.data() + s.size() || !std::isfinite(number)) return false;
    *value = std::clamp(number, Minimum(static_cast<uint32_t>(index)), Maximum(static_cast<uint32_t>(index)));
    return true;
  }

  static void ParamsFlush(const Plugin* p, const InputEvents* in, const OutputEvents*) { Of(p).Flush(in); }

  // ---- audio ports extension ----

  static uint32_t PortCount(const Plugin* p, bool input) {
    return input ? 1u : 1u + static_cast<uint32_t>(Of(p).v_.tree.bands);
  }

  static bool PortInfo(const Plugin* p, uint32_t index, bool input, AudioPortInfo* info) {
    const Instance& self = Of(p);
    if (!info || index >= PortCount(p, input)) return false;
    *info = AudioPortInfo{};
    info->id = index;
    info->channel_count = self.v_.channels;
    info->port_type = self.v_.channels == 1 ? kPortMono : kPortStereo;
    info->flags = kAudioPortSupports64Bits | kAudioPortRequiresCommonSampleSize;
    if (index == 0) {
      info->flags |= kAudioPortIsMain;
      std::snprintf(info->name, sizeof info->name, "%s", input ? "In" : "Out");
      info->in_place_pair = 0;  // the engine reads each input sample before it writes that sample's output
    } else {
      pipeline::BandLabel(static_cast<int32_t>(index - 1), info->name, sizeof info->name);
      info->in_place_pair = kInvalidId;
    }
    return true;
  }

  // ---- latency extension ----

  static uint32_t LatencyGet(const Plugin* p) {
    Instance& self = Of(p);
    const int64_t latency = self.latency_.load(std::memory_order_relaxed);
    self.reported_.store(latency, std::memory_order_relaxed);
    return static_cast<uint32_t>(latency);
  }

  // ---- state extension ----

  static bool Save(const Plugin* p, const OutputStream* stream) {
    const Instance& self = Of(p);
    if (!stream || !stream->write) return false;
    std::array<unsigned char, 12 + kStatePair * kMostParams> bytes{};
    std::memcpy(bytes.data(), kStateMagic, 4);
    PutU32(bytes.data() + 4, kStateVersion);
    PutU32(bytes.data() + 8, self.paramCount_);
    for (uint32_t i = 0; i < self.paramCount_; ++i) {
      PutU32(bytes.data() + 12 + kStatePair * i, self.params_[i].id);
      PutF64(bytes.data() + 16 + kStatePair * i, self.values_[i].load(std::memory_order_relaxed));
    }
    return WriteAll(stream, bytes.data(), 12 + kStatePair * self.paramCount_);
  }

  // The whole state is read and checked before any param changes: a bad one changes nothing.
  static bool Load(const Plugin* p, const InputStream* stream) {
    Instance& self = Of(p);
    if (!stream || !stream->read) return false;
    unsigned char head[12];
    if (!ReadAll(stream, head, sizeof head) || std::memcmp(head, kStateMagic, 4) != 0) return false;
    const uint32_t version = GetU32(head + 4), pairs = GetU32(head + 8);
    if (version < 1 || pairs > kStateMostPairs) return false;
    std::array<double, kMostParams> values{};
    for (uint32_t i = 0; i < self.paramCount_; ++i) values[i] = self.Default(i);
    for (uint32_t k = 0; k < pairs; ++k) {
      unsigned char pair[kStatePair];
      if (!ReadAll(stream, pair, sizeof pair)) return false;
      const int32_t index = self.IndexOf(GetU32(pair));
      if (index >= 0) values[static_cast<size_t>(index)] = GetF64(pair + 4);  // ids of other versions are skipped
    }
    for (uint32_t i = 0; i < self.paramCount_; ++i) self.Store(i, values[i]);
    self.pending_.store(true, std::memory_order_release);
    if (self.hostParams_ && self.hostParams_->rescan) self.hostParams_->rescan(self.host_, kParamRescanValues);
    return true;
  }

  static constexpr PluginParams kParamsExtension = {&ParamCount, &ParamInfoOf, &ParamValue,
                                                    &ValueToText, &TextToValue, &ParamsFlush};
  static constexpr PluginAudioPorts kAudioPortsExtension = {&PortCount, &PortInfo};
  static constexpr PluginLatency kLatencyExtension = {&LatencyGet};
  static constexpr PluginState kStateExtension = {&Save, &Load};

  const Variant& v_;
  const Host* host_;
  const HostParams* hostParams_ = nullptr;
  const HostLatency* hostLatency_ = nullptr;
  Plugin plugin_{};
  PluginControl stages_ = pipeline::StagesControl(v_.tree);
  std::array<Param, kMostParams> params_{};
  uint32_t paramCount_ = 0;
  std::array<std::atomic<double>, kMostParams> values_{};  // by param index; written on either thread
  std::atomic<bool> pending_{false};  // values_ changed on the main thread since the engines last took them
  bool active_ = false;
  double preparedRate_ = 0;
  std::atomic<int64_t> latency_{0};   // of the configuration the engines run, for the main thread
  std::atomic<int64_t> reported_{-1};  // what the host last read (-1: nothing yet)
  std::atomic<bool> restartAsked_{false};
  Engine engines_[2];
};
static_assert(std::atomic<double>::is_always_lock_free && std::atomic<int64_t>::is_always_lock_free);

// ---- the factory and the entry -------------------------------------------------------------------------

uint32_t FactoryCount(const PluginFactory*) { return kVariantCount; }
const PluginDescriptor* FactoryDescriptor(const PluginFactory*, uint32_t index) {
  return index < kVariantCount ? &kVariants[index].descriptor : nullptr;
}
const Plugin* FactoryCreate(const PluginFactory*, const Host* host, const char* id) {
  if (!host || !id || !Compatible(host->clap_version)) return nullptr;
  for (const Variant& v : kVariants)
    if (!std::strcmp(v.descriptor.id, id)) {
      Instance* instance = new (std::nothrow) Instance(v, host);
      return instance ? instance->plugin() : nullptr;
    }
  return nullptr;
}
constexpr PluginFactory kFactory = {&FactoryCount, &FactoryDescriptor, &FactoryCreate};

bool EntryInit(const char*) { return true; }
void EntryDeinit() {}
const void* EntryFactory(const char* id) { return id && !std::strcmp(id, kPluginFactoryId) ? &kFactory : nullptr; }

}  // namespace
}  // namespace sbzclap

extern "C" __attribute__((visibility("default"))) const clapabi::PluginEntry clap_entry = {
    clapabi::kVersion, &sbzclap::EntryInit, &sbzclap::EntryDeinit, &sbzclap::EntryFactory};
