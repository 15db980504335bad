#pragma once
// The shape of the analysis tree as the tool needs it: which stage and output each band comes from, its
// samples per block, its rate and range, and its delays. Bands are numbered in ascending frequency, as the
// module delivers them.
//
// Octave tree (S stages): band 0 is the lowpass of stage S-1; band b >= 1 is the highpass of stage S-b.
// Uniform tree: band k is output k of stage S-1 (every node split again), all bands alike.
//
// A plain value, copied freely; its functions run on any thread and allocate nothing but SerialOffsets'
// vector.
#include <cstdint>
#include <string>
#include <vector>

#include "PlugIn/Algorithms/Multirate/Design.h"

namespace pipeline {

struct TreeShape {
  bool octave = true;
  int stages = 4;       // S, 1..8
  int frame = 1024;     // L, samples per input block; a multiple of 2^S
  double rate = 48000;  // fs, input sample rate in Hz
  int taps = 32;        // N, prototype length

  int BandCount() const { return sbz::BandCount(Tree(), stages); }
  // The module's tree value and the shape the module's bank is built for.
  int32_t Tree() const { return octave ? sbz::kOctaveTree : sbz::kUniformTree; }
  sbz::BankShape Bank() const { return {stages, Tree(), taps, frame}; }
  // Samples of band b in one block.
  int BandBlockLength(int band) const;
  // Input samples per band sample (the band's decimation factor): L / BandBlockLength.
  int Decimation(int band) const { return frame / BandBlockLength(band); }
  double BandRate(int band) const { return rate / Decimation(band); }
  double BandLow(int band) const;   // Hz
  double BandHigh(int band) const;  // Hz
  // Stage whose output the band is (the octave tree's band 0 and band 1 both come from stage S-1).
  int BandStage(int band) const;
  // Delay of the band's analysis path in input samples: every node's linear-phase filter delays by
  // (N-1)/2 samples at its own input rate, 2^s input samples each at stage s. Half samples are kept.
  double PathDelay(int band) const;
  // Delay of analysis followed by the matching synthesis, in input samples: (N-1)(2^S - 1).
  int64_t BankDelay() const { return sbz::BankDelay(taps, stages); }
  // Offsets of the bands on the single pin of the serial layout (ascending, they fill L samples).
  std::vector<int> SerialOffsets() const;
};

// "%.6g" of a frequency in Hz: 1500, 187.5, 23880.
std::string FormatHz(double hz);
// "octave tree, 4 stages, 32 Taps - Johnston 'C', frame 1024, fs 48000 Hz": the bank, for subtitles and
// captions.
std::string BankDescription(const TreeShape& shape, const std::string& filterLabel);
// The band folder's file of band b, "band2_3000-6000Hz.wav": the index zero-padded to as many digits as
// the highest band's.
std::string BandFileName(const TreeShape& shape, int band);

// Each band's share of the energy of the bands: its sum of squares (over every sample of the band, all
// channels) weighed by its decimation, since a band sample stands for that many input samples; all 0
// when there is none.
std::vector<double> EnergyShares(const TreeShape& shape, const std::vector<double>& sumSquares);

// Zero samples fed after the input, in whole blocks of `frame`, so that `delay` samples of bank delay
// come out of the bands: the padding that completed the last input block counts towards it.
inline int64_t FlushSamples(int64_t delay, int64_t padding, int frame) {
  const int64_t need = delay > padding ? delay - padding : 0;
  return (need + frame - 1) / frame * frame;
}

}  // namespace pipeline
