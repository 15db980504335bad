// process() of the Subbandizer CLAP plug-ins beside the LV2 plug-ins on the same settings and LSP's
// crossover, in ns per input sample:
//   clap_bench [rounds] [seconds-per-measurement]     (pin it: taskset -c N build/native/bin/clap_bench)
// Every round runs every subject at every block length once, in the same interleaved order; the table gives
// the medians over the rounds, each CLAP figure's ratio to the LV2 plug-in of the same tree and settings,
// and every figure's ratio to LSP's at the same block length.
//
// The subjects (48 kHz, noise at -6 dBFS, every output connected):
// - Subbandizer Octave, 7 stages (8 bands), 'C', and Subbandizer Uniform, 3 stages (8 bands), 'C': the CLAP
//   plug-ins (Subbandizer.clap through dlopen, params set by events in the first call) and the LV2 ones
//   (through lilv); the stereo CLAP octave plug-in per stereo sample, for what a second channel costs;
// - LSP Crossover Mono x8 with all seven splits on (LR8, at 187.5 Hz .. 12 kHz, the octave bank's edges),
//   its analyser graphs off.
#include <dlfcn.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "clap/ClapInterfaces.h"
#include "support/PluginRounds.h"

namespace {

using namespace bench;

[[noreturn]] void Die(const std::string& what) {
  std::fprintf(stderr, "clap_bench: %s\n", what.c_str());
  std::exit(1);
}

class Subject {
 public:
  virtual ~Subject() = default;
  // samples of noise in calls of `block`; ns per input sample.
  virtual double Time(uint32_t block, size_t samples) = 0;
};

// ---- LV2, through lilv ----

class Lv2 : public Subject {
 public:
  Lv2(LilvWorld* world, const std::string& uri, const std::map<std::string, float>& set, const std::vector<float>& noise)
      : instance_(world, uri, uri, set, noise) {}
  double Time(uint32_t block, size_t samples) override { return instance_.Time(block, samples); }

 private:
  Lv2Instance instance_;
};

// ---- CLAP, through dlopen ----

const clapabi::PluginFactory* ClapFactory() {
  static const clapabi::PluginFactory* factory = [] {
    void* handle = dlopen(SBZ_CLAP_FILE, RTLD_NOW | RTLD_LOCAL);
    if (!handle) Die(std::string("dlopen: ") + dlerror());
    const auto* entry = static_cast<const clapabi::PluginEntry*>(dlsym(handle, "clap_entry"));
    if (!entry || !entry->init(SBZ_CLAP_FILE)) Die("no clap_entry");
    const auto* f = static_cast<const clapabi::PluginFactory*>(entry->get_factory(clapabi::kPluginFactoryId));
    if (!f) Die("no plug-in factory");
    return f;
  }();
  return factory;
}

class Clap : public Subject {
 public:
  Clap(const std::string& id, const std::map<std::string, double>& set, const std::vector<float>& noise) : noise_(noise) {
    host_ = {clapabi::kVersion, this, "clap_bench", "", "", "1", &NoExtension, &Nothing, &Nothing, &Nothing};
    plugin_ = ClapFactory()->create_plugin(ClapFactory(), &host_, id.c_str());
    if (!plugin_ || !plugin_->init(plugin_)) Die("cannot make " + id);
    const auto* ports = static_cast<const clapabi::PluginAudioPorts*>(plugin_->get_extension(plugin_, clapabi::kExtAudioPorts));
    const auto* params = static_cast<const clapabi::PluginParams*>(plugin_->get_extension(plugin_, clapabi::kExtParams));
    clapabi::AudioPortInfo info{};
    ports->get(plugin_, 0, true, &info);
    channels_ = info.channel_count;
    outputs_.resize(ports->count(plugin_, false));
    for (auto& port : outputs_) {
      port.buffers.assign(channels_, std::vector<float>(kMostBlock, 0.0f));
      for (auto& b : port.buffers) port.pointers.push_back(b.data());
    }
    for (uint32_t i = 0; i < params->count(plugin_); ++i) {
      clapabi::ParamInfo p{};
      params->get_info(plugin_, i, &p);
      auto it = set.find(p.name);
      if (it == set.end()) continue;
      clapabi::EventParamValue e{};
      e.header = {sizeof e, 0, clapabi::kCoreEventSpace, clapabi::kEventParamValue, 0};
      e.param_id = p.id;
      e.note_id = -1;
      e.port_index = e.channel = e.key = -1;
      e.value = it->second;
      events_.push_back(e);
    }
    if (events_.size() != set.size()) Die(id + ": a param to set is missing");
    if (!plugin_->activate(plugin_, kRate, 1, kMostBlock) || !plugin_->start_processing(plugin_)) Die("cannot activate " + id);
  }
  ~Clap() override {
    plugin_->stop_processing(plugin_);
    plugin_->deactivate(plugin_);
    plugin_->destroy(plugin_);
  }

  double Time(uint32_t block, size_t samples) override {
    std::vector<clapabi::AudioBuffer> out(outputs_.size());
    for (size_t p = 0; p < out.size(); ++p) out[p] = {outputs_[p].pointers.data(), nullptr, channels_, 0, 0};
    std::vector<float*> in(channels_);
    clapabi::AudioBuffer input{in.data(), nullptr, channels_, 0, 0};
    clapabi::InputEvents events{this, &Size, &Get};
    clapabi::Process process{};
    process.steady_time = -1;
    process.audio_inputs = &input;
    process.audio_inputs_count = 1;
    process.audio_outputs = out.data();
    process.audio_outputs_count = static_cast<uint32_t>(out.size());
    process.in_events = &events;
    const auto start = std::chrono::steady_clock::now();
    for (size_t done = 0; done < samples; done += block) {
      const float* from = noise_.data() + (done % (noise_.size() - kMostBlock));
      for (uint32_t c = 0; c < channels_; ++c) in[c] = const_cast<float*>(from);
      process.frames_count = block;
      plugin_->process(plugin_, &process);
      pending_ = false;  // the params go with the first call only
    }
    const std::chrono::duration<double, std::nano> took = std::chrono::steady_clock::now() - start;
    return took.count() / static_cast<double>(samples);
  }

 private:
  struct Port {
    std::vector<std::vector<float>> buffers;
    std::vector<float*> pointers;
  };
  static const void* NoExtension(const clapabi::Host*, const char*) { return nullptr; }
  static void Nothing(const clapabi::Host*) {}
  static uint32_t Size(const clapabi::InputEvents* l) {
    const Clap& self = *static_cast<const Clap*>(l->ctx);
    return self.pending_ ? static_cast<uint32_t>(self.events_.size()) : 0;
  }
  static const clapabi::EventHeader* Get(const clapabi::InputEvents* l, uint32_t i) {
    return &static_cast<const Clap*>(l->ctx)->events_[i].header;
  }

  const std::vector<float>& noise_;
  clapabi::Host host_{};
  const clapabi::Plugin* plugin_ = nullptr;
  uint32_t channels_ = 1;
  std::vector<Port> outputs_;
  std::vector<clapabi::EventParamValue> events_;
  bool pending_ = true;
};

}  // namespace

int main(int argc, char** argv) {
  const Run run = ReadRun(argc, argv);
  LilvWorld* world = LoadWorld();
  const std::vector<float> noise = Noise();
  const std::map<std::string, float> lsp = LspCrossover(false);
  struct Row {
    std::string label;
    std::unique_ptr<Subject> subject;
    int lv2;  // the row of the LV2 plug-in on the same settings, or -1
  };
  std::vector<Row> rows;
  rows.push_back({"LV2 Subbandizer Octave, S = 7, 'C'", std::make_unique<Lv2>(world, "https://subbandizer.example/lv2#octave",
                                                                              std::map<std::string, float>{{"stages", 7}, {"filter", 0}}, noise), -1});
  rows.push_back({"CLAP Subbandizer Octave, S = 7, 'C'",
                  std::make_unique<Clap>("example.subbandizer.octave", std::map<std::string, double>{{"Stages", 7}, {"QMF filter", 0}}, noise), 0});
  rows.push_back({"LV2 Subbandizer Uniform, S = 3, 'C'", std::make_unique<Lv2>(world, "https://subbandizer.example/lv2#uniform",
                                                                               std::map<std::string, float>{{"stages", 3}, {"filter", 0}}, noise), -1});
  rows.push_back({"CLAP Subbandizer Uniform, S = 3, 'C'",
                  std::make_unique<Clap>("example.subbandizer.uniform", std::map<std::string, double>{{"Stages", 3}, {"QMF filter", 0}}, noise), 2});
  rows.push_back({"CLAP Subbandizer Octave Stereo, S = 7, 'C' (per stereo sample)",
                  std::make_unique<Clap>("example.subbandizer.octave.stereo", std::map<std::string, double>{{"Stages", 7}, {"QMF filter", 0}}, noise), -1});
  rows.push_back({"LSP Crossover Mono x8, 8 bands (LR8)", std::make_unique<Lv2>(world, "http://lsp-plug.in/plugins/lv2/crossover_mono", lsp, noise), -1});
  const size_t reference = rows.size() - 1;  // LSP

  const Figures figures =
      Rounds(rows.size(), run, [&](size_t s, uint32_t block, size_t samples) { return rows[s].subject->Time(block, samples); });

  std::printf("| subject | block 64 | block 256 | block 1024 |\n|---|---|---|---|\n");
  for (size_t s = 0; s < rows.size(); ++s) {
    std::printf("| %s |", rows[s].label.c_str());
    for (size_t b = 0; b < 3; ++b) {
      const double m = Median(figures[s][b]), lsp = Median(figures[reference][b]);
      std::printf(" %.1f ns (%.2f × LSP", m, m / lsp);
      if (rows[s].lv2 >= 0) std::printf(", %.3f × LV2", m / Median(figures[static_cast<size_t>(rows[s].lv2)][b]));
      std::printf(") |");
    }
    std::printf("\n");
  }
  std::printf("\nns per input sample, medians of %d interleaved rounds of %.1f s of audio each.\n", run.rounds,
              static_cast<double>(run.samples) / kRate);
  rows.clear();
  lilv_world_free(world);
  return 0;
}
