#pragma once
// What the plug-in benchmarks (lv2_bench, clap_bench, vst3_bench) share: an LV2 plug-in run through lilv
// on noise, LSP's crossover set as the yardstick, and the interleaved rounds whose medians they report.
// Every subject's Time(block, samples) runs `samples` samples of noise in calls of `block` and gives ns per
// input sample.
#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/urid/urid.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace bench {

constexpr double kRate = 48000;
constexpr uint32_t kBlocks[] = {64, 256, 1024};
constexpr size_t kBlockCount = sizeof kBlocks / sizeof kBlocks[0];
constexpr uint32_t kMostBlock = 1024;

// The command line `[rounds] [seconds-per-measurement]`; samples: the seconds in whole largest blocks.
struct Run {
  int rounds;
  double seconds;
  size_t samples;
};
inline Run ReadRun(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 9;
  const double seconds = argc > 2 ? std::atof(argv[2]) : 2.0;
  return {rounds, seconds, static_cast<size_t>(seconds * kRate) / kMostBlock * kMostBlock};
}

// All LV2 plug-ins, the built bundle first unless LV2_PATH says otherwise.
inline LilvWorld* LoadWorld() {
  if (!std::getenv("LV2_PATH")) setenv("LV2_PATH", SBZ_LV2_DIR ":/usr/lib/lv2", 1);
  LilvWorld* world = lilv_world_new();
  lilv_world_load_all(world);
  return world;
}

// Noise at -6 dBFS, the same samples in every benchmark.
inline std::vector<float> Noise() {
  std::vector<float> noise(1 << 18);
  std::mt19937 rng(1);
  std::uniform_real_distribution<float> uniform(-0.5f, 0.5f);
  for (float& v : noise) v = uniform(rng);
  return noise;
}

// LSP Crossover x8's controls with all seven splits on (LR8, 48 dB/oct) at the octave bank's edges,
// 187.5 Hz .. 12 kHz, and its analyser graphs (which feed only its UI) off; the stereo plug-in has a pair
// of graph switches.
inline std::map<std::string, float> LspCrossover(bool stereo) {
  std::map<std::string, float> lsp;
  if (stereo)
    lsp = {{"ife_l", 0}, {"ofe_l", 0}, {"ife_r", 0}, {"ofe_r", 0}};
  else
    lsp = {{"ife", 0}, {"ofe", 0}};
  const float edges[] = {187.5f, 375, 750, 1500, 3000, 6000, 12000};
  for (int k = 1; k <= 7; ++k) {
    lsp["frs_" + std::to_string(k)] = 2;
    lsp["sf_" + std::to_string(k)] = edges[k - 1];
  }
  return lsp;
}

inline std::map<std::string, LV2_URID>& Uris() {
  static std::map<std::string, LV2_URID> uris;
  return uris;
}
inline LV2_URID Map(LV2_URID_Map_Handle, const char* uri) {
  auto& m = Uris();
  auto it = m.find(uri);
  if (it != m.end()) return it->second;
  const LV2_URID id = static_cast<LV2_URID>(m.size() + 1);
  m[uri] = id;
  return id;
}

// An LV2 plug-in through lilv: every audio and atom port connected, the controls at their defaults but for
// `controls` (by symbol); `display` offers Ardour's inline display's queue_draw, so that run() also
// computes what a display would show.
class Lv2Instance {
 public:
  Lv2Instance(LilvWorld* world, const std::string& label, const std::string& uri,
              const std::map<std::string, float>& controls, const std::vector<float>& noise, bool display = false)
      : noise_(noise) {
    LilvNode* node = lilv_new_uri(world, uri.c_str());
    const LilvPlugin* plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world), node);
    lilv_node_free(node);
    if (!plugin) {
      std::fprintf(stderr, "bench: %s not found (LV2_PATH)\n", uri.c_str());
      std::exit(1);
    }
    map_.handle = nullptr;
    map_.map = Map;
    feature_ = {LV2_URID__map, &map_};
    display_ = {kQueueDraw, &queueDraw_};
    const LV2_Feature* features[] = {&feature_, display ? &display_ : nullptr, nullptr};
    instance_ = lilv_plugin_instantiate(plugin, kRate, features);
    if (!instance_) {
      std::fprintf(stderr, "bench: %s would not instantiate\n", uri.c_str());
      std::exit(1);
    }
    const uint32_t count = lilv_plugin_get_num_ports(plugin);
    std::vector<float> defaults(count);
    lilv_plugin_get_port_ranges_float(plugin, nullptr, nullptr, defaults.data());
    LilvNode* audio = lilv_new_uri(world, LILV_URI_AUDIO_PORT);
    LilvNode* input = lilv_new_uri(world, LILV_URI_INPUT_PORT);
    LilvNode* atom = lilv_new_uri(world, LV2_ATOM__AtomPort);
    controls_.assign(count, 0.0f);
    buffers_.resize(count);
    atoms_.resize(count);
    for (uint32_t i = 0; i < count; ++i) {
      const LilvPort* port = lilv_plugin_get_port_by_index(plugin, i);
      const std::string symbol = lilv_node_as_string(lilv_port_get_symbol(plugin, port));
      const bool in = lilv_port_is_a(plugin, port, input);
      if (lilv_port_is_a(plugin, port, audio)) {
        buffers_[i].assign(kMostBlock, 0.0f);
        lilv_instance_connect_port(instance_, i, buffers_[i].data());
        (in ? inputs_ : outputs_).push_back(i);
      } else if (lilv_port_is_a(plugin, port, atom)) {
        atoms_[i].assign(8192, 0);
        lilv_instance_connect_port(instance_, i, atoms_[i].data());
        (in ? atomIn_ : atomOut_).push_back(i);
      } else {
        controls_[i] = defaults[i] == defaults[i] ? defaults[i] : 0.0f;
        auto it = controls.find(symbol);
        if (it != controls.end()) controls_[i] = it->second;
        lilv_instance_connect_port(instance_, i, &controls_[i]);
      }
    }
    for (auto& c : controls) {
      LilvNode* symbol = lilv_new_string(world, c.first.c_str());
      if (!lilv_plugin_get_port_by_symbol(plugin, symbol))
        std::fprintf(stderr, "bench: %s has no port %s\n", label.c_str(), c.first.c_str());
      lilv_node_free(symbol);
    }
    lilv_node_free(audio);
    lilv_node_free(input);
    lilv_node_free(atom);
    lilv_instance_activate(instance_);
  }
  ~Lv2Instance() {
    lilv_instance_deactivate(instance_);
    lilv_instance_free(instance_);
  }
  Lv2Instance(const Lv2Instance&) = delete;
  Lv2Instance& operator=(const Lv2Instance&) = delete;

  // Audio outputs that carried signal in the last run, of all audio outputs: the settings took.
  std::pair<size_t, size_t> Sounding() const {
    size_t n = 0;
    for (uint32_t i : outputs_)
      n += std::any_of(buffers_[i].begin(), buffers_[i].end(), [](float v) { return v != 0.0f; }) ? 1 : 0;
    return {n, outputs_.size()};
  }

  double Time(uint32_t block, size_t samples) {
    const auto start = std::chrono::steady_clock::now();
    for (size_t done = 0; done < samples; done += block) {
      ResetAtoms();
      const float* from = noise_.data() + (done % (noise_.size() - kMostBlock));
      for (uint32_t i : inputs_) lilv_instance_connect_port(instance_, i, const_cast<float*>(from));
      lilv_instance_run(instance_, block);
    }
    const std::chrono::duration<double, std::nano> took = std::chrono::steady_clock::now() - start;
    return took.count() / static_cast<double>(samples);
  }

 private:
  // The host's side of Ardour's inline display (its published layout): a queue_draw that asks for nothing.
  struct QueueDraw {
    void* handle;
    void (*queueDraw)(void* handle);
  };
  static constexpr const char* kQueueDraw = "http://harrisonconsoles.com/lv2/inlinedisplay#queue_draw";

  // Before every run: an empty input sequence, and the whole buffer offered to an output one.
  void ResetAtoms() {
    for (uint32_t i : atomIn_) {
      auto* seq = reinterpret_cast<LV2_Atom_Sequence*>(atoms_[i].data());
      seq->atom.size = sizeof(LV2_Atom_Sequence_Body);
      seq->atom.type = Map(nullptr, LV2_ATOM__Sequence);
      seq->body.unit = 0;
      seq->body.pad = 0;
    }
    for (uint32_t i : atomOut_) {
      auto* seq = reinterpret_cast<LV2_Atom_Sequence*>(atoms_[i].data());
      seq->atom.size = static_cast<uint32_t>(atoms_[i].size() * sizeof(uint64_t) - sizeof(LV2_Atom));
      seq->atom.type = Map(nullptr, LV2_ATOM__Chunk);
    }
  }

  const std::vector<float>& noise_;
  LV2_URID_Map map_{};
  LV2_Feature feature_{}, display_{};
  QueueDraw queueDraw_{nullptr, [](void*) {}};
  LilvInstance* instance_ = nullptr;
  std::vector<float> controls_;
  std::vector<std::vector<float>> buffers_;
  std::vector<std::vector<uint64_t>> atoms_;
  std::vector<uint32_t> inputs_, outputs_, atomIn_, atomOut_;
};

inline double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : 0.5 * (v[v.size() / 2 - 1] + v[v.size() / 2]);
}

// figures[subject][block] over the rounds.
using Figures = std::vector<std::vector<std::vector<double>>>;

// time(s, block, samples) for every subject s < subjects: one warm-up of each (caches, clocks, every lazy
// start), then every round runs every subject at every block length once, in the same interleaved order.
template <class Time>
Figures Rounds(size_t subjects, const Run& run, Time time) {
  for (size_t s = 0; s < subjects; ++s) time(s, 256, run.samples);
  Figures figures(subjects, std::vector<std::vector<double>>(kBlockCount));
  for (int r = 0; r < run.rounds; ++r)
    for (size_t b = 0; b < kBlockCount; ++b)
      for (size_t s = 0; s < subjects; ++s) figures[s][b].push_back(time(s, kBlocks[b], run.samples));
  return figures;
}

}  // namespace bench
