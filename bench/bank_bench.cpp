// ProcessBlock throughput of the built module, driven through the reference host as Orvex drives it.
//
// Built a second time as bank_outside_bench (SBZ_BANK_OUTSIDE_FIR): the effect's code linked into the
// program over a FIR that does no filtering, so BM_Bank there times only the work outside FirFilter
// (the walk over the tree, decimation, the sign rule, copies); its share is that time over BM_Bank's.
//
// Arguments: tree (1 octave, 0 uniform), stages, filter choice (0: 32 taps 'C', 3: 64 taps 'E'), block
// length L. items_per_second counts input samples; rt_factor is that over 48 kHz.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "host/Blocks.h"
#include "host/Effect.h"
#include "host/Module.h"
#if defined(SBZ_BANK_OUTSIDE_FIR)
#include "PlugIn/Algorithms/Multirate/Exports.h"
#endif

namespace {

constexpr double kRate = 48000.0;

const host::Module& BuiltModule() {
#if defined(SBZ_BANK_OUTSIDE_FIR)
  static std::unique_ptr<host::Module> module =
      host::Module::FromExports({&LoadEffect, &UnLoadEffect, &QVORVSDefProps});
#else
  static std::unique_ptr<host::Module> module = [] {
    std::string error;
    auto m = host::Module::Open(host::ModuleBesideExecutable("Subbandizer"), &error);
    if (!m) {
      std::fprintf(stderr, "%s\n", error.c_str());
      std::exit(1);
    }
    return m;
  }();
#endif
  return *module;
}

std::vector<double> Noise(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<double> x(n);
  for (auto& v : x) v = u(rng);
  return x;
}

void SetCounters(benchmark::State& state, int length) {
  const double samples = static_cast<double>(state.iterations()) * length;
  state.SetItemsProcessed(static_cast<int64_t>(samples));
  state.counters["rt_factor"] = benchmark::Counter(samples / kRate, benchmark::Counter::kIsRate);
}

void BM_Bank(benchmark::State& state) {
  const int tree = static_cast<int>(state.range(0)), stages = static_cast<int>(state.range(1));
  const int filter = static_cast<int>(state.range(2)), length = static_cast<int>(state.range(3));
  host::HostSettings settings;
  settings.frameSize = length;
  auto e = host::Effect::Load(BuiltModule(), settings);
  e->SetInt(0, tree);
  e->SetInt(1, stages);
  e->SetInt(3, filter);
  const auto noise = Noise(static_cast<size_t>(length), 1);
  host::PinBlocks in({length});
  std::copy(noise.begin(), noise.end(), in.block(0));
  host::PinBlocks out(host::PublishedLengths(e->outputPins()));
  e->ClearRecords();
  e->StartProcessing();
  for (auto _ : state) {
    e->ProcessBlock(in.pins(), out.pins());
    benchmark::DoNotOptimize(out.block(0)[0]);
    benchmark::ClobberMemory();
  }
  e->StopProcessing();
  if (!out.GuardsIntact()) state.SkipWithError("guard samples overwritten");
  SetCounters(state, length);
}

void Configurations(benchmark::internal::Benchmark* b) {
  b->ArgNames({"tree", "stages", "filter", "L"});
  b->Args({1, 4, 0, 1024});  // the default: octave, 4 stages, 32 taps
  b->Args({1, 8, 3, 4096});
  b->Args({0, 4, 0, 1024});
  b->Args({0, 8, 3, 4096});
}

BENCHMARK(BM_Bank)->Apply(Configurations);


}  // namespace

BENCHMARK_MAIN();
