#include "tools/subbandize/Run.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <iostream>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "pipeline/Audio.h"
#include "pipeline/BandFolder.h"
#include "pipeline/Failure.h"
#include "pipeline/Measure.h"
#include "pipeline/Rebuild.h"
#include "pipeline/Splitter.h"
#include "pipeline/Synthesis.h"
#include "tools/subbandize/Energy.h"
#include "tools/subbandize/Identity.h"
#include "tools/subbandize/Plots.h"
#include "tools/subbandize/Report.h"

namespace fs = std::filesystem;

namespace subbandize {

using namespace pipeline;  // the tool is a face over the pipeline: its names, unqualified, in this file

namespace {

constexpr double kProgressAfterSeconds = 5.0;  // shorter inputs finish before a bar would help

#ifndef SBZ_TOOL_VERSION
#define SBZ_TOOL_VERSION "0"
#endif

// A labelled bar on stderr, only when stderr is a terminal (never into a file or a pipe); it ends at
// 100 % and is erased when the stage ends, before anything else is printed.
class Progress {
 public:
  // total: the work in units (input samples, measured points); none when it is not known ahead.
  Progress(bool show, std::string label, std::optional<int64_t> total, double unitsPerSecond)
      : on_(show && isatty(STDERR_FILENO)),
        label_(std::move(label)),
        total_(total),
        rate_(unitsPerSecond),
        start_(Clock::now()),
        last_(start_) {}
  ~Progress() { Done(); }
  void At(int64_t done, bool force = false) {
    if (!on_) return;
    const auto now = Clock::now();
    if (!force && shown_ && now - last_ < std::chrono::milliseconds(100)) return;
    last_ = now;
    shown_ = true;
    const double elapsed = std::chrono::duration<double>(now - start_).count();
    const int width = 30;
    if (total_ && *total_ > 0) {
      const double fraction = std::min(1.0, static_cast<double>(done) / static_cast<double>(*total_));
      const int filled = static_cast<int>(fraction * width);
      std::fprintf(stderr, "\r\033[K%s [%s%s] %3.0f %%", label_.c_str(),
                   std::string(static_cast<size_t>(filled), '#').c_str(),
                   std::string(static_cast<size_t>(width - filled), '.').c_str(), 100 * fraction);
    } else {
      std::fprintf(stderr, "\r\033[K%s", label_.c_str());
    }
    if (rate_ > 0)
      std::fprintf(stderr, "  %.1f s, %.1fx real time", static_cast<double>(done) / rate_,
                   elapsed > 0 ? static_cast<double>(done) / rate_ / elapsed : 0.0);
    std::fflush(stderr);
  }
  // The bar at 100 %, then erased.
  void Done() {
    if (!on_ || finished_) return;
    finished_ = true;
    if (!shown_) return;
    if (total_) At(*total_, true);
    std::fprintf(stderr, "\r\033[K");
    std::fflush(stderr);
  }

 private:
  using Clock = std::chrono::steady_clock;
  bool on_;
  std::string label_;
  std::optional<int64_t> total_;
  double rate_;
  bool shown_ = false, finished_ = false;
  Clock::time_point start_, last_;
};

// Sines across 0..fs/2 through a fresh effect, one run per frequency, band power against the sine's.
void MeasureResponse(const host::Module& module, const Registration& registration, Settings settings,
                     const TreeShape& shape, bool showProgress, std::vector<double>* frequencies,
                     std::vector<std::vector<double>>* gainDb) {
  settings.serial = 0;  // one band per pin; the layout does not change the bands
  auto effect = Instance::Load(module, shape.frame, static_cast<int>(shape.rate));
  effect->Register();
  effect->Configure(registration, settings);
  effect->CheckPins(shape, false);
  const int bands = shape.BandCount();
  const BlockRun run = [&](const double* x, const double** out) {
    effect->Process(x);
    for (int b = 0; b < bands; ++b) out[b] = effect->Output(b);
  };
  ResponseSweep sweep(shape);
  Progress progress(showProgress, "response measurement", static_cast<int64_t>(sweep.frequencies().size()), 0);
  while (!sweep.done()) {
    sweep.Measure(1, {[&] { effect->Start(); }, run, [&] { effect->Stop(); }});
    progress.At(static_cast<int64_t>(sweep.measured()));
  }
  *frequencies = sweep.frequencies();
  *gainDb = sweep.levels();
}

// One input's way to its band folder.
struct Job {
  std::string input;  // empty: the built-in signal
  fs::path folder;
  std::string resynthesize, plotResponse, plotEnergy;  // final paths; empty: not asked
  fs::path stems;                                      // folder; empty: not asked
};

// The input of one channel kept until its rebuilt frame comes, for the SNR over the whole input.
struct Comparison {
  std::deque<double> pending;
  double signal = 0, noise = 0;
  int64_t compared = 0;
  void Take(double y) {
    const double x = pending.front();
    pending.pop_front();
    signal += x * x;
    noise += (x - y) * (x - y);
    ++compared;
  }
  double SnrDb() const {
    if (noise == 0) return std::numeric_limits<double>::infinity();
    return signal == 0 ? -std::numeric_limits<double>::infinity() : 10 * std::log10(signal / noise);
  }
};

class SplitJob : private BlockSink {
 public:
  SplitJob(const Options& o, const host::Module& module, std::string modulePath, Job job, bool showProgress)
      : o_(o), module_(module), modulePath_(std::move(modulePath)), job_(std::move(job)), show_(showProgress) {}

  RunReport Run() {
    Open();
    Configure();
    MeasureDelay();
    CreateOutputs();
    Process();
    Summarize();
    DrawPictures();
    WriteManifest();
    outputs_.Commit();
    return std::move(report_);
  }

 private:
  void Open() {
    in_.emplace(job_.input.empty() ? Input::BuiltIn() : Input::Open(job_.input));
    channels_ = in_->channels();
  }

  // The splitter's effects, registered and configured as a host would, before anything is written; every
  // block through guarded pin copies, so that a module writing past a pin is caught.
  void Configure() {
    splitter_.emplace(module_, o_.request, in_->rate(), true);
    shape_ = splitter_->shape();
    report_.settings = splitter_->settings();
    report_.texts = splitter_->texts();
    report_.textDelay = splitter_->textDelay();
    report_.module = modulePath_;
    report_.input = in_->name();
    report_.inputFormat = in_->format();
    report_.noFlush = o_.noFlush;
  }

  // The delay of analysis and synthesis, measured with an impulse, compared with "Info ORVS".
  void MeasureDelay() {
    auto& rs = report_.resynthesis;
    const Settings& settings = splitter_->settings();
    rs.asked = !job_.resynthesize.empty();
    if (!settings.prototype) {
      const std::string none = "\"" + std::string(kFilterProperty) + "\" is " + settings.filterLabel + ", " + NoDesign();
      if (!job_.stems.empty()) UsageError("--stems needs bands that can be rebuilt, but " + none);
      if (rs.asked)
        rs.refusal = none + ": the bands cannot be resynthesized, so there is no SNR and no " + job_.resynthesize;
      return;
    }
    const int64_t at = *splitter_->MeasureDelay();
    rs.measuredDelay = at;
    if (report_.textDelay && at != *report_.textDelay) {
      const std::string says = "the bank delay measured with an impulse is " + std::to_string(at) +
                               " samples, but \"" + kInfoProperty + "\" says " + std::to_string(*report_.textDelay);
      if (rs.asked || !job_.stems.empty()) RunError(says + "; the module's bank or its text is wrong");
      Warn(says + "; the flush follows the measured delay");
    }
  }

  // True when `path` names the input file: it is still being read, and a rename over it would lose it.
  bool IsInput(const fs::path& path) const {
    std::error_code ec;
    return !job_.input.empty() && job_.input != "-" && fs::equivalent(path, job_.input, ec);
  }

  void CreateOutputs() {
    const SampleFormat format = SampleFormatNamed(o_.format, Face::kTool);
    const Settings& settings = splitter_->settings();
    for (const auto& [option, path] : {std::pair<const char*, const std::string&>{"--resynthesize", job_.resynthesize},
                                       {"--plot-response", job_.plotResponse},
                                       {"--plot-energy", job_.plotEnergy}})
      if (!path.empty() && IsInput(path))
        UsageError(std::string(option) + " '" + path + "' is the input; give another name, so that the input stays");
    folder_.emplace(outputs_, job_.folder, shape_, splitter_->serial(), channels_, format);
    report_.levels.resize(static_cast<size_t>(shape_.BandCount()));
    report_.folder = job_.folder.string();
    const int64_t delay = splitter_->delay();
    if (report_.resynthesis.asked && report_.resynthesis.refusal.empty()) {
      const int container = ContainerFor(job_.resynthesize, format, channels_, "--resynthesize");
      rebuilt_ = outputs_.AddSound(job_.resynthesize, shape_.rate, channels_, format, container);
      others_.push_back(job_.resynthesize);
      rebuilder_.emplace(shape_, settings.prototype->h0, channels_, delay);
      comparisons_.resize(static_cast<size_t>(channels_));
    }
    if (!job_.stems.empty())
      for (int b = 0; b < shape_.BandCount(); ++b) {
        const fs::path path = job_.stems / BandFileName(shape_, b);
        if (IsInput(path)) UsageError("--stems '" + job_.stems.string() + "' holds the input; give another folder");
        stems_.push_back(outputs_.AddSound(path, shape_.rate, channels_, format));
        stemRebuilders_.emplace_back(shape_, settings.prototype->h0, channels_, delay, std::nullopt, b);
        report_.stems.push_back(path.string());
      }
    if (!job_.plotEnergy.empty()) energy_.emplace(shape_, in_->announced());
    rebuiltBlock_.resize(static_cast<size_t>(shape_.frame * channels_));
  }

  // One block of every band: into the band files, the report, the energy map and the syntheses.
  void Block(const double* const* bands) override {
    const auto C = static_cast<size_t>(channels_);
    folder_->Write(bands);
    for (int b = 0; b < shape_.BandCount(); ++b) {
      const int n = shape_.BandBlockLength(b);
      BandLevels& l = report_.levels[static_cast<size_t>(b)];
      const double* y = bands[b];
      for (size_t c = 0; c < C; ++c) {
        for (int i = 0; i < n; ++i) {
          const double v = y[static_cast<size_t>(i) * C + c];
          l.peak = std::max(l.peak, std::fabs(v));
          l.sumSquares += v * v;
        }
        l.count += n;
        if (energy_) energy_->Add(b, y + c, n, static_cast<int>(C), c + 1 == C);
      }
    }
    if (rebuilder_) Rebuilt(rebuilder_->Push(bands, rebuiltBlock_.data()));
    for (size_t b = 0; b < stems_.size(); ++b)
      stems_[b]->Write(rebuiltBlock_.data(), stemRebuilders_[b].Push(bands, rebuiltBlock_.data()));
  }

  // Rebuilt frames that line up with the input: into the file, and against the input they stand for.
  void Rebuilt(int64_t frames) {
    const auto C = static_cast<size_t>(channels_);
    for (int64_t n = 0; n < frames; ++n)
      for (size_t c = 0; c < C; ++c) comparisons_[c].Take(rebuiltBlock_[static_cast<size_t>(n) * C + c]);
    rebuilt_->Write(rebuiltBlock_.data(), frames);
  }

  // The input's frames, kept for the SNR until their rebuilt frames come.
  void Read(const double* x, int64_t frames) override {
    for (size_t c = 0; c < comparisons_.size(); ++c)
      for (int64_t n = 0; n < frames; ++n) comparisons_[c].pending.push_back(x[n * channels_ + static_cast<int64_t>(c)]);
  }

  // The input's length is known: no rebuilt frame past it.
  void Ended(int64_t frames) override {
    if (rebuilder_) rebuilder_->EndAt(frames);
    for (auto& r : stemRebuilders_) r.EndAt(frames);
  }

  void Advanced(int64_t read) override {
    if (progress_) progress_->At(read);
  }

  // The input block by block, then the last block zero-padded and zero blocks until the bank delay has
  // passed, so that every input sample is in the bands (with --no-flush the padding alone); the
  // syntheses run on, on silent bands, until the rebuilt files are as long as the input.
  void Process() {
    progress_.emplace(show_ && in_->announced() && *in_->announced() > kProgressAfterSeconds * in_->rate(),
                      rebuilder_ ? "analysis and resynthesis" : "analysis", in_->announced(), in_->rate());
    const Streamed streamed = SplitInput(*in_, *splitter_, !o_.noFlush, *this);
    progress_.reset();
    streamed_ = streamed;
    while (rebuilder_ && !rebuilder_->done()) Rebuilt(rebuilder_->PushSilent(rebuiltBlock_.data()));
    for (size_t b = 0; b < stems_.size(); ++b)
      while (!stemRebuilders_[b].done())
        stems_[b]->Write(rebuiltBlock_.data(), stemRebuilders_[b].PushSilent(rebuiltBlock_.data()));
  }

  void Summarize() {
    auto& levels = report_.levels;
    std::vector<double> sumSquares;
    for (const auto& level : levels) sumSquares.push_back(level.sumSquares);
    const std::vector<double> shares = EnergyShares(shape_, sumSquares);
    for (size_t b = 0; b < levels.size(); ++b) levels[b].share = shares[b];
    if (in_->announced() && *in_->announced() > streamed_.frames) {
      report_.announced = in_->announced();
      Warn("input " + InputNamed(in_->name()) + " is cut short: its header announces " + std::to_string(*in_->announced()) +
           " samples, the file holds " + std::to_string(streamed_.frames) + ", and all of those were used");
    }
    auto& rs = report_.resynthesis;
    if (rebuilt_) {
      for (const auto& a : comparisons_) rs.channels.push_back({a.SnrDb(), a.compared});
      rs.file = job_.resynthesize;
      rs.peak = rebuilt_->peak();
      rs.clipped = rebuilt_->clipped();
      if (job_.input.empty())
        rs.targetDb = TargetSnrDb(splitter_->settings().prototype->key, shape_.octave, shape_.stages);
    }
    // One line for every file that clipped.
    std::vector<std::string> clipped;
    int64_t samples = 0;
    const auto& files = folder_->files();
    for (size_t f = 0; f < files.size(); ++f) {
      if (!splitter_->serial()) levels[f].clipped = files[f]->clipped();
      if (files[f]->clipped()) clipped.push_back(folder_->paths()[f].string()), samples += files[f]->clipped();
    }
    if (rs.clipped) clipped.push_back(rs.file), samples += rs.clipped;
    for (auto* stem : stems_)
      if (stem->clipped()) clipped.push_back(stem->finalName()), samples += stem->clipped();
    if (!clipped.empty()) {
      std::string list;
      for (size_t i = 0; i < clipped.size(); ++i)
        list += (i == 0 ? "" : i + 1 == clipped.size() ? " and " : ", ") + clipped[i];
      Warn(std::to_string(samples) + " samples beyond full scale were clipped in " + list + "; --format f32 keeps them");
    }
    report_.violations = splitter_->Violations();
  }

  // The two pictures; what they are drawn from is gathered while the input streams.
  void DrawPictures() {
    const std::string bank = BankDescription(shape_, splitter_->settings().filterLabel);
    if (energy_) {
      const std::string subtitle = report_.input + "; " + bank + (channels_ > 1 ? "; all channels summed" : "");
      outputs_.AddText(job_.plotEnergy, EnergyPicture(PictureFormatOf("--plot-energy", job_.plotEnergy), shape_,
                                                      subtitle, energy_->ColumnSeconds(), energy_->Db(streamed_.frames)));
      report_.pictures.push_back(job_.plotEnergy);
      others_.push_back(job_.plotEnergy);
    }
    if (!job_.plotResponse.empty()) {
      std::vector<double> frequencies;
      std::vector<std::vector<double>> gain;
      MeasureResponse(module_, splitter_->registration(), splitter_->settings(), shape_, show_, &frequencies, &gain);
      outputs_.AddText(job_.plotResponse, ResponsePicture(PictureFormatOf("--plot-response", job_.plotResponse),
                                                          shape_, bank, frequencies, gain));
      report_.pictures.push_back(job_.plotResponse);
      others_.push_back(job_.plotResponse);
    }
  }

  // subbands.json, listing what this run writes into the folder; an earlier run's files that this one
  // does not write go at the commit.
  void WriteManifest() {
    const auto strays = folder_->Finish(SplitManifest(*splitter_, module_, *in_, streamed_.frames, streamed_.tail,
                                                      o_.format, SBZ_TOOL_VERSION),
                                        others_, [this](const fs::path& p) { return IsInput(p); });
    if (strays) Warn(*strays);
    report_.manifest = folder_->written();
  }

  // The input as a message names it: a file in quotes, standard input as such.
  static std::string InputNamed(const std::string& name) { return name == "standard input" ? name : "'" + name + "'"; }
  void Warn(const std::string& line) { report_.warnings.push_back(line); }

  const Options& o_;
  const host::Module& module_;
  std::string modulePath_;
  Job job_;
  bool show_;
  std::optional<Input> in_;
  int channels_ = 0;
  std::optional<Splitter> splitter_;
  TreeShape shape_;
  RunReport report_;
  Streamed streamed_;  // how the input went through: its frames, then the padding and flush
  Outputs outputs_;
  std::optional<FolderWriter> folder_;
  std::vector<fs::path> others_;  // files of the run beside the bands: rebuilt file, pictures
  Outputs::Sound* rebuilt_ = nullptr;
  std::optional<Rebuilder> rebuilder_;
  std::vector<Comparison> comparisons_;
  std::vector<Outputs::Sound*> stems_;
  std::vector<Rebuilder> stemRebuilders_;
  std::optional<EnergyMap> energy_;
  std::vector<double> rebuiltBlock_;
  std::optional<Progress> progress_;
};

// A number option as typed; a UsageError for text that is no number.
int64_t Whole(const Setting& setting, const std::string& text) {
  const auto value = WholeNumber(text);
  if (!value) UsageError(NotANumber(setting, Face::kTool, text));
  return *value;
}

std::unique_ptr<host::Module> LoadModule(const Options& o, std::string* path) {
  return o.module.empty() ? OpenModule(DefaultModulePath(), "; build it (cmake --build --preset native) or pass --module PATH", path)
                          : OpenModule(o.module, "; check the path given to --module", path);
}

void PrintWarnings(const std::vector<std::string>& warnings, const std::string& prefix = "") {
  for (const auto& w : warnings) std::cerr << "subbandize: warning: " << prefix << w << ".\n";
}

int RunOne(const Options& o) {
  std::string modulePath;
  const auto module = LoadModule(o, &modulePath);
  Job job;
  job.input = o.inputs.empty() ? "" : o.inputs[0];
  job.folder = o.out;
  job.resynthesize = o.resynthesize;
  job.plotResponse = o.plotResponse;
  job.plotEnergy = o.plotEnergy;
  job.stems = o.stems;
  RunReport report = SplitJob(o, *module, modulePath, job, !o.quiet).Run();
  PrintWarnings(report.warnings);
  std::cout << (o.json ? JsonReport(report) : TextReport(report)) << std::flush;
  return kExitOk;
}

// Several inputs: each into <out>/<stem>/, its pictures and rebuilt file there too, on its own effects.
int RunBatch(const Options& o) {
  const std::vector<std::string> folders = BatchFolders(o.inputs, o.out);
  if (std::count(o.inputs.begin(), o.inputs.end(), "-") > 1) UsageError("standard input can be read once only");
  std::string modulePath;
  const auto module = LoadModule(o, &modulePath);
  std::vector<BatchEntry> entries(o.inputs.size());
  std::atomic<size_t> next{0};
  std::mutex printing;
  auto work = [&] {
    for (size_t i = next++; i < o.inputs.size(); i = next++) {
      BatchEntry& e = entries[i];
      e.input = o.inputs[i];
      Job job;
      job.input = e.input;
      job.folder = folders[i];
      e.folder = job.folder.string();
      auto inside = [&](const std::string& name) {
        return name.empty() ? std::string() : (job.folder / fs::path(name).filename()).string();
      };
      job.resynthesize = inside(o.resynthesize);
      job.plotResponse = inside(o.plotResponse);
      job.plotEnergy = inside(o.plotEnergy);
      job.stems = inside(o.stems);
      try {
        e.report = SplitJob(o, *module, modulePath, job, false).Run();
        std::lock_guard<std::mutex> lock(printing);
        PrintWarnings(e.report->warnings, e.input + ": ");
      } catch (const Failure& f) {
        e.status = f.status();
        e.message = f.what();
      } catch (const std::exception& x) {
        e.status = kExitFailure;
        e.message = x.what();
      }
      if (e.status != 0) {
        std::lock_guard<std::mutex> lock(printing);
        std::cerr << "subbandize: " << e.input << ": " << e.message << ".\n";
      }
    }
  };
  const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  const int jobs = std::clamp(o.jobs > 0 ? o.jobs : cores, 1, static_cast<int>(o.inputs.size()));
  std::vector<std::thread> threads;
  for (int t = 1; t < jobs; ++t) threads.emplace_back(work);
  work();
  for (auto& t : threads) t.join();
  if (o.json) {
    std::cout << BatchJson(entries) << std::flush;
  } else {
    for (const auto& e : entries)
      if (e.report) std::cout << "== " << e.input << "\n" << TextReport(*e.report) << "\n";
    std::cout << BatchText(entries) << std::flush;
  }
  for (const auto& e : entries)
    if (e.status != 0) return kExitFailure;
  return kExitOk;
}

}  // namespace

int Run(const Options& given) {
  Options o = given;
  SampleFormatNamed(o.format, Face::kTool);
  if (!o.fromBands.empty()) return RunFromBands(o);
  const int64_t stages = Whole(kStagesSetting, o.stages), frame = Whole(kFrameSetting, o.frame);
  CheckNumbers(stages, frame, Face::kTool);
  o.request.stages = static_cast<int>(stages);
  o.request.frame = static_cast<int>(frame);
  // Each picture's format from its extension and, for one input, its folder, before any work. A batch
  // draws into each input's folder, which the run creates.
  for (const auto& [option, path] : {std::pair{"--plot-response", o.plotResponse}, {"--plot-energy", o.plotEnergy}})
    if (!path.empty()) {
      if (o.inputs.size() > 1)
        PictureFormatOf(option, path);
      else
        CheckPictureDestination(option, path, o.out);
    }
  if (o.inputs.size() > 1) return RunBatch(o);
  return RunOne(o);
}

}  // namespace subbandize
