// The stage table as built: node counts, stage lengths, filters present, band count, bank delay and the
// block-length rule. The host cannot see these, so they are checked on the linked effect.
#include <gtest/gtest.h>

#include "bank/WhiteBox.h"

namespace {

struct ShapeCase {
  int tree, stages, filter, length;
  std::vector<int32_t> lengths;  // outputLength per stage
  int nodes, bands, delay;
  bool bad;
};

class Topology : public ::testing::TestWithParam<ShapeCase> {};

TEST_P(Topology, StageTableMatchesTheTree) {
  const ShapeCase& c = GetParam();
  auto effect = bankrig::LoadWhiteBox({c.tree, c.stages, c.filter, c.length, false});
  ASSERT_TRUE(effect);
  sbz::PlugIn& p = *bankrig::Plugin(*effect);
  using P = bankrig::Probe;
  const sbz::StageEntry* table = P::stageTable(p);
  ASSERT_NE(nullptr, table);
  EXPECT_TRUE(P::complete(p));
  int nodes = 0;
  for (int s = 0; s < c.stages; ++s) {
    SCOPED_TRACE(s);
    EXPECT_EQ(c.lengths[static_cast<size_t>(s)], table[s].outputLength);
    ASSERT_NE(nullptr, table[s].nodes);
    const int inStage = c.tree == 1 ? 1 : 1 << s;
    EXPECT_EQ(inStage, sbz::NodesIn(c.tree, s));
    for (int j = 0; j < inStage; ++j) {
      ASSERT_NE(nullptr, table[s].nodes[j].split);
      // The prototype pair is a mirror pair: one pair of polyphase halves serves both bands.
      EXPECT_TRUE(sbz::QmfSplitSharesHalves(table[s].nodes[j].split));
    }
    nodes += inStage;
  }
  EXPECT_EQ(c.nodes, nodes);
  EXPECT_EQ(c.bands, P::GetBandCount(p));
  EXPECT_EQ(c.delay, P::ComputeBankDelay(p));
  EXPECT_EQ(c.delay, P::bankDelay(p));
  EXPECT_EQ(c.bad, P::IsBadLength(p, c.length));
  EXPECT_EQ(c.bad, P::badLength(p));
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, Topology,
    ::testing::Values(
        // tree stages filter length | stage lengths | nodes bands delay bad
        ShapeCase{1, 4, 0, 1024, {512, 256, 128, 64}, 4, 5, 465, false},
        ShapeCase{1, 4, 0, 1000, {500, 250, 125, 62}, 4, 5, 465, true},
        ShapeCase{1, 4, 3, 1024, {512, 256, 128, 64}, 4, 5, 945, false},
        ShapeCase{0, 8, 3, 4096, {2048, 1024, 512, 256, 128, 64, 32, 16}, 255, 256, 16065, false},
        ShapeCase{1, 8, 3, 4096, {2048, 1024, 512, 256, 128, 64, 32, 16}, 8, 9, 16065, false},
        ShapeCase{0, 1, 0, 64, {32}, 1, 2, 31, false},
        ShapeCase{1, 1, 3, 64, {32}, 1, 2, 63, false},
        ShapeCase{0, 3, 0, 64, {32, 16, 8}, 7, 8, 217, false},
        ShapeCase{1, 3, 1, 64, {32, 16, 8}, 3, 4, 217, false},
        ShapeCase{1, 5, 0, 48, {24, 12, 6, 3, 1}, 5, 6, 961, true},
        ShapeCase{0, 4, 2, 0, {0, 0, 0, 0}, 15, 16, 465, false},
        ShapeCase{1, 4, 0, -64, {0, 0, 0, 0}, 4, 5, 465, true}));

TEST(TopologyTeardown, DestroyTwiceAndRebuildLeaveNothingBehind) {
  auto effect = bankrig::LoadWhiteBox({0, 8, 3, 4096, false});
  ASSERT_TRUE(effect);
  sbz::PlugIn& p = *bankrig::Plugin(*effect);
  const auto before = sbz::GetAllocStats().liveBlocks;
  bankrig::Probe::bank(p).DestroyBank();
  EXPECT_EQ(nullptr, bankrig::Probe::stageTable(p));
  // 255 node splits, 8 node arrays and the table.
  EXPECT_EQ(before - 255 - 8 - 1, sbz::GetAllocStats().liveBlocks);
  bankrig::Probe::bank(p).DestroyBank();
  EXPECT_EQ(before - 255 - 8 - 1, sbz::GetAllocStats().liveBlocks);
  bankrig::Probe::RebuildBank(p);
  EXPECT_EQ(before, sbz::GetAllocStats().liveBlocks);
  EXPECT_TRUE(bankrig::Probe::complete(p));
}

TEST(TopologyTeardown, DestroyWalksTheShapeItWasBuiltWithNotTheCurrentSettings) {
  auto effect = bankrig::LoadWhiteBox({0, 6, 0, 1024, false});
  ASSERT_TRUE(effect);
  sbz::PlugIn& p = *bankrig::Plugin(*effect);
  const auto before = sbz::GetAllocStats().liveBlocks;
  // A caller that stores the new settings before tearing down must still free all 63 nodes.
  bankrig::Probe::stageCount(p) = 2;
  bankrig::Probe::treeStructure(p) = 1;
  bankrig::Probe::bank(p).DestroyBank();
  EXPECT_EQ(before - 63 - 6 - 1, sbz::GetAllocStats().liveBlocks);
}

TEST(TopologyTeardown, BuildOverAHeldBankReplacesItWithoutLeaking) {
  auto effect = bankrig::LoadWhiteBox({});
  ASSERT_TRUE(effect);
  sbz::PlugIn& p = *bankrig::Plugin(*effect);
  using P = bankrig::Probe;
  const auto before = sbz::GetAllocStats().liveBlocks;
  sbz::Bank& bank = P::bank(p);
  const sbz::BankShape shape = bank.shape();
  bank.BuildBank(shape);  // straight over the held tree
  EXPECT_EQ(before, sbz::GetAllocStats().liveBlocks);
  EXPECT_TRUE(P::complete(p));
  EXPECT_EQ(shape, bank.shape());
}

// The bank answers for the shape it was made for, and only with its work buffers made for it too.
TEST(BankReadiness, OnlyTheShapeItWasMadeForWithItsBuffers) {
  auto effect = bankrig::LoadWhiteBox({0, 3, 0, 64, false});
  ASSERT_TRUE(effect);
  sbz::PlugIn& p = *bankrig::Plugin(*effect);
  using P = bankrig::Probe;
  sbz::Bank& bank = P::bank(p);
  const sbz::BankShape made{3, sbz::kUniformTree, 32, 64};
  EXPECT_EQ(made, bank.shape());
  EXPECT_FALSE(bank.ReadyFor(made)) << "no work buffers outside a run";
  ASSERT_TRUE(bank.AllocateWorkBuffers());
  EXPECT_TRUE(bank.ReadyFor(made));
  const sbz::BankShape others[] = {{4, sbz::kUniformTree, 32, 64}, {3, sbz::kOctaveTree, 32, 64},
                                   {3, sbz::kUniformTree, 64, 64}, {3, sbz::kUniformTree, 32, 128}};
  for (const auto& other : others) EXPECT_FALSE(bank.ReadyFor(other));
  // Rebuilt for another shape, the old buffers do not count for it.
  bank.BuildBank({4, sbz::kUniformTree, 32, 64});
  EXPECT_FALSE(bank.ReadyFor({4, sbz::kUniformTree, 32, 64}));
  bank.ReleaseWorkBuffers();
  ASSERT_TRUE(bank.AllocateWorkBuffers());
  EXPECT_TRUE(bank.ReadyFor({4, sbz::kUniformTree, 32, 64}));
  // An incomplete build answers false, and makes no buffers.
  sbz::FailAllocationAt(3);
  bank.BuildBank(made);
  sbz::FailAllocationAt(0);
  EXPECT_FALSE(P::complete(p));
  EXPECT_FALSE(bank.ReadyFor(made));
  EXPECT_FALSE(bank.AllocateWorkBuffers());
  bank.ReleaseWorkBuffers();
  bank.DestroyBank();
  EXPECT_FALSE(bank.ReadyFor(made));
  EXPECT_EQ(nullptr, P::stageTable(p));
}

// The bank alone, as a plug-in without the effect holds it: ReleaseAll gives back every block it holds,
// again safely, and the destructor after it releases nothing twice; the layout flag survives.
TEST(BankAlone, ReleaseAllAndTheDestructorReleaseEachBlockOnce) {
  const auto before = sbz::GetAllocStats().liveBlocks;
  {
    sbz::Bank bank;
    const sbz::BankShape shape{3, sbz::kUniformTree, 64, 64};
    ASSERT_TRUE(bank.MakeTaps(3, 64));
    bank.BuildBank(shape);
    ASSERT_TRUE(bank.AllocateWorkBuffers());
    ASSERT_TRUE(bank.ReadyFor(shape));
    bank.SetSerial(2);
    bank.ReleaseAll();
    EXPECT_EQ(before, sbz::GetAllocStats().liveBlocks);
    EXPECT_FALSE(bank.ReadyFor(shape));
    EXPECT_EQ(nullptr, bankrig::Probe::stageTable(bank));
    EXPECT_EQ(2, bank.serialByte());
    bank.ReleaseAll();
    EXPECT_EQ(before, sbz::GetAllocStats().liveBlocks);
  }
  EXPECT_EQ(before, sbz::GetAllocStats().liveBlocks);
  {
    sbz::Bank bank;  // destroyed holding taps, tree and buffers
    ASSERT_TRUE(bank.MakeTaps(0, 32));
    bank.BuildBank({4, sbz::kOctaveTree, 32, 1024});
    ASSERT_TRUE(bank.AllocateWorkBuffers());
  }
  EXPECT_EQ(before, sbz::GetAllocStats().liveBlocks);
}

// Pin lengths the bank answers for a shape it is given, in either layout; any nonzero byte is serial.
TEST(BankAlone, PinLengthsForAShapeInEitherLayout) {
  const struct {
    int32_t tree, stages, length;
    uint8_t serial;
    int32_t pin, samples;
  } cases[] = {
      // tree stages length serial | pin samples
      {1, 4, 1024, 0, 0, 64},  {1, 4, 1024, 0, 1, 64},   {1, 4, 1024, 0, 2, 128}, {1, 4, 1024, 0, 4, 512},
      {1, 4, 1024, 0, 5, 0},   {1, 4, 1024, 0, -1, 0},   {1, 4, -64, 0, 0, 0},    {1, 5, 48, 0, 0, 1},
      {0, 3, 64, 0, 0, 8},     {0, 3, 64, 0, 7, 8},      {0, 3, 64, 0, 100, 8},   {0, 3, -64, 0, 0, 0},
      {1, 4, 1024, 1, 0, 1024}, {1, 4, 1024, 1, 1, 0},   {0, 3, 64, 2, 0, 64},    {0, 3, 64, 255, 3, 0},
      {1, 4, 0, 1, 0, 0},      {1, 4, -64, 1, 0, 0},
  };
  sbz::Bank bank;  // holds no tree: the answer comes from the shape alone
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.tree << " " << c.stages << " " << c.length << " " << int{c.serial} << " pin "
                                    << c.pin);
    bank.SetSerial(c.serial);
    EXPECT_EQ(c.serial != 0, bank.serial());
    EXPECT_EQ(c.serial, bank.serialByte());
    EXPECT_EQ(c.samples, bank.PinLength(c.pin, {c.stages, c.tree, 32, c.length}));
  }
}

}  // namespace
