// The bank's measurements (pipeline/Measure) on the linked effect and on runs made up here: the impulse
// delay finds the bank's delay and any delay in front of it; the sine power is each band's share of a
// unit sine once the bank has settled, inside a mask on the real bank.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "pipeline/Driver.h"
#include "pipeline/Measure.h"
#include "pipeline/Synthesis.h"
#include "pipeline/Tree.h"
#include "support/LinkedModule.h"

namespace pipeline {
namespace {

struct Bank {
  const char* tree;
  int stages;
  const char* filter;
  int frame;
};

// The linked effect configured for `bank`, its input delayed by `extra` samples (a delay line in front
// of it, across blocks), one block per call.
class DelayedRun {
 public:
  DelayedRun(const Bank& bank, int64_t extra) : line_(static_cast<size_t>(extra), 0.0) {
    Request request;
    request.tree = bank.tree;
    request.stages = bank.stages;
    request.filter = bank.filter;
    request.frame = bank.frame;
    effect_ = Instance::Load(testsupport::LinkedModule(), bank.frame, 48000);
    const Registration registration = effect_->Register();
    settings_ = Resolve(registration, request);
    effect_->Configure(registration, settings_);
    shape_.octave = std::string(bank.tree) == "octave";
    shape_.stages = bank.stages;
    shape_.frame = bank.frame;
    shape_.taps = static_cast<int>(settings_.prototype->h0.size());
    effect_->CheckPins(shape_, false);
    effect_->Start();
    block_.resize(static_cast<size_t>(bank.frame));
  }
  const TreeShape& shape() const { return shape_; }
  const std::vector<double>& h0() const { return settings_.prototype->h0; }
  BlockRun Run() {
    return [this](const double* x, const double** bands) {
      line_.insert(line_.end(), x, x + shape_.frame);
      for (auto& v : block_) v = line_.front(), line_.pop_front();
      effect_->Process(block_.data());
      for (int b = 0; b < shape_.BandCount(); ++b) bands[b] = effect_->Output(b);
    };
  }

 private:
  std::unique_ptr<Instance> effect_;
  Settings settings_;
  TreeShape shape_;
  std::deque<double> line_;
  std::vector<double> block_;
};

TEST(ImpulseDelay, FindsTheBankDelayAndAnyDelayInFrontOfIt) {
  const Bank banks[] = {
      {"octave", 4, "C", 1024}, {"uniform", 3, "E64", 256}, {"octave", 1, "D", 64}, {"octave", 8, "E", 256}};
  for (const Bank& bank : banks)
    for (const int64_t extra : {0, 1, bank.frame - 1, bank.frame, 3 * bank.frame + 5}) {
      SCOPED_TRACE(std::string(bank.tree) + " " + std::to_string(bank.stages) + " " + bank.filter + " +" +
                   std::to_string(extra));
      DelayedRun run(bank, extra);
      const int64_t expected = run.shape().BankDelay() + extra;
      EXPECT_EQ(ImpulseDelay(run.shape(), run.h0(), 2 * expected + bank.frame, run.Run()), expected);
    }
}

TEST(ImpulseDelay, LooksNoFurtherThanItsReach) {
  const Bank bank{"octave", 4, "C", 64};
  DelayedRun run(bank, 0);
  const int64_t delay = run.shape().BankDelay();  // 465: the peak is in block 7
  int calls = 0;
  const BlockRun counted = [&, inner = run.Run()](const double* x, const double** bands) {
    ++calls;
    inner(x, bands);
  };
  const int64_t found = ImpulseDelay(run.shape(), run.h0(), 4 * 64, counted);
  EXPECT_EQ(calls, 4);
  EXPECT_LT(found, 4 * 64);
  EXPECT_LT(found, delay);
  // Bands that hold nothing: every sample is as large as any other, and the first is the answer.
  const BlockRun silent = [zeros = std::vector<double>(64)](const double*, const double** bands) {
    for (int b = 0; b < 5; ++b) bands[b] = zeros.data();
  };
  EXPECT_EQ(ImpulseDelay(run.shape(), run.h0(), 1024, silent), 0);
}

// Only the blocks that begin after the bank delay count: bands that are wild while the bank fills and a
// constant after it give that constant's power, relative to the unit sine's 0.5, in every band.
TEST(SinePower, CountsOnlyTheSettledBlocks) {
  TreeShape shape;
  shape.octave = false;
  shape.stages = 2;
  shape.frame = 64;  // the bank delay, 93 samples, ends inside the second block
  const double values[] = {0.5, 1.0, 0.25, 2.0};
  int64_t k = 0;
  std::vector<std::vector<double>> held(4);
  const BlockRun run = [&](const double*, const double** bands) {
    const bool filling = k * shape.frame < shape.BankDelay();  // a block that begins before the delay
    for (int b = 0; b < 4; ++b) {
      held[static_cast<size_t>(b)].assign(static_cast<size_t>(shape.BandBlockLength(b)), filling ? 1e6 : values[b]);
      bands[b] = held[static_cast<size_t>(b)].data();
    }
    ++k;
  };
  const std::vector<double> power = SinePower(shape, 1000, run);
  ASSERT_EQ(power.size(), 4u);
  for (int b = 0; b < 4; ++b) EXPECT_DOUBLE_EQ(power[static_cast<size_t>(b)], values[b] * values[b] / 0.5) << b;
}

// A sine at a band's centre through the real bank: that band holds it (within the prototype's ripple),
// every other band is below the mask.
TEST(SinePower, ASineAtABandsCentreStaysInThatBand) {
  const Bank banks[] = {{"uniform", 3, "E64", 256}, {"octave", 3, "C", 256}};
  for (const Bank& bank : banks) {
    DelayedRun run(bank, 0);
    const TreeShape& shape = run.shape();
    for (int b = 0; b < shape.BandCount(); ++b) {
      const double centre = (shape.BandLow(b) + shape.BandHigh(b)) / 2;
      DelayedRun fresh(bank, 0);
      const std::vector<double> power = SinePower(shape, centre, fresh.Run());
      for (int other = 0; other < shape.BandCount(); ++other) {
        const double db = 10 * std::log10(power[static_cast<size_t>(other)] + 1e-30);
        if (other == b)
          EXPECT_NEAR(db, 0.0, 0.5) << bank.tree << " band " << b << " at " << centre << " Hz";
        else
          EXPECT_LT(db, -30.0) << bank.tree << " band " << other << " for band " << b << "'s centre " << centre;
      }
    }
  }
}

}  // namespace
}  // namespace pipeline
