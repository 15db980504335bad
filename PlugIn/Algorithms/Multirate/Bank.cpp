// The tree of node filters: shape, build, teardown, band count, delay and the block-length rule.
#include "PlugIn/Algorithms/Multirate/PlugIn.h"

#include "dsp/Memory.h"

namespace sbz {

int32_t PlugIn::ComputeBankDelay() const { return (tapCount - 1) * ((int32_t{1} << stageCount) - 1); }

// Negative lengths count as bad: no size derived from one may reach an allocation or a loop bound.
bool PlugIn::IsBadLength(int32_t length) const { return length < 0 || length % (int32_t{1} << stageCount) != 0; }

int32_t PlugIn::GetBandCount() const { return treeStructure == 1 ? stageCount + 1 : (int32_t{1} << stageCount); }

int32_t PlugIn::NodesInStage(int32_t stage) const { return treeStructure == 1 ? 1 : (int32_t{1} << stage); }

void PlugIn::BuildBank() {
  // Provisional; the hardened build follows.
  bankStages = stageCount;
  bankTree = treeStructure;
  bankTaps = tapCount;
  bankLength = inputLength;
  bankComplete = false;
  stageTable = static_cast<StageEntry*>(MemAllocateZeroed(static_cast<std::size_t>(stageCount), sizeof(StageEntry)));
  if (!stageTable) return;
  bool complete = lowpassTaps && highpassTaps;
  for (int32_t s = 0; s < stageCount; ++s) {
    StageEntry& stage = stageTable[s];
    stage.outputLength = inputLength < 0 ? 0 : inputLength >> (s + 1);
    const int32_t n = NodesInStage(s);
    stage.nodes = static_cast<NodeFilters*>(MemAllocateZeroed(static_cast<std::size_t>(n), sizeof(NodeFilters)));
    if (!stage.nodes) {
      complete = false;
      continue;
    }
    if (!lowpassTaps || !highpassTaps) continue;
    for (int32_t j = 0; j < n; ++j) {
      if (FirCreate(&stage.nodes[j].lowpass, lowpassTaps, tapCount, nullptr) != FirStatusOk) complete = false;
      if (FirCreate(&stage.nodes[j].highpass, highpassTaps, tapCount, nullptr) != FirStatusOk) complete = false;
    }
  }
  bankComplete = complete;
}

void PlugIn::DestroyBank() {
  if (!stageTable) return;
  // Walks the tree as it was built, whatever the settings say now.
  const int32_t savedTree = treeStructure;
  treeStructure = bankTree;
  for (int32_t s = 0; s < bankStages; ++s) {
    StageEntry& stage = stageTable[s];
    if (!stage.nodes) continue;
    const int32_t n = NodesInStage(s);
    for (int32_t j = 0; j < n; ++j) {
      if (stage.nodes[j].lowpass) FirDestroy(stage.nodes[j].lowpass);
      stage.nodes[j].lowpass = nullptr;
      if (stage.nodes[j].highpass) FirDestroy(stage.nodes[j].highpass);
      stage.nodes[j].highpass = nullptr;
    }
    MemRelease(stage.nodes);
    stage.nodes = nullptr;
  }
  treeStructure = savedTree;
  MemRelease(stageTable);
  stageTable = nullptr;
  bankLength = -1;
  bankComplete = false;
}

}  // namespace sbz
