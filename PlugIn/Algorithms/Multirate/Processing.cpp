// A run and its blocks: work buffers, filter histories, and the checks before a block reaches the bank.
#include "PlugIn/Algorithms/Multirate/PlugIn.h"

#include "dsp/FloatEnvironment.h"

namespace sbz {
namespace {

// Pin k's block, or null when the host's array or cell is missing.
double* PinBlock(double* const* const* pins, int32_t k) {
  if (!pins || !pins[k]) return nullptr;
  return *pins[k];
}

}  // namespace

// A second start without a stop releases the held buffers first. When the buffers cannot be had, the
// run still counts as started (`running` guards the bank against structural changes, as the host
// expects), but every block is skipped until a later StartProcessing succeeds.
void PlugIn::StartProcessing() {
  bank.AllocateWorkBuffers();
  bank.ClearHistories();
  running = true;
}

void PlugIn::StopProcessing() {
  bank.ReleaseWorkBuffers();
  running = false;
}

// The bank holds work buffers only during a run, so its answer covers `running` too.
bool PlugIn::ReadyToProcess() const {
  return bank.ReadyFor(CurrentShape()) && !pinsPending && outputPinCount == GetBandCount();
}

// Filters with subnormals flushed to zero, so a block costs the same whatever the signal; the caller's
// MXCSR comes back as it was on every return.
int32_t PlugIn::ProcessBlock(double* const* const* inputPins, double* const* const* outputPins, intptr_t) {
  const FlushDenormalsScope flushDenormals;
  if (badLength || !ReadyToProcess()) return 1;
  const double* input = PinBlock(inputPins, 0);
  if (!input || !outputPins) return 1;
  const int32_t pinsNeeded = bank.serial() ? 1 : outputPinCount;
  for (int32_t k = 0; k < pinsNeeded; ++k)
    if (!PinBlock(outputPins, k)) return 1;
  bank.ProcessBlock(input, outputPins);
  return 1;
}

}  // namespace sbz
