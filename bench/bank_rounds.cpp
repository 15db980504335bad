// ProcessBlock time of the built module per input sample, without Google Benchmark, so that the Windows
// DLL (under wine) is timed by the same program as the Linux builds: the five shapes of bank_bench and
// its three signals, all loaded at once and timed in slices of about a millisecond taken in turn.
//
// usage: bank_rounds [seconds per case, default 0.2]
// output: one line per case, "<tree> <stages> <filter> <L> <signal> <ns per input sample>"
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/Workloads.h"
#include "host/Blocks.h"
#include "host/Effect.h"
#include "host/Module.h"

namespace {

struct Case {
  int tree, stages, filter, length, signal;
};


// One case, loaded and started, ready to time slices of blocks.
class Runner {
 public:
  Runner(const host::Module& module, const Case& c) : c_(c) {
    host::HostSettings settings;
    settings.frameSize = c.length;
    effect_ = host::Effect::Load(module, settings);
    effect_->SetInt(0, c.tree);
    effect_->SetInt(1, c.stages);
    effect_->SetInt(3, c.filter);
    for (const auto& block : bench::Signal(c.signal, c.length)) {
      in_.emplace_back(std::vector<int32_t>{c.length});
      for (int i = 0; i < c.length; ++i) in_.back().block(0)[i] = block[static_cast<size_t>(i)];
    }
    out_.Resize(host::PublishedLengths(effect_->outputPins()));
    effect_->StartProcessing();
  }
  ~Runner() { effect_->StopProcessing(); }

  // Seconds for `blocks` blocks, continuing the signal where the last slice left it.
  double Time(long long blocks) {
    const auto start = std::chrono::steady_clock::now();
    for (long long b = 0; b < blocks; ++b) {
      effect_->ProcessBlock(in_[k_].pins(), out_.pins());
      k_ = k_ + 1 == in_.size() ? 0 : k_ + 1;
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  bool GuardsIntact() const { return out_.GuardsIntact(); }
  const Case& shape() const { return c_; }

 private:
  Case c_;
  std::unique_ptr<host::Effect> effect_;
  std::vector<host::PinBlocks> in_;
  host::PinBlocks out_;
  size_t k_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 0.2;
  std::string error;
  auto module = host::Module::Open(host::ModuleBesideExecutable("Subbandizer"), &error);
  if (!module) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  const std::vector<Case> cases = {{1, 4, 0, 1024, 0}, {1, 4, 0, 256, 0}, {0, 8, 3, 4096, 0}, {1, 8, 0, 8192, 0},
                                   {1, 8, 3, 8192, 0}, {1, 4, 0, 1024, 1}, {1, 4, 0, 1024, 2}, {0, 8, 3, 4096, 1},
                                   {0, 8, 3, 4096, 2}};
  std::vector<std::unique_ptr<Runner>> runners;
  std::vector<long long> slice;  // blocks per slice of about a millisecond
  for (const Case& c : cases) {
    runners.push_back(std::make_unique<Runner>(*module, c));
    runners.back()->Time(32);  // warm-up: caches, and two full cycles of the faded tone
    const double one = runners.back()->Time(16) / 16;
    slice.push_back(std::max<long long>(16, static_cast<long long>(1e-3 / one)));
  }
  // Slices of every case in turn, so that whatever else the machine does falls on all cases alike; the
  // median slice of each case.
  std::vector<std::vector<double>> ns(cases.size());
  const int rounds = std::max(1, static_cast<int>(seconds / 1e-3));
  for (int r = 0; r < rounds; ++r)
    for (size_t i = 0; i < cases.size(); ++i)
      ns[i].push_back(runners[i]->Time(slice[i]) * 1e9 / (static_cast<double>(slice[i]) * cases[i].length));
  for (size_t i = 0; i < cases.size(); ++i) {
    if (!runners[i]->GuardsIntact()) {
      std::fprintf(stderr, "guard samples overwritten\n");
      return 1;
    }
    std::sort(ns[i].begin(), ns[i].end());
    const Case& c = cases[i];
    std::printf("%d %d %d %d %d %.4f\n", c.tree, c.stages, c.filter, c.length, c.signal, ns[i][ns[i].size() / 2]);
  }
  return 0;
}
