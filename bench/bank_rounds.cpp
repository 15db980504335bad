// ProcessBlock time of the built module per input sample, without Google Benchmark, so that the Windows
// DLL (under wine) is timed by the same program as the Linux builds: the five shapes of bank_bench and
// its three signals, each run for a fixed time after a warm-up, the fastest of `repeats` runs printed.
//
// usage: bank_rounds [seconds per run, default 0.2] [repeats, default 3]
// output: one line per case, "<tree> <stages> <filter> <L> <signal> <ns per input sample>"
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "host/Blocks.h"
#include "host/Effect.h"
#include "host/Module.h"

namespace {

struct Case {
  int tree, stages, filter, length, signal;
};

// The same inputs as bank_bench: noise, noise x 1e-310, a 1 kHz tone fading below the smallest subnormal
// over 8 blocks and then 8 blocks of silence.
std::vector<std::vector<double>> Signal(int kind, int length) {
  std::mt19937 rng(1);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  if (kind != 2) {
    std::vector<double> x(static_cast<size_t>(length));
    for (auto& v : x) v = (kind == 1 ? 1e-310 : 1.0) * u(rng);
    return {x};
  }
  constexpr int kBlocks = 16;
  const double fade = (std::log(1e-300) + std::log(1e-30)) / (kBlocks / 2 * static_cast<double>(length));
  std::vector<std::vector<double>> blocks(kBlocks, std::vector<double>(static_cast<size_t>(length), 0.0));
  for (int k = 0; k < kBlocks / 2; ++k)
    for (int i = 0; i < length; ++i) {
      const double t = static_cast<double>(k) * length + i;
      blocks[static_cast<size_t>(k)][static_cast<size_t>(i)] =
          std::exp(fade * t) * std::sin(2 * 3.14159265358979323846 * 1000.0 / 48000.0 * t);
    }
  return blocks;
}

double NsPerSample(const host::Module& module, const Case& c, double seconds) {
  host::HostSettings settings;
  settings.frameSize = c.length;
  auto e = host::Effect::Load(module, settings);
  e->SetInt(0, c.tree);
  e->SetInt(1, c.stages);
  e->SetInt(3, c.filter);
  std::vector<host::PinBlocks> in;
  for (const auto& block : Signal(c.signal, c.length)) {
    in.emplace_back(std::vector<int32_t>{c.length});
    for (int i = 0; i < c.length; ++i) in.back().block(0)[i] = block[static_cast<size_t>(i)];
  }
  host::PinBlocks out(host::PublishedLengths(e->outputPins()));
  e->StartProcessing();
  using Clock = std::chrono::steady_clock;
  size_t k = 0;
  auto run = [&](long long blocks) {
    for (long long b = 0; b < blocks; ++b) {
      e->ProcessBlock(in[k].pins(), out.pins());
      k = k + 1 == in.size() ? 0 : k + 1;
    }
  };
  run(static_cast<long long>(in.size()) * 2);  // warm-up: caches, and a full cycle of the signal
  long long blocks = 0;
  const auto start = Clock::now();
  double elapsed = 0;
  while (elapsed < seconds) {
    run(16);
    blocks += 16;
    elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  }
  e->StopProcessing();
  if (!out.GuardsIntact()) {
    std::fprintf(stderr, "guard samples overwritten\n");
    std::exit(1);
  }
  return elapsed * 1e9 / (static_cast<double>(blocks) * c.length);
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 0.2;
  const int repeats = argc > 2 ? std::atoi(argv[2]) : 3;
  std::string error;
  auto module = host::Module::Open(host::ModuleBesideExecutable("Subbandizer"), &error);
  if (!module) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  std::vector<Case> cases = {{1, 4, 0, 1024, 0}, {1, 4, 0, 256, 0}, {0, 8, 3, 4096, 0}, {1, 8, 0, 8192, 0},
                             {1, 8, 3, 8192, 0}, {1, 4, 0, 1024, 1}, {1, 4, 0, 1024, 2}, {0, 8, 3, 4096, 1},
                             {0, 8, 3, 4096, 2}};
  std::vector<double> best(cases.size(), 1e300);
  for (int r = 0; r < repeats; ++r)  // rounds over all cases, so a busy spell touches every case alike
    for (size_t i = 0; i < cases.size(); ++i) {
      const double ns = NsPerSample(*module, cases[i], seconds);
      if (ns < best[i]) best[i] = ns;
    }
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    std::printf("%d %d %d %d %d %.4f\n", c.tree, c.stages, c.filter, c.length, c.signal, best[i]);
  }
  return 0;
}
