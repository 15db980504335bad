#pragma once
// Band folders: one sound file per band at the band's own rate (or, in the serial layout, the single pin
// as all-bands.wav at the input rate), all channels, and the manifest subbands.json that says what they
// are (pipeline/Manifest.h), so that the folder can be read back and rebuilt. Every face writes and reads
// them through this code, so a folder is the same file, byte for byte, whichever face wrote it.
//
// Threads: a FolderWriter or FolderReader is used by one thread at a time; separate ones run in
// parallel. Everything here allocates and does file I/O; none of it is for an audio thread.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/Module.h"
#include "pipeline/Audio.h"
#include "pipeline/Batch.h"
#include "pipeline/FolderManifest.h"
#include "pipeline/Manifest.h"
#include "pipeline/Splitter.h"
#include "pipeline/Tree.h"

namespace pipeline {

// The manifest of `dir`. Failures name the file and what is wrong: a missing folder (kNotAFolder), no
// manifest (kNotFound), one that ParseManifest refuses (kBadContent).
BandFolder ReadManifest(const std::filesystem::path& dir);
// The files an earlier run's manifest in `dir` lists (plain names only); none when there is no manifest
// it can read.
std::optional<std::vector<std::string>> ListedFiles(const std::filesystem::path& dir);

// The same for `frames` frames of `input`.
BandFolder SplitManifest(const Splitter& splitter, const host::Module& module, const Input& input, int64_t frames,
                         const Splitter::Tail& tail, const std::string& format, const std::string& toolVersion);

// The band files of one run, streamed block by block into temporaries of `outputs`, which the caller
// commits with every other file of the run. Keeps `outputs`, which must outlive it.
class FolderWriter {
 public:
  FolderWriter(Outputs& outputs, std::filesystem::path folder, const TreeShape& shape, bool serial, int channels,
               SampleFormat format);
  // `blocks` blocks of every band: bands[b] holds blocks * BandBlockLength(b) frames of `channels`
  // interleaved samples.
  void Write(const double* const* bands, int64_t blocks = 1);
  // The files in band order (one, all-bands.wav, in the serial layout), for their clip counts.
  const std::vector<Outputs::Sound*>& files() const { return files_; }
  const std::vector<std::filesystem::path>& paths() const { return paths_; }
  // Adds the manifest, listing the band files and those of `others` that lie in the folder. The files an
  // earlier run's manifest lists that this one does not write go at the commit, unless `keep` says so
  // (the input being read). Returns the warning for band-like files no manifest lists, which stay.
  std::optional<std::string> Finish(BandFolder manifest, const std::vector<std::filesystem::path>& others,
                                    const std::function<bool(const std::filesystem::path&)>& keep = {});
  // The manifest Finish wrote, its file list complete.
  const BandFolder& written() const { return written_; }

 private:
  Outputs& outputs_;
  std::filesystem::path folder_;
  TreeShape shape_;
  bool serial_;
  int channels_;
  std::optional<std::vector<std::string>> earlier_;  // what the folder's manifest listed before this run
  std::vector<Outputs::Sound*> files_;
  std::vector<std::filesystem::path> paths_;
  std::vector<double> frames_;  // one block interleaved, for the file it goes to
  BandFolder written_;
};

// A band folder opened for reading: the manifest checked against the bank its settings describe
// (FolderShape), and every band file it lists against the manifest (channels, rate, length), before a
// sample is read. The files stay open until it goes.
class FolderReader {
 public:
  explicit FolderReader(const std::filesystem::path& dir);
  ~FolderReader();
  FolderReader(const FolderReader&) = delete;
  FolderReader& operator=(const FolderReader&) = delete;

  const BandFolder& manifest() const { return manifest_; }
  // The bank of the settings; taps from the design's prototype, 32 for a raw filter value.
  const TreeShape& shape() const { return shape_; }
  int64_t blocks() const { return blocks_; }
  // The next block of every band into bands[b] (BandBlockLength(b) frames, channels interleaved); false
  // once every block of the files has been read.
  bool Read(double* const* bands);

 private:
  class File;
  std::filesystem::path dir_;
  BandFolder manifest_;
  TreeShape shape_;
  int64_t blocks_ = 0, read_ = 0;
  std::vector<std::unique_ptr<File>> files_;
  std::vector<double> frames_;
};

}  // namespace pipeline
