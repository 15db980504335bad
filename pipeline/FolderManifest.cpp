/*
 * Builds the record of a split and, in the other direction, turns such a record back into the
 * shape of a bank. StreamManifest gathers the splitter's settings, the module's identity and the
 * source's description, works out the block count and hands it to BandEntries, which takes each
 * band's numbers from TreeShape. FolderShape fills a TreeShape from the record and compares the
 * stored band sizes with what that shape gives. Both directions ask TreeShape for the block
 * lengths, so a change there alters what is written and what is accepted together.
 */
#include "pipeline/FolderManifest.h"

#include "pipeline/Failure.h"
#include "pipeline/Settings.h"
#include "pipeline/Synthesis.h"

namespace pipeline {

std::vector<BandFolder::Band> BandEntries(const TreeShape& shape, bool serial, int64_t blocks) {
  std::vector<BandFolder::Band> bands;
  const auto offsets = shape.SerialOffsets();
  for (int b = 0; b < shape.BandCount(); ++b) {
    BandFolder::Band band;
    band.index = b;
    band.file = serial ? kSerialFileName : BandFileName(shape, b);
    band.low = shape.BandLow(b);
    band.high = shape.BandHigh(b);
    band.rate = shape.BandRate(b);
    band.samplesPerBlock = shape.BandBlockLength(b);
    band.samples = blocks * band.samplesPerBlock;
    band.offset = serial ? offsets[static_cast<size_t>(b)] : 0;
    bands.push_back(band);
  }
  return bands;
}

TreeShape FolderShape(const BandFolder& f, const std::string& where) {
  TreeShape shape;
  shape.octave = f.octave;
  shape.stages = f.stages;
  shape.frame = f.frame;
  shape.rate = f.rate;
  const auto prototype = f.filter ? PrototypeForKey(*f.filter) : std::nullopt;
  if (prototype) shape.taps = static_cast<int>(prototype->h0.size());
  // The order matters: the stages are judged before the frame that depends on them, and
  // BandCount() is asked last, once the other values have passed. The matching band count is also
  // what keeps the indexing of f.bands in the loop below in range.
  if (StagesProblem(f.stages, Face::kTool) || FrameProblem(f.frame, f.stages, Face::kTool) || f.channels < 1 ||
      f.rate < 1 || f.frames < 1 || f.blocks < 1 || f.bankDelay < 0 ||
      static_cast<int>(f.bands.size()) != shape.BandCount())
    RunError(where + " describes no bank of the Subbandizer effect", FailureKind::kBadContent);
  for (int b = 0; b < shape.BandCount(); ++b) {
    const auto& band = f.bands[static_cast<size_t>(b)];
    if (band.samplesPerBlock != shape.BandBlockLength(b))
      RunError(where + " gives band " + std::to_string(b) + " " + std::to_string(band.samplesPerBlock) +
                   " samples per block, where its settings give " + std::to_string(shape.BandBlockLength(b)),
               FailureKind::kBadContent);
    // Multiplied in 64 bits, as in BandEntries: 10 blocks of 64 samples must be recorded as 640.
    if (band.samples != f.blocks * band.samplesPerBlock)
      RunError(where + " gives band " + std::to_string(b) + " " + std::to_string(band.samples) +
                   " samples, which is not " + std::to_string(f.blocks) + " blocks of " +
                   std::to_string(band.samplesPerBlock),
               FailureKind::kBadContent);
  }
  return shape;
}

BandFolder StreamManifest(const Splitter& splitter, const host::Module& module, const Source& source,
                          const Splitter::Tail& tail, const std::string& format, const std::string& toolVersion) {
  const Settings& settings = splitter.settings();
  const TreeShape& shape = splitter.shape();
  BandFolder f;
  f.toolVersion = toolVersion;
  const host::Module::Identity id = module.Identify();
  f.moduleName = id.name;
  f.moduleVersion = id.version;
  f.octave = shape.octave;
  f.stages = shape.stages;
  if (settings.prototype) f.filter = settings.prototype->key;
  f.filterLabel = settings.filterLabel;
  f.filterValue = settings.filter;
  f.serial = splitter.serial();
  f.frame = shape.frame;
  f.inputName = source.name;
  f.frames = source.frames;
  f.channels = source.channels;
  f.rate = source.rate;
  f.inputSampleFormat = source.sampleFormat;
  f.bankDelay = splitter.delay();
  f.padding = tail.padding;
  f.flush = tail.flush;
  // Whole blocks of the bank's input, tail included: if source and tail come to 4096 frames and
  // the frame is 1024, this is 4. The division drops a remainder, and each band's sample count
  // follows from the result.
  f.blocks = (source.frames + tail.frames()) / shape.frame;
  f.sampleFormat = format;
  f.bands = BandEntries(shape, f.serial, f.blocks);
  return f;
}

}  // namespace pipeline
