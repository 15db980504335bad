// The pipeline's StreamingSynthesizer beside the straightforward synthesis it replaced
// (tests/support/ReferenceSynthesizer.h, the same results bit for bit): Push per rebuilt sample, whole and
// every band alone (the LV2 plug-in's use). Compare within one run, e.g.
//   taskset -c 5 build/native/bin/synthesis_bench --benchmark_repetitions=9
//       --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include <optional>
#include <random>
#include <vector>

#include "pipeline/Synthesis.h"
#include "support/ReferenceSynthesizer.h"

namespace {

struct Setup {
  pipeline::TreeShape shape;
  std::vector<double> h0;
  std::vector<std::vector<double>> block;  // one block of every band: noise
  std::vector<const double*> pointers;
};

// range(0): 1 octave, 0 uniform; range(1): stages; range(2): frame.
Setup Make(const benchmark::State& state) {
  Setup s;
  s.shape.octave = state.range(0) != 0;
  s.shape.stages = static_cast<int>(state.range(1));
  s.shape.frame = static_cast<int>(state.range(2));
  s.h0 = pipeline::PrototypeForKey("C")->h0;
  s.shape.taps = static_cast<int>(s.h0.size());
  std::mt19937_64 rng(1);
  std::uniform_real_distribution<double> u(-0.5, 0.5);
  for (int b = 0; b < s.shape.BandCount(); ++b) {
    s.block.emplace_back(static_cast<size_t>(s.shape.BandBlockLength(b)));
    for (double& v : s.block.back()) v = u(rng);
  }
  for (const auto& b : s.block) s.pointers.push_back(b.data());
  return s;
}

// range(3): 0 the whole rebuild, 1 every band alone (one synthesizer per band).
void BM_Synthesizer(benchmark::State& state) {
  Setup s = Make(state);
  std::vector<pipeline::StreamingSynthesizer> synths;
  if (state.range(3) == 0)
    synths.emplace_back(s.shape, s.h0);
  else
    for (int b = 0; b < s.shape.BandCount(); ++b) synths.emplace_back(s.shape, s.h0, b);
  std::vector<double> out(static_cast<size_t>(s.shape.frame));
  for (auto _ : state)
    for (auto& synth : synths) {
      synth.Push(s.pointers.data(), out.data());
      benchmark::DoNotOptimize(out.data());
    }
  state.SetItemsProcessed(state.iterations() * s.shape.frame);
}

void BM_Reference(benchmark::State& state) {
  Setup s = Make(state);
  std::vector<testsupport::ReferenceSynthesizer> synths;
  if (state.range(3) == 0)
    synths.emplace_back(s.shape, s.h0, std::nullopt);
  else
    for (int b = 0; b < s.shape.BandCount(); ++b) synths.emplace_back(s.shape, s.h0, b);
  for (auto _ : state)
    for (auto& synth : synths) {
      auto out = synth.Push(s.block);
      benchmark::DoNotOptimize(out.data());
    }
  state.SetItemsProcessed(state.iterations() * s.shape.frame);
}

// The tool's default bank whole; the LV2 plug-in's two 8-band benchmark banks, every band alone.
#define SBZ_SHAPES ->Args({1, 4, 1024, 0})->Args({0, 3, 1024, 0})->Args({1, 7, 256, 1})->Args({0, 3, 256, 1})
BENCHMARK(BM_Synthesizer) SBZ_SHAPES;
BENCHMARK(BM_Reference) SBZ_SHAPES;

}  // namespace

BENCHMARK_MAIN();
