#include "tools/subbandize/Run.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <iostream>

#include "tools/subbandize/Audio.h"
#include "tools/subbandize/Failure.h"
#include "tools/subbandize/Identity.h"
#include "tools/subbandize/Plots.h"
#include "tools/subbandize/Report.h"
#include "tools/subbandize/Synthesis.h"

namespace fs = std::filesystem;

namespace subbandize {

namespace {

constexpr double kProgressAfterSeconds = 5.0;  // shorter inputs finish before a bar would help
constexpr int kEnergyColumns = 480;

// Band energy over time, each band's samples placed at the input time they stand for, less the band's
// path delay, so that one transient lands in the same column in every band.
class EnergyMap {
 public:
  EnergyMap(const TreeShape& shape, int64_t frames)
      : shape_(shape),
        columns_(static_cast<int>(std::clamp<int64_t>(frames / 64, 1, kEnergyColumns))),
        columnSamples_(static_cast<double>(frames) / columns_),
        sum_(static_cast<size_t>(shape.BandCount()), std::vector<double>(static_cast<size_t>(columns_))),
        count_(sum_.size(), std::vector<int64_t>(static_cast<size_t>(columns_))),
        next_(sum_.size()) {}

  // The next `n` samples of band b of one channel; `first` marks the channel that advances the clock.
  void Add(int band, const double* x, int n, bool advance) {
    const auto b = static_cast<size_t>(band);
    const double decimation = shape_.Decimation(band), delay = shape_.PathDelay(band);
    for (int i = 0; i < n; ++i) {
      const double t = static_cast<double>(next_[b] + i) * decimation - delay;
      if (t < 0) continue;
      const auto c = static_cast<int64_t>(t / columnSamples_);
      if (c >= columns_) break;
      sum_[b][static_cast<size_t>(c)] += x[i] * x[i];
      ++count_[b][static_cast<size_t>(c)];
    }
    if (advance) next_[b] += n;
  }

  std::vector<std::vector<double>> Db() const {
    std::vector<std::vector<double>> db(sum_.size(), std::vector<double>(static_cast<size_t>(columns_)));
    for (size_t b = 0; b < sum_.size(); ++b)
      for (size_t c = 0; c < db[b].size(); ++c)
        db[b][c] = count_[b][c] ? subbandize::Db(sum_[b][c] / static_cast<double>(count_[b][c]))
                                : -std::numeric_limits<double>::infinity();
    return db;
  }
  double ColumnSeconds() const { return columnSamples_ / shape_.rate; }

 private:
  TreeShape shape_;
  int columns_;
  double columnSamples_;
  std::vector<std::vector<double>> sum_;
  std::vector<std::vector<int64_t>> count_;
  std::vector<int64_t> next_;
};

class Progress {
 public:
  Progress(const Input& in, bool quiet)
      : total_(in.frames()),
        rate_(in.rate()),
        on_(!quiet && isatty(STDERR_FILENO) && static_cast<double>(in.frames()) / in.rate() > kProgressAfterSeconds),
        start_(Clock::now()),
        last_(start_) {}
  ~Progress() {
    if (on_ && shown_) std::fprintf(stderr, "\r\033[K");
  }
  void At(int64_t done) {
    if (!on_) return;
    const auto now = Clock::now();
    if (now - last_ < std::chrono::milliseconds(100)) return;
    last_ = now;
    shown_ = true;
    const double elapsed = std::chrono::duration<double>(now - start_).count();
    const double fraction = std::min(1.0, static_cast<double>(done) / static_cast<double>(total_));
    const int width = 30, filled = static_cast<int>(fraction * width);
    std::fprintf(stderr, "\r[%s%s] %8.1f / %.1f s  %3.0f %%  %6.1fx real time",
                 std::string(static_cast<size_t>(filled), '#').c_str(),
                 std::string(static_cast<size_t>(width - filled), '.').c_str(), static_cast<double>(done) / rate_,
                 static_cast<double>(total_) / rate_, 100 * fraction,
                 elapsed > 0 ? static_cast<double>(done) / rate_ / elapsed : 0.0);
    std::fflush(stderr);
  }

 private:
  using Clock = std::chrono::steady_clock;
  int64_t total_;
  double rate_;
  bool on_;
  bool shown_ = false;
  Clock::time_point start_, last_;
};

std::string BandFileName(const TreeShape& shape, int band) {
  const int digits = static_cast<int>(std::to_string(shape.BandCount() - 1).size());
  std::string index = std::to_string(band);
  index = std::string(static_cast<size_t>(digits) - index.size(), '0') + index;
  return "band" + index + "_" + FormatHz(shape.BandLow(band)) + "-" + FormatHz(shape.BandHigh(band)) + "Hz.wav";
}

// Target SNRs on the built-in signal: the default 4-stage octave tree, and a 3-stage uniform tree about
// 2 dB lower.
std::optional<double> TargetDb(const TreeShape& shape, const std::string& design) {
  double base = 0;
  if (design == "C")
    base = 60;
  else if (design == "D")
    base = 52;
  else if (design == "E")
    base = 35;
  else if (design == "E64")
    base = 53;
  else
    return std::nullopt;
  if (shape.octave && shape.stages == 4) return base;
  if (!shape.octave && shape.stages == 3) return base - 2;
  return std::nullopt;
}

// Sines across 0..fs/2 through a fresh effect, one run per frequency, band power against the sine's.
void MeasureResponse(const host::Module& module, const Registration& registration, Settings settings,
                     const TreeShape& shape, std::vector<double>* frequencies,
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
  for (const double f : *frequencies) {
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
  }
}

}  // namespace

int Run(const Options& o) {
  const Request& request = o.request;
  if (request.frame % (1 << request.stages) != 0)
    UsageError("--frame " + std::to_string(request.frame) + " is not a multiple of 2^" +
               std::to_string(request.stages) + " = " + std::to_string(1 << request.stages) + ", which " +
               std::to_string(request.stages) + " stages need; choose a frame that is");
  if (!o.resynthesize.empty() && fs::path(o.resynthesize).extension() != ".wav")
    UsageError("--resynthesize '" + o.resynthesize +
               "': the rebuilt signal is written as WAV; give a name ending in .wav");
  PictureFormat responseFormat{}, energyFormat{};
  if (!o.plotResponse.empty()) responseFormat = CheckPictureDestination("--plot-response", o.plotResponse, o.out);
  if (!o.plotEnergy.empty()) energyFormat = CheckPictureDestination("--plot-energy", o.plotEnergy, o.out);

  std::string modulePath = o.module.empty() ? DefaultModulePath() : o.module;
  // A bare file name would send the loader searching the system's library paths instead of this folder.
  if (modulePath.find('/') == std::string::npos) modulePath = "./" + modulePath;
  std::string error;
  const auto module = host::Module::Open(modulePath, &error);
  if (!module)
    RunError(error + (o.module.empty() ? "; build it (cmake --build --preset native) or pass --module PATH"
                                       : "; check the path given to --module"));

  Input in = o.input.empty() ? Input::BuiltIn() : Input::Open(o.input);
  const int channels = in.channels();
  const int L = request.frame;

  // One effect per channel, each registered and configured as a host would.
  std::vector<std::unique_ptr<Instance>> effects;
  effects.push_back(Instance::Load(*module, L, in.rate()));
  const Registration registration = effects[0]->Register();
  const Settings settings = Resolve(registration, request);  // before anything is processed or written
  TreeShape shape;
  shape.octave = settings.tree == 1;
  shape.stages = settings.stages;
  shape.frame = L;
  shape.rate = in.rate();
  shape.taps = settings.prototype ? static_cast<int>(settings.prototype->h0.size()) : (settings.filter == 3 ? 64 : 32);
  for (int c = 1; c < channels; ++c) {
    effects.push_back(Instance::Load(*module, L, in.rate()));
    effects.back()->Register();
  }
  for (auto& e : effects) {
    e->Configure(registration, settings);
    e->CheckPins(shape, settings.serial != 0);
  }

  RunReport report;
  report.module = modulePath;
  report.input = in.name();
  report.inputFormat = in.format();
  report.rate = in.rate();
  report.channels = channels;
  report.frames = in.frames();
  report.frame = L;
  report.blocks = (in.frames() + L - 1) / L;
  report.padding = static_cast<int>(report.blocks * L - in.frames());
  report.tree = settings.treeLabel;
  report.stages = settings.stages;
  report.filter = settings.filterLabel;
  report.layout = settings.layoutLabel;
  report.outputFormat = o.format;
  for (const char* name : {kInfoProperty, kRatesProperty, kRangesProperty})
    report.texts.emplace_back(name, effects[0]->Text(registration.Get(name)));

  const int bands = shape.BandCount();
  const bool serial = settings.serial != 0;
  const SampleFormat format = SampleFormatFromName(o.format);
  Outputs outputs;
  std::vector<Outputs::Sound*> files;
  if (serial) {
    const fs::path path = fs::path(o.out) / "all-bands.wav";
    report.serialFile = path.string();
    files.push_back(outputs.AddSound(path, shape.rate, channels, format));
  }
  for (int b = 0; b < bands; ++b) {
    BandReport br;
    br.index = b;
    br.low = shape.BandLow(b);
    br.high = shape.BandHigh(b);
    br.rate = shape.BandRate(b);
    br.samples = report.blocks * shape.BandBlockLength(b);
    if (!serial) {
      const fs::path path = fs::path(o.out) / BandFileName(shape, b);
      br.file = path.string();
      files.push_back(outputs.AddSound(path, br.rate, channels, format));
    }
    report.bands.push_back(br);
  }

  const bool resynthesize = !o.resynthesize.empty();
  std::vector<std::vector<double>> original(resynthesize ? static_cast<size_t>(channels) : 0);
  std::vector<Bands> delivered(resynthesize ? static_cast<size_t>(channels) : 0, Bands(static_cast<size_t>(bands)));
  std::optional<EnergyMap> energy;
  if (!o.plotEnergy.empty()) energy.emplace(shape, in.frames());

  // Block by block: every channel through its own effect, then the bands interleaved into their files.
  const std::vector<int> offsets = shape.SerialOffsets();
  std::vector<double> interleaved(static_cast<size_t>(L) * static_cast<size_t>(channels));
  std::vector<double> channel(static_cast<size_t>(L));
  std::vector<double> out(static_cast<size_t>(L) * static_cast<size_t>(channels));
  for (auto& e : effects) e->Start();
  Progress progress(in, o.quiet);
  int64_t done = 0;
  for (int64_t k = 0; k < report.blocks; ++k) {
    const int64_t got = in.Read(interleaved.data(), L);
    if (got < std::min<int64_t>(L, in.frames() - done))
      RunError("input '" + in.name() + "' ended after " + std::to_string(done + got) + " of the " +
               std::to_string(in.frames()) + " samples its header announces; the file is cut short");
    std::fill(interleaved.begin() + got * channels, interleaved.end(), 0.0);
    for (int c = 0; c < channels; ++c) {
      for (int n = 0; n < L; ++n) channel[static_cast<size_t>(n)] = interleaved[static_cast<size_t>(n * channels + c)];
      if (resynthesize)
        original[static_cast<size_t>(c)].insert(original[static_cast<size_t>(c)].end(), channel.begin(),
                                                channel.begin() + got);
      effects[static_cast<size_t>(c)]->Process(channel.data());
    }
    if (serial) {
      for (int c = 0; c < channels; ++c) {
        const double* pin = effects[static_cast<size_t>(c)]->Output(0);
        for (int n = 0; n < L; ++n) out[static_cast<size_t>(n * channels + c)] = pin[n];
      }
      files[0]->Write(out.data(), L);
    }
    for (int b = 0; b < bands; ++b) {
      const int n = shape.BandBlockLength(b);
      BandReport& br = report.bands[static_cast<size_t>(b)];
      for (int c = 0; c < channels; ++c) {
        const double* y = serial ? effects[static_cast<size_t>(c)]->Output(0) + offsets[static_cast<size_t>(b)]
                                 : effects[static_cast<size_t>(c)]->Output(b);
        for (int i = 0; i < n; ++i) {
          out[static_cast<size_t>(i * channels + c)] = y[i];
          br.peak = std::max(br.peak, std::fabs(y[i]));
          br.sumSquares += y[i] * y[i];
        }
        br.count += n;
        if (energy) energy->Add(b, y, n, c == channels - 1);
        if (resynthesize) {
          auto& stream = delivered[static_cast<size_t>(c)][static_cast<size_t>(b)];
          stream.insert(stream.end(), y, y + n);
        }
      }
      if (!serial) files[static_cast<size_t>(b)]->Write(out.data(), n);
    }
    done += got;
    progress.At(done);
  }
  for (auto& e : effects) e->Stop();
  if (in.Read(interleaved.data(), 1) != 0) RunError("input '" + in.name() + "' held more samples than its header said");

  // Shares of the input energy: a band sample stands for Decimation(b) input samples.
  double total = 0;
  for (auto& br : report.bands) total += br.sumSquares * shape.Decimation(br.index);
  for (auto& br : report.bands) br.share = total > 0 ? br.sumSquares * shape.Decimation(br.index) / total : 0;

  const std::string bank = BankDescription(shape, settings.filterLabel);
  if (energy) {
    const std::string subtitle = report.input + "; " + bank + (channels > 1 ? "; all channels summed" : "");
    outputs.AddText(o.plotEnergy, EnergyPicture(energyFormat, shape, subtitle, energy->ColumnSeconds(), energy->Db()));
    report.pictures.push_back(o.plotEnergy);
  }
  if (!o.plotResponse.empty()) {
    std::vector<double> frequencies;
    std::vector<std::vector<double>> gain;
    MeasureResponse(*module, registration, settings, shape, &frequencies, &gain);
    outputs.AddText(o.plotResponse, ResponsePicture(responseFormat, shape, bank, frequencies, gain));
    report.pictures.push_back(o.plotResponse);
  }

  auto& rs = report.resynthesis;
  if (resynthesize) {
    rs.asked = true;
    rs.moduleDelay = BankDelayFromText(report.texts[0].second);
    if (!settings.prototype) {
      rs.refusal = "\"" + std::string(kFilterProperty) + "\" is " + settings.filterLabel +
                   ", none of the four designs this tool can invert (C, D, E, E64): the bands cannot be "
                   "resynthesized, so there is no SNR and no " +
                   o.resynthesize;
    } else {
      if (o.input.empty()) rs.targetDb = TargetDb(shape, settings.prototype->key);
      std::vector<std::vector<double>> aligned;
      for (int c = 0; c < channels; ++c) {
        const auto rebuilt = Synthesize(shape, settings.prototype->h0, delivered[static_cast<size_t>(c)]);
        const auto& x = original[static_cast<size_t>(c)];
        const Alignment a = Align(x, rebuilt, static_cast<int64_t>(x.size()), rs.moduleDelay);
        rs.channels.push_back(a);
        std::vector<double> y(x.size(), 0.0);
        for (size_t n = 0; n < y.size() && n + static_cast<size_t>(a.delay) < rebuilt.size(); ++n)
          y[n] = rebuilt[n + static_cast<size_t>(a.delay)];
        aligned.push_back(std::move(y));
      }
      std::vector<double> frames(static_cast<size_t>(in.frames()) * static_cast<size_t>(channels));
      for (size_t n = 0; n < static_cast<size_t>(in.frames()); ++n)
        for (int c = 0; c < channels; ++c)
          frames[n * static_cast<size_t>(channels) + static_cast<size_t>(c)] = aligned[static_cast<size_t>(c)][n];
      outputs.AddSound(o.resynthesize, shape.rate, channels, format)->Write(frames.data(), in.frames());
      rs.file = o.resynthesize;
    }
  }
  for (const auto& e : effects)
    for (const auto& v : e->Violations()) report.violations.push_back(v);

  outputs.Commit();
  std::cout << (o.json ? JsonReport(report) : TextReport(report)) << std::flush;
  if (rs.asked && rs.refusal.empty() && !rs.DelayMatches()) {
    std::cerr << "subbandize: the delay found by resynthesis differs from the bank delay the module reports in \""
              << kInfoProperty << "\"; the module's bank or its text is wrong\n";
    return kExitFailure;
  }
  return kExitOk;
}

}  // namespace subbandize
