#pragma once
// The manifest of a split as every face writes it, and the bank a manifest describes: what the band
// folder's subbands.json says of the bands a splitter gives, with no file read or written (the page
// zips its own folder; BandFolder.h writes one on disk).
//
// Threads: any; all allocate.
#include <cstdint>
#include <string>
#include <vector>

#include "host/Module.h"
#include "pipeline/Manifest.h"
#include "pipeline/Splitter.h"
#include "pipeline/Tree.h"

namespace pipeline {

// The bank `folder` describes, checked as every reader checks it: the settings of a bank of the effect,
// and band entries that match it (as many bands, their samples per block, `blocks` blocks of each). Taps
// from the design's prototype, 32 for a raw filter value. BadContent beginning with `where`.
TreeShape FolderShape(const BandFolder& folder, const std::string& where);

// The manifest's band entries for `shape`: range, exact rate, samples per block, serial offset; files
// and sample counts for `blocks` blocks.
std::vector<BandFolder::Band> BandEntries(const TreeShape& shape, bool serial, int64_t blocks);

// What a stream of samples came from, for its manifest.
struct Source {
  std::string name;          // file name only; "-" for stdin, "built-in", "array"
  int64_t frames = 0;        // per channel
  int channels = 0;
  int rate = 0;              // Hz
  std::string sampleFormat;  // libsndfile's subtype name ("PCM_16", "FLOAT", "DOUBLE", ...)
};

// The manifest of the bands `splitter` (on `module`) gives `source`, ended by `tail`: band files in
// `format` (empty: none written yet). Every face describes its bands and folders through it, so they
// read the same.
BandFolder StreamManifest(const Splitter& splitter, const host::Module& module, const Source& source,
                          const Splitter::Tail& tail, const std::string& format, const std::string& toolVersion);
}  // namespace pipeline
