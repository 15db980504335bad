// Block processing: work buffers, the two-band split, both trees, parallel and serial layouts.
//
// Work buffers of stage s: 2 (octave) or 2^(s+1) (uniform) arrays of 2n doubles, n = outputLength of the
// stage; buffer 2j is node j's lowpass output, 2j + 1 its highpass output. After a block entries 0..n-1
// hold the decimated stage output; entries n..2n-1 are full-rate filter output not read again.
//
// Layouts (L = inputLength, S = stageCount), bands in ascending frequency:
//   octave, parallel:  band 0 (L/2^S) on pin 0, band b of 1..S (L/2^(S-b+1)) on pin b
//   octave, serial:    pin 0, band 0 at offset 0, band b at offset L/2^(S-b+1)
//   uniform, parallel: band k (L/2^S) on pin k
//   uniform, serial:   pin 0, band k at offset k*L/2^S
// Every write stays inside the lengths PublishOutputPins announced for the same inputLength, and the
// input block is read for its first 2*(L/2) samples only and never written.
#include "PlugIn/Algorithms/Multirate/PlugIn.h"

#include <cstring>

#include "dsp/FloatEnvironment.h"
#include "dsp/Memory.h"

namespace sbz {
namespace {

int32_t BuffersIn(int32_t tree, int32_t stage) { return tree == 1 ? 2 : (int32_t{2} << stage); }

// Pin k's block, or null when the host's array or cell is missing.
double* PinBlock(double* const* const* pins, int32_t k) {
  if (!pins || !pins[k]) return nullptr;
  return *pins[k];
}

}  // namespace

bool PlugIn::AllocateWorkBuffers() {
  ReleaseWorkBuffers();
  if (!stageTable || !bankComplete || bankStages < 1 || bankLength < 0) return false;
  workBuffers = static_cast<double***>(MemAllocateZeroed(static_cast<std::size_t>(bankStages), sizeof(double**)));
  if (!workBuffers) return false;
  workStages = bankStages;
  workTree = bankTree;
  workLength = bankLength;
  for (int32_t s = 0; s < workStages; ++s) {
    const int32_t c = BuffersIn(workTree, s);
    workBuffers[s] = static_cast<double**>(MemAllocateZeroed(static_cast<std::size_t>(c), sizeof(double*)));
    if (!workBuffers[s]) {
      ReleaseWorkBuffers();
      return false;
    }
    // 2n <= L <= INT32_MAX doubles: the count fits size_t on 32-bit targets, and MemAllocateZeroed
    // refuses a byte size that would overflow.
    const std::size_t doubles = 2 * static_cast<std::size_t>(stageTable[s].outputLength);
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

void PlugIn::ReleaseWorkBuffers() {
  if (!workBuffers) return;
  for (int32_t s = 0; s < workStages; ++s) {
    double** buffers = workBuffers[s];
    if (!buffers) continue;
    const int32_t c = BuffersIn(workTree, s);
    for (int32_t b = 0; b < c; ++b) {
      MemRelease(buffers[b]);
      buffers[b] = nullptr;
    }
    MemRelease(buffers);
    workBuffers[s] = nullptr;
  }
  MemRelease(workBuffers);
  workBuffers = nullptr;
  workStages = 0;
  workLength = -1;
}

// A second start without a stop releases the held buffers first. When the buffers cannot be had, the
// run still counts as started (`running` guards the bank against structural changes, as the host
// expects), but every block is skipped until a later StartProcessing succeeds.
void PlugIn::StartProcessing() {
  AllocateWorkBuffers();
  if (stageTable) {
    for (int32_t s = 0; s < bankStages; ++s) {
      NodeFilters* nodes = stageTable[s].nodes;
      if (!nodes) continue;
      const int32_t n = BuffersIn(bankTree, s) / 2;
      for (int32_t j = 0; j < n; ++j) {
        if (nodes[j].lowpass) FirSetDelayLine(nodes[j].lowpass, nullptr);
        if (nodes[j].highpass) FirSetDelayLine(nodes[j].highpass, nullptr);
      }
    }
  }
  running = true;
}

void PlugIn::StopProcessing() {
  ReleaseWorkBuffers();
  running = false;
}

bool PlugIn::ReadyToProcess() const {
  return running && !pinsPending && workBuffers && stageTable && bankComplete && inputLength >= 0 &&
         bankLength == inputLength && bankStages == stageCount && bankTree == treeStructure &&
         workStages == bankStages && workTree == bankTree && workLength == bankLength &&
         outputPinCount == GetBandCount();
}

void PlugIn::SplitNode(int32_t stage, int32_t node, const double* source, double* lowpassOut, double* highpassOut) {
  const int32_t n = stageTable[stage].outputLength;
  if (n <= 0) return;
  const NodeFilters& filters = stageTable[stage].nodes[node];
  FirFilter(source, lowpassOut, 2 * n, filters.lowpass);
  FirFilter(source, highpassOut, 2 * n, filters.highpass);
  // Keep the even samples. Writing entry i reads entry 2i >= i, which no earlier step has overwritten.
  // The decimated highpass band is mirrored (fs/2 folds onto 0); negating every odd sample turns it
  // upright. The sign sequence restarts at +1 in every block.
  int32_t i = 0;
  for (; i + 1 < n; i += 2) {
    lowpassOut[i] = lowpassOut[2 * i];
    lowpassOut[i + 1] = lowpassOut[2 * i + 2];
    highpassOut[i] = highpassOut[2 * i];
    highpassOut[i + 1] = -highpassOut[2 * i + 2];
  }
  if (i < n) {
    lowpassOut[i] = lowpassOut[2 * i];
    highpassOut[i] = highpassOut[2 * i];
  }
}

// [no allocation] Returns 1 in every case. Skips the block, touching nothing, when the length is bad, no
// run is ready (see ReadyToProcess) or a pin block the layout needs is missing. Filters with subnormals
// flushed to zero, so a block costs the same whatever the signal; the caller's MXCSR comes back as it was.
int32_t PlugIn::ProcessBlock(double* const* const* inputPins, double* const* const* outputPins, intptr_t) {
  const FlushDenormalsScope flushDenormals;
  if (badLength || !ReadyToProcess()) return 1;
  const double* input = PinBlock(inputPins, 0);
  if (!input || !outputPins) return 1;
  const int32_t stages = bankStages;
  const int32_t bands = outputPinCount;
  const int32_t pinsNeeded = serialOutput != 0 ? 1 : bands;
  for (int32_t k = 0; k < pinsNeeded; ++k)
    if (!PinBlock(outputPins, k)) return 1;

  if (bankTree == 1) {
    for (int32_t s = 0; s < stages; ++s) {
      const int32_t n = stageTable[s].outputLength;
      const double* source = s == 0 ? input : workBuffers[s - 1][0];
      double* lowpass = workBuffers[s][0];
      double* highpass = workBuffers[s][1];
      SplitNode(s, 0, source, lowpass, highpass);
      const std::size_t bytes = static_cast<std::size_t>(n) * sizeof(double);
      // serialOutput is read at every copy: the output structure may change during a run.
      if (s == stages - 1) std::memcpy(*outputPins[0], lowpass, bytes);
      if (serialOutput != 0)
        std::memcpy(*outputPins[0] + n, highpass, bytes);
      else
        std::memcpy(*outputPins[stages - s], highpass, bytes);
    }
    return 1;
  }

  for (int32_t s = 0; s < stages; ++s) {
    const int32_t nodes = int32_t{1} << s;
    for (int32_t j = 0; j < nodes; ++j) {
      const double* source = s == 0 ? input : workBuffers[s - 1][j];
      SplitNode(s, j, source, workBuffers[s][2 * j], workBuffers[s][2 * j + 1]);
    }
  }
  const int32_t n = stageTable[stages - 1].outputLength;
  const std::size_t bytes = static_cast<std::size_t>(n) * sizeof(double);
  double* const* last = workBuffers[stages - 1];
  for (int32_t k = 0; k < bands; ++k) {
    if (serialOutput != 0)
      std::memcpy(*outputPins[0] + static_cast<std::size_t>(k) * static_cast<std::size_t>(n), last[k], bytes);
    else
      std::memcpy(*outputPins[k], last[k], bytes);
  }
  return 1;
}

}  // namespace sbz
