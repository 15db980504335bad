// FirFilter and its FFT against the references the targets are stated in, all in one binary and one run:
// the one-core FMA peak measured by a small kernel, a naive scalar direct form, FFTW's transform pair and
// an overlap-save built on FFTW at the same M. After the benchmarks a table of the ratios is printed.
//
//   build/native/bin/fir_bench [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#if defined(SBZ_HAVE_FFTW)
#include <fftw3.h>
#endif

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "bench/Workloads.h"
#include "dsp/Cpu.h"
#include "dsp/Fft.h"
#include "dsp/Fir.h"
#include "dsp/FirState.h"

namespace {

// The generator is seeded afresh on each call, so equal count and seed give equal values. The
// filter benchmarks rely on this: they use seed 1 for the taps and 2 for the input, and so compare
// the same work; both transform-pair benchmarks use seed 3.
std::vector<double> Random(std::size_t count, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<double> v(count);
  for (double& x : v) x = u(rng);
  return v;
}

// One choice of kernels: the name becomes part of the benchmark's name, the flag selects the
// baseline kernels in FirFilterBench and OurPairBench.
struct Path {
  const char* name;
  bool baseline;
};

// Register and PrintRatios both walk this list, so the table looks up the same path names that
// were registered. The second entry exists only where the CPU has both AVX2 and FMA.
std::vector<Path> Paths() {
  std::vector<Path> p{{"sse2", true}};
  if (sbz::CpuHasAvx2Fma()) p.push_back({"avx2", false});
  return p;
}

// ---- FirFilter, ns per output sample -------------------------------------------------------------------

void FirFilterBench(benchmark::State& st, bool baseline, int32_t taps, int32_t count) {
  const std::vector<double> h = Random(static_cast<std::size_t>(taps), 1u);
  const std::vector<double> x = Random(static_cast<std::size_t>(count), 2u);
  std::vector<double> y(x.size());
  FirState* s = nullptr;
  if (FirCreate(&s, h.data(), taps, nullptr) != FirStatusOk) {
    st.SkipWithError("FirCreate failed");
    return;
  }
  // Chosen before the loop, so that every timed call runs on the kernels the benchmark is named
  // after.
  sbz::FirUseBaselineKernels(s, baseline);
  for (auto _ : st) {
    FirFilter(x.data(), y.data(), count, s);
    // Letting the output pointer escape and then clobbering memory makes the compiler treat the
    // written samples as observed; otherwise it could drop stores that nothing reads.
    benchmark::DoNotOptimize(y.data());
    benchmark::ClobberMemory();
  }
  FirDestroy(s);
  st.SetItemsProcessed(st.iterations() * count);
  // The library multiplies by the iterations, divides by the time and then inverts, which leaves
  // nanoseconds per sample. With 1024 samples in 512 ns: 1024e-9 / 512e-9 = 2, inverted 0.5 ns.
  st.counters["ns_per_sample"] = benchmark::Counter(static_cast<double>(count) * 1e-9,
                                                    benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// The plain loop a first implementation would have: one running sum per output, history and input in one
// contiguous buffer. Scalar: without -ffast-math the compiler keeps the sum's order and cannot vectorise it.
void NaiveBench(benchmark::State& st, int32_t taps, int32_t count) {
  const std::vector<double> h = Random(static_cast<std::size_t>(taps), 1u);
  const std::vector<double> x = Random(static_cast<std::size_t>(count), 2u);
  std::vector<double> y(x.size());
  // The first taps - 1 places hold the history, zero at the start, and the block's input follows.
  // For 32 taps and 256 samples that is 31 + 256 = 287 doubles.
  std::vector<double> line(static_cast<std::size_t>(taps - 1 + count), 0.0);
  for (auto _ : st) {
    std::memcpy(line.data() + taps - 1, x.data(), sizeof(double) * static_cast<std::size_t>(count));
    for (int32_t n = 0; n < count; ++n) {
      // Points at input sample n, so at[-k] is the sample k steps earlier. For n = 0 and k = taps
      // - 1 it reaches line[0], the oldest history sample, and never goes below the buffer.
      const double* at = line.data() + n + taps - 1;
      double sum = 0.0;
      for (int32_t k = 0; k < taps; ++k) sum += h[static_cast<std::size_t>(k)] * at[-k];
      y[static_cast<std::size_t>(n)] = sum;
    }
    // The last taps - 1 samples become the next block's history: with 32 taps and 256 samples,
    // line[256..286] moves to line[0..30]. The two ranges would overlap for a count below taps -
    // 1, which memmove allows.
    std::memmove(line.data(), line.data() + count, sizeof(double) * static_cast<std::size_t>(taps - 1));
    benchmark::DoNotOptimize(y.data());
    benchmark::ClobberMemory();
  }
  st.SetItemsProcessed(st.iterations() * count);
  st.counters["ns_per_sample"] = benchmark::Counter(static_cast<double>(count) * 1e-9,
                                                    benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// ---- The one-core peak of double-precision FMA ---------------------------------------------------------

#if defined(__x86_64__) || defined(__i386__)

void PeakFmaBench(benchmark::State& st) {
  // The constant serves the flop count, the variable below it the kernel call. With 12 chains an
  // iteration does 65536 x 12 x 8 = 6,291,456 flops.
  constexpr int64_t kRounds = 1 << 16;
  int64_t rounds = kRounds;
  for (auto _ : st) {
    benchmark::DoNotOptimize(rounds);  // unknown to the compiler: the loop cannot be folded away
    benchmark::DoNotOptimize(bench::FmaPeakKernel(rounds));
  }
  // Each FMA on four lanes is eight flops.
  st.counters["GFLOPS"] = benchmark::Counter(static_cast<double>(kRounds * bench::kFmaChains * 8) * 1e-9,
                                             benchmark::Counter::kIsIterationInvariantRate);
}
#endif

// ---- Transform pairs -----------------------------------------------------------------------------------

struct AlignedDoubles {
  // Eight spare doubles are 64 bytes, enough to step forward to a 64-byte boundary and still have
  // count doubles left. A start 16 bytes past a boundary takes six steps of 8 bytes. The pointer
  // leads into raw, so raw must not be resized afterwards.
  explicit AlignedDoubles(uint64_t count) : raw(count + 8) {
    data = raw.data();
    while (reinterpret_cast<std::uintptr_t>(data) % 64) ++data;
  }
  std::vector<double> raw;
  double* data;
};

void OurPairBench(benchmark::State& st, bool baseline, int32_t m) {
  // FftSetupBytes is in bytes, hence the division by 8; the extra double covers a remainder, so
  // 100 bytes get 13 doubles (104 bytes).
  AlignedDoubles tables(sbz::FftSetupBytes(m) / 8 + 1), work(sbz::FftWorkDoubles(m)), buffer(static_cast<uint64_t>(m));
  sbz::FftSetup* setup = sbz::FftPrepare(tables.data, m);
  // Replaced before the loop, so the forward and inverse calls are both given the baseline table.
  if (baseline) setup->ops = &sbz::kFftOpsBaseline;
  const std::vector<double> x = Random(static_cast<std::size_t>(m), 3u);
  std::copy(x.begin(), x.end(), buffer.data);
  for (auto _ : st) {
    // Both transforms work in place. The inverse undoes the forward one including its scale, so
    // the buffer returns to the input up to rounding and the values neither grow nor fade over the
    // iterations.
    sbz::FftForward(*setup, buffer.data, buffer.data, work.data);
    sbz::FftInverse(*setup, buffer.data, buffer.data, work.data);
    benchmark::DoNotOptimize(buffer.data);
    benchmark::ClobberMemory();
  }
}

#if defined(SBZ_HAVE_FFTW)
void FftwPairBench(benchmark::State& st, int32_t m) {
  double* real = fftw_alloc_real(static_cast<std::size_t>(m));
  // The spectrum of m real samples is conjugate symmetric, so m / 2 + 1 bins describe it: 65 for m
  // = 128.
  fftw_complex* spectrum = fftw_alloc_complex(static_cast<std::size_t>(m / 2 + 1));
  // FFTW_MEASURE overwrites the arrays while it tries out plans, so the input may be copied in
  // only after both plans are made.
  fftw_plan forward = fftw_plan_dft_r2c_1d(m, real, spectrum, FFTW_MEASURE);
  fftw_plan inverse = fftw_plan_dft_c2r_1d(m, spectrum, real, FFTW_MEASURE);
  const std::vector<double> x = Random(static_cast<std::size_t>(m), 3u);
  std::copy(x.begin(), x.end(), real);
  const double scale = 1.0 / m;
  for (auto _ : st) {
    fftw_execute(forward);
    fftw_execute(inverse);
    // FFTW's inverse is unscaled; ours scales by 1/M, so the pair includes that pass here too.
    for (int32_t i = 0; i < m; ++i) real[i] *= scale;
    benchmark::DoNotOptimize(real);
    benchmark::ClobberMemory();
  }
  fftw_destroy_plan(forward);
  fftw_destroy_plan(inverse);
  fftw_free(real);
  fftw_free(spectrum);
}

// Overlap-save as one would write it on FFTW, with the same M and L = M - N + 1 as FirFilter and the 1/M
// folded into the tap spectrum.
void FftwOverlapSaveBench(benchmark::State& st, int32_t taps, int32_t count) {
  const int32_t m = sbz::FirFftLength(taps);
  // In a circular convolution of length M the first N - 1 outputs are wrapped around, which leaves
  // M - N + 1 good ones per transform. M = 256 with 64 taps would give 193.
  const int32_t l = m - taps + 1;
  const std::vector<double> h = Random(static_cast<std::size_t>(taps), 1u);
  const std::vector<double> x = Random(static_cast<std::size_t>(count), 2u);
  std::vector<double> y(x.size());
  // The extra m doubles let the last block read a full M samples from any start below count.
  // Nothing writes to them, so they stay zero.
  std::vector<double> line(static_cast<std::size_t>(taps - 1 + count) + static_cast<std::size_t>(m), 0.0);
  double* block = fftw_alloc_real(static_cast<std::size_t>(m));
  fftw_complex* spectrum = fftw_alloc_complex(static_cast<std::size_t>(m / 2 + 1));
  fftw_complex* hs = fftw_alloc_complex(static_cast<std::size_t>(m / 2 + 1));
  fftw_plan forward = fftw_plan_dft_r2c_1d(m, block, spectrum, FFTW_MEASURE);
  fftw_plan inverse = fftw_plan_dft_c2r_1d(m, spectrum, block, FFTW_MEASURE);
  // Planning has overwritten the block. The taps must be padded with zeros to M before their one
  // transform, which is made outside the timed loop.
  std::fill(block, block + m, 0.0);
  std::copy(h.begin(), h.end(), block);
  fftw_execute(forward);
  for (int32_t k = 0; k <= m / 2; ++k) {
    hs[k][0] = spectrum[k][0] / m;
    hs[k][1] = spectrum[k][1] / m;
  }
  for (auto _ : st) {
    // History (N-1 samples) then the input, then zeros up to a whole last block.
    std::memcpy(line.data() + taps - 1, x.data(), sizeof(double) * static_cast<std::size_t>(count));
    for (int32_t j = 0; j < count; j += l) {
      // fftw_execute works on the arrays the plan was made for, so each stretch of the line is
      // copied into block first. Successive stretches start l apart and overlap by taps - 1
      // samples.
      std::memcpy(block, line.data() + j, sizeof(double) * static_cast<std::size_t>(m));
      fftw_execute(forward);
      for (int32_t k = 0; k <= m / 2; ++k) {
        // Both parts are computed before either is stored, because each needs the old real and
        // imaginary values. (1 + 2i)(3 + 4i) gives 3 - 8 = -5 and 4 + 6 = 10.
        const double re = spectrum[k][0] * hs[k][0] - spectrum[k][1] * hs[k][1];
        const double im = spectrum[k][0] * hs[k][1] + spectrum[k][1] * hs[k][0];
        spectrum[k][0] = re;
        spectrum[k][1] = im;
      }
      fftw_execute(inverse);
      // The last block may yield fewer than l samples. With count = 4096 and l = 193, 21 whole
      // blocks give 4053 and the last one gives 43.
      const int32_t k = count - j < l ? count - j : l;
      // Skips the taps - 1 wrapped outputs at the front of the block.
      std::memcpy(y.data() + j, block + taps - 1, sizeof(double) * static_cast<std::size_t>(k));
    }
    std::memmove(line.data(), line.data() + count, sizeof(double) * static_cast<std::size_t>(taps - 1));
    benchmark::DoNotOptimize(y.data());
    benchmark::ClobberMemory();
  }
  fftw_destroy_plan(forward);
  fftw_destroy_plan(inverse);
  fftw_free(block);
  fftw_free(spectrum);
  fftw_free(hs);
  st.counters["ns_per_sample"] = benchmark::Counter(static_cast<double>(count) * 1e-9,
                                                    benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
#endif

// ---- Registration and the table of ratios --------------------------------------------------------------

const int32_t kTaps[] = {32, 64};
// PrintRatios asks for 256, 511 and 4096 by name; a count taken out here silently loses its lines
// in the table.
const int32_t kCounts[] = {64, 256, 511, 512, 1024, 4096, 65536};

// The name functions are used for registering and for looking up results, so the two agree even if
// the format changes.
std::string FirName(const char* path, int32_t taps, int32_t count) {
  return std::string("FirFilter/") + path + "/" + std::to_string(taps) + "taps/" + std::to_string(count);
}
std::string NaiveName(int32_t taps, int32_t count) {
  return "NaiveDirect/" + std::to_string(taps) + "taps/" + std::to_string(count);
}
std::string PairName(const char* who, int32_t m) { return std::string("FftPair/") + who + "/" + std::to_string(m); }
std::string OlsName(int32_t taps, int32_t count) {
  return "FftwOverlapSave/" + std::to_string(taps) + "taps/" + std::to_string(count);
}

// Other work on a shared machine only ever slows a run down: with repetitions, the ratios take each
// benchmark's fastest repetition (the "min" statistic; "max" for the FMA rate).
benchmark::internal::Benchmark* Add(benchmark::internal::Benchmark* b) {
  // The statistics are computed over the repetitions, for the times and for each counter. The
  // fastest repetition is thus the minimum of a time but the maximum of a rate.
  return b->ComputeStatistics("min", [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); })
      ->ComputeStatistics("max", [](const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); });
}

void Register() {
#if defined(__x86_64__) || defined(__i386__)
  // FmaPeakKernel is compiled for AVX2 and FMA whatever the build's target, so it must not run on
  // a CPU without them.
  if (sbz::CpuHasAvx2Fma()) Add(benchmark::RegisterBenchmark("PeakFma/avx2", PeakFmaBench));
#endif
  for (const Path& p : Paths()) {
    for (int32_t taps : kTaps) {
      for (int32_t count : kCounts) {
        Add(benchmark::RegisterBenchmark(FirName(p.name, taps, count).c_str(), FirFilterBench, p.baseline, taps, count));
      }
    }
  }
  for (int32_t taps : kTaps) {
    // These are the counts for which the table compares the naive loop with FirFilter.
    for (int32_t count : {256, 511, 4096}) Add(benchmark::RegisterBenchmark(NaiveName(taps, count).c_str(), NaiveBench, taps, count));
  }
  for (int32_t m = 128; m <= 4096; m *= 2) {
    for (const Path& p : Paths()) Add(benchmark::RegisterBenchmark(PairName(p.name, m).c_str(), OurPairBench, p.baseline, m));
#if defined(SBZ_HAVE_FFTW)
    Add(benchmark::RegisterBenchmark(PairName("fftw", m).c_str(), FftwPairBench, m));
#endif
  }
#if defined(SBZ_HAVE_FFTW)
  for (int32_t taps : kTaps) Add(benchmark::RegisterBenchmark(OlsName(taps, 4096).c_str(), FftwOverlapSaveBench, taps, 4096));
#endif
}

// Console output as usual, and each run's time per iteration and counters kept for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // Called by the library as results come in. The console output is left to the base class; what
  // is stored here is read by PrintRatios at the end.
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      if (r.error_occurred) continue;
      std::string kind = "run";
      if (r.run_type == Run::RT_Aggregate) {
        // Of the aggregates only the two that Add defines are kept; mean, median and the like are
        // passed over.
        if (r.aggregate_name != "min" && r.aggregate_name != "max") continue;
        kind = r.aggregate_name;
      }
      // The key is the registered name without any statistic's suffix, so single runs and
      // aggregates of a benchmark meet in one entry. Under "run" a later repetition replaces an
      // earlier one.
      Result& out = results_[r.run_name.function_name][kind];
      out.ns = r.GetAdjustedCPUTime();  // CPU time: time spent descheduled does not count
      for (const auto& c : r.counters) out.counters[c.first] = c.second.value;
    }
  }

  // Results are found by rebuilding their names. A benchmark that was filtered out, failed or was
  // not registered reads as 0, and the checks for positive values then leave out its line and
  // avoid a division by zero.
  void PrintRatios() const {
    std::printf("\nRatios (one run of this binary)\n");
#if defined(__x86_64__) || defined(__i386__)
    const double peak = Counter("PeakFma/avx2", "GFLOPS");
    if (peak > 0) {
      std::printf("  one-core FMA peak: %.1f GFLOP/s\n", peak);
      for (int32_t taps : kTaps) {
        for (int32_t count : {256, 511}) {
          const double ns = Counter(FirName("avx2", taps, count), "ns_per_sample");
          if (ns <= 0) continue;
          // GFLOP/s equals flops per nanosecond, so 64 taps at a peak of 64 give 128 / 64 = 2 ns;
          // a measured 2.5 ns would print as 80 % of peak.
          const double bound = 2.0 * taps / peak;  // ns per output at peak: 2 flops per tap
          std::printf("  direct form avx2, %2d taps, %3d: %.2f ns/output = %.0f %% of peak (bound %.2f ns)\n", taps,
                      count, ns, 100.0 * bound / ns, bound);
        }
      }
    }
#endif
    for (const Path& p : Paths()) {
      for (int32_t taps : kTaps) {
        for (int32_t count : {256, 511, 4096}) {
          const double ours = Counter(FirName(p.name, taps, count), "ns_per_sample");
          const double naive = Counter(NaiveName(taps, count), "ns_per_sample");
          if (ours > 0 && naive > 0) {
            std::printf("  naive / FirFilter %s, %2d taps, %4d: %.2f / %.2f ns = %.1f x\n", p.name, taps, count, naive,
                        ours, naive / ours);
          }
        }
      }
    }
    for (int32_t m = 128; m <= 4096; m *= 2) {
      // Time per iteration can be compared directly, as an iteration is one transform pair on
      // either side. In a build without FFTW this is 0 and nothing is printed.
      const double fftw = Time(PairName("fftw", m));
      for (const Path& p : Paths()) {
        const double ours = Time(PairName(p.name, m));
        if (ours > 0 && fftw > 0) {
          std::printf("  FFT pair M=%4d, ours %s / FFTW: %.0f / %.0f ns = %.2f\n", m, p.name, ours, fftw, ours / fftw);
        }
      }
    }
    for (int32_t taps : kTaps) {
      const double fftw = Counter(OlsName(taps, 4096), "ns_per_sample");
      for (const Path& p : Paths()) {
        const double ours = Counter(FirName(p.name, taps, 4096), "ns_per_sample");
        if (ours > 0 && fftw > 0) {
          std::printf("  block convolution %2d taps, 4096, ours %s / FFTW overlap-save: %.2f / %.2f ns = %.2f\n", taps,
                      p.name, ours, fftw, ours / fftw);
        }
      }
    }
  }

 private:
  struct Result {
    double ns = 0;
    std::map<std::string, double> counters;
  };
  // The statistic wanted, else the single run (no repetitions).
  const Result* Find(const std::string& name, const char* statistic) const {
    // Searches with find rather than the index operator, which would insert empty entries and is
    // not available in a const method. The pointer returned leads into results_.
    auto it = results_.find(name);
    if (it == results_.end()) return nullptr;
    auto r = it->second.find(statistic);
    if (r == it->second.end()) r = it->second.find("run");
    return r == it->second.end() ? nullptr : &r->second;
  }
  double Time(const std::string& name) const {
    const Result* r = Find(name, "min");
    return r ? r->ns : 0.0;
  }
  double Counter(const std::string& name, const std::string& counter) const {
    // Picks the fastest repetition for either kind of counter: the highest GFLOPS, the lowest
    // ns_per_sample.
    const Result* r = Find(name, counter == "GFLOPS" ? "max" : "min");
    if (!r) return 0.0;
    auto c = r->counters.find(counter);
    return c == r->counters.end() ? 0.0 : c->second;
  }
  // Benchmark name, then "run", "min" or "max", then the result.
  std::map<std::string, std::map<std::string, Result>> results_;
};

}  // namespace

int main(int argc, char** argv) {
  Register();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Must come after the run, since the reporter has nothing stored before it.
  reporter.PrintRatios();
  benchmark::Shutdown();
  return 0;
}
