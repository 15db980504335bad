// run() of the Subbandizer LV2 plug-ins beside two crossover peers, in ns per input sample, through lilv:
//   lv2_bench [rounds] [seconds-per-measurement]       (pin it: taskset -c N build/native/bin/lv2_bench)
// Every round runs every plug-in at every block length once, in the same interleaved order; the table
// gives the medians over the rounds and each figure's ratio to its row's yardstick at the same block
// length (LSP's crossover of the same channel count, or the plug-in without its meters).
//
// The plug-ins and their settings (48 kHz, noise at -6 dBFS; a stereo plug-in's time is per stereo
// sample, both channels fed):
// - Subbandizer Octave, 7 stages (8 bands), 'C'; Subbandizer Uniform, 3 stages (8 bands), 'C'; each mono
//   and stereo;
// - Subbandizer Octave as in Ardour's mixer strip: the host offers the inline display's queue_draw, so
//   run() also measures the band meters;
// - LSP Crossover Mono x8 and Stereo x8 with all seven splits on (LR8, 48 dB/oct, at 187.5 Hz .. 12 kHz,
//   the octave bank's edges), their analyser graphs off (they feed only their UI);
// - Calf X-Over 4 Band (stereo), its defaults.
#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/urid/urid.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr double kRate = 48000;
constexpr uint32_t kBlocks[] = {64, 256, 1024};
constexpr uint32_t kMostBlock = 1024;

std::map<std::string, LV2_URID>& Uris() {
  static std::map<std::string, LV2_URID> uris;
  return uris;
}
LV2_URID Map(LV2_URID_Map_Handle, const char* uri) {
  auto& m = Uris();
  auto it = m.find(uri);
  if (it != m.end()) return it->second;
  const LV2_URID id = static_cast<LV2_URID>(m.size() + 1);
  m[uri] = id;
  return id;
}

struct Subject {
  std::string label;
  std::string uri;
  std::map<std::string, float> controls;
  size_t yardstick;      // the subject its time is compared with
  bool display = false;  // offer the inline display's queue_draw feature
};

// The host's side of Ardour's inline display (its published layout): a queue_draw that asks for nothing.
struct QueueDraw {
  void* handle;
  void (*queueDraw)(void* handle);
};
constexpr const char* kQueueDraw = "http://harrisonconsoles.com/lv2/inlinedisplay#queue_draw";

class Instance {
 public:
  Instance(LilvWorld* world, const Subject& s, const std::vector<float>& noise) : noise_(noise) {
    LilvNode* uri = lilv_new_uri(world, s.uri.c_str());
    const LilvPlugin* plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world), uri);
    lilv_node_free(uri);
    if (!plugin) {
      std::fprintf(stderr, "lv2_bench: %s not found (LV2_PATH)\n", s.uri.c_str());
      std::exit(1);
    }
    map_.handle = nullptr;
    map_.map = Map;
    feature_ = {LV2_URID__map, &map_};
    display_ = {kQueueDraw, &queueDraw_};
    const LV2_Feature* features[] = {&feature_, s.display ? &display_ : nullptr, nullptr};
    instance_ = lilv_plugin_instantiate(plugin, kRate, features);
    if (!instance_) {
      std::fprintf(stderr, "lv2_bench: %s would not instantiate\n", s.uri.c_str());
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
        auto it = s.controls.find(symbol);
        if (it != s.controls.end()) controls_[i] = it->second;
        lilv_instance_connect_port(instance_, i, &controls_[i]);
      }
    }
    for (auto& c : s.controls)
      if (!lilv_plugin_get_port_by_symbol(plugin, lilv_new_string(world, c.first.c_str())))
        std::fprintf(stderr, "lv2_bench: %s has no port %s\n", s.label.c_str(), c.first.c_str());
    lilv_node_free(audio);
    lilv_node_free(input);
    lilv_node_free(atom);
    lilv_instance_activate(instance_);
  }
  ~Instance() {
    lilv_instance_deactivate(instance_);
    lilv_instance_free(instance_);
  }

  // Audio outputs that carried signal in the last run, of all audio outputs: the settings took.
  std::pair<size_t, size_t> Sounding() const {
    size_t n = 0;
    for (uint32_t i : outputs_)
      n += std::any_of(buffers_[i].begin(), buffers_[i].end(), [](float v) { return v != 0.0f; }) ? 1 : 0;
    return {n, outputs_.size()};
  }

  // samples of noise in runs of `block`; ns per sample.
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

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : 0.5 * (v[v.size() / 2 - 1] + v[v.size() / 2]);
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 9;
  const double seconds = argc > 2 ? std::atof(argv[2]) : 2.0;
  if (!std::getenv("LV2_PATH")) setenv("LV2_PATH", SBZ_LV2_DIR ":/usr/lib/lv2", 1);
  LilvWorld* world = lilv_world_new();
  lilv_world_load_all(world);

  std::vector<float> noise(1 << 18);
  std::mt19937 rng(1);
  std::uniform_real_distribution<float> uniform(-0.5f, 0.5f);
  for (float& v : noise) v = uniform(rng);

  std::map<std::string, float> lsp{{"ife", 0}, {"ofe", 0}};
  std::map<std::string, float> lspStereo{{"ife_l", 0}, {"ofe_l", 0}, {"ife_r", 0}, {"ofe_r", 0}};
  const float edges[] = {187.5f, 375, 750, 1500, 3000, 6000, 12000};
  for (int k = 1; k <= 7; ++k)
    for (auto* m : {&lsp, &lspStereo}) {
      (*m)["frs_" + std::to_string(k)] = 2;
      (*m)["sf_" + std::to_string(k)] = edges[k - 1];
    }
  const std::map<std::string, float> octave{{"stages", 7}, {"filter", 0}}, uniformTree{{"stages", 3}, {"filter", 0}};
  const std::string sbz = "https://subbandizer.example/lv2#";
  const std::vector<Subject> subjects{
      {"Subbandizer Octave, S = 7, 'C' (8 bands)", sbz + "octave", octave, 2},
      {"Subbandizer Uniform, S = 3, 'C' (8 bands)", sbz + "uniform", uniformTree, 2},
      {"LSP Crossover Mono x8, 8 bands (LR8)", "http://lsp-plug.in/plugins/lv2/crossover_mono", lsp, 2},
      {"Calf X-Over 4 Band (stereo, 4 bands)", "http://calf.sourceforge.net/plugins/XOver4Band", {}, 2},
      {"Subbandizer Octave Stereo, S = 7, 'C' (8 bands)", sbz + "octave-stereo", octave, 6},
      {"Subbandizer Uniform Stereo, S = 3, 'C' (8 bands)", sbz + "uniform-stereo", uniformTree, 6},
      {"LSP Crossover Stereo x8, 8 bands (LR8)", "http://lsp-plug.in/plugins/lv2/crossover_stereo", lspStereo, 6},
      {"Subbandizer Octave, S = 7, 'C', meters on (inline display)", sbz + "octave", octave, 0, true},
  };
  std::vector<std::unique_ptr<Instance>> instances;
  for (const auto& s : subjects) instances.push_back(std::make_unique<Instance>(world, s, noise));
  const size_t samples = static_cast<size_t>(seconds * kRate) / kMostBlock * kMostBlock;
  for (auto& i : instances) i->Time(256, samples);  // warm-up: caches, clocks, every lazy start

  // figures[subject][block] over the rounds
  std::vector<std::vector<std::vector<double>>> figures(subjects.size(), std::vector<std::vector<double>>(3));
  for (int r = 0; r < rounds; ++r)
    for (size_t b = 0; b < 3; ++b)
      for (size_t s = 0; s < subjects.size(); ++s) figures[s][b].push_back(instances[s]->Time(kBlocks[b], samples));

  std::printf("| plug-in | block 64 | block 256 | block 1024 | (×) of |\n|---|---|---|---|---|\n");
  for (size_t s = 0; s < subjects.size(); ++s) {
    std::printf("| %s |", subjects[s].label.c_str());
    for (size_t b = 0; b < 3; ++b) {
      const double m = Median(figures[s][b]), ref = Median(figures[subjects[s].yardstick][b]);
      std::printf(" %.1f ns (%.2f ×) |", m, m / ref);
    }
    std::printf(" %s |\n", subjects[subjects[s].yardstick].label.c_str());
  }
  std::printf("\nstereo over mono, per sample:");
  for (size_t b = 0; b < 3; ++b)
    std::printf(" %u: octave %.2f ×, uniform %.2f ×;", kBlocks[b], Median(figures[4][b]) / Median(figures[0][b]),
                Median(figures[5][b]) / Median(figures[1][b]));
  std::printf("\n");
  for (size_t s = 0; s < subjects.size(); ++s) {
    const auto [sounding, all] = instances[s]->Sounding();
    std::printf("%s%s: %zu of %zu audio outputs carry signal", s ? "; " : "\n", subjects[s].label.c_str(), sounding, all);
  }
  std::printf("\nns per input sample (per stereo sample for a stereo plug-in), medians of %d interleaved rounds of "
              "%.1f s of audio each; (×) the time over the last column's at the same block length.\n",
              rounds, static_cast<double>(samples) / kRate);
  instances.clear();
  lilv_world_free(world);
  return 0;
}
