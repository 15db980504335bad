// The texts' number formatting against the C library's own in the "C" locale, over every value the texts
// can hold for the rates a host gives.
#include <gtest/gtest.h>

#include <climits>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "PlugIn/Algorithms/Multirate/Decimal.h"
#include "support/Noise.h"

namespace {

std::string Library(double v, int width, int decimals) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%*.*f", width, decimals, v);
  return buffer;
}

std::string Ours(double v, int width, int decimals) {
  char buffer[sbz::kDecimalBytes];
  const int n = sbz::FormatFixed(buffer, v, decimals, width);
  EXPECT_EQ(std::strlen(buffer), static_cast<size_t>(n));
  return buffer;
}

// Every number the three texts format for one rate, in the format each is written with: the rates (fs/2^k
// with width 5 for k = 1..9 and width 0 for k = 1..8), the band widths and edges in kHz (fs/(2^k * 1000)
// with two decimals for k = 2..9) and the top band's edges (k = 1, 2, one decimal).
int CompareRate(int32_t rate) {
  const double fs = static_cast<double>(rate);
  int mismatches = 0;
  auto check = [&](double v, int width, int decimals) {
    const std::string expected = Library(v, width, decimals);
    const std::string actual = Ours(v, width, decimals);
    if (expected != actual && ++mismatches <= 5)
      ADD_FAILURE() << "rate " << rate << ", %" << width << "." << decimals << "f of " << v << ": library \""
                    << expected << "\", ours \"" << actual << "\"";
  };
  for (int k = 1; k <= 9; ++k) {
    const double rateOver = fs / std::ldexp(1.0, k);
    const double kHz = fs / (std::ldexp(1.0, k) * 1000.0);
    check(rateOver, 5, 1);
    if (k <= 8) check(rateOver, 0, 1);
    if (k >= 2) check(kHz, 3, 2);
    if (k <= 2) check(kHz, 3, 1);
  }
  return mismatches;
}

TEST(Decimal, EqualsTheLibraryInTheCLocaleForEveryRateTheTextsCanHold) {
  ASSERT_STREQ("C", std::setlocale(LC_NUMERIC, nullptr));
  int mismatches = 0;
  // Every rate from -2^16 to 3 * 2^16 (every residue of every divisor, and every rate a host runs at),
  // the ends of the 32-bit range, and rates drawn from all of it.
  for (int32_t rate = -65536; rate <= 196608 && mismatches == 0; ++rate) mismatches += CompareRate(rate);
  for (int32_t rate : {INT32_MIN, INT32_MIN + 1, INT32_MAX - 1, INT32_MAX}) mismatches += CompareRate(rate);
  testsupport::SeededRandom random("Decimal rates");
  for (int i = 0; i < 20000 && mismatches == 0; ++i) mismatches += CompareRate(static_cast<int32_t>(random.Word()));
  EXPECT_EQ(0, mismatches);
}

TEST(Decimal, TiesRoundToEvenAndNegativeZeroKeepsItsSign) {
  const struct {
    double v;
    int width, decimals;
    const char* text;
  } cases[] = {
      {0.25, 0, 1, "0.2"},  {0.75, 0, 1, "0.8"},    {0.125, 3, 2, "0.12"}, {0.375, 3, 2, "0.38"},
      {-0.01, 5, 1, " -0.0"}, {0.0, 5, 1, "  0.0"}, {2.5, 0, 0, "2"},      {12000.0, 5, 1, "12000.0"},
      {-1073741824.0, 5, 1, "-1073741824.0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.text, Ours(c.v, c.width, c.decimals)) << c.v;
    EXPECT_EQ(Library(c.v, c.width, c.decimals), Ours(c.v, c.width, c.decimals)) << c.v;
  }
}

TEST(Decimal, IntegersAsTheLibraryWritesThem) {
  for (long long v : {0LL, 1LL, -1LL, 465LL, 945LL, 256LL, LLONG_MAX, LLONG_MIN, 1LL << 62}) {
    char ours[sbz::kDecimalBytes], library[32];
    sbz::FormatInteger(ours, v);
    std::snprintf(library, sizeof library, "%lld", v);
    EXPECT_STREQ(library, ours);
  }
}

}  // namespace
