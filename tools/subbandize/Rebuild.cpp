// --from-bands DIR --resynthesize OUT: the band files a folder's manifest lists, possibly edited since,
// rebuilt into the signal they were split from, as long as it was and lined up with it.
#include <sndfile.h>

#include <cmath>
#include <iostream>
#include <nlohmann/json.hpp>

#include "pipeline/Audio.h"
#include "pipeline/Failure.h"
#include "pipeline/Manifest.h"
#include "tools/subbandize/Run.h"
#include "pipeline/Synthesis.h"

namespace fs = std::filesystem;

namespace subbandize {

namespace {

// One band file opened for reading, checked against what the manifest says of it.
class BandFile {
 public:
  // Holds the file to the manifest before anything is read, so the reading loop can rely on its
  // channels, rate and length. The first mismatch ends the run with both numbers in the message.
  BandFile(const fs::path& path, int channels, int rate, int64_t frames) : name_(path.filename().string()) {
    SF_INFO info{};
    file_ = sf_open(path.string().c_str(), SFM_READ, &info);
    if (!file_)
      RunError("cannot read '" + path.string() + "', which the manifest lists: " + Trimmed(sf_strerror(nullptr)));
    auto differs = [&](const std::string& what, int64_t has, int64_t listed) {
      if (has == listed) return;
      sf_close(file_);  // a throwing constructor runs no destructor
      file_ = nullptr;
      RunError(name_ + " has " + std::to_string(has) + " " + what + "; the manifest lists " + std::to_string(listed));
    };
    differs("channels", info.channels, channels);
    differs("Hz as its rate", info.samplerate, rate);
    differs("frames", info.frames, frames);
    channels_ = info.channels;
  }
  ~BandFile() {
    if (file_) sf_close(file_);
  }
  BandFile(const BandFile&) = delete;
  BandFile& operator=(const BandFile&) = delete;
  // n frames, interleaved; zeros past the end (the bands of a folder written without flush end early).
  void Read(double* interleaved, int64_t n) {
    // The count is in frames, so both ends of the fill below are multiplied by the channel count:
    // with 2 channels, n = 4 and got = 3, values 6 and 7 become zero.
    const sf_count_t got = sf_readf_double(file_, interleaved, n);
    if (got < 0) RunError("cannot read " + name_ + ": " + Trimmed(sf_strerror(file_)));
    std::fill(interleaved + got * channels_, interleaved + n * channels_, 0.0);
  }

 private:
  static std::string Trimmed(std::string s) {
    while (!s.empty() && (s.back() == '.' || s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s;
  }
  SNDFILE* file_ = nullptr;
  std::string name_;
  int channels_ = 0;
};

}  // namespace

// Checks the request and the manifest first, then opens the band files, and adds the output last,
// so a refused folder leaves no output begun. Each pass of the loop then takes one block of every
// band, runs one synthesizer per channel and writes what is left once the bank delay is cut away.
int RebuildFromBands(const Options& o) {
  const fs::path dir = o.fromBands;
  if (o.resynthesize.empty()) UsageError("--from-bands needs --resynthesize FILE, the file to rebuild into");
  if (!o.inputs.empty()) UsageError("--from-bands reads its bands from the folder; give no input file with it");
  const BandFolder f = ReadManifest(dir);
  // Empty both when the manifest names no filter key and when PrototypeForKey has no design for
  // it.
  const auto prototype = f.filter ? PrototypeForKey(*f.filter) : std::nullopt;
  if (!prototype)
    RunError("the bands in '" + dir.string() + "' were made with " + f.filterLabel +
             ", none of the four designs this tool can invert (C, D, E, E64)");
  TreeShape shape;
  shape.octave = f.octave;
  shape.stages = f.stages;
  shape.frame = f.frame;
  shape.rate = f.rate;
  shape.taps = static_cast<int>(prototype->h0.size());
  // The order matters: stages is held to 1 to 8 before it serves as a shift, and BandCount() is
  // asked last. The frame must divide by 2^stages: with 3 stages, 512 passes and 500 does not.
  if (f.stages < 1 || f.stages > 8 || f.frame < 1 || f.frame > kMaxFrame || f.frame % (1 << f.stages) != 0 ||
      f.channels < 1 || f.rate < 1 || f.frames < 1 || f.bankDelay < 0 ||
      static_cast<int>(f.bands.size()) != shape.BandCount())
    RunError("'" + (dir / kManifestName).string() + "' describes no bank this tool can rebuild");
  // The two lengths must agree, because the buffers below are sized from BandBlockLength() while
  // the block count divides by samplesPerBlock.
  for (int b = 0; b < shape.BandCount(); ++b)
    if (f.bands[static_cast<size_t>(b)].samplesPerBlock != shape.BandBlockLength(b))
      RunError("'" + (dir / kManifestName).string() + "' gives band " + std::to_string(b) + " " +
               std::to_string(f.bands[static_cast<size_t>(b)].samplesPerBlock) +
               " samples per block, where its settings give " + std::to_string(shape.BandBlockLength(b)));

  for (const auto& b : f.bands) {
    // With an error code, equivalent() returns false for a destination that does not exist yet
    // instead of throwing. It compares files, not spellings, so a link to a band file is caught
    // too.
    std::error_code ec;
    if (fs::equivalent(o.resynthesize, dir / b.file, ec))
      UsageError("--resynthesize '" + o.resynthesize + "' is one of the band files it is rebuilt from; give another name");
  }
  const int C = f.channels, L = f.frame, B = shape.BandCount();
  // Band 0 sets the block count for the whole folder: 4000 samples at 4 per block are 1000 blocks.
  const int64_t blocks = f.bands[0].samples / f.bands[0].samplesPerBlock;
  std::vector<std::unique_ptr<BandFile>> files;
  if (f.serial) {
    files.push_back(std::make_unique<BandFile>(dir / f.bands[0].file, C, f.rate, blocks * L));
  } else {
    // A band's rate can be fractional while a file header holds whole hertz: 44100 / 8 = 5512.5 is
    // compared as 5513, since lround rounds halves away from zero.
    for (const auto& b : f.bands)
      files.push_back(std::make_unique<BandFile>(dir / b.file, C, static_cast<int>(std::lround(b.rate)), b.samples));
  }

  const SampleFormat format = SampleFormatFromName(o.format);
  Outputs outputs;
  auto* out = outputs.AddSound(o.resynthesize, f.rate, C, format, ContainerFor(o.resynthesize, format, C, "--resynthesize"));
  // Each channel keeps its own synthesizer for the whole run, because the filters carry samples
  // from one block into the next.
  std::vector<StreamingSynthesizer> synthesizers(static_cast<size_t>(C), StreamingSynthesizer(shape, prototype->h0));
  // bands[c][b]: one block of band b of channel c.
  std::vector<std::vector<std::vector<double>>> bands(
      static_cast<size_t>(C), std::vector<std::vector<double>>(static_cast<size_t>(B)));
  std::vector<double> read, rebuilt(static_cast<size_t>(L)), frames;
  std::vector<const double*> pointers(static_cast<size_t>(B));
  int64_t produced = 0, written = 0;
  // The loop ends on frames written, not blocks read, because the delay can push the signal's end
  // past the last block in the files. With 1000 frames, a delay of 100 and L = 512 it makes three
  // passes, writing 412, 512 and 76 frames.
  for (int64_t k = 0; written < f.frames; ++k) {
    const bool inFiles = k < blocks;
    if (inFiles && f.serial) {
      read.resize(static_cast<size_t>(L) * static_cast<size_t>(C));
      files[0]->Read(read.data(), L);
      for (int b = 0; b < B; ++b)
        for (int c = 0; c < C; ++c) {
          auto& v = bands[static_cast<size_t>(c)][static_cast<size_t>(b)];
          v.resize(static_cast<size_t>(shape.BandBlockLength(b)));
          for (size_t i = 0; i < v.size(); ++i)
            v[i] = read[(static_cast<size_t>(f.bands[static_cast<size_t>(b)].offset) + i) * static_cast<size_t>(C) +
                        static_cast<size_t>(c)];
        }
    } else if (inFiles) {
      for (int b = 0; b < B; ++b) {
        const int n = shape.BandBlockLength(b);
        read.resize(static_cast<size_t>(n) * static_cast<size_t>(C));
        files[static_cast<size_t>(b)]->Read(read.data(), n);
        for (int c = 0; c < C; ++c) {
          auto& v = bands[static_cast<size_t>(c)][static_cast<size_t>(b)];
          v.resize(static_cast<size_t>(n));
          for (int i = 0; i < n; ++i) v[static_cast<size_t>(i)] = read[static_cast<size_t>(i * C + c)];
        }
      }
    }
    frames.clear();
    frames.resize(static_cast<size_t>(L) * static_cast<size_t>(C));
    for (int c = 0; c < C; ++c) {
      // Past the last block in the files the pointers are null, because bands still holds the
      // previous block, which would otherwise be used again.
      for (int b = 0; b < B; ++b)
        pointers[static_cast<size_t>(b)] = inFiles ? bands[static_cast<size_t>(c)][static_cast<size_t>(b)].data() : nullptr;
      synthesizers[static_cast<size_t>(c)].Push(pointers.data(), rebuilt.data());
      for (int n = 0; n < L; ++n) frames[static_cast<size_t>(n * C + c)] = rebuilt[static_cast<size_t>(n)];
    }
    // Rebuilt sample r stands for input sample r - bank_delay.
    const int64_t first = std::max<int64_t>(0, f.bankDelay - produced);
    // While the remaining delay exceeds a block, the inner min makes take 0 instead of negative.
    // With a delay of 700 and L = 512 the first block is dropped whole, and the second starts at
    // frame 188 and gives 324.
    const int64_t take = std::min<int64_t>(L - std::min<int64_t>(first, L), f.frames - written);
    if (first < L && take > 0) {
      out->Write(frames.data() + first * C, take);
      written += take;
    }
    produced += L;
  }
  // Comes after the last write, so that a run failing earlier does not commit a partial file.
  outputs.Commit();
  const std::string folder = dir.string();
  if (out->clipped())
    std::cerr << "subbandize: warning: " << out->clipped() << " samples beyond full scale were clipped in "
              << o.resynthesize << "; --format f32 keeps them.\n";
  if (o.json) {
    nlohmann::ordered_json j;
    j["status"] = "ok";
    j["warnings"] = out->clipped() ? std::vector<std::string>{std::to_string(out->clipped()) + " samples clipped"}
                                   : std::vector<std::string>{};
    j["folder"] = folder;
    j["file"] = o.resynthesize;
    j["frames"] = f.frames;
    j["channels"] = C;
    j["rate"] = f.rate;
    j["bankDelay"] = f.bankDelay;
    j["flush"] = f.flush;
    j["clipped"] = out->clipped();
    std::cout << j.dump(2) << "\n";
  } else {
    std::cout << "rebuilt  " << o.resynthesize << " from " << folder << ": " << f.frames << " samples, " << C
              << (C == 1 ? " channel, " : " channels, ") << f.rate << " Hz, advanced by the bank delay of "
              << f.bankDelay << " samples" << (f.flush ? "" : " (a folder written without flush: its last samples are what the bands still held)")
              << "\n";
  }
  return kExitOk;
}

}  // namespace subbandize
