#pragma once
// The design's numbers, named once: tree shapes, the stage range and the shape arithmetic every part of
// the effect shares; the prototype choices and their tap counts come with the design table.
//
// Stage s (from 0) runs at fs / 2^s and has 1 node (octave tree) or 2^s nodes (uniform tree); each node
// splits its band in two halves at fs / 2^(s+1), so each of its two outputs carries L / 2^(s+1) samples per
// block. Outputs of a stage are numbered 2j (lowpass of node j) and 2j + 1 (highpass of node j).
#include <cstdint>

#include "PlugIn/Algorithms/Multirate/Prototypes.h"

namespace sbz {

// Values of treeStructure, as the host sets them.
constexpr int32_t kUniformTree = 0;  // every band split again: 2^S bands of equal width
constexpr int32_t kOctaveTree = 1;   // only the lowpass split again: S + 1 octave bands
constexpr bool IsOctave(int32_t tree) { return tree == kOctaveTree; }

// Values of stageCount the effect works with; a host's value outside is clamped. Four after construction.
constexpr int32_t kDefaultStages = 4;
constexpr int32_t kMinStages = 1;
constexpr int32_t kMaxStages = 8;
constexpr int32_t ClampStages(int32_t v) { return v < kMinStages ? kMinStages : v > kMaxStages ? kMaxStages : v; }
constexpr int32_t ClampTree(int32_t v) { return v < kUniformTree ? kUniformTree : v > kOctaveTree ? kOctaveTree : v; }

// What a bank is built for: the one shape from the module to every face (pipeline::TreeShape gives it).
struct BankShape {
  int32_t stages;  // S, 1..8 for a bank that can exist
  int32_t tree;    // kOctaveTree or kUniformTree
  int32_t taps;    // length of each prototype filter
  int32_t length;  // L, input samples per block; negative lengths give stages of length 0
};
constexpr bool operator==(const BankShape& a, const BankShape& b) {
  return a.stages == b.stages && a.tree == b.tree && a.taps == b.taps && a.length == b.length;
}

// Nodes in stage s: 1 (octave) or 2^s (uniform).
constexpr int32_t NodesIn(int32_t tree, int32_t stage) { return IsOctave(tree) ? 1 : (int32_t{1} << stage); }
// Work buffers of stage s: two per node, the node's lowpass and highpass outputs.
constexpr int32_t BuffersIn(int32_t tree, int32_t stage) { return 2 * NodesIn(tree, stage); }
// Bands, which is also the number of output pins in parallel output: S + 1 (octave) or 2^S (uniform).
constexpr int32_t BandCount(int32_t tree, int32_t stages) { return IsOctave(tree) ? stages + 1 : (int32_t{1} << stages); }
// Analysis followed by the matching synthesis delays by (N-1)(2^S - 1) input samples.
constexpr int64_t BankDelay(int32_t taps, int32_t stages) { return int64_t{taps - 1} * ((int64_t{1} << stages) - 1); }

}  // namespace sbz
