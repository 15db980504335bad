// The tool's synthesis tree against an analysis model written here (direct convolution, even samples
// kept, every second kept highpass sample of each block negated), so that the synthesis is proven on its
// own, block lengths with odd last-stage outputs included.
#include "pipeline/Synthesis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "pipeline/Signal.h"
#include "pipeline/Tree.h"
#include "support/Alignment.h"
#include "support/AllocationTrap.h"
#include "support/Noise.h"
#include "support/ReferenceSynthesizer.h"


namespace pipeline {
namespace {

// Streaming FIR y[n] = sum_k h[k] x[n-k], history carried across calls.
struct ModelFir {
  std::vector<double> h, past;
  std::vector<double> Run(const std::vector<double>& x) {
    std::vector<double> all = past;
    all.insert(all.end(), x.begin(), x.end());
    std::vector<double> y(x.size());
    const size_t off = past.size();
    for (size_t n = 0; n < x.size(); ++n) {
      double acc = 0;
      for (size_t k = 0; k < h.size(); ++k) acc += h[k] * all[off + n - k];
      y[n] = acc;
    }
    past.assign(all.end() - static_cast<long>(h.size() - 1), all.end());
    return y;
  }
};

struct ModelNode {
  ModelFir low, high;
  void Split(const std::vector<double>& x, std::vector<double>* lo, std::vector<double>* hi) {
    auto a = low.Run(x), b = high.Run(x);
    lo->resize(x.size() / 2);
    hi->resize(x.size() / 2);
    for (size_t i = 0; i < x.size() / 2; ++i) {
      (*lo)[i] = a[2 * i];
      (*hi)[i] = (i % 2 ? -1.0 : 1.0) * b[2 * i];
    }
  }
};

Bands ModelAnalysis(const TreeShape& shape, const std::vector<double>& h0, const std::vector<double>& input) {
  std::vector<double> h1 = h0;
  for (size_t n = 1; n < h1.size(); n += 2) h1[n] = -h1[n];
  const int S = shape.stages;
  std::vector<std::vector<ModelNode>> nodes(static_cast<size_t>(S));
  for (int s = 0; s < S; ++s)
    nodes[static_cast<size_t>(s)].assign(
        shape.octave ? 1 : size_t{1} << s,
        ModelNode{{h0, std::vector<double>(h0.size() - 1)}, {h1, std::vector<double>(h0.size() - 1)}});
  Bands bands(static_cast<size_t>(shape.BandCount()));
  const size_t L = static_cast<size_t>(shape.frame);
  for (size_t at = 0; at + L <= input.size(); at += L) {
    std::vector<std::vector<double>> streams{
        std::vector<double>(input.begin() + static_cast<long>(at), input.begin() + static_cast<long>(at + L))};
    for (int s = 0; s < S; ++s) {
      std::vector<std::vector<double>> next;
      for (size_t j = 0; j < nodes[static_cast<size_t>(s)].size(); ++j) {
        std::vector<double> lo, hi;
        nodes[static_cast<size_t>(s)][j].Split(streams[j], &lo, &hi);
        next.push_back(lo);
        next.push_back(hi);
      }
      if (shape.octave) {
        auto& band = bands[static_cast<size_t>(S - s)];
        band.insert(band.end(), next[1].begin(), next[1].end());
        next.resize(1);
      }
      streams = next;
    }
    if (shape.octave)
      bands[0].insert(bands[0].end(), streams[0].begin(), streams[0].end());
    else
      for (size_t k = 0; k < streams.size(); ++k) bands[k].insert(bands[k].end(), streams[k].begin(), streams[k].end());
  }
  return bands;
}

struct Case {
  std::string design;
  bool octave;
  int stages;
  int frame;
  double minSnrDb;
  bool builtIn = true;  // the built-in signal with its targets, or a short burst of white noise
};

// Broadband and short: 2^15 samples of uniform noise from a fixed seed.
std::vector<double> Noise() {
  std::vector<double> x(1 << 15);
  uint32_t state = 12345;
  for (double& v : x) {
    state = state * 1664525u + 1013904223u;
    v = static_cast<double>(state >> 8) / (1 << 24) - 0.5;
  }
  return x;
}

class SynthesisTest : public ::testing::TestWithParam<Case> {};

TEST_P(SynthesisTest, RebuildsTheBuiltInSignalAfterTheBankDelay) {
  const Case c = GetParam();
  const auto proto = PrototypeForKey(c.design);
  ASSERT_TRUE(proto);
  TreeShape shape;
  shape.octave = c.octave;
  shape.stages = c.stages;
  shape.frame = c.frame;
  shape.taps = static_cast<int>(proto->h0.size());
  std::vector<double> x = c.builtIn ? BuiltInSignal() : Noise();
  x.resize(x.size() / static_cast<size_t>(c.frame) * static_cast<size_t>(c.frame));
  const Bands bands = ModelAnalysis(shape, proto->h0, x);
  const auto y = testsupport::Synthesize(shape, proto->h0, bands);
  ASSERT_EQ(y.size(), x.size());
  const testsupport::Alignment a = testsupport::Align(x, y, 4 * shape.BankDelay());
  EXPECT_EQ(a.delay, shape.BankDelay());
  EXPECT_GE(a.snrDb, c.minSnrDb);
  if (c.builtIn) {
    EXPECT_EQ(TargetSnrDb(c.design, c.octave, c.stages), c.minSnrDb) << "the tool's own table";
  }
}

// The whole built-in signal, with the targets the module must meet through the real tool (TargetSnrDb).
// Frames of 48 with 4 stages give 3 samples per block at the last stage: its highpass sign restarts every
// block, which a synthesis that assumed (-1)^n over the whole stream would get wrong.
INSTANTIATE_TEST_SUITE_P(Designs, SynthesisTest,
                         ::testing::Values(Case{"C", true, 4, 1024, 60}, Case{"D", true, 4, 1024, 52},
                                           Case{"E", true, 4, 1024, 35}, Case{"E64", true, 4, 1024, 53},
                                           Case{"C", false, 3, 1024, 58}, Case{"C", true, 4, 48, 58, false},
                                           Case{"C", false, 4, 48, 55, false}, Case{"E64", false, 2, 40, 52, false},
                                           Case{"D", true, 1, 2, 54, false}, Case{"C", true, 8, 256, 58, false}),
                         [](const auto& info) {
                           const Case& c = info.param;
                           return c.design + (c.octave ? "_octave" : "_uniform") + std::to_string(c.stages) + "_frame" +
                                  std::to_string(c.frame) + (c.builtIn ? "" : "_noise");
                         });

struct Shape {
  std::string design;
  bool octave;
  int stages;
  int frame;
};

TreeShape MakeShape(const Shape& c) {
  TreeShape shape;
  shape.octave = c.octave;
  shape.stages = c.stages;
  shape.frame = c.frame;
  shape.taps = static_cast<int>(PrototypeForKey(c.design)->h0.size());
  return shape;
}

// Block k of every band, as Push takes it.
std::vector<std::vector<double>> BlockOf(const TreeShape& shape, const Bands& bands, size_t k) {
  std::vector<std::vector<double>> block;
  for (int b = 0; b < shape.BandCount(); ++b) {
    const auto n = static_cast<size_t>(shape.BandBlockLength(b));
    const auto& band = bands[static_cast<size_t>(b)];
    block.emplace_back(band.begin() + static_cast<long>(k * n), band.begin() + static_cast<long>((k + 1) * n));
  }
  return block;
}

class SynthesisShapeTest : public ::testing::TestWithParam<Shape> {
 protected:
  // Noise bands from the model analysis: a whole number of blocks, long enough to fill every delay line.
  void SetUp() override {
    shape_ = MakeShape(GetParam());
    h0_ = PrototypeForKey(GetParam().design)->h0;
    const int64_t blocks = shape_.BankDelay() / shape_.frame + 6;
    testsupport::SeededRandom random("synthesis shapes", 7);
    bands_ = ModelAnalysis(shape_, h0_, random.Block(blocks * shape_.frame));
    blocks_ = static_cast<size_t>(blocks);
  }
  TreeShape shape_;
  std::vector<double> h0_;
  Bands bands_;
  size_t blocks_ = 0;
};

// Whole and every band alone, bit for bit against the reference, through both forms of Push; and the
// rebuilds of every band alone add up to the whole rebuild.
TEST_P(SynthesisShapeTest, MatchesTheReferenceBitForBitAndBandsAddUpToTheWhole) {
  std::vector<std::optional<int>> modes{std::nullopt};
  for (int b = 0; b < shape_.BandCount(); ++b) modes.push_back(b);
  std::vector<std::vector<double>> rebuilt;
  for (const auto& mode : modes) {
    StreamingSynthesizer synthesizer(shape_, h0_, mode);
    testsupport::ReferenceSynthesizer reference(shape_, h0_, mode);
    std::vector<double> all;
    std::vector<double> out(static_cast<size_t>(shape_.frame));
    for (size_t k = 0; k < blocks_; ++k) {
      const auto block = BlockOf(shape_, bands_, k);
      const auto expected = reference.Push(block);
      std::vector<const double*> pointers;
      for (const auto& b : block) pointers.push_back(b.data());
      synthesizer.Push(pointers.data(), out.data());
      ASSERT_EQ(std::memcmp(out.data(), expected.data(), out.size() * sizeof(double)), 0)
          << "band " << (mode ? std::to_string(*mode) : "all") << ", block " << k;
      all.insert(all.end(), out.begin(), out.end());
    }
    rebuilt.push_back(all);
  }
  // Each rebuilt sample is a sum of at most N/2 products per node over S nodes, added in another order
  // for the sum of bands: the difference is a few roundings of the largest running sums, bounded by
  // (B + N S) eps times the peak.
  double peak = 0, worst = 0;
  for (size_t n = 0; n < rebuilt[0].size(); ++n) {
    double sum = 0;
    for (size_t m = 1; m < rebuilt.size(); ++m) sum += rebuilt[m][n];
    peak = std::max(peak, std::abs(rebuilt[0][n]));
    worst = std::max(worst, std::abs(sum - rebuilt[0][n]));
  }
  const double eps = std::numeric_limits<double>::epsilon();
  EXPECT_LE(worst, (shape_.BandCount() + shape_.taps * shape_.stages) * eps * peak);
  EXPECT_GT(peak, 0.1);
}

// After Reset the synthesizer gives what a fresh one gives, and Push never allocates.
TEST_P(SynthesisShapeTest, ResetStartsAfreshAndPushNeverAllocates) {
  for (const std::optional<int> mode : {std::optional<int>{}, std::optional<int>{shape_.BandCount() - 1}}) {
    StreamingSynthesizer used(shape_, h0_, mode);
    StreamingSynthesizer fresh(shape_, h0_, mode);
    std::vector<double> a(static_cast<size_t>(shape_.frame)), b(a.size());
    std::vector<std::vector<std::vector<double>>> blocks;
    for (size_t k = 0; k < blocks_; ++k) blocks.push_back(BlockOf(shape_, bands_, k));
    std::vector<std::vector<const double*>> pointers(blocks_);
    for (size_t k = 0; k < blocks_; ++k)
      for (const auto& band : blocks[k]) pointers[k].push_back(band.data());
    {
      testsupport::AllocationTrap trap;
      for (size_t k = 0; k < blocks_; ++k) used.Push(pointers[k].data(), a.data());
      EXPECT_EQ(trap.count(), 0);
    }
    used.Reset();
    for (size_t k = 0; k < blocks_; ++k) {
      used.Push(pointers[k].data(), a.data());
      fresh.Push(pointers[k].data(), b.data());
      ASSERT_EQ(std::memcmp(a.data(), b.data(), a.size() * sizeof(double)), 0) << "block " << k;
    }
  }
}

// Octave and uniform, every stage count's extremes, odd last-stage blocks (4 stages, frame 48: 3 samples;
// 8 stages, frame 256: 1) and blocks shorter than the node history (frames 2 and 16), both tap counts.
INSTANTIATE_TEST_SUITE_P(Shapes, SynthesisShapeTest,
                         ::testing::Values(Shape{"C", true, 1, 2}, Shape{"C", true, 4, 1024}, Shape{"D", true, 4, 48},
                                           Shape{"E64", true, 7, 256}, Shape{"C", true, 8, 256},
                                           Shape{"E", false, 1, 16}, Shape{"C", false, 3, 1024},
                                           Shape{"C", false, 4, 48}, Shape{"E64", false, 4, 256},
                                           Shape{"D", false, 5, 96}),
                         [](const auto& info) {
                           const Shape& c = info.param;
                           return c.design + (c.octave ? "_octave" : "_uniform") + std::to_string(c.stages) + "_frame" +
                                  std::to_string(c.frame);
                         });

TEST(Prototypes, LabelsNameTheFourDesigns) {
  EXPECT_EQ(PrototypeForLabel("32 Taps - Johnston 'C'")->key, "C");
  EXPECT_EQ(PrototypeForLabel("32 Taps - Johnston 'E'")->key, "E");
  EXPECT_EQ(PrototypeForLabel("64 Taps - Johnston 'E'")->key, "E64");
  EXPECT_EQ(PrototypeForLabel("64 Taps - Johnston 'E'")->h0.size(), 64u);
  EXPECT_FALSE(PrototypeForLabel("64 Taps - Johnston 'C'"));
  EXPECT_FALSE(PrototypeForLabel("unit tap"));
  for (const char* key : {"C", "D", "E", "E64"}) {
    const auto p = PrototypeForKey(key);
    double sum = 0, squares = 0;
    for (double h : p->h0) {
      sum += h;
      squares += h * h;
    }
    EXPECT_NEAR(sum, 1.0, 0.002) << key;
    EXPECT_NEAR(squares, 0.5, 0.001) << key;
  }
}

}  // namespace
}  // namespace pipeline
