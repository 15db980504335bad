#pragma once
// The prototype filters the effect offers, one row each: everything the effect, the settings table, the
// synthesis and the faces know of a design. The "QMF filter" choice list, the tap counts, the bank's
// prototype pair, the synthesis's taps, the faces' names and the rebuild's SNR target all read these
// rows; a new design is its coefficients and its row. The checks after the table make a row that
// contradicts itself (a tap count its coefficients or its label do not have, a value out of order, a
// name used twice) fail to compile.
//
// Each prototype is a linear-phase lowpass of even length N (tap n equals tap N-1-n), stored as its
// upper half: entry k is tap N/2 + k, so entry 0 is a centre tap and the last entry the outermost tap.
// Every literal is the decimal of the published design; the compiler turns each into the double nearest
// to it. The taps of each design sum to about 1 (unity gain at DC) and their squares to about 1/2 (the
// power-complementary split of a QMF pair).
//
// Standard library only, and constant throughout: the settings table reads the rows at compile time.
#include <cstddef>
#include <cstdint>

namespace sbz {

struct PrototypeRow {
  const char* name;     // the short name every face takes and shows: "C", "E64"
  const char* label;    // the "QMF filter" choice item the host shows; it begins with the tap count
  int32_t value;        // filterType, the value the host sets: the row's index, and its choiceValues cell
  int32_t taps;         // N, even
  const double* upper;  // the upper half, upperCount entries
  int32_t upperCount;   // entries of upper as written: N/2
  // dB the rebuild of the built-in signal reaches at least through the 4-stage octave tree; the
  // 3-stage uniform tree reaches 2 dB less.
  double targetSnrDb;
};

namespace detail {
// A row whose upperCount is counted from the coefficients themselves, so that it cannot disagree with them.
template <size_t kCount>
constexpr PrototypeRow Design(const char* name, const char* label, int32_t value, int32_t taps,
                              const double (&upper)[kCount], double targetSnrDb) {
  return {name, label, value, taps, upper, static_cast<int32_t>(kCount), targetSnrDb};
}
}  // namespace detail

// clang-format off
inline constexpr double kJohnstonC[] = {
    0.4664053, 0.1285579, -0.09980243, -0.03934878, 0.05294745, 0.01456844, -0.03123862, -0.004187483,
    0.01798145, -0.0001303859, -0.009458318, 0.001414246, 0.004234195, -0.001268303, -0.001403793,
    0.0006910579};
inline constexpr double kJohnstonD[] = {
    0.4636741, 0.1329725, -0.09933859, -0.04452423, 0.05481213, 0.01947218, -0.0349644, -0.007961731,
    0.02270415, 0.00206947, -0.01422899, 0.0008426833, 0.008181941, -0.001969672, -0.003971552,
    0.002255139};
inline constexpr double kJohnstonE[] = {
    0.4596455, 0.1387642, -0.09768379, -0.05138257, 0.05570721, 0.02662431, -0.03830613, -0.014569,
    0.02812259, 0.007379886, -0.02103823, -0.002612041, 0.01568082, -0.0009624592, -0.01127565,
    0.005123228};
inline constexpr double kJohnstonE64[] = {
    0.4572579,     0.142022,     -0.09608954,   -0.05544315,   0.05497444,   0.03133146,   -0.03844987,
    -0.01983016,   0.02912872,   0.01306204,    -0.02292564,   -0.008630004, 0.01835077,   0.005559824,
    -0.01477212,   -0.003382441, 0.0118655,     0.001816576,   -0.009445686, -0.0007081612, 0.007416155,
    -0.00005760834, -0.005704768, 0.0005511253, 0.004262906,   -0.0008447482, -0.003064472, 0.0009834275,
    0.002074592,   -0.001019671, -0.001257778,  0.001079806};
// clang-format on

// In the host's display order, which is the order of the values.
inline constexpr PrototypeRow kPrototypes[] = {
    detail::Design("C", "32 Taps - Johnston 'C'", 0, 32, kJohnstonC, 60),
    detail::Design("D", "32 Taps - Johnston 'D'", 1, 32, kJohnstonD, 52),
    detail::Design("E", "32 Taps - Johnston 'E'", 2, 32, kJohnstonE, 35),
    detail::Design("E64", "64 Taps - Johnston 'E'", 3, 64, kJohnstonE64, 53),
};
constexpr int32_t kPrototypeCount = static_cast<int32_t>(sizeof kPrototypes / sizeof kPrototypes[0]);

// filterType after construction.
constexpr int32_t kDefaultFilter = 0;
// A filterType naming no row gives a prototype of this many taps, all zero but one unit tap.
constexpr int32_t kUnitTapTaps = 32;

// The row of filterType; null for a value that names none.
constexpr const PrototypeRow* FindPrototype(int32_t filterType) {
  return filterType >= 0 && filterType < kPrototypeCount ? &kPrototypes[filterType] : nullptr;
}
constexpr int32_t TapCountFor(int32_t filterType) {
  const PrototypeRow* row = FindPrototype(filterType);
  return row ? row->taps : kUnitTapTaps;
}
// Tap i of the whole lowpass, 0 <= i < row.taps: the upper half mirrored about the centre.
constexpr double PrototypeTap(const PrototypeRow& row, int32_t i) {
  const int32_t half = row.taps / 2;
  return i >= half ? row.upper[i - half] : row.upper[half - 1 - i];
}

// The longest prototype: the deepest latency a face may report.
constexpr int32_t MostTaps() {
  int32_t most = kUnitTapTaps;
  for (const PrototypeRow& row : kPrototypes) most = row.taps > most ? row.taps : most;
  return most;
}
constexpr int32_t kMostTaps = MostTaps();

namespace detail {
constexpr bool SameText(const char* a, const char* b) {
  while (*a && *a == *b) ++a, ++b;
  return *a == *b;
}
// The number a label begins with ("32 Taps - ..." gives 32); -1 when it begins with none.
constexpr int32_t LeadingNumber(const char* text) {
  if (*text < '0' || *text > '9') return -1;
  int32_t n = 0;
  for (; *text >= '0' && *text <= '9'; ++text) n = 10 * n + (*text - '0');
  return n;
}
constexpr bool ValuesAreIndices() {
  for (int32_t i = 0; i < kPrototypeCount; ++i)
    if (kPrototypes[i].value != i) return false;
  return true;
}
constexpr bool CoefficientsMakeTheTaps() {
  for (const PrototypeRow& row : kPrototypes)
    if (row.taps <= 0 || row.taps % 2 != 0 || 2 * row.upperCount != row.taps) return false;
  return true;
}
constexpr bool LabelsStateTheTaps() {
  for (const PrototypeRow& row : kPrototypes)
    if (LeadingNumber(row.label) != row.taps) return false;
  return true;
}
constexpr bool NamesAndLabelsAreDistinct() {
  for (int32_t i = 0; i < kPrototypeCount; ++i)
    for (int32_t j = 0; j < i; ++j)
      if (SameText(kPrototypes[i].name, kPrototypes[j].name) || SameText(kPrototypes[i].label, kPrototypes[j].label))
        return false;
  return true;
}
constexpr bool EveryDesignHasATarget() {
  for (const PrototypeRow& row : kPrototypes)
    if (!(row.targetSnrDb > 0)) return false;
  return true;
}
}  // namespace detail

static_assert(kPrototypeCount > 0);
static_assert(detail::ValuesAreIndices(), "row i has value i: the host's value, its choice cell and the engine's index");
static_assert(detail::CoefficientsMakeTheTaps(), "a row's coefficients are half its (even) tap count");
static_assert(detail::LabelsStateTheTaps(), "a row's label begins with its tap count");
static_assert(detail::NamesAndLabelsAreDistinct(), "a name or label names one design");
static_assert(detail::EveryDesignHasATarget(), "every design states the SNR its rebuild reaches");
static_assert(kDefaultFilter >= 0 && kDefaultFilter < kPrototypeCount, "the effect starts on a design of the table");

}  // namespace sbz
