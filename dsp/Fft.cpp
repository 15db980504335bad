#include "dsp/Fft.h"

#include <cmath>
#include <new>

#include "dsp/Cpu.h"

namespace sbz {

namespace {

constexpr uint64_t kSetupHeaderBytes = (sizeof(FftSetup) + 63) / 64 * 64;

int32_t Log2(int32_t length) {
  int32_t l = 0;
  while ((int32_t{1} << l) < length) ++l;
  return l;
}

// Doubles of the radix-4 pass tables: six arrays of L/4 for L = n, n/4, ... while L >= 4.
uint64_t PassTwiddleDoubles(int32_t half) {
  uint64_t total = 0;
  for (int32_t length = half; length >= 4; length /= 4) total += 6 * static_cast<uint64_t>(length / 4);
  return total;
}

// e^(-2 pi i k/L) from the first octant, so every value is as accurate as sin and cos of a small angle.
void Twiddle(uint64_t k, uint64_t length, double& re, double& im) {
  const double kTwoPi = 6.283185307179586476925286766559;
  // Reduce k/L to the first quarter turn, then to the first octant by symmetry.
  const uint64_t quarter = length / 4;
  uint64_t turn = 0;
  if (quarter > 0) {
    turn = k / quarter;
    k %= quarter;
  }
  double c, s;
  if (quarter > 0 && 2 * k > quarter) {
    const double a = kTwoPi * static_cast<double>(quarter - k) / static_cast<double>(length);
    c = std::sin(a);
    s = std::cos(a);
  } else {
    const double a = kTwoPi * static_cast<double>(k) / static_cast<double>(length);
    c = std::cos(a);
    s = std::sin(a);
  }
  // Rotate by the whole quarter turns: (c + i s) * i^turn, then conjugate for the negative exponent.
  for (uint64_t t = 0; t < (turn & 3); ++t) {
    const double c2 = -s;
    s = c;
    c = c2;
  }
  re = c;
  im = -s;
}

}  // namespace

bool FftLengthValid(int32_t length) noexcept {
  return length >= 2 && length <= kFftMaxLength && (length & (length - 1)) == 0;
}

uint64_t FftSetupBytes(int32_t length) noexcept {
  if (!FftLengthValid(length)) return 0;
  const int32_t half = length / 2;
  return kSetupHeaderBytes + 8 * (PassTwiddleDoubles(half) + 2 * static_cast<uint64_t>(half));
}

uint64_t FftWorkDoubles(int32_t length) noexcept {
  return FftLengthValid(length) ? 2 * static_cast<uint64_t>(length) : 0;
}

void FftSplitSpectrum(int32_t length, const double* packed, double* split) noexcept {
  const int32_t half = length / 2;
  split[0] = packed[0];
  split[half] = packed[1];
  for (int32_t k = 1; k < half; ++k) {
    split[k] = packed[2 * k];
    split[half + k] = packed[2 * k + 1];
  }
}

FftSetup* FftPrepare(void* memory, int32_t length) noexcept {
  if (!memory || !FftLengthValid(length)) return nullptr;
  const int32_t half = length / 2;
  const int32_t log2Half = Log2(half);
  FftSetup* s = new (memory) FftSetup;
  double* tables = reinterpret_cast<double*>(static_cast<char*>(memory) + kSetupHeaderBytes);
  s->length = length;
  s->half = half;
  s->radix4Passes = log2Half / 2;
  s->radix2Last = log2Half % 2;
  s->passTwiddles = tables;
  double* t = tables;
  for (int32_t pass = 0, size = half; pass < s->radix4Passes; ++pass, size /= 4) {
    const int32_t m = size / 4;
    for (int32_t p = 0; p < m; ++p) {
      for (int32_t k = 1; k <= 3; ++k) {
        Twiddle(static_cast<uint64_t>(k) * static_cast<uint64_t>(p), static_cast<uint64_t>(size),
                t[(2 * k - 2) * m + p], t[(2 * k - 1) * m + p]);
      }
    }
    t += 6 * m;
  }
  s->realTwiddles = t;
  for (int32_t k = 0; k < half; ++k) Twiddle(static_cast<uint64_t>(k), static_cast<uint64_t>(length), t[k], t[half + k]);
  s->ops = FftBestOps();
  return s;
}

const FftOps* FftBestOps() noexcept {
#if defined(__x86_64__) || defined(__i386__)
  if (CpuHasAvx2Fma()) return &kFftOpsAvx2;
#endif
  return &kFftOpsBaseline;
}

}  // namespace sbz
