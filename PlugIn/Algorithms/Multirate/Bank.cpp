// The tree of node filters: prototype pair, build and teardown, work buffers, pin lengths, and one block
// through either tree.
//
// Layouts (L = length, S = stages), bands in ascending frequency:
//   octave, parallel:  band 0 (L/2^S) on pin 0, band b of 1..S (L/2^(S-b+1)) on pin b
//   octave, serial:    pin 0, band 0 at offset 0, band b at offset L/2^(S-b+1)
//   uniform, parallel: band k (L/2^S) on pin k
//   uniform, serial:   pin 0, band k at offset k*L/2^S
#include "PlugIn/Algorithms/Multirate/Bank.h"

#include <cstring>

#include "dsp/Memory.h"

namespace sbz {

Bank::~Bank() { ReleaseAll(); }

void Bank::ReleaseAll() {
  ReleaseWorkBuffers();
  DestroyBank();
  ReleaseTaps();
}

bool Bank::MakeTaps(int32_t filterType, int32_t tapCount) {
  ReleaseTaps();
  if (tapCount <= 0) return false;
  // Both are asked for even when the first is refused, so every rebuild makes the same calls.
  lowpassTaps = static_cast<double*>(MemAllocateZeroed(static_cast<std::size_t>(tapCount), sizeof(double)));
  highpassTaps = static_cast<double*>(MemAllocateZeroed(static_cast<std::size_t>(tapCount), sizeof(double)));
  if (!lowpassTaps || !highpassTaps) {
    ReleaseTaps();
    return false;
  }
  tapsMade_ = tapCount;
  FillTaps(filterType);
  return true;
}

void Bank::ReleaseTaps() {
  MemRelease(lowpassTaps);
  lowpassTaps = nullptr;
  MemRelease(highpassTaps);
  highpassTaps = nullptr;
  tapsMade_ = 0;
}

void Bank::BuildBank(const BankShape& shape) {
  DestroyBank();
  built_ = shape;
  complete_ = false;
  if (shape.stages < kMinStages || shape.stages > kMaxStages || !lowpassTaps || !highpassTaps || shape.taps <= 0 ||
      shape.taps != tapsMade_) {
    built_.stages = 0;
    return;
  }
  stageTable = static_cast<StageEntry*>(MemAllocateZeroed(static_cast<std::size_t>(shape.stages), sizeof(StageEntry)));
  if (!stageTable) {
    built_.stages = 0;
    return;
  }
  bool complete = true;
  for (int32_t s = 0; s < shape.stages; ++s) {
    StageEntry& stage = stageTable[s];
    // A negative length is bad and never processed; its stages get length 0 so nothing sized from it
    // can go wrong.
    stage.outputLength = shape.length < 0 ? 0 : shape.length >> (s + 1);
    const int32_t n = NodesIn(shape.tree, s);
    stage.nodes = static_cast<NodeFilters*>(MemAllocateZeroed(static_cast<std::size_t>(n), sizeof(NodeFilters)));
    if (!stage.nodes) {
      complete = false;
      continue;
    }
    for (int32_t j = 0; j < n; ++j) {
      // Sized for the stage's kept samples per block: processing never asks for more.
      stage.nodes[j].split = QmfSplitCreate(lowpassTaps, highpassTaps, shape.taps, stage.outputLength);
      if (!stage.nodes[j].split) complete = false;
    }
  }
  complete_ = complete;
}

void Bank::DestroyBank() {
  if (stageTable) {
    for (int32_t s = 0; s < built_.stages; ++s) {
      StageEntry& stage = stageTable[s];
      if (!stage.nodes) continue;
      const int32_t n = NodesIn(built_.tree, s);
      for (int32_t j = 0; j < n; ++j) {
        QmfSplitDestroy(stage.nodes[j].split);
        stage.nodes[j].split = nullptr;
      }
      MemRelease(stage.nodes);
      stage.nodes = nullptr;
    }
    MemRelease(stageTable);
    stageTable = nullptr;
  }
  built_.length = -1;
  built_.stages = 0;
  complete_ = false;
}

bool Bank::AllocateWorkBuffers() {
  ReleaseWorkBuffers();
  if (!stageTable || !complete_ || built_.stages < 1 || built_.length < 0) return false;
  workBuffers = static_cast<double***>(MemAllocateZeroed(static_cast<std::size_t>(built_.stages), sizeof(double**)));
  if (!workBuffers) return false;
  work_ = built_;
  for (int32_t s = 0; s < work_.stages; ++s) {
    const int32_t c = BuffersIn(work_.tree, s);
    workBuffers[s] = static_cast<double**>(MemAllocateZeroed(static_cast<std::size_t>(c), sizeof(double*)));
    if (!workBuffers[s]) {
      ReleaseWorkBuffers();
      return false;
    }
    // n <= L/2 doubles: the count fits size_t on 32-bit targets, and MemAllocateZeroed refuses a byte
    // size that would overflow.
    const std::size_t doubles = static_cast<std::size_t>(stageTable[s].outputLength);
    for (int32_t b = 0; b < c; ++b) {
      workBuffers[s][b] = static_cast<double*>(MemAllocateZeroed(doubles, sizeof(double)));
      if (!workBuffers[s][b]) {
        ReleaseWorkBuffers();
        return false;
      }
    }
  }
  return true;
}

void Bank::ReleaseWorkBuffers() {
  if (!workBuffers) return;
  for (int32_t s = 0; s < work_.stages; ++s) {
    double** buffers = workBuffers[s];
    if (!buffers) continue;
    const int32_t c = BuffersIn(work_.tree, s);
    for (int32_t b = 0; b < c; ++b) {
      MemRelease(buffers[b]);
      buffers[b] = nullptr;
    }
    MemRelease(buffers);
    workBuffers[s] = nullptr;
  }
  MemRelease(workBuffers);
  workBuffers = nullptr;
  work_.stages = 0;
  work_.length = -1;
}

void Bank::ClearHistories() {
  if (!stageTable) return;
  for (int32_t s = 0; s < built_.stages; ++s) {
    NodeFilters* nodes = stageTable[s].nodes;
    if (!nodes) continue;
    const int32_t n = NodesIn(built_.tree, s);
    for (int32_t j = 0; j < n; ++j) QmfSplitReset(nodes[j].split);
  }
}

int32_t Bank::PinLength(int32_t pin, const BankShape& shape) const {
  if (serial()) return pin == 0 && shape.length > 0 ? shape.length : 0;
  if (shape.length < 0) return 0;
  if (IsOctave(shape.tree)) {
    if (pin < 0 || pin > shape.stages) return 0;
    return pin == 0 ? shape.length >> shape.stages : shape.length >> (shape.stages - pin + 1);
  }
  return shape.length >> shape.stages;
}

bool Bank::ReadyFor(const BankShape& shape) const {
  return stageTable && complete_ && workBuffers && shape.length >= 0 && built_ == shape && work_ == built_;
}

void Bank::SplitNode(int32_t stage, int32_t node, const double* source, double* lowpassOut, double* highpassOut) {
  QmfSplitProcess(stageTable[stage].nodes[node].split, source, stageTable[stage].outputLength, lowpassOut, highpassOut);
}

// Every write stays inside the lengths the layout publishes for the same length.
void Bank::ProcessBlock(const double* input, double* const* const* outputPins) {
  const bool serialLayout = serial();
  const int32_t stages = built_.stages;
  if (IsOctave(built_.tree)) {
    for (int32_t s = 0; s < stages; ++s) {
      const int32_t n = stageTable[s].outputLength;
      const double* source = s == 0 ? input : workBuffers[s - 1][0];
      double* lowpass = workBuffers[s][0];
      double* highpass = workBuffers[s][1];
      SplitNode(s, 0, source, lowpass, highpass);
      const std::size_t bytes = static_cast<std::size_t>(n) * sizeof(double);
      if (s == stages - 1) std::memcpy(*outputPins[0], lowpass, bytes);
      if (serialLayout)
        std::memcpy(*outputPins[0] + n, highpass, bytes);
      else
        std::memcpy(*outputPins[stages - s], highpass, bytes);
    }
    return;
  }

  for (int32_t s = 0; s < stages; ++s) {
    const int32_t nodes = NodesIn(built_.tree, s);
    for (int32_t j = 0; j < nodes; ++j) {
      const double* source = s == 0 ? input : workBuffers[s - 1][j];
      SplitNode(s, j, source, workBuffers[s][2 * j], workBuffers[s][2 * j + 1]);
    }
  }
  const int32_t n = stageTable[stages - 1].outputLength;
  const std::size_t bytes = static_cast<std::size_t>(n) * sizeof(double);
  double* const* last = workBuffers[stages - 1];
  const int32_t bands = BandCount(built_.tree, stages);
  for (int32_t k = 0; k < bands; ++k) {
    if (serialLayout)
      std::memcpy(*outputPins[0] + static_cast<std::size_t>(k) * static_cast<std::size_t>(n), last[k], bytes);
    else
      std::memcpy(*outputPins[k], last[k], bytes);
  }
}

}  // namespace sbz
