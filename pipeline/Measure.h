#pragma once
// Measurements of an analysis bank made by driving it block by block: the delay of analysis and
// synthesis by an impulse, and the bands' power for a sine. They know nothing of how the bank is run
// (through the reference host, or the module linked into the page): the caller's BlockRun runs one block.
//
// Threads: any, one call at a time per run. [allocates] Each call's own work buffers.
#include <cstdint>
#include <functional>
#include <vector>

#include "pipeline/Tree.h"

namespace pipeline {

// One block through a started analysis of `shape`: x holds shape.frame samples; bands[b] is set to band
// b's shape.BandBlockLength(b) samples of that block, valid until the next call.
using BlockRun = std::function<void(const double* x, const double** bands)>;

// The delay of analysis followed by the synthesis with prototype h0, in input samples: an impulse at the
// run's first sample, its rebuild's largest magnitude searched over the blocks that cover `reach`
// samples (its first such sample when several are equal). The run is one fresh stream.
int64_t ImpulseDelay(const TreeShape& shape, const std::vector<double>& h0, int64_t reach, const BlockRun& run);

// Each band's mean power for a unit sine at f Hz over the blocks after the bank delay has settled (at
// least 4 blocks, 64 samples of the slowest band and 8 periods of the sine), divided by the sine's own
// power (0.5). The run is one fresh stream.
std::vector<double> SinePower(const TreeShape& shape, double f, const BlockRun& run);

}  // namespace pipeline
