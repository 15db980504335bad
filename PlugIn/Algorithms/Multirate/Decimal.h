#pragma once
// Numbers for the information texts, written without the C library's formatting: printf takes its
// decimal point from the process's locale (under Windows the whole process shares msvcrt's), and a host
// with a decimal-comma locale would otherwise turn "3000.0" into "3000,0". The texts read alike everywhere.
#include <cmath>
#include <cstdint>

namespace sbz {

// Longest result of either function, terminator included.
constexpr int kDecimalBytes = 32;

// Writes v as printf's "%lld" does, zero-terminated; returns the characters written.
inline int FormatInteger(char* out, long long v) {
  char digits[24];
  int n = 0;
  // Through the unsigned magnitude, so the most negative value has one too.
  unsigned long long magnitude = v < 0 ? 0ULL - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
  do {
    digits[n++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  int length = 0;
  if (v < 0) out[length++] = '-';
  while (n > 0) out[length++] = digits[--n];
  out[length] = '\0';
  return length;
}

// Writes v as printf's "%<width>.<decimals>f" does in the "C" locale, zero-terminated; returns the
// characters written. Like printf, it rounds the exact binary value of v to the nearest multiple of
// 10^-decimals, ties to even, and keeps the sign of a negative value that rounds to zero ("-0.0").
// Domain: |v| < 2^53, decimals 0..3, width 0..16 (the texts hold a 32-bit rate over a power of two, or
// over a power of two times 1000). Outside it (infinities, NaN, larger values) it writes "0".
inline int FormatFixed(char* out, double v, int decimals, int width) {
  constexpr double kLimit = 9007199254740992.0;  // 2^53
  if (!(std::fabs(v) < kLimit) || decimals < 0 || decimals > 3 || width < 0 || width > 16) {
    out[0] = '0';
    out[1] = '\0';
    return 1;
  }
  unsigned long long scale = 1;
  for (int i = 0; i < decimals; ++i) scale *= 10;
  // |v| = mantissa * 2^exponent exactly, mantissa < 2^53; exponent <= 0 inside the domain.
  int e = 0;
  const double fraction = std::frexp(std::fabs(v), &e);
  const unsigned long long mantissa = static_cast<unsigned long long>(std::ldexp(fraction, 53));
  const int shift = 53 - e;  // >= 0
  // |v| * 10^decimals = scaled / 2^shift, with scaled < 2^53 * 1000 < 2^63.
  const unsigned long long scaled = mantissa * scale;
  unsigned long long units = 0;  // |v| in units of 10^-decimals, rounded
  if (shift == 0) {
    units = scaled;
  } else if (shift < 64) {
    units = scaled >> shift;
    const unsigned long long rest = scaled & ((1ULL << shift) - 1);
    const unsigned long long half = 1ULL << (shift - 1);
    if (rest > half || (rest == half && (units & 1) != 0)) ++units;
  }  // shift >= 64: scaled < 2^63 <= half a unit, so it rounds to 0
  char body[kDecimalBytes];
  int length = 0;
  if (std::signbit(v)) body[length++] = '-';
  length += FormatInteger(body + length, static_cast<long long>(units / scale));
  if (decimals > 0) {
    body[length++] = '.';
    unsigned long long rest = units % scale;
    for (int i = decimals - 1; i >= 0; --i) {
      body[length + i] = static_cast<char>('0' + rest % 10);
      rest /= 10;
    }
    length += decimals;
  }
  const int pad = width > length ? width - length : 0;
  for (int i = 0; i < pad; ++i) out[i] = ' ';
  for (int i = 0; i < length; ++i) out[pad + i] = body[i];
  out[pad + length] = '\0';
  return pad + length;
}

}  // namespace sbz
