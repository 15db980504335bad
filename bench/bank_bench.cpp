// The filter bank, side by side in one program: the built module's ProcessBlock driven through the
// reference host as Orvex drives it, the bank filtered at the full rate by the FIR component (the way the
// bank was first built, tests/support/FullRateBank.h), liquid-dsp's firdecim in the same tree (x86-64,
// where Debian ships it), and the one-core FMA peak the split's multiply-adds are bounded by. With
// SBZ_BANK_BEFORE naming another build of the module (scripts/bench-bank builds the one from before the
// split that computes only its kept samples), BM_BankBefore drives that one the same way.
//
// Arguments: tree (1 octave, 0 uniform), stages, filter choice (0: 32 taps 'C', 3: 64 taps 'E'), block
// length L; BM_BankSignal adds the input (0 noise, 1 noise x 1e-310, 2 a tone fading into digital
// silence). items_per_second counts input samples; rt_factor is that over 48 kHz.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bank/Model.h"
#include "bench/Workloads.h"
#include "host/Blocks.h"
#include "host/Effect.h"
#include "host/Module.h"
#include "support/FullRateBank.h"
#if defined(SBZ_HAVE_LIQUID)
#include <liquid/liquid.h>
#endif
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

#include "dsp/Cpu.h"
#endif

namespace {

constexpr double kRate = 48000.0;

std::unique_ptr<host::Module> OpenOrExit(const std::string& path) {
  std::string error;
  auto m = host::Module::Open(path, &error);
  if (!m) {
    std::fprintf(stderr, "%s\n", error.c_str());
    std::exit(1);
  }
  return m;
}

const host::Module& BuiltModule() {
  static std::unique_ptr<host::Module> module = OpenOrExit(host::ModuleBesideExecutable("Subbandizer"));
  return *module;
}

const host::Module& ModuleBefore() {
  static std::unique_ptr<host::Module> module = OpenOrExit(std::getenv("SBZ_BANK_BEFORE"));
  return *module;
}

using bench::Noise;
using bench::Signal;

void SetCounters(benchmark::State& state, int length) {
  const double samples = static_cast<double>(state.iterations()) * length;
  state.SetItemsProcessed(static_cast<int64_t>(samples));
  state.counters["rt_factor"] = benchmark::Counter(samples / kRate, benchmark::Counter::kIsRate);
}

struct Shape {
  int tree, stages, filter, length;
};

Shape ShapeOf(const benchmark::State& state) {
  return {static_cast<int>(state.range(0)), static_cast<int>(state.range(1)), static_cast<int>(state.range(2)),
          static_cast<int>(state.range(3))};
}

void RunModule(benchmark::State& state, const Shape& c, const std::vector<std::vector<double>>& signal,
               const host::Module& module) {
  host::HostSettings settings;
  settings.frameSize = c.length;
  auto e = host::Effect::Load(module, settings);
  e->SetInt(0, c.tree);
  e->SetInt(1, c.stages);
  e->SetInt(3, c.filter);
  std::vector<host::PinBlocks> in;
  for (const auto& block : signal) {
    in.emplace_back(std::vector<int32_t>{c.length});
    std::copy(block.begin(), block.end(), in.back().block(0));
  }
  host::PinBlocks out(host::PublishedLengths(e->outputPins()));
  e->ClearRecords();
  e->StartProcessing();
  size_t k = 0;
  for (auto _ : state) {
    e->ProcessBlock(in[k].pins(), out.pins());
    k = k + 1 == in.size() ? 0 : k + 1;
    benchmark::DoNotOptimize(out.block(0)[0]);
    benchmark::ClobberMemory();
  }
  e->StopProcessing();
  if (!out.GuardsIntact()) state.SkipWithError("guard samples overwritten");
  SetCounters(state, c.length);
}

void BM_Bank(benchmark::State& state) {
  const Shape c = ShapeOf(state);
  RunModule(state, c, Signal(0, c.length), BuiltModule());
}

void BM_BankBefore(benchmark::State& state) {
  const Shape c = ShapeOf(state);
  RunModule(state, c, Signal(0, c.length), ModuleBefore());
}

void BM_BankSignal(benchmark::State& state) {
  const Shape c = ShapeOf(state);
  RunModule(state, c, Signal(static_cast<int>(state.range(4)), c.length), BuiltModule());
}

void BM_FullRateBank(benchmark::State& state) {
  const Shape c = ShapeOf(state);
  reference::FullRateBank bank(c.tree, c.stages, model::Lowpass(c.filter), model::Highpass(c.filter), c.length);
  const auto x = Noise(static_cast<size_t>(c.length), 1);
  for (auto _ : state) {
    benchmark::DoNotOptimize(bank.Process(x.data()).data());
    benchmark::ClobberMemory();
  }
  SetCounters(state, c.length);
}

#if defined(SBZ_HAVE_LIQUID)
// The same tree of two-band splits on liquid-dsp's decimate-by-2 filters (single precision, its only real
// type), the sign rule applied as the effect does; nodes fed from the previous stage's kept samples.
void BM_Liquid(benchmark::State& state) {
  const Shape c = ShapeOf(state);
  auto h0 = model::Lowpass(c.filter), h1 = model::Highpass(c.filter);
  std::vector<float> f0(h0.begin(), h0.end()), f1(h1.begin(), h1.end());
  struct Node {
    firdecim_rrrf low, high;
  };
  std::vector<std::vector<Node>> nodes;
  std::vector<std::vector<std::vector<float>>> work;
  for (int s = 0; s < c.stages; ++s) {
    const int n = c.tree == 1 ? 1 : 1 << s;
    nodes.emplace_back();
    for (int j = 0; j < n; ++j)
      nodes.back().push_back({firdecim_rrrf_create(2, f0.data(), static_cast<unsigned>(f0.size())),
                              firdecim_rrrf_create(2, f1.data(), static_cast<unsigned>(f1.size()))});
    work.emplace_back(static_cast<size_t>(2 * n), std::vector<float>(static_cast<size_t>(c.length >> (s + 1))));
  }
  const auto noise = Noise(static_cast<size_t>(c.length), 1);
  std::vector<float> x(noise.begin(), noise.end());
  for (auto _ : state) {
    for (int s = 0; s < c.stages; ++s) {
      const unsigned n = static_cast<unsigned>(c.length >> (s + 1));
      for (size_t j = 0; j < nodes[static_cast<size_t>(s)].size(); ++j) {
        float* source = s == 0 ? x.data() : work[static_cast<size_t>(s - 1)][c.tree == 1 ? 0 : j].data();
        float* high = work[static_cast<size_t>(s)][2 * j + 1].data();
        firdecim_rrrf_execute_block(nodes[static_cast<size_t>(s)][j].low, source, n, work[static_cast<size_t>(s)][2 * j].data());
        firdecim_rrrf_execute_block(nodes[static_cast<size_t>(s)][j].high, source, n, high);
        for (unsigned i = 1; i < n; i += 2) high[i] = -high[i];
      }
    }
    benchmark::DoNotOptimize(work.back()[0][0]);
    benchmark::ClobberMemory();
  }
  for (auto& stage : nodes)
    for (auto& node : stage) {
      firdecim_rrrf_destroy(node.low);
      firdecim_rrrf_destroy(node.high);
    }
  SetCounters(state, c.length);
}
#endif

#if defined(__x86_64__) || defined(__i386__)
// The one-core peak of double-precision FMA (bench/Workloads.h). items_per_second counts scalar
// multiply-adds (four per instruction).

void BM_FmaPeak(benchmark::State& state) {
  constexpr int64_t kRounds = 1 << 16;
  int64_t rounds = kRounds;
  for (auto _ : state) {
    benchmark::DoNotOptimize(rounds);
    benchmark::DoNotOptimize(bench::FmaPeakKernel(rounds));
  }
  state.SetItemsProcessed(state.iterations() * kRounds * bench::kFmaChains * 4);
}
#endif

// The bench table: the default and a short block, the deepest uniform tree, deep octave trees on both
// prototypes.
void Configurations(benchmark::internal::Benchmark* b) {
  b->ArgNames({"tree", "stages", "filter", "L"});
  b->Args({1, 4, 0, 1024});
  b->Args({1, 4, 0, 256});
  b->Args({0, 8, 3, 4096});
  b->Args({1, 8, 0, 8192});
  b->Args({1, 8, 3, 8192});
}

void Signals(benchmark::internal::Benchmark* b) {
  b->ArgNames({"tree", "stages", "filter", "L", "signal"});
  for (int signal : {0, 1, 2}) {
    b->Args({1, 4, 0, 1024, signal});
    b->Args({0, 8, 3, 4096, signal});
  }
}

BENCHMARK(BM_Bank)->Apply(Configurations);
BENCHMARK(BM_FullRateBank)->Apply(Configurations);
#if defined(SBZ_HAVE_LIQUID)
BENCHMARK(BM_Liquid)->Apply(Configurations);
#endif
BENCHMARK(BM_BankSignal)->Apply(Signals);
const bool kBeforeRegistered = std::getenv("SBZ_BANK_BEFORE") &&
                               benchmark::RegisterBenchmark("BM_BankBefore", BM_BankBefore)->Apply(Configurations);
#if defined(__x86_64__) || defined(__i386__)
BENCHMARK(BM_FmaPeak);
#endif

}  // namespace

BENCHMARK_MAIN();
