// The bank's prototype pair: the lowpass of a design of the table (Prototypes.h) and the highpass derived
// from it.
#include "PlugIn/Algorithms/Multirate/Bank.h"

namespace sbz {

// A row is used only with its own tap count; with a tap array missing nothing is written.
void Bank::FillTaps(int32_t filterType) {
  double* const low = lowpassTaps;
  double* const high = highpassTaps;
  if (!low || !high || tapsMade_ <= 0) return;
  const int32_t n = tapsMade_;
  const int32_t half = n / 2;
  const PrototypeRow* design = FindPrototype(filterType);
  if (design && design->taps != n) design = nullptr;

  if (design) {
    // Mirrored: tap i equals tap N-1-i, so taps H-1 and H both hold the centre value.
    for (int32_t i = 0; i < n; ++i) low[i] = PrototypeTap(*design, i);
  } else {
    // Any other choice: a single unit tap just below the centre, not mirrored.
    for (int32_t i = 0; i < n; ++i) low[i] = 0.0;
    low[half > 0 ? half - 1 : 0] = 1.0;
  }
  // h1[n] = (-1)^n h0[n]: the lowpass response shifted by fs/2.
  for (int32_t i = 0; i < n; ++i) high[i] = (i % 2 == 0) ? low[i] : -low[i];
}

}  // namespace sbz
