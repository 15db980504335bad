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
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "support/PluginRounds.h"

namespace {

struct Subject {
  std::string label;
  std::string uri;
  std::map<std::string, float> controls;
  size_t yardstick;      // the subject its time is compared with
  bool display = false;  // offer the inline display's queue_draw feature
};

}  // namespace

int main(int argc, char** argv) {
  using namespace bench;
  const Run run = ReadRun(argc, argv);
  LilvWorld* world = LoadWorld();
  const std::vector<float> noise = Noise();
  const std::map<std::string, float> lsp = LspCrossover(false), lspStereo = LspCrossover(true);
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
  std::vector<std::unique_ptr<Lv2Instance>> instances;
  for (const auto& s : subjects)
    instances.push_back(std::make_unique<Lv2Instance>(world, s.label, s.uri, s.controls, noise, s.display));
  const Figures figures =
      Rounds(subjects.size(), run, [&](size_t s, uint32_t block, size_t samples) { return instances[s]->Time(block, samples); });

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
              run.rounds, static_cast<double>(run.samples) / kRate);
  instances.clear();
  lilv_world_free(world);
  return 0;
}
