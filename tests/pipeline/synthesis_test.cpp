// The tool's synthesis tree against an analysis model written here (direct convolution, even samples
// kept, every second kept highpass sample of each block negated), so that the synthesis is proven on its
// own, block lengths with odd last-stage outputs included.
#include "pipeline/Synthesis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "pipeline/Signal.h"
#include "pipeline/Tree.h"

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
  const auto y = Synthesize(shape, proto->h0, bands);
  ASSERT_EQ(y.size(), x.size());
  const Alignment a = Align(x, y, 4 * shape.BankDelay());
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
