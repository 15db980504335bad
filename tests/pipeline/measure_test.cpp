// The measurements on a model bank run block by block: the response sweep's frequencies and its streams.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "pipeline/Measure.h"
#include "pipeline/Tree.h"

namespace pipeline {
namespace {

TreeShape Shape(bool octave, int stages, double rate = 48000) {
  TreeShape s;
  s.octave = octave;
  s.stages = stages;
  s.rate = rate;
  s.frame = 1024;
  return s;
}

// The measurement's frequencies: at least 32 inside every band, so that transition bands show.

TEST(ResponseFrequencies, AtLeast32InEveryBand) {
  std::vector<TreeShape> shapes;
  for (int s = 1; s <= 8; ++s) shapes.push_back(Shape(true, s));
  for (int s = 1; s <= 6; ++s) shapes.push_back(Shape(false, s, 44100));
  for (const TreeShape& shape : shapes) {
    SCOPED_TRACE((shape.octave ? "octave " : "uniform ") + std::to_string(shape.stages));
    const auto f = ResponseFrequencies(shape);
    ASSERT_FALSE(f.empty());
    EXPECT_GT(f.front(), 0);
    EXPECT_LT(f.back(), shape.rate / 2);
    for (size_t i = 1; i < f.size(); ++i) ASSERT_GT(f[i], f[i - 1]) << i;
    for (int b = 0; b < shape.BandCount(); ++b) {
      int inside = 0;
      for (double v : f) inside += v >= shape.BandLow(b) && v < shape.BandHigh(b);
      EXPECT_GE(inside, 32) << "band " << b;
      // Equal bands, equal shares: the uniform tree's points are evenly spread.
      if (!shape.octave) {
        EXPECT_EQ(inside, 32) << "band " << b;
      }
    }
  }
}

// The sweep over a bank that only passes its input to band 0, at its rate, and counts its streams: every
// frequency through a fresh stream, in slices of any size, levels per band in dB of the sine's power.
TEST(ResponseSweep, EachFrequencyIsOneFreshStreamAndSlicesAddUp) {
  TreeShape shape = Shape(true, 2);
  shape.frame = 64;
  const int B = shape.BandCount();
  std::vector<std::vector<double>> bands(static_cast<size_t>(B));
  for (int b = 0; b < B; ++b) bands[static_cast<size_t>(b)].assign(static_cast<size_t>(shape.BandBlockLength(b)), 0.0);
  int begun = 0, ended = 0, blocksInStream = 0;
  bool open = false;
  const BlockStream stream{[&] { ++begun, open = true, blocksInStream = 0; },
                           [&](const double* x, const double** out) {
                             EXPECT_TRUE(open) << "a block outside a stream";
                             ++blocksInStream;
                             // Band 0 keeps every fourth sample of the input; band 1 stays silent.
                             const int step = shape.Decimation(0);
                             for (int n = 0; n < shape.BandBlockLength(0); ++n)
                               bands[0][static_cast<size_t>(n)] = x[n * step];
                             for (int b = 0; b < B; ++b) out[b] = bands[static_cast<size_t>(b)].data();
                           },
                           [&] { ++ended, open = false; }};
  ResponseSweep sweep(shape);
  const size_t total = sweep.frequencies().size();
  ASSERT_GT(total, 10u);
  sweep.Measure(3, stream);
  EXPECT_EQ(sweep.measured(), 3u);
  EXPECT_FALSE(sweep.done());
  sweep.Measure(total, stream);  // past the end: the rest only
  EXPECT_TRUE(sweep.done());
  EXPECT_EQ(begun, static_cast<int>(total));
  EXPECT_EQ(ended, static_cast<int>(total));
  ASSERT_EQ(sweep.levels().size(), static_cast<size_t>(B));
  for (int b = 0; b < B; ++b) ASSERT_EQ(sweep.levels()[static_cast<size_t>(b)].size(), total) << b;
  for (size_t i = 0; i < total; ++i) {
    const double f = sweep.frequencies()[i];
    EXPECT_EQ(sweep.levels()[1][i], -INFINITY) << "a silent band is -inf dB, at " << f << " Hz";
    // Below the kept samples' Nyquist rate the decimated sine keeps its power: 0 dB, to the
    // averaging's rounding over whole blocks.
    if (f < shape.BandRate(0) / 4) {
      EXPECT_NEAR(sweep.levels()[0][i], 0.0, 0.2) << f << " Hz";
    }
  }
}

}  // namespace
}  // namespace pipeline
