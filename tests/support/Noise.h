#pragma once
// Seeded noise for every test, repeatable on every target: the same seed gives the same numbers on
// x86-64, i386 and under wine (a 64-bit Mersenne Twister and exact scaling, no library distribution).
//
// Each generator names its stream and a fixed seed; the environment variable SUBBANDIZER_SEED, when set,
// is added to every fixed seed, so one variable moves all streams at once. The first generator of each
// stream prints its seed, and a failing run is repeated with the SUBBANDIZER_SEED it printed.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace testsupport {

// The value of SUBBANDIZER_SEED, or 0 when it is unset or not a number.
inline uint64_t SeedOffset() {
  const char* text = std::getenv("SUBBANDIZER_SEED");
  if (!text || !*text) return 0;
  char* end = nullptr;
  const unsigned long long v = std::strtoull(text, &end, 0);
  return end && *end == '\0' ? v : 0;
}

class SeededRandom {
 public:
  explicit SeededRandom(const char* stream, uint64_t fixedSeed = 1) : seed_(fixedSeed + SeedOffset()), rng_(seed_) {
    // Once per stream: loops make many generators of one stream, whose seeds all move with the offset.
    // Generators may be made on several threads at once.
    static std::mutex mutex;
    static std::set<std::string> printed;
    std::lock_guard<std::mutex> lock(mutex);
    if (printed.insert(stream).second)
      std::printf("[   seed   ] %s: %llu (SUBBANDIZER_SEED=%llu)\n", stream, static_cast<unsigned long long>(seed_),
                  static_cast<unsigned long long>(SeedOffset()));
  }

  uint64_t seed() const { return seed_; }
  uint32_t Word() { return static_cast<uint32_t>(rng_() >> 32); }
  // Uniform in [-1, 1), a multiple of 2^-52.
  double Uniform() { return static_cast<double>(rng_() >> 11) * (1.0 / 4503599627370496.0) - 1.0; }
  // Uniform in 0 .. n-1 (n > 0); the small bias of the modulo does not matter for choosing test steps.
  uint32_t Below(uint32_t n) { return Word() % n; }
  std::vector<double> Block(std::ptrdiff_t n) {
    std::vector<double> x(static_cast<size_t>(n > 0 ? n : 0));
    for (auto& v : x) v = Uniform();
    return x;
  }

 private:
  uint64_t seed_;
  std::mt19937_64 rng_;
};

}  // namespace testsupport
