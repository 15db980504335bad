#pragma once
// A small VST 3 host for the tests, on the project's own declarations of the format (vst3/Vst3Interfaces.h):
// loads the built bundle's module (dlopen, or LoadLibrary in the Windows build under wine), makes one
// processor and its controller, and drives them as a host does: set-up, bus arrangements, activation,
// process() with parameter changes at sample offsets, the output parameter changes handed to the
// controller, and the component handler's restart requests recorded. Its process path allocates nothing
// (the queues and buffers are made in advance), so that an allocation trap around it sees the plug-in's.
//
// Checks the format's reference validator makes of a plug-in are written into the tests that use this.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include "vst3/Vst3Interfaces.h"

// Inside the format's namespace, so that its names need no qualification here.
namespace vst3::test {

// The module, loaded once per program and never unloaded (as hosts do while plug-ins may live).
class Module {
 public:
  static Module& Get() {
    static Module module(SBZ_TEST_VST3_BINARY);
    return module;
  }
  IPluginFactory* factory() const { return factory_; }
  // The factory as a later interface (with a reference the caller releases), or null.
  template <typename I>
  I* factoryAs(const Uid& iid) const {
    void* p = nullptr;
    return factory_->queryInterface(iid.data(), &p) == kResultOk ? static_cast<I*>(p) : nullptr;
  }
  bool entered() const { return entered_; }

 private:
  explicit Module(const char* path) {
#if defined(_WIN32)
    HMODULE h = LoadLibraryA(path);
    if (!h) throw std::runtime_error(std::string("cannot load ") + path);
    auto init = reinterpret_cast<bool (*)()>(reinterpret_cast<void*>(GetProcAddress(h, "InitDll")));
    entered_ = init && init();
    auto get = reinterpret_cast<GetFactoryProc>(reinterpret_cast<void*>(GetProcAddress(h, "GetPluginFactory")));
#else
    void* h = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!h) throw std::runtime_error(std::string("cannot load ") + path + ": " + dlerror());
    auto entry = reinterpret_cast<bool (*)(void*)>(dlsym(h, "ModuleEntry"));
    entered_ = entry && entry(h);
    auto get = reinterpret_cast<GetFactoryProc>(dlsym(h, "GetPluginFactory"));
#endif
    if (!get) throw std::runtime_error("no GetPluginFactory");
    factory_ = get();
    if (!factory_) throw std::runtime_error("GetPluginFactory gave null");
  }
  IPluginFactory* factory_ = nullptr;
  bool entered_ = false;
};

// A stream in memory, as hosts hand them to setState and getState.
class MemoryStream final : public IBStream {
 public:
  MemoryStream() = default;
  explicit MemoryStream(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
  tresult SBZ_VST3_API queryInterface(const TUID iid, void** obj) override {
    if (kFUnknownIid.Is(iid) || kIBStreamIid.Is(iid)) {
      *obj = this;
      return kResultOk;
    }
    *obj = nullptr;
    return kNoInterface;
  }
  uint32_t SBZ_VST3_API addRef() override { return 1; }
  uint32_t SBZ_VST3_API release() override { return 1; }
  tresult SBZ_VST3_API read(void* buffer, int32_t n, int32_t* got) override {
    const size_t count = std::min(static_cast<size_t>(std::max(n, 0)), bytes_.size() - at_);
    if (count) std::memcpy(buffer, bytes_.data() + at_, count);
    at_ += count;
    if (got) *got = static_cast<int32_t>(count);
    return kResultOk;
  }
  tresult SBZ_VST3_API write(void* buffer, int32_t n, int32_t* written) override {
    const auto* b = static_cast<const uint8_t*>(buffer);
    if (at_ + static_cast<size_t>(n) > bytes_.size()) bytes_.resize(at_ + static_cast<size_t>(n));
    std::memcpy(bytes_.data() + at_, b, static_cast<size_t>(n));
    at_ += static_cast<size_t>(n);
    if (written) *written = n;
    return kResultOk;
  }
  tresult SBZ_VST3_API seek(int64_t pos, int32_t mode, int64_t* result) override {
    const int64_t base = mode == kIBSeekSet ? 0 : mode == kIBSeekCur ? static_cast<int64_t>(at_) : static_cast<int64_t>(bytes_.size());
    const int64_t to = base + pos;
    if (to < 0 || to > static_cast<int64_t>(bytes_.size())) return kInvalidArgument;
    at_ = static_cast<size_t>(to);
    if (result) *result = to;
    return kResultOk;
  }
  tresult SBZ_VST3_API tell(int64_t* pos) override {
    if (pos) *pos = static_cast<int64_t>(at_);
    return kResultOk;
  }
  const std::vector<uint8_t>& bytes() const { return bytes_; }
  void Rewind() { at_ = 0; }

 private:
  std::vector<uint8_t> bytes_;
  size_t at_ = 0;
};

// One parameter's points in a block, in fixed storage.
class Queue final : public IParamValueQueue {
 public:
  static constexpr int kMostPoints = 64;
  tresult SBZ_VST3_API queryInterface(const TUID iid, void** obj) override {
    *obj = kIParamValueQueueIid.Is(iid) || kFUnknownIid.Is(iid) ? this : nullptr;
    return *obj ? kResultOk : kNoInterface;
  }
  uint32_t SBZ_VST3_API addRef() override { return 1; }
  uint32_t SBZ_VST3_API release() override { return 1; }
  ParamID SBZ_VST3_API getParameterId() override { return id; }
  int32_t SBZ_VST3_API getPointCount() override { return count; }
  tresult SBZ_VST3_API getPoint(int32_t index, int32_t& offset, ParamValue& value) override {
    if (index < 0 || index >= count) return kInvalidArgument;
    offset = offsets[index];
    value = values[index];
    return kResultOk;
  }
  tresult SBZ_VST3_API addPoint(int32_t offset, ParamValue value, int32_t& index) override {
    if (count >= kMostPoints) return kResultFalse;
    offsets[count] = offset;
    values[count] = value;
    index = count++;
    return kResultOk;
  }
  ParamID id = 0;
  int32_t count = 0;
  int32_t offsets[kMostPoints] = {};
  double values[kMostPoints] = {};
};

// The parameter changes of one block, in fixed storage.
class Changes final : public IParameterChanges {
 public:
  static constexpr int kMostQueues = 128;
  tresult SBZ_VST3_API queryInterface(const TUID iid, void** obj) override {
    *obj = kIParameterChangesIid.Is(iid) || kFUnknownIid.Is(iid) ? this : nullptr;
    return *obj ? kResultOk : kNoInterface;
  }
  uint32_t SBZ_VST3_API addRef() override { return 1; }
  uint32_t SBZ_VST3_API release() override { return 1; }
  int32_t SBZ_VST3_API getParameterCount() override { return count; }
  IParamValueQueue* SBZ_VST3_API getParameterData(int32_t index) override {
    return index >= 0 && index < count ? &queues[index] : nullptr;
  }
  IParamValueQueue* SBZ_VST3_API addParameterData(const ParamID& id, int32_t& index) override {
    for (int32_t q = 0; q < count; ++q)
      if (queues[q].id == id) {
        index = q;
        return &queues[q];
      }
    if (count >= kMostQueues) return nullptr;
    queues[count].id = id;
    queues[count].count = 0;
    index = count;
    return &queues[count++];
  }
  void Clear() { count = 0; }
  // The last value of parameter id in this block; false when it has none.
  bool Last(ParamID id, double* value) const {
    for (int32_t q = 0; q < count; ++q)
      if (queues[q].id == id && queues[q].count > 0) {
        *value = queues[q].values[queues[q].count - 1];
        return true;
      }
    return false;
  }
  int32_t count = 0;
  Queue queues[kMostQueues];
};

// What the plug-in's controller asks of the host.
class Handler final : public IComponentHandler {
 public:
  tresult SBZ_VST3_API queryInterface(const TUID iid, void** obj) override {
    *obj = kIComponentHandlerIid.Is(iid) || kFUnknownIid.Is(iid) ? this : nullptr;
    return *obj ? kResultOk : kNoInterface;
  }
  uint32_t SBZ_VST3_API addRef() override { return ++refs; }
  uint32_t SBZ_VST3_API release() override { return --refs; }
  tresult SBZ_VST3_API beginEdit(ParamID) override { return kResultOk; }
  tresult SBZ_VST3_API performEdit(ParamID, ParamValue) override { return kResultOk; }
  tresult SBZ_VST3_API endEdit(ParamID) override { return kResultOk; }
  tresult SBZ_VST3_API restartComponent(int32_t flags) override {
    if (flags & kLatencyChanged) ++latencyRestarts;
    return kResultOk;
  }
  int latencyRestarts = 0;
  uint32_t refs = 0;
};

// The class IDs of the factory's classes of a category, by name.
inline bool FindClass(const std::string& name, const char* category, TUID cid) {
  IPluginFactory* f = Module::Get().factory();
  for (int32_t i = 0; i < f->countClasses(); ++i) {
    PClassInfo info{};
    if (f->getClassInfo(i, &info) != kResultOk) continue;
    if (name == info.name && std::strcmp(info.category, category) == 0) {
      std::memcpy(cid, info.cid, 16);
      return true;
    }
  }
  return false;
}

// One plug-in instance: its processor and controller, set up, arranged and active, with buffers for up to
// maxBlock samples per channel on every bus.
class Plugin {
 public:
  Plugin(const std::string& name, double rate, int32_t maxBlock, int channels = 2,
         int32_t sampleSize = kSample32)
      : maxBlock_(maxBlock), channels_(channels), sampleSize_(sampleSize) {
    TUID cid;
    if (!FindClass(name, "Audio Module Class", cid)) throw std::runtime_error("no processor " + name);
    IPluginFactory* f = Module::Get().factory();
    void* p = nullptr;
    if (f->createInstance(cid, kIComponentIid.data(), &p) != kResultOk || !p) throw std::runtime_error("createInstance");
    component_ = static_cast<IComponent*>(p);
    if (component_->initialize(nullptr) != kResultOk) throw std::runtime_error("initialize");
    if (component_->queryInterface(kIAudioProcessorIid.data(), &p) != kResultOk) throw std::runtime_error("no IAudioProcessor");
    processor_ = static_cast<IAudioProcessor*>(p);
    TUID controllerCid;
    if (component_->getControllerClassId(controllerCid) != kResultOk) throw std::runtime_error("no controller id");
    if (f->createInstance(controllerCid, kIEditControllerIid.data(), &p) != kResultOk || !p)
      throw std::runtime_error("no controller");
    controller_ = static_cast<IEditController*>(p);
    controller_->initialize(nullptr);
    controller_->setComponentHandler(&handler_);
    Arrange(channels);
    Setup(rate);
    SyncController();
    Activate();
  }
  ~Plugin() {
    Deactivate();
    controller_->setComponentHandler(nullptr);
    controller_->terminate();
    controller_->release();
    processor_->release();
    component_->terminate();
    component_->release();
  }
  Plugin(const Plugin&) = delete;
  Plugin& operator=(const Plugin&) = delete;

  IComponent* component() { return component_; }
  IAudioProcessor* processor() { return processor_; }
  IEditController* controller() { return controller_; }
  Handler& handler() { return handler_; }
  int channels() const { return channels_; }
  int32_t outputBuses() const { return component_->getBusCount(kAudio, kOutput); }

  // Every bus of `channels` channels; the processor's answer.
  tresult Arrange(int channels) {
    const SpeakerArrangement a = channels == 1 ? kMono : kStereo;
    std::vector<SpeakerArrangement> outs(static_cast<size_t>(component_->getBusCount(kAudio, kOutput)), a);
    SpeakerArrangement in = a;
    const tresult r = processor_->setBusArrangements(&in, 1, outs.data(), static_cast<int32_t>(outs.size()));
    if (r == kResultTrue) channels_ = channels;
    return r;
  }
  void Setup(double rate) {
    ProcessSetup setup{kRealtime, sampleSize_, maxBlock_, rate};
    if (processor_->setupProcessing(setup) != kResultOk) throw std::runtime_error("setupProcessing");
    Buffers();
  }
  void Activate() {
    if (component_->setActive(1) != kResultOk) throw std::runtime_error("setActive");
    processor_->setProcessing(1);
  }
  void Deactivate() {
    processor_->setProcessing(0);
    component_->setActive(0);
  }
  // The processor's state into the controller, as a host does after loading one.
  void SyncController() {
    MemoryStream s;
    component_->getState(&s);
    s.Rewind();
    controller_->setComponentState(&s);
  }

  // [no allocation] Points to send with the next Run.
  void Change(ParamID id, double normalized, int32_t offset = 0) {
    int32_t index = 0;
    IParamValueQueue* q = in_.addParameterData(id, index);
    int32_t point = 0;
    if (q) q->addPoint(offset, normalized, point);
  }
  double Normalized(ParamID id, double plain) { return controller_->plainParamToNormalized(id, plain); }
  void Set(ParamID id, double plain, int32_t offset = 0) { Change(id, Normalized(id, plain), offset); }

  // Input channel c of the next Run, and output channel c of bus b (0 out, 1 + k band k) after it.
  float* In(int c) { return in32_[static_cast<size_t>(c)].data(); }
  float* Out(int bus, int c) { return out32_[static_cast<size_t>(bus * channels_ + c)].data(); }
  double* In64(int c) { return in64_[static_cast<size_t>(c)].data(); }
  double* Out64(int bus, int c) { return out64_[static_cast<size_t>(bus * channels_ + c)].data(); }
  const AudioBusBuffers& OutBus(int bus) const { return outs_[static_cast<size_t>(bus)]; }

  // [no allocation] One process() of n samples on the buffers as they are, with the changes set since the
  // last; `buses`: output buses given (the rest beyond are not passed, as some hosts do). The output
  // parameter changes go to the controller afterwards, as a host hands them over.
  tresult Run(int32_t n, int32_t buses = -1, bool nullBuffers = false) {
    ProcessData d{};
    d.processMode = kRealtime;
    d.symbolicSampleSize = sampleSize_;
    d.numSamples = n;
    inBus_.numChannels = channels_;
    inBus_.silenceFlags = 0;
    const bool wide = sampleSize_ == kSample64;
    for (int c = 0; c < channels_; ++c) {
      inPtr32_[static_cast<size_t>(c)] = nullBuffers ? nullptr : In(c);
      inPtr64_[static_cast<size_t>(c)] = nullBuffers ? nullptr : In64(c);
    }
    if (wide) inBus_.channelBuffers64 = inPtr64_.data(); else inBus_.channelBuffers32 = inPtr32_.data();
    const int32_t total = outputBuses();
    const int32_t given = buses < 0 ? total : std::min(buses, total);
    for (int32_t b = 0; b < total; ++b) {
      AudioBusBuffers& bus = outs_[static_cast<size_t>(b)];
      bus.numChannels = channels_;
      bus.silenceFlags = 0;
      for (int c = 0; c < channels_; ++c) {
        const size_t k = static_cast<size_t>(b * channels_ + c);
        outPtr32_[k] = nullBuffers ? nullptr : out32_[k].data();
        outPtr64_[k] = nullBuffers ? nullptr : out64_[k].data();
      }
      if (wide) bus.channelBuffers64 = &outPtr64_[static_cast<size_t>(b * channels_)];
      else bus.channelBuffers32 = &outPtr32_[static_cast<size_t>(b * channels_)];
    }
    d.numInputs = 1;
    d.inputs = &inBus_;
    d.numOutputs = given;
    d.outputs = outs_.data();
    d.inputParameterChanges = &in_;
    out_.Clear();
    d.outputParameterChanges = &out_;
    const tresult r = processor_->process(d);
    in_.Clear();
    for (int32_t q = 0; q < out_.count; ++q) {
      Queue& queue = out_.queues[q];
      if (queue.count > 0) controller_->setParamNormalized(queue.id, queue.values[queue.count - 1]);
    }
    return r;
  }
  const Changes& outputChanges() const { return out_; }

  // Mono or the first channel: x through the plug-in in runs of `block`; every bus's output channel c.
  std::vector<std::vector<float>> Stream(const std::vector<std::vector<float>>& x, int32_t block) {
    const size_t total = x[0].size();
    std::vector<std::vector<float>> y(static_cast<size_t>(outputBuses() * channels_), std::vector<float>(total));
    for (size_t at = 0; at < total; at += static_cast<size_t>(block)) {
      const int32_t n = static_cast<int32_t>(std::min<size_t>(static_cast<size_t>(block), total - at));
      for (int c = 0; c < channels_; ++c) std::copy(x[static_cast<size_t>(c)].begin() + static_cast<long>(at),
                                                   x[static_cast<size_t>(c)].begin() + static_cast<long>(at) + n, In(c));
      Run(n);
      for (size_t k = 0; k < y.size(); ++k) std::copy(out32_[k].begin(), out32_[k].begin() + n, y[k].begin() + static_cast<long>(at));
    }
    return y;
  }

 private:
  void Buffers() {
    const size_t buses = static_cast<size_t>(component_->getBusCount(kAudio, kOutput));
    const size_t m = static_cast<size_t>(maxBlock_);
    in32_.assign(2, std::vector<float>(m));
    in64_.assign(2, std::vector<double>(m));
    out32_.assign(buses * 2, std::vector<float>(m));
    out64_.assign(buses * 2, std::vector<double>(m));
    inPtr32_.assign(2, nullptr);
    inPtr64_.assign(2, nullptr);
    outPtr32_.assign(buses * 2, nullptr);
    outPtr64_.assign(buses * 2, nullptr);
    outs_.assign(buses, AudioBusBuffers{});
  }

  int32_t maxBlock_;
  int channels_;
  int32_t sampleSize_;
  IComponent* component_ = nullptr;
  IAudioProcessor* processor_ = nullptr;
  IEditController* controller_ = nullptr;
  Handler handler_;
  Changes in_, out_;
  std::vector<std::vector<float>> in32_, out32_;
  std::vector<std::vector<double>> in64_, out64_;
  std::vector<float*> inPtr32_, outPtr32_;
  std::vector<double*> inPtr64_, outPtr64_;
  AudioBusBuffers inBus_{};
  std::vector<AudioBusBuffers> outs_;
};

}  // namespace vst3::test
