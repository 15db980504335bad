// ProcessBlock throughput of the built module, driven through the reference host as Orvex drives it, and
// the same FirFilter calls on their own, so that the share of ProcessBlock spent outside FirFilter
// (decimation, sign rule, copies, the walk over the tree) is 1 - FirCalls / Bank time per block.
//
// Arguments of both: tree (1 octave, 0 uniform), stages, filter choice (0: 32 taps 'C', 3: 64 taps 'E'),
// block length L. items_per_second counts input samples; rt_factor is that over 48 kHz.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "dsp/Fir.h"
#include "host/Blocks.h"
#include "host/Effect.h"
#include "host/Module.h"

namespace {

constexpr double kRate = 48000.0;

const host::Module& BuiltModule() {
  static std::unique_ptr<host::Module> module = [] {
    std::string error;
    auto m = host::Module::Open(host::ModuleBesideExecutable("Subbandizer"), &error);
    if (!m) {
      std::fprintf(stderr, "%s\n", error.c_str());
      std::exit(1);
    }
    return m;
  }();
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

// The FirFilter calls one block of the bank makes, on filters and buffers of the same sizes.
void BM_FirCalls(benchmark::State& state) {
  const int tree = static_cast<int>(state.range(0)), stages = static_cast<int>(state.range(1));
  const int filter = static_cast<int>(state.range(2)), length = static_cast<int>(state.range(3));
  const int taps = filter == 3 ? 64 : 32;
  std::vector<double> h(static_cast<size_t>(taps), 0.01);
  struct Call {
    FirState* state;
    int count;
    std::vector<double> out;
  };
  std::vector<Call> calls;
  for (int s = 0; s < stages; ++s) {
    const int nodes = tree == 1 ? 1 : 1 << s;
    for (int j = 0; j < 2 * nodes; ++j) {
      Call c{nullptr, 2 * (length >> (s + 1)), {}};
      FirCreate(&c.state, h.data(), taps, nullptr);
      c.out.assign(static_cast<size_t>(c.count), 0.0);
      calls.push_back(std::move(c));
    }
  }
  const auto noise = Noise(static_cast<size_t>(length), 1);
  for (auto _ : state) {
    for (auto& c : calls) FirFilter(noise.data(), c.out.data(), c.count, c.state);
    benchmark::ClobberMemory();
  }
  for (auto& c : calls) FirDestroy(c.state);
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
BENCHMARK(BM_FirCalls)->Apply(Configurations);

}  // namespace

BENCHMARK_MAIN();
