// --from-bands DIR: the band files a folder's manifest lists, possibly edited since, rebuilt into the
// signal they were split from (--resynthesize OUT) and into one stem per band (--stems DIR), as long as the
// input was and lined up with it.
#include <iostream>
#include <nlohmann/json.hpp>

#include "pipeline/Audio.h"
#include "pipeline/BandFolder.h"
#include "pipeline/Failure.h"
#include "pipeline/Rebuild.h"
#include "pipeline/Synthesis.h"
#include "tools/subbandize/Run.h"

namespace fs = std::filesystem;

namespace subbandize {

using namespace pipeline;  // the tool is a face over the pipeline: its names, unqualified, in this file

namespace {

// One rebuilt file: the whole signal, or one band alone.
struct Target {
  Outputs::Sound* file;
  Rebuilder rebuilder;
};

class FromBands {
 public:
  explicit FromBands(const Options& o) : o_(o), dir_(o.fromBands) {}

  int Run() {
    CheckOptions();
    Open();
    CreateOutputs();
    Synthesize();
    outputs_.Commit();
    Print();
    return kExitOk;
  }

 private:
  void CheckOptions() {
    if (o_.resynthesize.empty() && o_.stems.empty())
      UsageError("--from-bands needs --resynthesize FILE or --stems DIR, what to rebuild into");
    if (!o_.inputs.empty()) UsageError("--from-bands reads its bands from the folder; give no input file with it");
  }

  // The manifest and every band file it lists, checked against each other before anything is written.
  void Open() {
    reader_.emplace(dir_);
    const BandFolder& f = reader_->manifest();
    prototype_ = f.filter ? PrototypeForKey(*f.filter) : std::nullopt;
    if (!prototype_)
      RunError("the bands in '" + dir_.string() + "' were made with " + f.filterLabel + ", " + NoDesign());
    for (const auto& b : f.bands) {
      std::error_code ec;
      if (!o_.resynthesize.empty() && fs::equivalent(o_.resynthesize, dir_ / b.file, ec))
        UsageError("--resynthesize '" + o_.resynthesize + "' is one of the band files it is rebuilt from; give another name");
      if (!o_.stems.empty() && fs::equivalent(o_.stems, dir_, ec))
        UsageError("--stems '" + o_.stems + "' is the band folder itself; give another folder");
    }
  }

  void CreateOutputs() {
    const BandFolder& f = reader_->manifest();
    const TreeShape& shape = reader_->shape();
    const SampleFormat format = SampleFormatNamed(o_.format, Face::kTool);
    auto add = [&](const fs::path& path, int container, std::optional<int> band) {
      targets_.push_back({outputs_.AddSound(path, f.rate, f.channels, format, container),
                          Rebuilder(shape, prototype_->h0, f.channels, f.bankDelay, f.frames, band)});
    };
    if (!o_.resynthesize.empty())
      add(o_.resynthesize, ContainerFor(o_.resynthesize, format, f.channels, "--resynthesize"), std::nullopt);
    for (int b = 0; !o_.stems.empty() && b < shape.BandCount(); ++b) {
      stems_.push_back((fs::path(o_.stems) / BandFileName(shape, b)).string());
      add(stems_.back(), 0, b);
    }
  }

  // Block by block: the bands read from their files, then silence until every target has the input's
  // length (a folder written without flush ends before its bank delay has come out).
  void Synthesize() {
    const TreeShape& shape = reader_->shape();
    const int C = reader_->manifest().channels;
    std::vector<std::vector<double>> bands(static_cast<size_t>(shape.BandCount()));
    std::vector<double*> pointers;
    for (int b = 0; b < shape.BandCount(); ++b) {
      bands[static_cast<size_t>(b)].resize(static_cast<size_t>(shape.BandBlockLength(b) * C));
      pointers.push_back(bands[static_cast<size_t>(b)].data());
    }
    std::vector<double> out(static_cast<size_t>(shape.frame * C));
    while (reader_->Read(pointers.data()))
      for (auto& t : targets_) t.file->Write(out.data(), t.rebuilder.Push(pointers.data(), out.data()));
    for (auto& t : targets_)
      while (!t.rebuilder.done()) t.file->Write(out.data(), t.rebuilder.PushSilent(out.data()));
  }

  void Print() {
    const BandFolder& f = reader_->manifest();
    const std::string folder = dir_.string();
    int64_t clipped = 0;
    std::vector<std::string> warnings;
    for (const auto& t : targets_) {
      clipped += t.file->clipped();
      if (t.file->clipped())
        warnings.push_back(std::to_string(t.file->clipped()) + " samples beyond full scale were clipped in " +
                           t.file->finalName() + "; --format f32 keeps them");
    }
    for (const auto& w : warnings) std::cerr << "subbandize: warning: " << w << ".\n";
    if (o_.json) {
      nlohmann::ordered_json j;
      j["status"] = "ok";
      j["warnings"] = warnings;
      j["folder"] = folder;
      j["file"] = o_.resynthesize.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(o_.resynthesize);
      j["stems"] = stems_;
      j["frames"] = f.frames;
      j["channels"] = f.channels;
      j["rate"] = f.rate;
      j["bankDelay"] = f.bankDelay;
      j["flush"] = f.flush;
      j["clipped"] = clipped;
      std::cout << j.dump(2) << "\n";
      return;
    }
    const std::string what = o_.resynthesize.empty() ? std::to_string(stems_.size()) + " stems in " + o_.stems
                             : stems_.empty() ? o_.resynthesize
                                              : o_.resynthesize + " and " + std::to_string(stems_.size()) +
                                                    " stems in " + o_.stems;
    std::cout << "rebuilt  " << what << " from " << folder << ": " << f.frames << " samples, " << f.channels
              << (f.channels == 1 ? " channel, " : " channels, ") << f.rate << " Hz, advanced by the bank delay of "
              << f.bankDelay << " samples"
              << (f.flush ? "" : " (a folder written without flush: its last samples are what the bands still held)")
              << "\n";
  }

  const Options& o_;
  fs::path dir_;
  std::optional<FolderReader> reader_;
  std::optional<Prototype> prototype_;
  Outputs outputs_;
  std::vector<Target> targets_;
  std::vector<std::string> stems_;
};

}  // namespace

int RunFromBands(const Options& o) { return FromBands(o).Run(); }

}  // namespace subbandize
