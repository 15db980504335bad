/*
 * Derives each band's block length, frequency range, delay and place on the serial pin from the
 * tree's shape, and words the bank for file names and captions. Nearly all of it rests on the
 * band's stage: the block length halves once per stage passed, and decimation, offsets and energy
 * weights follow from that.
 */
#include "pipeline/Tree.h"

#include <cstdio>

#include "pipeline/Settings.h"

namespace pipeline {

int TreeShape::BandStage(int band) const { return octave ? (band == 0 ? stages - 1 : stages - band) : stages - 1; }

// With 4 octave stages and frame 1024, bands 0 to 4 get 64, 64, 128, 256 and 512 samples, 1024
// together.
int TreeShape::BandBlockLength(int band) const { return frame >> (BandStage(band) + 1); }

double TreeShape::BandLow(int band) const {
  if (!octave) return band * rate / (1 << (stages + 1));
  if (band == 0) return 0.0;
  // At 48000 Hz and 4 stages, band 1 starts at 48000/32 = 1500 Hz, where band 0 ends.
  return rate / (1 << (stages - band + 2));
}

double TreeShape::BandHigh(int band) const {
  if (!octave) return (band + 1) * rate / (1 << (stages + 1));
  if (band == 0) return rate / (1 << (stages + 1));
  return rate / (1 << (stages - band + 1));
}

double TreeShape::PathDelay(int band) const {
  const int last = BandStage(band);
  // The stage delays 1 + 2 + 4 + ... sum to 2^(last+1) - 1; 32 taps ending at stage 3 give 15.5 *
  // 15 = 232.5.
  return (taps - 1) / 2.0 * ((1 << (last + 1)) - 1);
}

std::vector<int> TreeShape::SerialOffsets() const {
  std::vector<int> offsets;
  int at = 0;
  for (int b = 0; b < BandCount(); ++b) {
    offsets.push_back(at);
    at += BandBlockLength(b);
  }
  return offsets;
}

std::string FormatHz(double hz) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.6g", hz);
  return buf;
}

std::string BandFileName(const TreeShape& shape, int band) {
  const int digits = static_cast<int>(std::to_string(shape.BandCount() - 1).size());
  std::string index = std::to_string(band);
  // Needs band below BandCount(): a longer index would wrap the unsigned subtraction.
  index = std::string(static_cast<size_t>(digits) - index.size(), '0') + index;
  return "band" + index + "_" + FormatHz(shape.BandLow(band)) + "-" + FormatHz(shape.BandHigh(band)) + "Hz.wav";
}

std::string BankDescription(const TreeShape& shape, const std::string& filterLabel) {
  return std::string(TreeName(shape.octave)) + " tree, " + std::to_string(shape.stages) +
         (shape.stages == 1 ? " stage, " : " stages, ") + filterLabel + ", frame " + std::to_string(shape.frame) +
         ", fs " + FormatHz(shape.rate) + " Hz";
}

std::vector<double> EnergyShares(const TreeShape& shape, const std::vector<double>& sumSquares) {
  double total = 0;
  for (size_t b = 0; b < sumSquares.size(); ++b) total += sumSquares[b] * shape.Decimation(static_cast<int>(b));
  std::vector<double> shares;
  // The total > 0 test keeps silence from dividing by zero.
  for (size_t b = 0; b < sumSquares.size(); ++b)
    shares.push_back(total > 0 ? sumSquares[b] * shape.Decimation(static_cast<int>(b)) / total : 0);
  return shares;
}

}  // namespace pipeline
