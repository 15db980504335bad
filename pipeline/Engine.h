#pragma once
// The real-time engine under every plug-in face (LV2, the browser's AudioWorklet): the module's analysis
// bank, then every band rebuilt alone at the input rate by the synthesis, with gain, mute, solo and a
// bypass. One Engine per plug-in instance; a face maps its controls onto the setters and its buffers onto
// Process, and holds no DSP, range or formula of its own.
//
// A block's way: Process gathers the input into the bank's block of L = kBlock samples; at each full block
// the bank splits it and every band's band-alone synthesizer rebuilds that band; the rebuilt blocks play
// out during the next L samples. A band output therefore lags its input by the bank delay (N-1)(2^S-1)
// plus L: Latency(). `out` is the bands after gain, mute and solo, summed; bypassed (enabled off) it is the
// input delayed alike. A switch between the two fades linearly over kFade samples.
//
// What a listener hears of a control change is the engine's, so that every face sounds alike: a band's
// weight on `out` (its gain after mute and the solo rule) moves linearly to a new value over kRamp
// samples, and the bypass switch fades over kFade. The first Process after Prepare or Activate, and a
// restart of the configuration, take the controls as they are, with no ramp. With constant controls no
// ramp ever runs, and every output is that of an engine without smoothing, bit for bit.
//
// Every (stages, filter) configuration of the engine's tree has its bank and synthesizers made in
// Prepare, so a change of stages or filter only selects another one and restarts it from silence (its
// histories cleared, the gathering keeping its place in the block).
//
// Threads: Prepare on any thread, before real time. Every other call on one thread at a time (the audio
// thread), never during Prepare. No call keeps a pointer it was given beyond its return. The object
// itself holds the work arrays of a run (about 52 kB): make it on the heap, not on an audio thread's stack.
// Samples are float at this face; inside, the bank and synthesis work in double, as the module does.
#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "pipeline/Settings.h"
#include "pipeline/Tree.h"

namespace pipeline {

// What an engine is made for: its tree and its stage counts (every filter is always made).
struct EngineSetup {
  bool octave = true;  // octave tree, else uniform
  // stage counts 1..maxStages are made; BandCount at maxStages <= Engine::kMostBands
  int maxStages = StagesFor(Face::kPlugin, true).maximum;
  int defaultStages = StagesFor(Face::kPlugin, true).fallback;  // what a stage value that is not a number selects
  double rate = 48000;  // input sample rate in Hz (the tree shape's band rates)
};

// The setup of a plug-in face of this tree: the stage range and default the settings table gives plug-ins.
inline EngineSetup PluginSetup(bool octave, double rate) {
  const StageRange stages = StagesFor(Face::kPlugin, octave);
  return {octave, stages.maximum, stages.fallback, rate};
}

class Engine {
 public:
  static constexpr int kBlock = 256;     // L, input samples per bank block: a multiple of 2^S for S up to 8
  static constexpr int kFade = 64;       // samples of the bypass crossfade
  static constexpr int kRamp = 64;       // samples over which a band's weight on `out` moves to a new value
  static constexpr int kMostBands = 16;  // band outputs of any engine (the uniform tree at 4 stages)
  static constexpr int kFilterCount = kFilterSetting.choiceCount;  // the module's "QMF filter" values 0..3
  static constexpr float kMinGainDb = -70.0f;
  static constexpr float kMaxGainDb = 12.0f;

  // [no allocation] An engine with no configuration: Process writes silence to out and reads no band
  // entry (MostBands() is 0), Latency() is 0.
  Engine();
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // [allocates] Every configuration of setup (each filter, 1..maxStages), the bypass line, then
  // Activate() on the default controls (stages setup.defaultStages, the table's default filter, every
  // band at 0 dB, none muted or soloed, enabled): controls set before are not kept. About 3.6 MB for the
  // octave tree at 8 stages. False, with the engine as constructed, when setup is out of range or a
  // configuration cannot be made (an allocation refused included: nothing is thrown).
  bool Prepare(const EngineSetup& setup);

  // [no allocation] Controls, by value as a face holds them, each kept until set again. A value outside a
  // control's range acts as the nearest end (infinities included); a NaN (an unconnected control) acts as
  // the control's default. A stage or filter change takes effect at the next Process, as a restart from
  // silence of the configuration it selects.
  // (Defined here, so that a face that sets every control at every run pays no call for each.)
  // Rounded to the nearest integer, 1..maxStages; NaN: defaultStages.
  void SetStages(float stages) { stages_ = IntegerControl(stages, 1, setup_.maxStages, setup_.defaultStages); }
  // Rounded, 0..kFilterCount-1 (the module's "QMF filter" values); NaN: the table's default filter.
  void SetFilter(float filter) { filter_ = IntegerControl(filter, 0, kFilterCount - 1, kDefaultFilter); }
  void SetEnabled(float enabled) { enabled_ = Toggle(enabled, true); }  // on above 0.5; NaN: on. Off is bypass.
  // band: 0..kMostBands-1, any other is ignored. Gain in dB, kMinGainDb..kMaxGainDb (NaN: 0). Mute and
  // solo are on above 0.5 (NaN: off). Mute wins; while a solo of any band the stage count has is on, only
  // soloed bands sound on `out`. Band outputs are never gained.
  void SetGainDb(int band, float db) {
    if (band < 0 || band >= kMostBands) return;
    const float v = db != db ? 0.0f : db < kMinGainDb ? kMinGainDb : db > kMaxGainDb ? kMaxGainDb : db;
    if (v != gainDb_[static_cast<size_t>(band)]) SetLinearGain(band, v);
  }
  void SetMute(int band, float mute) {
    if (band >= 0 && band < kMostBands) mute_[static_cast<size_t>(band)] = Toggle(mute, false);
  }
  void SetSolo(int band, float solo) {
    if (band >= 0 && band < kMostBands) solo_[static_cast<size_t>(band)] = Toggle(solo, false);
  }

  // [no allocation] The start of a stream, as a fresh engine with the controls set now: every history,
  // the gathered block (from its first sample) and the bypass line back to silence; the bypass fade jumps
  // to the enabled state.
  void Activate();

  // [no allocation, no lock, no wait] n samples (any n, 0 included) through the engine.
  // in: n samples, or null for silence; a non-finite sample is taken as 0 (no history ever holds NaN).
  // bands: null, or MostBands() entries, each null or n samples: band b rebuilt alone (zeros for a band
  // beyond BandCount()). out: null or n samples. Outputs may be in itself (each input sample is read
  // before the same position of an output is written), and overlap nothing else.
  // Denormal flushing is on inside the call; the caller's floating-point state comes back.
  void Process(const float* in, uint32_t n, float* const* bands, float* out);
  // [no allocation, no lock, no wait] The same for 64-bit samples (hosts that process in double): inside,
  // the work is the same double arithmetic, so each output, rounded to float, is the float Process's;
  // only `out` during a bypass fade differs, by a rounding or two, the fade being mixed in double here.
  void Process(const double* in, uint32_t n, double* const* bands, double* out);

  // [no allocation] True once after a Process that ran a configuration whose latency differs from that of
  // the configuration run before it (Activate counts as a run of the configuration selected then);
  // reading it clears it. A face reads it after a run to tell its host that the latency moved.
  bool TakeLatencyChange() {
    const bool changed = latencyChanged_;
    latencyChanged_ = false;
    return changed;
  }

  // The latency of an engine's configuration of that shape (frame kBlock): where an impulse comes out.
  static int64_t LatencyOf(const TreeShape& shape) { return shape.BankDelay() + kBlock; }

  // Of the configuration the next Process runs (the stages and filter set last):
  int64_t Latency() const;      // samples by which every output lags the input: bank delay + kBlock
  int BandCount() const;        // bands it has: S + 1 (octave) or 2^S (uniform)
  const TreeShape& Shape() const;  // its tree shape (frame kBlock, taps of its filter); valid until Prepare
  int Stages() const { return stages_; }
  int Filter() const { return filter_; }
  // Band outputs of this engine: BandCount at maxStages (0 before a successful Prepare).
  int MostBands() const { return mostBands_; }
  int MaxStages() const { return setup_.maxStages; }
  // The latency of the deepest configuration: the longest any choice of stages and filter gives.
  int64_t MostLatency() const { return mostLatency_; }

 private:
  struct Config;
  static constexpr int kDefaultFilter = kFilterSetting.choices[kFilterSetting.fallback].value;
  // A control's value as an integer within [lo, hi], the nearest end for a value outside (infinities
  // included); a NaN gives fallback.
  static int IntegerControl(float v, int lo, int hi, int fallback) {
    if (v != v) return fallback;
    const float r = std::nearbyint(v);
    return r <= static_cast<float>(lo) ? lo : r >= static_cast<float>(hi) ? hi : static_cast<int>(r);
  }
  static bool Toggle(float v, bool fallback) { return v != v ? fallback : v > 0.5f; }
  void SetLinearGain(int band, float db);
  Config* Wanted() const;
  void Restart();
  void UpdateGains();
  template <typename T>
  void Run(const T* in, uint32_t n, T* const* bands, T* out);
  template <typename T>
  void Gather(const T* in, uint32_t chunk);
  template <typename T>
  void Mix(T* out, uint32_t chunk, float target);
  void Analyze();

  EngineSetup setup_{};
  // configs_[filter * setup_.maxStages + stages - 1]
  std::vector<std::unique_ptr<Config>> configs_;
  Config* config_ = nullptr;  // the one Process ran last
  int stages_ = 1, filter_ = 0;
  int mostBands_ = 0;
  int64_t mostLatency_ = 0;
  bool enabled_ = true;

  // The work arrays start on cache lines: at arbitrary offsets, short runs measured a few per cent slower.
  alignas(64) std::array<double, kBlock> block_{};  // the block being gathered, at_ samples so far
  int32_t at_ = 0;
  // Pin k of the bank: at most L/2 samples (the octave tree's top band).
  alignas(64) std::array<std::array<double, kBlock / 2>, kMostBands> pins_{};
  std::array<double*, kMostBands> pinCells_{};
  std::array<double* const*, kMostBands> pinAddresses_{};
  // Band b rebuilt alone from the last full block: plays out while the next one is gathered.
  alignas(64) std::array<std::array<double, kBlock>, kMostBands> rebuilt_{};

  std::array<float, kMostBands> gainDb_{};  // as set, clamped
  std::array<double, kMostBands> linear_{};  // 10^(gainDb_/20)
  std::array<bool, kMostBands> mute_{}, solo_{};
  // Each band's weight on `out`: where it is (applied_), where it goes (goal_: linear_ after mute and the
  // solo rule), and while a ramp runs its step per sample and the samples left (0: at the goal).
  std::array<double, kMostBands> applied_{}, goal_{}, step_{};
  std::array<int32_t, kMostBands> rampLeft_{};
  bool jump_ = true;  // the next UpdateGains takes the goals at once: a stream's start or a restart
  int64_t ranLatency_ = 0;  // the latency of the configuration run last
  bool latencyChanged_ = false;
  std::vector<double> dry_;  // the bypass line: the input's last dry_.size() samples, a power of two
  size_t dryAt_ = 0;
  float mix_ = 1.0f;  // 1 the bands, 0 the delayed input
};

}  // namespace pipeline
