/*
 * Writes a band folder as streamed sound files plus a manifest, and reads one back block by block.
 * A FolderWriter notes what the folder's old manifest listed, opens its files in the caller's
 * Outputs and takes blocks through Write; Finish then adds the new manifest and queues replaced
 * files for removal, and nothing gets its final name until the caller commits. A FolderReader
 * parses the manifest, checks the listed band files against it, then hands out blocks until the
 * manifest's count is reached. Both branch on the serial layout, where one file carries the bands
 * at per-block offsets.
 */
#include "pipeline/BandFolder.h"

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>

#include "pipeline/Failure.h"
#include "pipeline/Settings.h"
#include "pipeline/Synthesis.h"

namespace fs = std::filesystem;

namespace pipeline {

namespace {

// rfind from position 0 matches only at the start, so "band-1.wav" counts and "my-band.wav" does
// not. The answer picks files for a warning, not for removal.
bool BandLike(const std::string& name) { return name.rfind("band", 0) == 0 || name.rfind("all-bands", 0) == 0; }

// libsndfile's text without its closing stop or newline, so that it can end a longer message.
std::string SfMessage(SNDFILE* file) {
  std::string s = sf_strerror(file);
  while (!s.empty() && (s.back() == '.' || s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

}  // namespace

FolderWriter::FolderWriter(Outputs& outputs, fs::path folder, const TreeShape& shape, bool serial, int channels,
                           SampleFormat format)
    : outputs_(outputs), folder_(std::move(folder)), shape_(shape), serial_(serial), channels_(channels) {
  // Read before the commit can replace the old manifest; Finish compares this list with the new
  // one.
  earlier_ = ListedFiles(folder_);
  if (serial) {
    paths_.push_back(folder_ / kSerialFileName);
    files_.push_back(outputs_.AddSound(paths_.back(), shape.rate, channels, format));
    // One block of the single file, reused for each block: a frame of 64 with 2 channels takes 128
    // samples.
    frames_.resize(static_cast<size_t>(shape.frame) * static_cast<size_t>(channels));
    return;
  }
  for (int b = 0; b < shape.BandCount(); ++b) {
    paths_.push_back(folder_ / BandFileName(shape, b));
    files_.push_back(outputs_.AddSound(paths_.back(), shape.BandRate(b), channels, format));
  }
}

void FolderWriter::Write(const double* const* bands, int64_t blocks) {
  const auto C = static_cast<size_t>(channels_);
  // Successive blocks of a band already lie end to end in bands[b], so one write per file takes
  // them all.
  if (!serial_) {
    for (int b = 0; b < shape_.BandCount(); ++b)
      files_[static_cast<size_t>(b)]->Write(bands[b], blocks * shape_.BandBlockLength(b));
    return;
  }
  // The single pin as the host receives it: per block, every band's block at its offset, in band order.
  const auto offsets = shape_.SerialOffsets();
  for (int64_t k = 0; k < blocks; ++k) {
    for (int b = 0; b < shape_.BandCount(); ++b) {
      const auto m = static_cast<size_t>(shape_.BandBlockLength(b));
      // With m = 4 and C = 2, block k = 3 starts at sample 24 of bands[b] and gives 8 samples; a
      // band offset of 16 frames puts them at sample 32 of the block.
      std::copy_n(bands[b] + static_cast<size_t>(k) * m * C, m * C,
                  frames_.begin() + static_cast<long>(static_cast<size_t>(offsets[static_cast<size_t>(b)]) * C));
    }
    files_[0]->Write(frames_.data(), shape_.frame);
  }
}

std::optional<std::string> FolderWriter::Finish(BandFolder manifest, const std::vector<fs::path>& others,
                                                const std::function<bool(const fs::path&)>& keep) {
  const fs::path folder = fs::absolute(folder_).lexically_normal();
  manifest.files.clear();
  std::vector<fs::path> all = paths_;
  all.insert(all.end(), others.begin(), others.end());
  for (const auto& p : all)
    if (fs::absolute(p).lexically_normal().parent_path() == folder) manifest.files.push_back(p.filename().string());
  outputs_.AddText(folder_ / kManifestName, ManifestJson(manifest));
  written_ = manifest;
  const std::set<std::string> now(manifest.files.begin(), manifest.files.end());
  std::set<std::string> listed;
  // Removal is only queued, so a run that never commits leaves the earlier files in place. Without
  // a readable earlier manifest nothing is queued, and an empty `keep` spares nothing.
  if (earlier_)
    for (const auto& name : *earlier_) {
      listed.insert(name);
      if (!now.count(name) && !(keep && keep(folder_ / name))) outputs_.RemoveAtCommit(folder_ / name);
    }
  std::vector<std::string> strays;
  std::error_code ec;
  // This run's own files still carry temporary names that begin with a dot, so BandLike passes
  // over them. A folder that cannot be opened gives an empty loop and no warning.
  for (const auto& e : fs::directory_iterator(folder_, ec)) {
    const std::string name = e.path().filename().string();
    if (e.is_regular_file(ec) && BandLike(name) && !now.count(name) && !listed.count(name)) strays.push_back(name);
  }
  if (strays.empty()) return std::nullopt;
  // Directory order is unspecified; sorting makes the one name quoted in the warning predictable.
  std::sort(strays.begin(), strays.end());
  return folder_.string() + " holds " + std::to_string(strays.size()) + " band file" + (strays.size() > 1 ? "s" : "") +
         " that no " + kManifestName + " lists (" + strays[0] + (strays.size() > 1 ? ", ..." : "") +
         "); they were left as they are";
}

// One band file opened for reading, checked against what the manifest says of it.
class FolderReader::File {
 public:
  File(const fs::path& dir, const std::string& name, int channels, int rate, int64_t frames) : name_(name) {
    const fs::path path = dir / name;
    std::error_code ec;
    if (!PlainName(name) || !fs::is_regular_file(path, ec))
      RunError("cannot read '" + path.string() + "', which the manifest lists: no such file in the folder",
               FailureKind::kNotFound);
    SF_INFO info{};
    std::string error;
    file_ = OpenSound(path.string(), SFM_READ, &info, &error);
    if (!file_) RunError("cannot read '" + path.string() + "', which the manifest lists: " + error);
    // Throws on the first mismatch: a file of 4096 frames listed with 4000 is refused, longer
    // files as much as shorter ones.
    auto differs = [&](const std::string& what, int64_t has, int64_t listed) {
      if (has == listed) return;
      sf_close(file_);  // a throwing constructor runs no destructor
      file_ = nullptr;
      RunError(name_ + " has " + std::to_string(has) + " " + what + "; the manifest lists " + std::to_string(listed),
               FailureKind::kBadContent);
    };
    differs("channels", info.channels, channels);
    differs("Hz as its rate", info.samplerate, rate);
    differs("frames", info.frames, frames);
    channels_ = info.channels;
  }
  ~File() {
    if (file_) sf_close(file_);
  }
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  void Read(double* interleaved, int64_t n) {
    const sf_count_t got = sf_readf_double(file_, interleaved, n);
    if (got < 0) RunError("cannot read " + name_ + ": " + SfMessage(file_));
    // Zeros whatever a short read left unfilled, so old samples do not linger in the buffer: n =
    // 64, got = 50 and 2 channels clear samples 100 to 127.
    std::fill(interleaved + got * channels_, interleaved + n * channels_, 0.0);
  }

 private:
  SNDFILE* file_ = nullptr;
  std::string name_;
  int channels_ = 0;
};

// Members are initialised in declaration order, which matters here: shape_ and blocks_ are built
// from manifest_, so it has to stay declared before them.
FolderReader::FolderReader(const fs::path& dir)
    : dir_(dir),
      manifest_(ReadManifest(dir)),
      shape_(FolderShape(manifest_, "'" + (dir / kManifestName).string() + "'")),
      blocks_(manifest_.blocks) {
  const BandFolder& f = manifest_;
  if (f.serial) {
    // The serial file holds whole frames back to back, so 10 blocks of 512 must make exactly 5120
    // frames.
    files_.push_back(std::make_unique<File>(dir, f.bands[0].file, f.channels, f.rate, blocks_ * f.frame));
    frames_.resize(static_cast<size_t>(f.frame) * static_cast<size_t>(f.channels));
  } else {
    // A header holds whole hertz while a band's rate may be fractional: 5512.5 is compared as
    // 5513.
    for (const auto& band : f.bands)
      files_.push_back(std::make_unique<File>(dir, band.file, f.channels, static_cast<int>(std::lround(band.rate)),
                                              band.samples));
  }
}

// Defined here, where File is complete, because destroying the unique_ptrs needs its full
// definition.
FolderReader::~FolderReader() = default;

// The manifest's block count ends the reading, not the end of a file; once it is reached, `bands`
// is left untouched.
bool FolderReader::Read(double* const* bands) {
  if (read_ >= blocks_) return false;
  const auto C = static_cast<size_t>(manifest_.channels);
  if (manifest_.serial) {
    files_[0]->Read(frames_.data(), shape_.frame);
    for (int b = 0; b < shape_.BandCount(); ++b) {
      const auto& band = manifest_.bands[static_cast<size_t>(b)];
      // Undoes the writer's packing, taking each band's place and length from its manifest entry.
      std::copy_n(frames_.begin() + static_cast<long>(static_cast<size_t>(band.offset) * C),
                  static_cast<size_t>(band.samplesPerBlock) * C, bands[b]);
    }
  } else {
    for (int b = 0; b < shape_.BandCount(); ++b) files_[static_cast<size_t>(b)]->Read(bands[b], shape_.BandBlockLength(b));
  }
  ++read_;
  return true;
}

BandFolder SplitManifest(const Splitter& splitter, const host::Module& module, const Input& input, int64_t frames,
                         const Splitter::Tail& tail, const std::string& format, const std::string& toolVersion) {
  return StreamManifest(splitter, module, {input.fileName(), frames, input.channels(), input.rate(), input.subtype()},
                        tail, format, toolVersion);
}

BandFolder ReadManifest(const fs::path& dir) {
  const fs::path file = dir / kManifestName;
  std::error_code ec;
  // With an error_code these checks do not throw: a path that cannot be examined is reported like
  // a missing one.
  if (!fs::is_directory(dir, ec))
    RunError("'" + dir.string() + "' is not a folder; give a folder that subbandize wrote", FailureKind::kNotAFolder);
  if (!fs::exists(file, ec))
    RunError("'" + dir.string() + "' holds no " + kManifestName + "; give a folder that subbandize wrote",
             FailureKind::kNotFound);
  // Binary mode keeps the bytes as stored, with no newline translation.
  std::ifstream in(file, std::ios::binary);
  if (!in) RunError("cannot read '" + file.string() + "'; a band folder holds the subbands.json its run wrote");
  std::ostringstream text;
  text << in.rdbuf();
  return ParseManifest(text.str(), "'" + file.string() + "'");
}

std::optional<std::vector<std::string>> ListedFiles(const fs::path& dir) {
  const fs::path file = dir / kManifestName;
  std::error_code ec;
  if (!fs::is_regular_file(file, ec)) return std::nullopt;
  // Anything thrown while parsing or taking an entry drops the whole list, even names already
  // collected, so a damaged manifest causes no removals.
  try {
    std::ifstream in(file, std::ios::binary);
    const ManifestValue j = ManifestValue::parse(in);
    if (!j.is_object() || j.value("format", "") != kManifestFormat) return std::nullopt;
    std::vector<std::string> files;
    for (const auto& f : j.at("files")) {
      const std::string name = f.get<std::string>();
      // Only plain names inside the folder: a manifest must not make a run remove files elsewhere.
      if (PlainName(name)) files.push_back(name);
    }
    return files;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace pipeline
