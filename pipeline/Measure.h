#pragma once
// Measurements of an analysis bank made by driving it block by block: the delay of analysis and
// synthesis by an impulse, the bands' power for a sine, and the response picture's sweep of sines. They know nothing of how the bank is run
// (through the reference host, or the module linked into the page): the caller's BlockRun runs one block.
//
// Threads: any, one call at a time per run. [allocates] Each call's own work buffers.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "pipeline/Tree.h"

namespace pipeline {

// One block through a started analysis of `shape`: x holds shape.frame samples; bands[b] is set to band
// b's shape.BandBlockLength(b) samples of that block, valid until the next call.
using BlockRun = std::function<void(const double* x, const double** bands)>;

// The delay of analysis followed by the synthesis with prototype h0, in input samples: an impulse at the
// run's first sample, its rebuild's largest magnitude searched over the blocks that cover `reach`
// samples (its first such sample when several are equal). The run is one fresh stream.
int64_t ImpulseDelay(const TreeShape& shape, const std::vector<double>& h0, int64_t reach, const BlockRun& run);

// Each band's mean power for a unit sine at f Hz over the blocks after the bank delay has settled (at
// least 4 blocks, 64 samples of the slowest band and 8 periods of the sine), divided by the sine's own
// power (0.5). The run is one fresh stream.
std::vector<double> SinePower(const TreeShape& shape, double f, const BlockRun& run);

// Sine frequencies the response is measured at, in Hz, ascending: at least kResponsePointsPerBand per band.
// Log-spaced for the octave tree (that many per octave, from three octaves below band 0's upper edge, or
// 20 Hz when lower, to 0.999 fs/2; every band spans at least one octave), evenly spaced for the uniform
// tree (that many per band, at the centres of equal steps, so neither 0 nor fs/2 itself).
inline constexpr int kResponsePointsPerBand = 32;
std::vector<double> ResponseFrequencies(const TreeShape& shape);

// A stream of the analysis as a measurement drives it: begin starts a fresh one, block runs one block of
// it (as BlockRun), end ends it.
struct BlockStream {
  std::function<void()> begin;
  BlockRun block;
  std::function<void()> end;
};

// The bank's response: for each of ResponseFrequencies, each band's power for a unit sine (SinePower,
// through a fresh stream per frequency) in dB, -inf for none. Measured a few frequencies at a time, so
// that a face can show progress or serve other work between them.
class ResponseSweep {
 public:
  explicit ResponseSweep(const TreeShape& shape);
  const std::vector<double>& frequencies() const { return frequencies_; }
  // levels()[b][i]: band b at frequencies()[i], for the first measured() frequencies.
  const std::vector<std::vector<double>>& levels() const { return levels_; }
  size_t measured() const { return measured_; }
  bool done() const { return measured_ == frequencies_.size(); }
  // Measures the next `count` frequencies (fewer at the end), each through a fresh stream of `stream`.
  void Measure(size_t count, const BlockStream& stream);

 private:
  TreeShape shape_;
  std::vector<double> frequencies_;
  std::vector<std::vector<double>> levels_;
  size_t measured_ = 0;
};

}  // namespace pipeline
