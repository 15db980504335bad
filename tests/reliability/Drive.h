#pragma once
// Driving an effect the way the host does for the reliability tests: blocks of exactly the lengths the
// host was told (input: its input format; outputs: the last code-7 lengths), with guard samples behind.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "host/Blocks.h"
#include "host/Effect.h"
#include "support/Noise.h"

namespace reliability {

// One block of uniform noise in [-1, 1) from `rng` through the effect; returns every output sample, pin
// after pin. Fails the test when the effect wrote past a block or into the input.
inline std::vector<double> ProcessOnce(host::Effect& e, testsupport::SeededRandom& rng) {
  const int32_t inLength = e.currentInputFormat().length;
  host::PinBlocks input({inLength});
  for (int32_t n = 0; n < input.length(0); ++n) input.block(0)[n] = rng.Uniform();
  const std::vector<double> before = input.Copy(0);
  host::PinBlocks output(host::PublishedLengths(e.outputPins()), 0.0);
  EXPECT_EQ(1, e.ProcessBlock(input.pins(), output.pins()));
  EXPECT_TRUE(output.GuardsIntact()) << "an output block was written past its published length";
  EXPECT_TRUE(input.GuardsIntact());
  EXPECT_EQ(before, input.Copy(0)) << "the input block was written";
  std::vector<double> all;
  for (int32_t k = 0; k < output.count(); ++k) {
    const std::vector<double> pin = output.Copy(k);
    all.insert(all.end(), pin.begin(), pin.end());
  }
  return all;
}

inline int32_t GetInt(host::Effect& e, int32_t id) {
  int32_t v = 0;
  e.GetPropertyValue(id, &v);
  return v;
}

}  // namespace reliability
