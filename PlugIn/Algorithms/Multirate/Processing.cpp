// Block processing: work buffers, the two-band split, both trees, parallel and serial layouts.
#include "PlugIn/Algorithms/Multirate/PlugIn.h"

#include "dsp/Memory.h"

namespace sbz {

// Provisional: processing follows.
bool PlugIn::AllocateWorkBuffers() { return false; }
void PlugIn::ReleaseWorkBuffers() {}
void PlugIn::StartProcessing() { running = true; }
int32_t PlugIn::ProcessBlock(double* const* const*, double* const* const*, intptr_t) { return 1; }
void PlugIn::StopProcessing() { running = false; }
void PlugIn::SplitNode(int32_t, int32_t, const double*, double*, double*) {}

}  // namespace sbz
