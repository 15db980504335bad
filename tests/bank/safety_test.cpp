// What ProcessBlock and a run do when the state is not what the host's calling order promises, and what
// every refused allocation leaves behind: no crash, no leak, no write outside the published blocks, an
// effect that stays valid and inert until a later build or StartProcessing succeeds.
#include <gtest/gtest.h>

#include <cstdint>

#include "bank/WhiteBox.h"
#include "support/Tolerance.h"

namespace {

using model::Config;

constexpr double kUntouched = 5.0;

// Outputs filled with kUntouched, one block of noise: true when nothing was written.
bool LeavesOutputsAlone(host::Effect& e, const Config& c) {
  bankrig::Blocks io(c);
  io.SetInput(bankrig::Noise(static_cast<size_t>(c.length), 99));
  io.out().Fill(kUntouched);
  const auto input = io.in().Copy(0);
  EXPECT_EQ(1, io.Process(e));
  EXPECT_EQ(input, io.in().Copy(0));
  EXPECT_TRUE(io.out().GuardsIntact());
  for (int pin = 0; pin < io.out().count(); ++pin)
    for (double v : io.out().Copy(pin))
      if (v != kUntouched) return false;
  return true;
}

// A run of three blocks that must agree with the model.
void ExpectWorks(host::Effect& e, const Config& c) {
  bankrig::Blocks io(c);
  model::Bank bank(c);
  e.StartProcessing();
  for (int k = 0; k < 3; ++k) {
    const auto x = bankrig::Noise(static_cast<size_t>(c.length), static_cast<unsigned>(k + 40));
    io.SetInput(x);
    io.out().Fill(kUntouched);
    io.Process(e);
    const auto want = bank.Process(x);
    const auto got = io.Bands();
    for (size_t b = 0; b < want.size(); ++b)
      for (size_t i = 0; i < want[b].size(); ++i) ASSERT_NEAR(want[b][i], got[b][i], testsupport::kBankTolerance) << b << " " << i;
    ASSERT_TRUE(io.out().GuardsIntact());
  }
  e.StopProcessing();
}

// A run in which every block is skipped.
void ExpectInert(host::Effect& e, const Config& c) {
  e.StartProcessing();
  EXPECT_TRUE(LeavesOutputsAlone(e, c));
  e.StopProcessing();
}

TEST(Skips, BlocksOutsideARunTouchNothing) {
  const Config c{};
  auto e = bankrig::LoadWhiteBox(c);
  EXPECT_TRUE(LeavesOutputsAlone(*e, c)) << "before the first StartProcessing";
  e->StartProcessing();
  e->StopProcessing();
  EXPECT_TRUE(LeavesOutputsAlone(*e, c)) << "after StopProcessing";
  e->StopProcessing();
  EXPECT_FALSE(bankrig::Probe::running(*bankrig::Plugin(*e)));
}

TEST(Skips, BadLengthLeavesOutputsAsTheHostLeftThem) {
  // 1000 is not a multiple of 16: pins of 62, 62, 125, 250 and 500 samples, and nothing written.
  const Config c{1, 4, 0, 1000, false};
  auto e = bankrig::LoadWhiteBox(c);
  ASSERT_TRUE(bankrig::Probe::badLength(*bankrig::Plugin(*e)));
  ExpectInert(*e, c);
}

TEST(Skips, ABankBuiltForAnotherLengthIsNotUsed) {
  auto e = bankrig::LoadWhiteBox({});
  sbz::PlugIn& p = *bankrig::Plugin(*e);
  e->StartProcessing();
  // The input length moves to 512 without a rebuild (a frame-size change the bank has not followed):
  // the bank's 1024-sample stages must not be run over the host's 512-sample blocks.
  bankrig::Probe::inputLength(p) = 512;
  EXPECT_TRUE(LeavesOutputsAlone(*e, {1, 4, 0, 512, false}));
  bankrig::Probe::inputLength(p) = 2048;
  EXPECT_TRUE(LeavesOutputsAlone(*e, {1, 4, 0, 2048, false}));
  e->StopProcessing();
  // Rebuilt for the new length, the effect processes it.
  bankrig::Probe::RebuildBank(p);
  ExpectWorks(*e, {1, 4, 0, 2048, false});
}

TEST(Skips, SettingsChangedUnderARunAreNotUsed) {
  auto e = bankrig::LoadWhiteBox({0, 3, 0, 64, false});
  sbz::PlugIn& p = *bankrig::Plugin(*e);
  e->StartProcessing();
  // The bank and its buffers are those of 3 uniform stages; a stage count stored without a rebuild
  // would walk nodes that do not exist.
  using P = bankrig::Probe;
  P::stageCount(p) = 5;
  P::outputPinCount(p) = P::GetBandCount(p);
  EXPECT_TRUE(LeavesOutputsAlone(*e, {0, 5, 0, 64, false}));
  P::stageCount(p) = 3;
  P::treeStructure(p) = 1;
  P::outputPinCount(p) = P::GetBandCount(p);
  EXPECT_TRUE(LeavesOutputsAlone(*e, {1, 3, 0, 64, false}));
  e->StopProcessing();
}

TEST(Skips, MissingPinArraysOrCellsAreNotFollowed) {
  const Config c{};
  auto e = bankrig::LoadWhiteBox(c);
  e->StartProcessing();
  bankrig::Blocks io(c);
  EXPECT_EQ(1, e->ProcessBlock(nullptr, io.out().pins()));
  EXPECT_EQ(1, e->ProcessBlock(io.in().pins(), nullptr));
  double* nullCell = nullptr;
  double* const* const nullEntry[5] = {&nullCell, &nullCell, &nullCell, &nullCell, &nullCell};
  EXPECT_EQ(1, e->ProcessBlock(nullEntry, io.out().pins()));
  io.out().Fill(kUntouched);
  // Pin 3 missing: the block is skipped as a whole rather than half written.
  double* cells[5];
  double* const* entries[5];
  for (int k = 0; k < 5; ++k) {
    cells[k] = k == 3 ? nullptr : io.out().block(k);
    entries[k] = &cells[k];
  }
  EXPECT_EQ(1, e->ProcessBlock(io.in().pins(), entries));
  for (int pin : {0, 1, 2, 4})
    for (double v : io.out().Copy(pin)) ASSERT_EQ(kUntouched, v);
  e->StopProcessing();
}

TEST(Runs, StopReleasesTheWorkBuffersEveryTime) {
  for (const Config& c : {Config{1, 4, 0, 1024, false}, Config{0, 5, 3, 512, false}}) {
    auto e = bankrig::LoadWhiteBox(c);
    sbz::PlugIn& p = *bankrig::Plugin(*e);
    const auto idle = sbz::GetAllocStats().liveBlocks;
    for (int run = 0; run < 2; ++run) {
      e->StartProcessing();
      EXPECT_TRUE(bankrig::Probe::running(p));
      EXPECT_NE(nullptr, bankrig::Probe::workBuffers(p));
      EXPECT_LT(idle, sbz::GetAllocStats().liveBlocks);
      e->StopProcessing();
      EXPECT_FALSE(bankrig::Probe::running(p));
      EXPECT_EQ(nullptr, bankrig::Probe::workBuffers(p));
      EXPECT_EQ(idle, sbz::GetAllocStats().liveBlocks);
    }
  }
}

TEST(Runs, ASecondStartReleasesTheFirstBuffersAndStartsAfresh) {
  const Config c{0, 4, 0, 256, false};
  auto e = bankrig::LoadWhiteBox(c);
  e->StartProcessing();
  const auto held = sbz::GetAllocStats().liveBlocks;
  bankrig::Blocks io(c);
  io.SetInput(bankrig::Noise(256, 1));
  io.Process(*e);
  e->StartProcessing();
  EXPECT_EQ(held, sbz::GetAllocStats().liveBlocks);
  e->StopProcessing();
  ExpectWorks(*e, c);  // history cleared: the output is that of a fresh model
}

TEST(Runs, DestroyingDuringARunReleasesEverything) {
  const auto before = sbz::GetAllocStats().liveBlocks;
  {
    auto e = bankrig::LoadWhiteBox({0, 6, 3, 1024, true});
    e->StartProcessing();
    bankrig::Blocks io({0, 6, 3, 1024, true});
    io.Process(*e);
  }
  EXPECT_EQ(before, sbz::GetAllocStats().liveBlocks);
}

TEST(Runs, ProcessBlockAllocatesNothing) {
  for (const Config& c : {Config{1, 4, 0, 1024, false}, Config{0, 8, 3, 4096, true}, Config{1, 8, 1, 4096, false}}) {
    auto e = bankrig::LoadWhiteBox(c);
    bankrig::Blocks io(c);
    io.SetInput(bankrig::Noise(static_cast<size_t>(c.length), 2));
    e->StartProcessing();
    const auto calls = sbz::GetAllocStats().calls;
    for (int k = 0; k < 8; ++k) io.Process(*e);
    EXPECT_EQ(calls, sbz::GetAllocStats().calls);
    e->StopProcessing();
  }
}

TEST(Lengths, NegativeLengthIsBadAndInert) {
  for (int32_t length : {-64, -1, INT32_MIN}) {
    SCOPED_TRACE(length);
    auto e = bankrig::LoadWhiteBox({1, 4, 0, length, false});
    sbz::PlugIn& p = *bankrig::Plugin(*e);
    EXPECT_TRUE(bankrig::Probe::badLength(p));
    for (int s = 0; s < 4; ++s) EXPECT_EQ(0, bankrig::Probe::stageTable(p)[s].outputLength);
    e->StartProcessing();
    // Whatever blocks a host passes, nothing is written: here zero-length ones.
    host::PinBlocks in({0}), out({0, 0, 0, 0, 0});
    EXPECT_EQ(1, e->ProcessBlock(in.pins(), out.pins()));
    EXPECT_TRUE(out.GuardsIntact());
    e->StopProcessing();
  }
}

TEST(Lengths, ZeroLengthProcessesEmptyBlocks) {
  auto e = bankrig::LoadWhiteBox({0, 4, 0, 0, false});
  sbz::PlugIn& p = *bankrig::Plugin(*e);
  EXPECT_FALSE(bankrig::Probe::badLength(p));
  e->StartProcessing();
  host::PinBlocks in({0}), out(std::vector<int32_t>(16, 0));
  EXPECT_EQ(1, e->ProcessBlock(in.pins(), out.pins()));
  EXPECT_TRUE(out.GuardsIntact());
  e->StopProcessing();
}

// A length whose work buffers cannot be addressed on a 32-bit target (2^30 doubles is 8 GiB) must leave
// the effect inert, not wrap a size and corrupt the heap.
TEST(Lengths, TooLargeToAllocateLeavesTheEffectInert) {
  if (sizeof(void*) != 4) GTEST_SKIP() << "size arithmetic limit of 32-bit targets";
  const int32_t length = 1 << 30;
  auto e = bankrig::LoadWhiteBox({1, 4, 0, length, false});
  sbz::PlugIn& p = *bankrig::Plugin(*e);
  EXPECT_FALSE(bankrig::Probe::badLength(p));
  e->StartProcessing();
  EXPECT_EQ(nullptr, bankrig::Probe::workBuffers(p));
  host::PinBlocks in({16}), out({1, 1, 2, 4, 8});
  out.Fill(kUntouched);
  EXPECT_EQ(1, e->ProcessBlock(in.pins(), out.pins()));
  EXPECT_TRUE(out.GuardsIntact());
  for (int pin = 0; pin < 5; ++pin)
    for (double v : out.Copy(pin)) EXPECT_EQ(kUntouched, v);
  e->StopProcessing();
}

// --- refused allocations, every one in turn ---

class AllocationSweep : public ::testing::Test {
 protected:
  void TearDown() override {
    sbz::FailAllocationAt(0);
    sbz::FailAllocationsFrom(0);
  }
};

// Allocation calls made by fn, counted on a clean run.
template <class Fn>
long long CallsOf(Fn fn) {
  const auto before = sbz::GetAllocStats().calls;
  fn();
  return sbz::GetAllocStats().calls - before;
}

TEST_F(AllocationSweep, EveryRefusalDuringConstruction) {
  const Config c{};
  long long total = 0;
  {
    const auto before = sbz::GetAllocStats().calls;
    auto e = bankrig::LoadWhiteBox(c);
    total = sbz::GetAllocStats().calls - before;
  }
  // Object, two tap arrays, the stage table, 4 node arrays and 4 node splits.
  EXPECT_EQ(12, total);
  const auto base = sbz::GetAllocStats().liveBlocks;
  for (long long k = 1; k <= total; ++k) {
    SCOPED_TRACE(k);
    {
      sbz::FailAllocationAt(k);
      auto e = bankrig::LoadWhiteBox(c);
      sbz::FailAllocationAt(0);
      if (k == 1) {
        EXPECT_EQ(nullptr, e);  // the object itself
        continue;
      }
      ASSERT_TRUE(e);
      ASSERT_TRUE(e->violations().empty());
      ExpectInert(*e, c);
      // A later successful rebuild (a filter change makes the tap arrays anew) brings it back.
      bankrig::Rebuild(*bankrig::Plugin(*e), c);
      ExpectWorks(*e, c);
    }
    EXPECT_EQ(base, sbz::GetAllocStats().liveBlocks);
  }
}

TEST_F(AllocationSweep, EveryRefusalDuringARebuild) {
  const Config from{}, to{0, 3, 3, 64, true};
  const auto base = sbz::GetAllocStats().liveBlocks;
  long long total = 0;
  {
    auto e = bankrig::LoadWhiteBox({from.tree, from.stages, from.filter, 64, false});
    total = CallsOf([&] { bankrig::Rebuild(*bankrig::Plugin(*e), to); });
  }
  // Two tap arrays, the stage table, 3 node arrays and 7 node splits.
  EXPECT_EQ(13, total);
  for (long long k = 1; k <= total; ++k) {
    SCOPED_TRACE(k);
    {
      auto e = bankrig::LoadWhiteBox({from.tree, from.stages, from.filter, 64, false});
      sbz::FailAllocationAt(k);
      bankrig::Rebuild(*bankrig::Plugin(*e), to);
      sbz::FailAllocationAt(0);
      ExpectInert(*e, to);
      bankrig::Rebuild(*bankrig::Plugin(*e), to);
      ExpectWorks(*e, to);
    }
    EXPECT_EQ(base, sbz::GetAllocStats().liveBlocks);
  }
}

// Each rebuild the host can cause: tree, stage count, filter (tap arrays too) and a new input length.
struct RebuildCase {
  const char* what;
  Config after;
  void (*change)(host::Effect&, int32_t value);
  int32_t value, other;  // the change, and a different value to move away and back with
};

void SetFrameSize(host::Effect& e, int32_t length) {
  e.settings().frameSize = length;
  e.settings().inputFormat = host::MakeInputFormat(length);  // the input follows the frame size
  e.OnFrameSizeChanged(length, 1);
}

TEST_F(AllocationSweep, EveryRefusalDuringEachRebuildTheHostCauses) {
  const RebuildCase cases[] = {
      {"tree", {0, 4, 0, 1024, false}, [](host::Effect& e, int32_t v) { e.SetInt(0, v); }, 0, 1},
      {"stages", {1, 6, 0, 1024, false}, [](host::Effect& e, int32_t v) { e.SetInt(1, v); }, 6, 2},
      {"filter", {1, 4, 3, 1024, false}, [](host::Effect& e, int32_t v) { e.SetInt(3, v); }, 3, 1},
      {"length", {1, 4, 0, 2048, false}, SetFrameSize, 2048, 512},
  };
  for (const RebuildCase& r : cases) {
    SCOPED_TRACE(r.what);
    const auto base = sbz::GetAllocStats().liveBlocks;
    long long total = 0;
    {
      auto e = bankrig::LoadWhiteBox({});
      total = CallsOf([&] { r.change(*e, r.value); });
    }
    EXPECT_GT(total, 0);
    for (long long k = 1; k <= total; ++k) {
      SCOPED_TRACE(k);
      {
        auto e = bankrig::LoadWhiteBox({});
        sbz::FailAllocationAt(k);
        r.change(*e, r.value);
        sbz::FailAllocationAt(0);
        ASSERT_EQ(model::PinLengths(r.after), host::PublishedLengths(e->outputPins()));
        ExpectInert(*e, r.after);
        // A later change that succeeds brings it back.
        r.change(*e, r.other);
        r.change(*e, r.value);
        ExpectWorks(*e, r.after);
        EXPECT_TRUE(e->violations().empty());
      }
      EXPECT_EQ(base, sbz::GetAllocStats().liveBlocks);
    }
  }
}

TEST_F(AllocationSweep, EveryRefusalDuringStartProcessing) {
  for (const Config& c : {Config{0, 3, 0, 64, false}, Config{1, 4, 0, 1024, true}}) {
    SCOPED_TRACE(c.tree);
    const auto base = sbz::GetAllocStats().liveBlocks;
    long long total = 0;
    {
      auto e = bankrig::LoadWhiteBox(c);
      total = CallsOf([&] { e->StartProcessing(); });
      e->StopProcessing();
    }
    // The stage array, one buffer array per stage and every buffer.
    EXPECT_EQ(c.tree == 1 ? 1 + 4 + 8 : 1 + 3 + 14, total);
    for (long long k = 1; k <= total; ++k) {
      SCOPED_TRACE(k);
      {
        auto e = bankrig::LoadWhiteBox(c);
        sbz::FailAllocationAt(k);
        e->StartProcessing();
        sbz::FailAllocationAt(0);
        EXPECT_TRUE(bankrig::Probe::running(*bankrig::Plugin(*e)));
        EXPECT_EQ(nullptr, bankrig::Probe::workBuffers(*bankrig::Plugin(*e)));
        EXPECT_TRUE(LeavesOutputsAlone(*e, c));
        e->StopProcessing();
        ExpectWorks(*e, c);
        // A refusal at the second start of a run that never stopped: the first buffers are gone too.
        e->StartProcessing();
        sbz::FailAllocationAt(k);
        e->StartProcessing();
        sbz::FailAllocationAt(0);
        EXPECT_TRUE(LeavesOutputsAlone(*e, c));
      }
      EXPECT_EQ(base, sbz::GetAllocStats().liveBlocks);
    }
  }
}

}  // namespace
