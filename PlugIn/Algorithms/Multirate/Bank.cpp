// The tree of node filters: shape, build, teardown, band count, delay and the block-length rule.
//
// Stage s (from 0) runs at fs / 2^s and has 1 node (octave tree) or 2^s nodes (uniform tree); each node
// splits its band in two halves at fs / 2^(s+1), so each of its two outputs carries L / 2^(s+1) samples per
// block. Outputs of a stage are numbered 2j (lowpass of node j) and 2j + 1 (highpass of node j).
#include "PlugIn/Algorithms/Multirate/PlugIn.h"

#include "dsp/Memory.h"

namespace sbz {
namespace {

constexpr int32_t kMaxStages = 8;

int32_t NodesIn(int32_t tree, int32_t stage) { return tree == 1 ? 1 : (int32_t{1} << stage); }

}  // namespace

// Fits in 32 bits for every stage count the bank accepts: at most 63 * 255.
int32_t PlugIn::ComputeBankDelay() const { return (tapCount - 1) * ((int32_t{1} << stageCount) - 1); }

// Negative lengths count as bad: no size derived from one may reach an allocation, a loop bound or a
// published pin length.
bool PlugIn::IsBadLength(int32_t length) const { return length < 0 || length % (int32_t{1} << stageCount) != 0; }

int32_t PlugIn::GetBandCount() const { return treeStructure == 1 ? stageCount + 1 : (int32_t{1} << stageCount); }

int32_t PlugIn::NodesInStage(int32_t stage) const { return NodesIn(treeStructure, stage); }

// Expects no bank (callers run DestroyBank first); a bank still held is torn down rather than leaked.
// Any refused allocation or FirCreate leaves what was made in place for DestroyBank, with bankComplete
// false: ProcessBlock and AllocateWorkBuffers then treat the effect as having no bank until the next
// successful build. Missing tap arrays or a stage count outside 1..8 give no bank at all.
void PlugIn::BuildBank() {
  DestroyBank();
  bankStages = stageCount;
  bankTree = treeStructure;
  bankTaps = tapCount;
  bankLength = inputLength;
  bankComplete = false;
  if (stageCount < 1 || stageCount > kMaxStages || !lowpassTaps || !highpassTaps || tapCount <= 0) {
    bankStages = 0;
    return;
  }
  stageTable = static_cast<StageEntry*>(MemAllocateZeroed(static_cast<std::size_t>(stageCount), sizeof(StageEntry)));
  if (!stageTable) {
    bankStages = 0;
    return;
  }
  bool complete = true;
  for (int32_t s = 0; s < stageCount; ++s) {
    StageEntry& stage = stageTable[s];
    // A negative length is bad and never processed; its stages get length 0 so nothing sized from it
    // can go wrong.
    stage.outputLength = inputLength < 0 ? 0 : inputLength >> (s + 1);
    const int32_t n = NodesIn(bankTree, s);
    stage.nodes = static_cast<NodeFilters*>(MemAllocateZeroed(static_cast<std::size_t>(n), sizeof(NodeFilters)));
    if (!stage.nodes) {
      complete = false;
      continue;
    }
    for (int32_t j = 0; j < n; ++j) {
      // FirCreate stores nothing on failure; the zero-filled slot stays null.
      if (FirCreate(&stage.nodes[j].lowpass, lowpassTaps, tapCount, nullptr) != FirStatusOk) complete = false;
      if (FirCreate(&stage.nodes[j].highpass, highpassTaps, tapCount, nullptr) != FirStatusOk) complete = false;
    }
  }
  bankComplete = complete;
}

// Walks the tree by the shape it was built with (bankStages, bankTree), whatever the settings say now,
// so a caller that stores a new stage count or tree first still frees exactly what was allocated.
void PlugIn::DestroyBank() {
  if (stageTable) {
    for (int32_t s = 0; s < bankStages; ++s) {
      StageEntry& stage = stageTable[s];
      if (!stage.nodes) continue;
      const int32_t n = NodesIn(bankTree, s);
      for (int32_t j = 0; j < n; ++j) {
        if (stage.nodes[j].lowpass) FirDestroy(stage.nodes[j].lowpass);
        stage.nodes[j].lowpass = nullptr;
        if (stage.nodes[j].highpass) FirDestroy(stage.nodes[j].highpass);
        stage.nodes[j].highpass = nullptr;
      }
      MemRelease(stage.nodes);
      stage.nodes = nullptr;
    }
    MemRelease(stageTable);
    stageTable = nullptr;
  }
  bankLength = -1;
  bankStages = 0;
  bankComplete = false;
}

}  // namespace sbz
