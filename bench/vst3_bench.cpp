// process() of the Subbandizer VST 3 plug-ins beside the LV2 plug-ins on the same settings and LSP's
// crossover, in ns per input sample:
//   vst3_bench [rounds] [seconds-per-measurement]      (pin it: taskset -c N build/native/bin/vst3_bench)
// Every round runs every subject at every block length once, in the same interleaved order; the table gives
// the medians over the rounds, each VST 3 figure's ratio to the LV2 plug-in's of the same settings, and
// every figure's ratio to LSP's at the same block length.
//
// The subjects, mono at 48 kHz on noise at -6 dBFS: Subbandizer Octave, 7 stages (8 bands), 'C', and
// Subbandizer Uniform, 3 stages (8 bands), 'C', as a VST 3 (every band bus and the main output given, as
// a host that takes them all does) and as an LV2 (every port connected); LSP Crossover Mono x8 with all
// seven splits on (LR8 at the octave bank's edges, 187.5 Hz .. 12 kHz), as lv2_bench sets it.
// The LV2 side goes through lilv, as in lv2_bench.cpp; the VST 3 side through the tests' host, whose
// process() call is made here directly on a ProcessData set up once.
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

#include "vst3/Parameters.h"
#include "vst3/Vst3Host.h"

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
};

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
    const LV2_Feature* features[] = {&feature_, nullptr};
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
  LV2_Feature feature_{};
  LilvInstance* instance_ = nullptr;
  std::vector<float> controls_;
  std::vector<std::vector<float>> buffers_;
  std::vector<std::vector<uint64_t>> atoms_;
  std::vector<uint32_t> inputs_, outputs_, atomIn_, atomOut_;
};

// A VST 3 plug-in, mono, with every bus given: one process() per run of `block` samples.
class Vst3Subject {
 public:
  Vst3Subject(const std::string& name, int stages, const std::vector<float>& noise)
      : noise_(noise), plugin_(name, kRate, static_cast<int32_t>(kMostBlock), 1) {
    plugin_.Set(sbzvst3::kStagesId, stages);
    plugin_.Set(sbzvst3::kFilterId, 0);
    plugin_.Run(0);
    const int32_t buses = plugin_.outputBuses();
    out_.assign(static_cast<size_t>(buses), std::vector<float>(kMostBlock));
    outPtr_.resize(static_cast<size_t>(buses));
    outs_.resize(static_cast<size_t>(buses));
    for (int32_t b = 0; b < buses; ++b) {
      outPtr_[static_cast<size_t>(b)] = out_[static_cast<size_t>(b)].data();
      outs_[static_cast<size_t>(b)].numChannels = 1;
      outs_[static_cast<size_t>(b)].channelBuffers32 = &outPtr_[static_cast<size_t>(b)];
    }
    in_.numChannels = 1;
    in_.channelBuffers32 = &inPtr_;
    data_.processMode = vst3::kRealtime;
    data_.symbolicSampleSize = vst3::kSample32;
    data_.numInputs = 1;
    data_.inputs = &in_;
    data_.numOutputs = buses;
    data_.outputs = outs_.data();
  }
  double Time(uint32_t block, size_t samples) {
    vst3::IAudioProcessor* p = plugin_.processor();
    data_.numSamples = static_cast<int32_t>(block);
    const auto start = std::chrono::steady_clock::now();
    for (size_t done = 0; done < samples; done += block) {
      inPtr_ = const_cast<float*>(noise_.data() + (done % (noise_.size() - kMostBlock)));
      p->process(data_);
    }
    const std::chrono::duration<double, std::nano> took = std::chrono::steady_clock::now() - start;
    return took.count() / static_cast<double>(samples);
  }
  std::pair<size_t, size_t> Sounding() const {
    size_t n = 0;
    for (const auto& o : out_) n += std::any_of(o.begin(), o.end(), [](float v) { return v != 0.0f; }) ? 1 : 0;
    return {n, out_.size()};
  }

 private:
  const std::vector<float>& noise_;
  vst3::test::Plugin plugin_;
  std::vector<std::vector<float>> out_;
  std::vector<float*> outPtr_;
  float* inPtr_ = nullptr;
  vst3::AudioBusBuffers in_{};
  std::vector<vst3::AudioBusBuffers> outs_;
  vst3::ProcessData data_{};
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
  const float edges[] = {187.5f, 375, 750, 1500, 3000, 6000, 12000};
  for (int k = 1; k <= 7; ++k) {
    lsp["frs_" + std::to_string(k)] = 2;
    lsp["sf_" + std::to_string(k)] = edges[k - 1];
  }
  // Rows: VST 3 octave, LV2 octave, VST 3 uniform, LV2 uniform, LSP.
  const std::vector<std::string> labels{"VST 3 Subbandizer Octave, S = 7, 'C' (8 bands)", "LV2 Subbandizer Octave, S = 7, 'C'",
                                        "VST 3 Subbandizer Uniform, S = 3, 'C' (8 bands)", "LV2 Subbandizer Uniform, S = 3, 'C'",
                                        "LSP Crossover Mono x8, 8 bands (LR8)"};
  Vst3Subject vst3Octave("Subbandizer Octave", 7, noise), vst3Uniform("Subbandizer Uniform", 3, noise);
  Instance lv2Octave(world, {labels[1], "https://subbandizer.example/lv2#octave", {{"stages", 7}, {"filter", 0}}}, noise);
  Instance lv2Uniform(world, {labels[3], "https://subbandizer.example/lv2#uniform", {{"stages", 3}, {"filter", 0}}}, noise);
  Instance lspX8(world, {labels[4], "http://lsp-plug.in/plugins/lv2/crossover_mono", lsp}, noise);
  auto time = [&](size_t s, uint32_t block, size_t samples) {
    switch (s) {
      case 0: return vst3Octave.Time(block, samples);
      case 1: return lv2Octave.Time(block, samples);
      case 2: return vst3Uniform.Time(block, samples);
      case 3: return lv2Uniform.Time(block, samples);
      default: return lspX8.Time(block, samples);
    }
  };
  const size_t subjects = labels.size();
  const size_t samples = static_cast<size_t>(seconds * kRate) / kMostBlock * kMostBlock;
  for (size_t s = 0; s < subjects; ++s) time(s, 256, samples);  // warm-up

  std::vector<std::vector<std::vector<double>>> figures(subjects, std::vector<std::vector<double>>(3));
  for (int r = 0; r < rounds; ++r)
    for (size_t b = 0; b < 3; ++b)
      for (size_t s = 0; s < subjects; ++s) figures[s][b].push_back(time(s, kBlocks[b], samples));

  std::printf("| plug-in | block 64 | block 256 | block 1024 |\n|---|---|---|---|\n");
  for (size_t s = 0; s < subjects; ++s) {
    std::printf("| %s |", labels[s].c_str());
    for (size_t b = 0; b < 3; ++b) {
      const double m = Median(figures[s][b]), lspTime = Median(figures[4][b]);
      if (s == 0 || s == 2)
        std::printf(" %.1f ns (%.3f × LV2, %.2f × LSP) |", m, m / Median(figures[s + 1][b]), m / lspTime);
      else
        std::printf(" %.1f ns (%.2f × LSP) |", m, m / lspTime);
    }
    std::printf("\n");
  }
  const auto so = vst3Octave.Sounding(), su = vst3Uniform.Sounding(), lo = lv2Octave.Sounding(), lu = lv2Uniform.Sounding();
  std::printf("\nbuses / outputs carrying signal: VST 3 octave %zu of %zu, LV2 octave %zu of %zu, VST 3 uniform %zu of %zu, "
              "LV2 uniform %zu of %zu\n", so.first, so.second, lo.first, lo.second, su.first, su.second, lu.first, lu.second);
  std::printf("ns per input sample, medians of %d interleaved rounds of %.1f s of audio each.\n", rounds,
              static_cast<double>(samples) / kRate);
  return 0;  // the instances and the world go with the process
}
