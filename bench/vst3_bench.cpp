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
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "support/PluginRounds.h"
#include "vst3/Parameters.h"
#include "vst3/Vst3Host.h"

namespace {

using namespace bench;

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

}  // namespace

int main(int argc, char** argv) {
  const Run run = ReadRun(argc, argv);
  LilvWorld* world = LoadWorld();
  const std::vector<float> noise = Noise();
  const std::map<std::string, float> lsp = LspCrossover(false);
  // Rows: VST 3 octave, LV2 octave, VST 3 uniform, LV2 uniform, LSP.
  const std::vector<std::string> labels{"VST 3 Subbandizer Octave, S = 7, 'C' (8 bands)", "LV2 Subbandizer Octave, S = 7, 'C'",
                                        "VST 3 Subbandizer Uniform, S = 3, 'C' (8 bands)", "LV2 Subbandizer Uniform, S = 3, 'C'",
                                        "LSP Crossover Mono x8, 8 bands (LR8)"};
  Vst3Subject vst3Octave("Subbandizer Octave", 7, noise), vst3Uniform("Subbandizer Uniform", 3, noise);
  Lv2Instance lv2Octave(world, labels[1], "https://subbandizer.example/lv2#octave", {{"stages", 7}, {"filter", 0}}, noise);
  Lv2Instance lv2Uniform(world, labels[3], "https://subbandizer.example/lv2#uniform", {{"stages", 3}, {"filter", 0}}, noise);
  Lv2Instance lspX8(world, labels[4], "http://lsp-plug.in/plugins/lv2/crossover_mono", lsp, noise);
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
  const Figures figures = Rounds(subjects, run, time);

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
  std::printf("ns per input sample, medians of %d interleaved rounds of %.1f s of audio each.\n", run.rounds,
              static_cast<double>(run.samples) / kRate);
  return 0;  // the instances and the world go with the process
}
