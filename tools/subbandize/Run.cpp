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
#include "tools/subbandize/Energy.h"
#include "pipeline/Failure.h"
#include "tools/subbandize/Identity.h"
#include "pipeline/Manifest.h"
#include "tools/subbandize/Plots.h"
#include "tools/subbandize/Report.h"
#include "pipeline/Synthesis.h"

namespace fs = std::filesystem;

namespace subbandize {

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

std::string BandFileName(const TreeShape& shape, int band) {
  const int digits = static_cast<int>(std::to_string(shape.BandCount() - 1).size());
  std::string index = std::to_string(band);
  index = std::string(static_cast<size_t>(digits) - index.size(), '0') + index;
  return "band" + index + "_" + FormatHz(shape.BandLow(band)) + "-" + FormatHz(shape.BandHigh(band)) + "Hz.wav";
}

bool BandLike(const std::string& name) {
  return name.rfind("band", 0) == 0 || name.rfind("all-bands", 0) == 0;
}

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
  const int64_t settle = shape.BankDelay() / shape.frame + 1;
  gainDb->assign(static_cast<size_t>(bands), {});
  std::vector<double> block(static_cast<size_t>(shape.frame));
  const double pi = std::acos(-1.0);
  *frequencies = ResponseFrequencies(shape);
  Progress progress(showProgress, "response measurement", static_cast<int64_t>(frequencies->size()), 0);
  for (size_t i = 0; i < frequencies->size(); ++i) {
    const double f = (*frequencies)[i];
    // At least 4 blocks, 64 samples of the slowest band and 8 periods of the sine.
    const int64_t measure = std::max<int64_t>({4, (int64_t{64} << shape.stages) / shape.frame + 1,
                                               static_cast<int64_t>(8 * shape.rate / f / shape.frame) + 1});
    std::vector<double> sum(static_cast<size_t>(bands));
    std::vector<int64_t> count(static_cast<size_t>(bands));
    effect->Start();
    for (int64_t k = 0; k < settle + measure; ++k) {
      for (int n = 0; n < shape.frame; ++n)
        block[static_cast<size_t>(n)] = std::sin(2 * pi * f * static_cast<double>(k * shape.frame + n) / shape.rate);
      effect->Process(block.data());
      if (k < settle) continue;
      for (int b = 0; b < bands; ++b) {
        const double* y = effect->Output(b);
        for (int n = 0; n < shape.BandBlockLength(b); ++n) sum[static_cast<size_t>(b)] += y[n] * y[n];
        count[static_cast<size_t>(b)] += shape.BandBlockLength(b);
      }
    }
    effect->Stop();
    for (int b = 0; b < bands; ++b)
      (*gainDb)[static_cast<size_t>(b)].push_back(
          Db(sum[static_cast<size_t>(b)] / static_cast<double>(count[static_cast<size_t>(b)]) / 0.5));
    progress.At(static_cast<int64_t>(i) + 1);
  }
}

// One input's way to its band folder.
struct Job {
  std::string input;  // empty: the built-in signal
  fs::path folder;
  std::string resynthesize, plotResponse, plotEnergy;  // final paths; empty: not asked
};

// The rebuilt signal of one channel lined up with the input as it streams: rebuilt sample r stands for
// input sample r - delay, compared with it on the way.
struct Lineup {
  std::deque<double> pending;  // input samples not yet met by their rebuilt sample
  int64_t produced = 0;
  double signal = 0, noise = 0;
  int64_t compared = 0;
  // Takes n rebuilt samples; appends those that line up with an input sample to `aligned`.
  void Take(const double* y, int n, int64_t delay, std::vector<double>* aligned) {
    for (int i = 0; i < n; ++i, ++produced) {
      if (produced < delay || pending.empty()) continue;
      const double x = pending.front();
      pending.pop_front();
      signal += x * x;
      noise += (x - y[i]) * (x - y[i]);
      ++compared;
      aligned->push_back(y[i]);
    }
  }
  double SnrDb() const {
    if (noise == 0) return std::numeric_limits<double>::infinity();
    return signal == 0 ? -std::numeric_limits<double>::infinity() : 10 * std::log10(signal / noise);
  }
};

class Split {
 public:
  Split(const Options& o, const host::Module& module, std::string modulePath, Job job, bool showProgress)
      : o_(o), module_(module), modulePath_(std::move(modulePath)), job_(std::move(job)), show_(showProgress) {}

  RunReport Run() {
    Open();
    Configure();
    MeasureDelay();
    CreateOutputs();
    ProcessInput();
    Flush();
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

  // One effect per channel, each registered and configured as a host would, before anything is written.
  void Configure() {
    const int L = o_.request.frame;
    effects_.push_back(Instance::Load(module_, L, in_->rate()));
    registration_ = effects_[0]->Register();
    settings_ = Resolve(registration_, o_.request);
    shape_.octave = settings_.tree == 1;
    shape_.stages = settings_.stages;
    shape_.frame = L;
    shape_.rate = in_->rate();
    for (int c = 1; c < channels_; ++c) {
      effects_.push_back(Instance::Load(module_, L, in_->rate()));
      effects_.back()->Register();
    }
    for (auto& e : effects_) {
      e->Configure(registration_, settings_);
      e->CheckPins(shape_, settings_.serial != 0);
    }
    for (const char* name : {kInfoProperty, kRatesProperty, kRangesProperty})
      report_.texts.emplace_back(name, effects_[0]->Text(registration_.Get(name)));
    report_.bankDelay = BankDelayFromText(report_.texts[0].second);
    // The prototype's own length; for a filter value outside the designs, the length the module's delay
    // text implies, (N-1)(2^S - 1) samples.
    const int64_t span = (int64_t{1} << shape_.stages) - 1;
    if (settings_.prototype)
      shape_.taps = static_cast<int>(settings_.prototype->h0.size());
    else if (report_.bankDelay && *report_.bankDelay > 0 && *report_.bankDelay % span == 0)
      shape_.taps = static_cast<int>(*report_.bankDelay / span + 1);
    report_.module = modulePath_;
    report_.input = in_->name();
    report_.inputFormat = in_->format();
    report_.sampleFormat = in_->subtype();
    report_.rate = in_->rate();
    report_.channels = channels_;
    report_.frame = L;
    report_.tree = settings_.treeLabel;
    report_.stages = settings_.stages;
    report_.filter = settings_.filterLabel;
    report_.layout = settings_.layoutLabel;
    report_.outputFormat = o_.format;
    report_.noFlush = o_.noFlush;
  }

  // The delay of analysis and synthesis, measured where nothing can make it ambiguous: an impulse through
  // a fresh effect with these settings, rebuilt, its peak found. Compared with "Info ORVS".
  void MeasureDelay() {
    auto& rs = report_.resynthesis;
    rs.asked = !job_.resynthesize.empty();
    rs.moduleDelay = report_.bankDelay;
    delay_ = report_.bankDelay.value_or(shape_.BankDelay());
    if (!settings_.prototype) {
      if (rs.asked)
        rs.refusal = "\"" + std::string(kFilterProperty) + "\" is " + settings_.filterLabel +
                     ", none of the four designs this tool can invert (C, D, E, E64): the bands cannot be "
                     "resynthesized, so there is no SNR and no " + job_.resynthesize;
      return;
    }
    const int L = shape_.frame;
    auto effect = Instance::Load(module_, L, in_->rate());
    effect->Register();
    effect->Configure(registration_, settings_);
    effect->CheckPins(shape_, settings_.serial != 0);
    StreamingSynthesizer synthesizer(shape_, settings_.prototype->h0);
    const int64_t reach = 2 * std::max<int64_t>(delay_, shape_.BankDelay()) + L;
    std::vector<double> x(static_cast<size_t>(L), 0.0), y(static_cast<size_t>(L));
    x[0] = 1.0;
    double best = -1;
    int64_t at = 0;
    effect->Start();
    for (int64_t k = 0; k * L < reach; ++k) {
      effect->Process(x.data());
      x[0] = 0.0;
      synthesizer.Push(BandPointers(*effect).data(), y.data());
      for (int n = 0; n < L; ++n)
        if (std::fabs(y[static_cast<size_t>(n)]) > best) best = std::fabs(y[static_cast<size_t>(n)]), at = k * L + n;
    }
    effect->Stop();
    rs.measuredDelay = at;
    if (report_.bankDelay && at != *report_.bankDelay) {
      const std::string says = "the bank delay measured with an impulse is " + std::to_string(at) +
                               " samples, but \"" + kInfoProperty + "\" says " + std::to_string(*report_.bankDelay);
      if (rs.asked) RunError(says + "; the module's bank or its text is wrong");
      Warn(says + "; the flush follows the measured delay");
    }
    delay_ = at;
  }

  std::vector<const double*> BandPointers(const Instance& effect) const {
    std::vector<const double*> p(static_cast<size_t>(shape_.BandCount()));
    const auto offsets = shape_.SerialOffsets();
    for (int b = 0; b < shape_.BandCount(); ++b)
      p[static_cast<size_t>(b)] =
          settings_.serial ? effect.Output(0) + offsets[static_cast<size_t>(b)] : effect.Output(b);
    return p;
  }

  // True when `path` names the input file: it is still being read, and a rename over it would lose it.
  bool IsInput(const fs::path& path) const {
    std::error_code ec;
    return !job_.input.empty() && job_.input != "-" && fs::equivalent(path, job_.input, ec);
  }

  void CreateOutputs() {
    const SampleFormat format = SampleFormatFromName(o_.format);
    const fs::path folder = job_.folder;
    for (const auto& [option, path] : {std::pair<const char*, const std::string&>{"--resynthesize", job_.resynthesize},
                                       {"--plot-response", job_.plotResponse},
                                       {"--plot-energy", job_.plotEnergy}})
      if (!path.empty() && IsInput(path))
        UsageError(std::string(option) + " '" + path + "' is the input; give another name, so that the input stays");
    earlier_ = ListedFiles(folder);
    if (settings_.serial) {
      const fs::path path = folder / "all-bands.wav";
      report_.serialFile = path.string();
      files_.push_back(outputs_.AddSound(path, shape_.rate, channels_, format));
      written_.push_back(path);
    }
    const auto offsets = shape_.SerialOffsets();
    for (int b = 0; b < shape_.BandCount(); ++b) {
      BandReport br;
      br.index = b;
      br.low = shape_.BandLow(b);
      br.high = shape_.BandHigh(b);
      br.rate = shape_.BandRate(b);
      br.samplesPerBlock = shape_.BandBlockLength(b);
      br.offset = settings_.serial ? offsets[static_cast<size_t>(b)] : 0;
      if (!settings_.serial) {
        const fs::path path = folder / BandFileName(shape_, b);
        br.file = path.string();
        files_.push_back(outputs_.AddSound(path, br.rate, channels_, format));
        written_.push_back(path);
      }
      report_.bands.push_back(br);
    }
    report_.folder = folder.string();
    if (report_.resynthesis.asked && report_.resynthesis.refusal.empty()) {
      const int container = ContainerFor(job_.resynthesize, format, channels_, "--resynthesize");
      rebuilt_ = outputs_.AddSound(job_.resynthesize, shape_.rate, channels_, format, container);
      written_.push_back(job_.resynthesize);
      for (int c = 0; c < channels_; ++c) synthesizers_.emplace_back(shape_, settings_.prototype->h0);
      alignments_.resize(static_cast<size_t>(channels_));
    }
    if (!job_.plotEnergy.empty()) energy_.emplace(shape_, in_->announced());
  }

  // Every channel through its own effect, then the bands interleaved into their files, the energy map and
  // the synthesis. `got`: input samples in the block (the rest is zero).
  void ProcessBlock(std::vector<double>& interleaved, int64_t got) {
    const int L = shape_.frame;
    const auto C = static_cast<size_t>(channels_);
    std::fill(interleaved.begin() + got * channels_, interleaved.end(), 0.0);
    channel_.resize(static_cast<size_t>(L));
    out_.resize(static_cast<size_t>(L) * C);
    for (size_t c = 0; c < C; ++c) {
      for (int n = 0; n < L; ++n) channel_[static_cast<size_t>(n)] = interleaved[static_cast<size_t>(n) * C + c];
      if (!alignments_.empty())
        alignments_[c].pending.insert(alignments_[c].pending.end(), channel_.begin(), channel_.begin() + got);
      effects_[c]->Process(channel_.data());
    }
    if (settings_.serial) {
      for (size_t c = 0; c < C; ++c) {
        const double* pin = effects_[c]->Output(0);
        for (int n = 0; n < L; ++n) out_[static_cast<size_t>(n) * C + c] = pin[n];
      }
      files_[0]->Write(out_.data(), L);
    }
    std::vector<std::vector<const double*>> bands(C);
    for (size_t c = 0; c < C; ++c) bands[c] = BandPointers(*effects_[c]);
    for (int b = 0; b < shape_.BandCount(); ++b) {
      const int n = shape_.BandBlockLength(b);
      BandReport& br = report_.bands[static_cast<size_t>(b)];
      for (size_t c = 0; c < C; ++c) {
        const double* y = bands[c][static_cast<size_t>(b)];
        for (int i = 0; i < n; ++i) {
          out_[static_cast<size_t>(i) * C + c] = y[i];
          br.peak = std::max(br.peak, std::fabs(y[i]));
          br.sumSquares += y[i] * y[i];
        }
        br.count += n;
        if (energy_) energy_->Add(b, y, n, c + 1 == C);
      }
      br.samples += n;
      if (!settings_.serial) files_[static_cast<size_t>(b)]->Write(out_.data(), n);
    }
    for (size_t c = 0; c < synthesizers_.size(); ++c) Rebuild(c, bands[c]);
    WriteRebuilt();
    ++report_.blocks;
  }

  // One block of bands of channel c through its synthesis; what lines up with the input is kept for the
  // rebuilt file.
  void Rebuild(size_t c, const std::vector<const double*>& bands) {
    rebuiltBlock_.resize(static_cast<size_t>(shape_.frame));
    synthesizers_[c].Push(bands.data(), rebuiltBlock_.data());
    aligned_.resize(synthesizers_.size());
    alignments_[c].Take(rebuiltBlock_.data(), shape_.frame, delay_, &aligned_[c]);
  }

  void WriteRebuilt() {
    if (!rebuilt_ || aligned_.empty() || aligned_[0].empty()) return;
    const size_t frames = aligned_[0].size(), C = aligned_.size();
    out_.resize(frames * C);
    for (size_t c = 0; c < C; ++c)
      for (size_t n = 0; n < frames; ++n) out_[n * C + c] = aligned_[c][n];
    rebuilt_->Write(out_.data(), static_cast<int64_t>(frames));
    for (auto& a : aligned_) a.clear();
  }

  void ProcessInput() {
    const int L = shape_.frame;
    std::vector<double> interleaved(static_cast<size_t>(L) * static_cast<size_t>(channels_));
    for (auto& e : effects_) e->Start();
    Progress progress(show_ && in_->announced() && *in_->announced() > kProgressAfterSeconds * in_->rate(),
                      synthesizers_.empty() ? "analysis" : "analysis and resynthesis", in_->announced(),
                      in_->rate());
    for (;;) {
      const int64_t got = in_->Read(interleaved.data(), L);
      if (got == 0) break;
      ProcessBlock(interleaved, got);
      progress.At(in_->read());
      if (got < L) break;
    }
    report_.frames = in_->read();
    if (report_.frames == 0) RunError("input " + Quoted(in_->name()) + " holds no samples; give a file with audio in it");
    report_.padding = report_.blocks * L - report_.frames;
  }

  // Zero blocks until the bank delay has passed, so that every input sample is in the bands; with
  // --no-flush none, and the synthesis alone runs on (on silent bands) to give the rebuilt file its length.
  void Flush() {
    const int L = shape_.frame;
    if (!o_.noFlush) {
      std::vector<double> zeros(static_cast<size_t>(L) * static_cast<size_t>(channels_));
      for (int64_t k = 0; k < FlushSamples(delay_, report_.padding, L) / L; ++k) {
        ProcessBlock(zeros, 0);
        report_.flush += L;
      }
    }
    for (auto& e : effects_) e->Stop();
    const std::vector<const double*> silent(static_cast<size_t>(shape_.BandCount()), nullptr);
    while (!alignments_.empty() && !alignments_[0].pending.empty()) {
      for (size_t c = 0; c < synthesizers_.size(); ++c) Rebuild(c, silent);
      WriteRebuilt();
    }
  }

  void Summarize() {
    double total = 0;  // a band sample stands for Decimation(b) input samples
    for (auto& br : report_.bands) total += br.sumSquares * shape_.Decimation(br.index);
    for (auto& br : report_.bands) br.share = total > 0 ? br.sumSquares * shape_.Decimation(br.index) / total : 0;
    if (in_->announced() && *in_->announced() > report_.frames) {
      report_.announced = in_->announced();
      Warn("input " + Quoted(in_->name()) + " is cut short: its header announces " + std::to_string(*in_->announced()) +
           " samples, the file holds " + std::to_string(report_.frames) + ", and all of those were used");
    }
    auto& rs = report_.resynthesis;
    if (rebuilt_) {
      for (const auto& a : alignments_) rs.channels.push_back({a.SnrDb(), a.compared});
      rs.file = job_.resynthesize;
      rs.peak = rebuilt_->peak();
      rs.clipped = rebuilt_->clipped();
      if (job_.input.empty()) rs.targetDb = TargetSnrDb(settings_.prototype->key, shape_.octave, shape_.stages);
    }
    // One line for every file that clipped.
    std::vector<std::string> clipped;
    int64_t samples = 0;
    if (settings_.serial && files_[0]->clipped()) clipped.push_back(report_.serialFile), samples += files_[0]->clipped();
    for (size_t b = 0; b < report_.bands.size(); ++b) {
      if (settings_.serial) continue;
      report_.bands[b].clipped = files_[b]->clipped();
      if (files_[b]->clipped()) clipped.push_back(report_.bands[b].file), samples += files_[b]->clipped();
    }
    if (rs.clipped) clipped.push_back(rs.file), samples += rs.clipped;
    if (!clipped.empty()) {
      std::string list;
      for (size_t i = 0; i < clipped.size(); ++i)
        list += (i == 0 ? "" : i + 1 == clipped.size() ? " and " : ", ") + clipped[i];
      Warn(std::to_string(samples) + " samples beyond full scale were clipped in " + list + "; --format f32 keeps them");
    }
    for (const auto& e : effects_)
      for (const auto& v : e->Violations()) report_.violations.push_back(v);
  }

  // The two pictures; what they are drawn from is gathered while the input streams.
  void DrawPictures() {
    const std::string bank = BankDescription(shape_, settings_.filterLabel);
    if (energy_) {
      const std::string subtitle = report_.input + "; " + bank + (channels_ > 1 ? "; all channels summed" : "");
      outputs_.AddText(job_.plotEnergy, EnergyPicture(PictureFormatOf("--plot-energy", job_.plotEnergy), shape_,
                                                      subtitle, energy_->ColumnSeconds(), energy_->Db(report_.frames)));
      report_.pictures.push_back(job_.plotEnergy);
      written_.push_back(job_.plotEnergy);
    }
    if (!job_.plotResponse.empty()) {
      std::vector<double> frequencies;
      std::vector<std::vector<double>> gain;
      MeasureResponse(module_, registration_, settings_, shape_, show_, &frequencies, &gain);
      outputs_.AddText(job_.plotResponse, ResponsePicture(PictureFormatOf("--plot-response", job_.plotResponse),
                                                          shape_, bank, frequencies, gain));
      report_.pictures.push_back(job_.plotResponse);
      written_.push_back(job_.plotResponse);
    }
  }

  // subbands.json, listing what this run writes into the folder; an earlier run's files that this one
  // does not write go at the commit. Band-like files no manifest lists are left alone, with a warning.
  void WriteManifest() {
    BandFolder f;
    f.toolVersion = SBZ_TOOL_VERSION;
    const host::Module::Identity id = module_.Identify();
    f.moduleName = id.name;
    f.moduleVersion = id.version;
    f.octave = shape_.octave;
    f.stages = shape_.stages;
    if (settings_.prototype) f.filter = settings_.prototype->key;
    f.filterLabel = settings_.filterLabel;
    f.filterValue = settings_.filter;
    f.serial = settings_.serial != 0;
    f.frame = shape_.frame;
    f.inputName = in_->fileName();
    f.frames = report_.frames;
    f.channels = channels_;
    f.rate = in_->rate();
    f.inputSampleFormat = in_->subtype();
    f.bankDelay = delay_;
    f.padding = report_.padding;
    f.flush = report_.flush;
    f.blocks = report_.blocks;
    f.sampleFormat = o_.format;
    const fs::path folder = fs::absolute(job_.folder).lexically_normal();
    for (const auto& w : written_)
      if (fs::absolute(w).lexically_normal().parent_path() == folder) f.files.push_back(w.filename().string());
    for (const auto& b : report_.bands) {
      BandFolder::Band band;
      band.index = b.index;
      band.file = settings_.serial ? "all-bands.wav" : fs::path(b.file).filename().string();
      band.low = b.low;
      band.high = b.high;
      band.rate = b.rate;
      band.samples = b.samples;
      band.samplesPerBlock = b.samplesPerBlock;
      band.offset = b.offset;
      f.bands.push_back(band);
    }
    outputs_.AddText(job_.folder / kManifestName, ManifestJson(f));
    const std::set<std::string> now(f.files.begin(), f.files.end());
    std::set<std::string> listed;
    if (earlier_)
      for (const auto& name : *earlier_) {
        listed.insert(name);
        if (!now.count(name) && !IsInput(job_.folder / name)) outputs_.RemoveAtCommit(job_.folder / name);
      }
    std::vector<std::string> strays;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(job_.folder, ec)) {
      const std::string name = e.path().filename().string();
      if (e.is_regular_file(ec) && BandLike(name) && !now.count(name) && !listed.count(name)) strays.push_back(name);
    }
    std::sort(strays.begin(), strays.end());
    if (!strays.empty())
      Warn(job_.folder.string() + " holds " + std::to_string(strays.size()) + " band file" +
           (strays.size() > 1 ? "s" : "") + " that no " + kManifestName + " lists (" + strays[0] +
           (strays.size() > 1 ? ", ..." : "") + "); they were left as they are");
  }

  static std::string Quoted(const std::string& name) { return name == "standard input" ? name : "'" + name + "'"; }
  void Warn(const std::string& line) { report_.warnings.push_back(line); }

  const Options& o_;
  const host::Module& module_;
  std::string modulePath_;
  Job job_;
  bool show_;
  std::optional<Input> in_;
  int channels_ = 0;
  std::vector<std::unique_ptr<Instance>> effects_;
  Registration registration_;
  Settings settings_;
  TreeShape shape_;
  int64_t delay_ = 0;
  RunReport report_;
  Outputs outputs_;
  std::vector<Outputs::Sound*> files_;
  Outputs::Sound* rebuilt_ = nullptr;
  std::vector<fs::path> written_;
  std::optional<std::vector<std::string>> earlier_;
  std::vector<StreamingSynthesizer> synthesizers_;
  std::vector<Lineup> alignments_;
  std::vector<std::vector<double>> aligned_;
  std::optional<EnergyMap> energy_;
  std::vector<double> channel_, out_, rebuiltBlock_;
};

std::unique_ptr<host::Module> LoadModule(const Options& o, std::string* path) {
  *path = o.module.empty() ? DefaultModulePath() : o.module;
  // A bare file name would send the loader searching the system's library paths instead of this folder.
  if (path->find('/') == std::string::npos) *path = "./" + *path;
  std::string error;
  auto module = host::Module::Open(*path, &error);
  if (!module)
    RunError(error + (o.module.empty() ? "; build it (cmake --build --preset native) or pass --module PATH"
                                       : "; check the path given to --module"));
  return module;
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
  RunReport report = Split(o, *module, modulePath, job, !o.quiet).Run();
  PrintWarnings(report.warnings);
  std::cout << (o.json ? JsonReport(report) : TextReport(report)) << std::flush;
  return kExitOk;
}

std::string Stem(const std::string& input) {
  return input == "-" ? "stdin" : fs::path(input).stem().string();
}

// Several inputs: each into <out>/<stem>/, its pictures and rebuilt file there too, on its own effects.
int RunBatch(const Options& o) {
  std::map<std::string, std::string> stems;
  for (const auto& input : o.inputs) {
    const std::string stem = Stem(input);
    if (stems.count(stem))
      UsageError("inputs '" + stems[stem] + "' and '" + input + "' share the name " + stem +
                 ", so both would write " + (fs::path(o.out) / stem).string() + "; rename one");
    stems[stem] = input;
  }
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
      job.folder = fs::path(o.out) / Stem(e.input);
      e.folder = job.folder.string();
      auto inside = [&](const std::string& name) {
        return name.empty() ? std::string() : (job.folder / fs::path(name).filename()).string();
      };
      job.resynthesize = inside(o.resynthesize);
      job.plotResponse = inside(o.plotResponse);
      job.plotEnergy = inside(o.plotEnergy);
      try {
        e.report = Split(o, *module, modulePath, job, false).Run();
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

int ParseFrame(const std::string& text, int stages) {
  long long v = 0;
  size_t used = 0;
  try {
    v = std::stoll(text, &used);
  } catch (const std::exception&) {
    used = 0;
  }
  if (used == 0 || used != text.size())
    UsageError("--frame '" + text + "' is not a number; give the samples per block, a multiple of 2^stages");
  if (v < 1 || v > kMaxFrame)
    UsageError("--frame " + text + " is outside 1 to " + std::to_string(kMaxFrame) +
               ", the samples per block this tool accepts");
  const long long step = 1LL << stages;
  if (v % step != 0) {
    const long long below = v / step * step, above = below + step;
    std::string nearest = below > 0 ? std::to_string(below) + " and " + std::to_string(above) : std::to_string(above);
    if (above > kMaxFrame) nearest = std::to_string(below);
    UsageError("--frame " + text + " is not a multiple of 2^" + std::to_string(stages) + " = " + std::to_string(step) +
               ", which " + std::to_string(stages) + " stages need; the nearest valid frame" +
               (nearest.find(" and ") != std::string::npos ? "s are " : " is ") + nearest);
  }
  return static_cast<int>(v);
}

int Run(const Options& given) {
  Options o = given;
  if (!o.fromBands.empty()) return RebuildFromBands(o);
  o.request.frame = ParseFrame(o.frame, o.request.stages);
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
