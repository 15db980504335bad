#pragma once
// A small CLAP host for the tests: loads the built Subbandizer.clap with dlopen, makes one instance of a
// plug-in of its factory, gives every audio port buffers of its own (up to `maxBlock` samples per channel),
// and runs process() with param events at their sample offsets. It counts what the plug-in asks of the
// host (restarts, latency changes, param rescans).
#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "clap/ClapInterfaces.h"

namespace claptest {

// The loaded file and its factory, once per program (dlclose is left to the exit).
struct Module {
  void* handle = nullptr;
  const clapabi::PluginEntry* entry = nullptr;
  const clapabi::PluginFactory* factory = nullptr;
};

inline const Module& Loaded() {
  static const Module module = [] {
    Module m;
    m.handle = dlopen(SBZ_TEST_CLAP, RTLD_NOW | RTLD_LOCAL);
    if (!m.handle) throw std::runtime_error(std::string("dlopen: ") + dlerror());
    m.entry = static_cast<const clapabi::PluginEntry*>(dlsym(m.handle, "clap_entry"));
    if (!m.entry || !m.entry->init(SBZ_TEST_CLAP)) throw std::runtime_error("no clap_entry, or its init failed");
    m.factory = static_cast<const clapabi::PluginFactory*>(m.entry->get_factory(clapabi::kPluginFactoryId));
    if (!m.factory) throw std::runtime_error("no plug-in factory");
    return m;
  }();
  return module;
}

// One parameter change, at a sample offset of the process call it goes with.
inline clapabi::EventParamValue ParamEvent(clapabi::Id id, double value, uint32_t time = 0) {
  clapabi::EventParamValue e{};
  e.header = {sizeof e, time, clapabi::kCoreEventSpace, clapabi::kEventParamValue, 0};
  e.param_id = id;
  e.note_id = -1;
  e.port_index = e.channel = e.key = -1;
  e.value = value;
  return e;
}

class Instance {
 public:
  // What the plug-in asked of the host, counted.
  struct Calls {
    std::atomic<int> restarts{0}, latencyChanged{0}, rescans{0}, callbacks{0};
  };

  Instance(const std::string& id, double rate, uint32_t maxBlock, clapabi::Version version = clapabi::kVersion)
      : maxBlock_(maxBlock) {
    host_ = {version, this, "subbandizer test host", "Subbandizer", "", "1", &HostExtension, &RequestRestart,
             &RequestProcess, &RequestCallback};
    events_.reserve(1024);  // so that queueing events allocates nothing while a test counts allocations
    plugin_ = Loaded().factory->create_plugin(Loaded().factory, &host_, id.c_str());
    if (!plugin_) return;
    if (!plugin_->init(plugin_)) throw std::runtime_error("init failed: " + id);
    params_ = static_cast<const clapabi::PluginParams*>(plugin_->get_extension(plugin_, clapabi::kExtParams));
    ports_ = static_cast<const clapabi::PluginAudioPorts*>(plugin_->get_extension(plugin_, clapabi::kExtAudioPorts));
    latency_ = static_cast<const clapabi::PluginLatency*>(plugin_->get_extension(plugin_, clapabi::kExtLatency));
    state_ = static_cast<const clapabi::PluginState*>(plugin_->get_extension(plugin_, clapabi::kExtState));
    if (!params_ || !ports_ || !latency_ || !state_) throw std::runtime_error("an extension is missing: " + id);
    for (bool input : {true, false}) {
      auto& buffers = input ? inputs_ : outputs_;
      buffers.resize(ports_->count(plugin_, input));
      for (uint32_t p = 0; p < buffers.size(); ++p) {
        clapabi::AudioPortInfo info{};
        if (!ports_->get(plugin_, p, input, &info)) throw std::runtime_error("audio port info");
        buffers[p].assign(info.channel_count, std::vector<float>(maxBlock, 0.0f));
        buffers64_[input].emplace_back(info.channel_count, std::vector<double>(maxBlock, 0.0));
      }
    }
    for (uint32_t i = 0; i < params_->count(plugin_); ++i) {
      clapabi::ParamInfo info{};
      params_->get_info(plugin_, i, &info);
      byName_[info.name] = info.id;
    }
    Activate(rate);
  }
  ~Instance() {
    if (!plugin_) return;
    if (active_) Deactivate();
    plugin_->destroy(plugin_);
  }
  Instance(const Instance&) = delete;
  Instance& operator=(const Instance&) = delete;

  bool made() const { return plugin_ != nullptr; }
  const clapabi::Plugin* plugin() const { return plugin_; }
  const clapabi::PluginParams& params() const { return *params_; }
  const clapabi::PluginAudioPorts& ports() const { return *ports_; }
  const Calls& calls() const { return calls_; }
  uint32_t channels() const { return static_cast<uint32_t>(inputs_[0].size()); }
  uint32_t bandOutputs() const { return static_cast<uint32_t>(outputs_.size() - 1); }
  uint32_t maxBlock() const { return maxBlock_; }

  void Activate(double rate) {
    if (!plugin_->activate(plugin_, rate, 1, maxBlock_)) throw std::runtime_error("activate failed");
    if (!plugin_->start_processing(plugin_)) throw std::runtime_error("start_processing failed");
    active_ = true;
  }
  void Deactivate() {
    plugin_->stop_processing(plugin_);
    plugin_->deactivate(plugin_);
    active_ = false;
  }
  // As a host honours request_restart.
  void Restart(double rate) {
    Deactivate();
    Activate(rate);
  }

  uint32_t Latency() const { return latency_->get(plugin_); }
  clapabi::Id Id(const std::string& name) const { return byName_.at(name); }
  double Value(clapabi::Id id) const {
    double v = -1e300;
    if (!params_->get_value(plugin_, id, &v)) throw std::runtime_error("get_value");
    return v;
  }

  // Input channel c, output port p's channel c (port 0 the main output, 1 + b band b).
  float* In(uint32_t c = 0) { return inputs_[0][c].data(); }
  float* Out(uint32_t port, uint32_t c = 0) { return outputs_[port][c].data(); }
  double* In64(uint32_t c = 0) { return buffers64_[1][0][c].data(); }
  double* Out64(uint32_t port, uint32_t c = 0) { return buffers64_[0][port][c].data(); }

  // Events for the next Run, in time order; Run consumes them.
  void Queue(const clapabi::EventParamValue& e) { events_.push_back(e); }
  void Queue(clapabi::Id id, double value, uint32_t time = 0) { Queue(ParamEvent(id, value, time)); }

  // How a Run hands the buffers over: every channel (kFull), or with the plug-in's input or every
  // buffer missing (what a host may pass when it has none).
  enum class Buffers { kFull, kNoInput, kNullChannels, kNothing };

  // [real time for the plug-in] One process() of n <= maxBlock samples on the buffers as they are; 64-bit
  // buffers instead of 32-bit with wide.
  int32_t Run(uint32_t n, Buffers how = Buffers::kFull, bool wide = false) {
    // The buffer records point into vectors made at construction: building them allocates nothing.
    clapabi::AudioBuffer in[1]{}, out[1 + 16]{};
    float* pointers32[2][17][2]{};
    double* pointers64[2][17][2]{};
    for (int dir = 0; dir < 2; ++dir) {
      auto& ports = dir ? inputs_ : outputs_;
      clapabi::AudioBuffer* records = dir ? in : out;
      for (size_t p = 0; p < ports.size(); ++p) {
        for (size_t c = 0; c < ports[p].size(); ++c) {
          pointers32[dir][p][c] = how == Buffers::kNullChannels ? nullptr : ports[p][c].data();
          pointers64[dir][p][c] = how == Buffers::kNullChannels ? nullptr : buffers64_[dir][p][c].data();
        }
        records[p].channel_count = static_cast<uint32_t>(ports[p].size());
        records[p].data32 = wide ? nullptr : pointers32[dir][p];
        records[p].data64 = wide ? pointers64[dir][p] : nullptr;
        records[p].constant_mask = ~uint64_t{0};  // the plug-in must clear it on its outputs
      }
    }
    EventList list{&events_};
    clapabi::InputEvents inEvents{&list, &EventList::Size, &EventList::Get};
    clapabi::OutputEvents outEvents{nullptr, &NoPush};
    clapabi::Process process{};
    process.steady_time = steady_;
    process.frames_count = n;
    process.audio_inputs = how == Buffers::kNoInput || how == Buffers::kNothing ? nullptr : in;
    process.audio_inputs_count = process.audio_inputs ? 1 : 0;
    process.audio_outputs = how == Buffers::kNothing ? nullptr : out;
    process.audio_outputs_count = process.audio_outputs ? static_cast<uint32_t>(outputs_.size()) : 0;
    process.in_events = &inEvents;
    process.out_events = &outEvents;
    const int32_t status = plugin_->process(plugin_, &process);
    events_.clear();
    steady_ += n;
    if (how != Buffers::kNothing)
      for (size_t p = 0; p < outputs_.size(); ++p) clearedMasks_ = clearedMasks_ && out[p].constant_mask == 0;
    return status;
  }
  bool OutputMasksCleared() const { return clearedMasks_; }

  // Events outside process, as params.flush takes them.
  void Flush() {
    EventList list{&events_};
    clapabi::InputEvents inEvents{&list, &EventList::Size, &EventList::Get};
    clapabi::OutputEvents outEvents{nullptr, &NoPush};
    params_->flush(plugin_, &inEvents, &outEvents);
    events_.clear();
  }

  // Each channel of x (x[c]) through the plug-in in process calls of `block` samples; the outputs by name
  // ("out", "band0", ...) of channel `channel`.
  std::map<std::string, std::vector<float>> Stream(const std::vector<std::vector<float>>& x, uint32_t block,
                                                   uint32_t channel = 0) {
    std::map<std::string, std::vector<float>> out;
    const size_t length = x[0].size();
    for (size_t at = 0; at < length; at += block) {
      const uint32_t n = static_cast<uint32_t>(std::min<size_t>(block, length - at));
      for (uint32_t c = 0; c < channels(); ++c)
        std::copy(x[c].begin() + static_cast<long>(at), x[c].begin() + static_cast<long>(at + n), In(c));
      Run(n);
      for (uint32_t p = 0; p < outputs_.size(); ++p) {
        auto& y = out[p == 0 ? "out" : "band" + std::to_string(p - 1)];
        y.insert(y.end(), Out(p, channel), Out(p, channel) + n);
      }
    }
    return out;
  }
  std::map<std::string, std::vector<float>> Stream(const std::vector<float>& x, uint32_t block) {
    return Stream(std::vector<std::vector<float>>(channels(), x), block);
  }

  // The state as save writes it; false from load on a refusal. `chunk` bounds each read the plug-in gets.
  std::vector<unsigned char> Save() {
    std::vector<unsigned char> bytes;
    clapabi::OutputStream stream{&bytes, &Write};
    if (!state_->save(plugin_, &stream)) throw std::runtime_error("state save refused");
    return bytes;
  }
  bool Load(const std::vector<unsigned char>& bytes, uint64_t chunk = UINT64_MAX) {
    Reader reader{&bytes, 0, chunk};
    clapabi::InputStream stream{&reader, &Read};
    return state_->load(plugin_, &stream);
  }

 private:
  struct EventList {
    std::vector<clapabi::EventParamValue>* events;
    static uint32_t Size(const clapabi::InputEvents* l) {
      return static_cast<uint32_t>(static_cast<EventList*>(l->ctx)->events->size());
    }
    static const clapabi::EventHeader* Get(const clapabi::InputEvents* l, uint32_t i) {
      auto& events = *static_cast<EventList*>(l->ctx)->events;
      return i < events.size() ? &events[i].header : nullptr;
    }
  };
  struct Reader {
    const std::vector<unsigned char>* bytes;
    size_t at;
    uint64_t chunk;
  };
  static bool NoPush(const clapabi::OutputEvents*, const clapabi::EventHeader*) { return false; }
  static int64_t Write(const clapabi::OutputStream* s, const void* data, uint64_t size) {
    auto* bytes = static_cast<std::vector<unsigned char>*>(s->ctx);
    bytes->insert(bytes->end(), static_cast<const unsigned char*>(data), static_cast<const unsigned char*>(data) + size);
    return static_cast<int64_t>(size);
  }
  static int64_t Read(const clapabi::InputStream* s, void* data, uint64_t size) {
    auto* r = static_cast<Reader*>(s->ctx);
    const size_t n = static_cast<size_t>(std::min<uint64_t>({size, r->chunk, r->bytes->size() - r->at}));
    if (n > 0) std::memcpy(data, r->bytes->data() + r->at, n);
    r->at += n;
    return static_cast<int64_t>(n);
  }

  static Instance& Of(const clapabi::Host* h) { return *static_cast<Instance*>(h->host_data); }
  static void LatencyChanged(const clapabi::Host* h) { ++Of(h).calls_.latencyChanged; }
  static void Rescan(const clapabi::Host* h, uint32_t) { ++Of(h).calls_.rescans; }
  static void Clear(const clapabi::Host*, clapabi::Id, uint32_t) {}
  static void RequestFlush(const clapabi::Host*) {}
  static const void* HostExtension(const clapabi::Host*, const char* id) {
    static const clapabi::HostLatency latency{&LatencyChanged};
    static const clapabi::HostParams params{&Rescan, &Clear, &RequestFlush};
    if (!std::strcmp(id, clapabi::kExtLatency)) return &latency;
    if (!std::strcmp(id, clapabi::kExtParams)) return &params;
    return nullptr;
  }
  static void RequestRestart(const clapabi::Host* h) { ++Of(h).calls_.restarts; }
  static void RequestProcess(const clapabi::Host*) {}
  static void RequestCallback(const clapabi::Host* h) { ++Of(h).calls_.callbacks; }

  clapabi::Host host_{};
  const clapabi::Plugin* plugin_ = nullptr;
  const clapabi::PluginParams* params_ = nullptr;
  const clapabi::PluginAudioPorts* ports_ = nullptr;
  const clapabi::PluginLatency* latency_ = nullptr;
  const clapabi::PluginState* state_ = nullptr;
  uint32_t maxBlock_;
  bool active_ = false, clearedMasks_ = true;
  int64_t steady_ = 0;
  Calls calls_;
  std::map<std::string, clapabi::Id> byName_;
  // [port][channel] samples; buffers64_[1] the inputs', buffers64_[0] the outputs'.
  std::vector<std::vector<std::vector<float>>> inputs_, outputs_;
  std::vector<std::vector<std::vector<double>>> buffers64_[2];
  std::vector<clapabi::EventParamValue> events_;
};

}  // namespace claptest
