// The bank's prototype pair: the four Johnston QMF lowpass designs and the highpass derived from them.
//
// Each prototype is a linear-phase lowpass of even length N (tap n equals tap N-1-n), stored as its
// upper half: entry k is tap N/2 + k, so entry 0 is a centre tap and the last entry the outermost tap.
// Every literal below is the decimal of the design table; the compiler turns each into the double nearest
// to it. The taps of each design sum to about 1 (unity gain at DC) and their squares to about 1/2 (the
// power-complementary split of a QMF pair).
#include "PlugIn/Algorithms/Multirate/Bank.h"

namespace sbz {
namespace {

constexpr int32_t kHalf32 = kShortTaps / 2;
constexpr int32_t kHalf64 = kLongTaps / 2;

// Choices 0, 1 and 2: "32 Taps - Johnston 'C'", "'D'" and "'E'".
constexpr double kJohnston32[3][kHalf32] = {
    {0.4664053, 0.1285579, -0.09980243, -0.03934878, 0.05294745, 0.01456844, -0.03123862, -0.004187483,
     0.01798145, -0.0001303859, -0.009458318, 0.001414246, 0.004234195, -0.001268303, -0.001403793,
     0.0006910579},
    {0.4636741, 0.1329725, -0.09933859, -0.04452423, 0.05481213, 0.01947218, -0.0349644, -0.007961731,
     0.02270415, 0.00206947, -0.01422899, 0.0008426833, 0.008181941, -0.001969672, -0.003971552,
     0.002255139},
    {0.4596455, 0.1387642, -0.09768379, -0.05138257, 0.05570721, 0.02662431, -0.03830613, -0.014569,
     0.02812259, 0.007379886, -0.02103823, -0.002612041, 0.01568082, -0.0009624592, -0.01127565,
     0.005123228},
};

// Choice 3: "64 Taps - Johnston 'E'".
constexpr double kJohnston64[kHalf64] = {
    0.4572579,     0.142022,     -0.09608954,   -0.05544315,   0.05497444,   0.03133146,   -0.03844987,
    -0.01983016,   0.02912872,   0.01306204,    -0.02292564,   -0.008630004, 0.01835077,   0.005559824,
    -0.01477212,   -0.003382441, 0.0118655,     0.001816576,   -0.009445686, -0.0007081612, 0.007416155,
    -0.00005760834, -0.005704768, 0.0005511253, 0.004262906,   -0.0008447482, -0.003064472, 0.0009834275,
    0.002074592,   -0.001019671, -0.001257778,  0.001079806,
};

}  // namespace

// A table is used only with its own tap count; with a tap array missing nothing is written.
void Bank::FillTaps(int32_t filterType) {
  double* const low = lowpassTaps;
  double* const high = highpassTaps;
  if (!low || !high || tapsMade_ <= 0) return;
  const int32_t n = tapsMade_;
  const int32_t half = n / 2;
  const double* table = nullptr;
  if (filterType >= 0 && filterType <= 2 && n == 2 * kHalf32) table = kJohnston32[filterType];
  if (filterType == kFilterJohnston64E && n == 2 * kHalf64) table = kJohnston64;

  if (table) {
    for (int32_t k = 0; k < half; ++k) low[half + k] = table[k];
    // Mirror: tap i equals tap N-1-i, so taps H-1 and H both hold the centre value.
    for (int32_t i = 0; i < half; ++i) low[i] = low[n - 1 - i];
  } else {
    // Any other choice: a single unit tap just below the centre, not mirrored.
    for (int32_t i = 0; i < n; ++i) low[i] = 0.0;
    low[half > 0 ? half - 1 : 0] = 1.0;
  }
  // h1[n] = (-1)^n h0[n]: the lowpass response shifted by fs/2.
  for (int32_t i = 0; i < n; ++i) high[i] = (i % 2 == 0) ? low[i] : -low[i];
}

}  // namespace sbz
