// The page's C entry points into the pipeline, compiled to WebAssembly: a map from the page's messages to
// pipeline calls, as lv2/Plugin.cpp is from ports. The module is linked in and run through the reference
// host like every other face's (host::Module::FromExports): the split is the pipeline's Splitter, one
// effect through each channel in turn, a fresh stream each; its tail, delay, first-block check, texts,
// manifest and response measurement are the pipeline's, and so are playback (the Engine, web/src/Player.h)
// and the rebuilds (pipeline/Rebuild.h). The controls' names, ranges, defaults and messages come from the
// settings table in the page's words (Face::kPage).
//
// Errors: no exception leaves this file. A call that can fail returns a status (pipeline::ExitStatus: 0
// done, 2 a setting the user can change, 1 anything else) and keeps its message beside it.
// JavaScript owns nothing here: every object is made by a *_new and ended by its *_free; strings and
// buffers are reached through the addresses these functions return, valid until the next call on the
// object that made them or until it is freed.
#include <emscripten/emscripten.h>
#include <wasm_simd128.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "PlugIn/Algorithms/Multirate/EffectInfo.h"
#include "PlugIn/Algorithms/Multirate/Exports.h"
#include "host/Module.h"
#include "pipeline/Driver.h"
#include "pipeline/Engine.h"
#include "pipeline/Failure.h"
#include "pipeline/FolderManifest.h"
#include "pipeline/Gains.h"
#include "pipeline/Manifest.h"
#include "pipeline/Measure.h"
#include "pipeline/Rebuild.h"
#include "pipeline/Settings.h"
#include "pipeline/Splitter.h"
#include "pipeline/Synthesis.h"
#include "pipeline/Tree.h"
#include "web/src/Player.h"

#define SBZ_WEB extern "C" EMSCRIPTEN_KEEPALIVE

namespace {

// The module built into the page, held as every face holds one. Made once and never changed.
const host::Module& Linked() {
  static const std::unique_ptr<host::Module> module =
      host::Module::FromExports({&LoadEffect, &UnLoadEffect, &QVORVSDefProps}, SBZ_VERSION);
  return *module;
}

// What the last call of an object that can fail gave.
struct Outcome {
  int32_t status = pipeline::kExitOk;
  std::string message;
};

template <class Work>
int32_t Guarded(Outcome& outcome, Work&& work) {
  try {
    work();
    outcome = {};
  } catch (const pipeline::Failure& e) {
    outcome = {e.status(), e.what()};
  } catch (const std::bad_alloc&) {
    outcome = {pipeline::kExitFailure, "the page ran out of memory"};
  } catch (const std::exception& e) {
    outcome = {pipeline::kExitFailure, e.what()};
  }
  return outcome.status;
}

// The page's settings as a request: the tree and filter are given by their choices' values, named as the
// table names them (a value no choice has is named by its number, and refused by Resolve).
pipeline::Request RequestOf(int32_t tree, int32_t stages, int32_t filter, int32_t frame) {
  pipeline::Request r;
  const pipeline::Choice* t = pipeline::ChoiceOfValue(pipeline::kTreeSetting, tree);
  const pipeline::Choice* f = pipeline::ChoiceOfValue(pipeline::kFilterSetting, filter);
  r.tree = t ? t->name : std::to_string(tree);
  r.filter = f ? f->name : std::to_string(filter);
  r.layout = pipeline::LayoutName(false);
  r.stages = stages;
  r.frame = frame;
  r.face = pipeline::Face::kPage;
  return r;
}

// What the page shows of a bank: the module's texts and the pipeline's description of its bands.
struct Bank {
  Outcome outcome;
  pipeline::Settings settings;
  pipeline::TreeShape shape;
  std::vector<std::string> texts;  // "Info ORVS", "Subband Sample Rate", "Subband Range"
  std::vector<std::string> files;  // band b's file in a band folder
  std::string description;

  void Describe(const pipeline::Settings& s, const pipeline::TreeShape& bank, std::vector<std::string> t) {
    settings = s;
    shape = bank;
    texts = std::move(t);
    files.clear();
    for (int b = 0; b < shape.BandCount(); ++b) files.push_back(pipeline::BandFileName(shape, b));
    description = pipeline::BankDescription(shape, settings.filterLabel);
  }
  void Clear() {
    texts.assign(3, std::string());
    files.clear();
    shape = {};
    shape.stages = 0;  // no bands
  }
  int BandCount() const { return shape.stages > 0 ? shape.BandCount() : 0; }
};

// The split of one sound, every channel through the pipeline's splitter in turn, its bands written as
// 32-bit floats where the page keeps them; then the response measured on the same effect.
class SoundSplit {
 public:
  int32_t Make(int32_t tree, int32_t stages, int32_t filter, int32_t frame, int32_t rate) {
    const int32_t status = Guarded(bank_.outcome, [&] {
      splitter_ = std::make_unique<pipeline::Splitter>(Linked(), RequestOf(tree, stages, filter, frame), rate, false);
      splitter_->MeasureDelay();
      std::vector<std::string> texts;
      for (const auto& t : splitter_->texts()) texts.push_back(t.second);
      bank_.Describe(splitter_->settings(), splitter_->shape(), std::move(texts));
    });
    if (status != pipeline::kExitOk) {
      splitter_.reset();
      bank_.Clear();
    }
    return status;
  }
  Bank& bank() { return bank_; }
  int64_t delay() const { return splitter_->delay(); }

  // A sound of `frames` frames and `channels` channels: its tail, and the blocks every band gets.
  void Plan(int64_t frames, int32_t channels) {
    frames_ = frames;
    channels_ = channels;
    tail_ = splitter_->TailOf(frames, true);
    blocks_ = (frames + tail_.frames()) / splitter_->shape().frame;
    const size_t B = static_cast<size_t>(bank_.BandCount());
    peak_.assign(B, 0.0);
    sum_.assign(B, 0.0);
    // Take's two runs of bands: the second starts at the first band with at least half of a block's
    // samples before it.
    const int L = splitter_->shape().frame;
    lengths_.clear();
    for (int b = 0; b < static_cast<int>(B); ++b) lengths_.push_back(static_cast<size_t>(bank_.shape.BandBlockLength(b)));
    half_ = 0;
    for (size_t at = 0; half_ < static_cast<int>(B) && 2 * at < static_cast<size_t>(L); ++half_) at += lengths_[static_cast<size_t>(half_)];
  }
  const pipeline::Splitter::Tail& tail() const { return tail_; }
  int64_t blocks() const { return blocks_; }

  // One channel's stream, its bands into bands[b] (blocks() * BandBlockLength(b) floats each).
  int32_t Begin(float* const* bands) {
    return Guarded(bank_.outcome, [&] {
      const pipeline::TreeShape& shape = splitter_->shape();
      to_.assign(bands, bands + shape.BandCount());
      written_ = 0;
      input_.assign(static_cast<size_t>(shape.frame), 0.0);
      Room(1);
      splitter_->Begin(1);
    });
  }
  // n frames of the channel, a block at a time, so that the block's bands are still in the cache when
  // they are converted.
  int32_t Feed(const float* x, int64_t n) {
    return Guarded(bank_.outcome, [&] {
      const int L = splitter_->shape().frame;
      double* in = input_.data();
      for (int64_t done = 0; done < n;) {
        const int64_t take = std::min<int64_t>(n - done, L - splitter_->pending());
        for (int64_t i = 0; i < take; ++i) in[i] = x[done + i];
        const int64_t blocks = splitter_->BlocksFor(take);
        splitter_->Feed(in, take, cells_.data());
        Take(blocks);
        done += take;
      }
    });
  }
  // The tail after the channel's last frame, and the end of its stream.
  int32_t Finish() {
    return Guarded(bank_.outcome, [&] {
      const int64_t blocks = splitter_->BlocksFor(tail_.frames());  // with the frames held short of a block
      Room(blocks);
      splitter_->Finish(tail_, cells_.data());
      Take(blocks);
    });
  }

  double peak(int b) const { return peak_[static_cast<size_t>(b)]; }
  // Root mean square over every sample of the band's files, all channels.
  double rms(int b) const {
    const double samples = static_cast<double>(channels_) * static_cast<double>(blocks_) * bank_.shape.BandBlockLength(b);
    return samples > 0 ? std::sqrt(sum_[static_cast<size_t>(b)] / samples) : 0;
  }
  double share(int b) const { return pipeline::EnergyShares(bank_.shape, sum_)[static_cast<size_t>(b)]; }

  // The band folder's manifest for the sound (name and sample format as the page read them), its band
  // files in `bandFormat` (a name of the table's sample formats).
  int32_t Manifest(const char* name, const char* inputFormat, const char* bandFormat) {
    return Guarded(bank_.outcome, [&] {
      if (!pipeline::SampleFormatFromName(bandFormat))
        pipeline::UsageError(pipeline::NotAChoice(pipeline::kFormatSetting, pipeline::Face::kPage, bandFormat));
      const pipeline::Source source{name, frames_, channels_, static_cast<int>(bank_.shape.rate), inputFormat};
      pipeline::BandFolder folder = pipeline::StreamManifest(*splitter_, Linked(), source, tail_, bandFormat, SBZ_VERSION);
      for (const auto& band : folder.bands) folder.files.push_back(band.file);
      manifest_ = pipeline::ManifestJson(folder);
    });
  }
  const std::string& manifest() const { return manifest_; }

  // The response, measured `count` frequencies at a time on the split's own effect.
  pipeline::ResponseSweep& sweep() {
    if (!sweep_) sweep_ = std::make_unique<pipeline::ResponseSweep>(bank_.shape);
    return *sweep_;
  }
  int32_t Measure(int32_t count) {
    return Guarded(bank_.outcome, [&] {
      Room(1);
      const int B = bank_.BandCount();
      const pipeline::BlockStream stream{[&] { splitter_->Begin(1); },
                                         [&](const double* x, const double** bands) {
                                           splitter_->Feed(x, splitter_->shape().frame, cells_.data());
                                           for (int b = 0; b < B; ++b) bands[b] = cells_[static_cast<size_t>(b)];
                                         },
                                         [&] { splitter_->Stop(); }};
      sweep().Measure(static_cast<size_t>(count), stream);
    });
  }

  // A rebuild of one channel of this split: whole (band -1), or one band alone.
  std::unique_ptr<pipeline::Rebuilder> Rebuilder(int32_t band) const {
    const auto& prototype = splitter_->settings().prototype;
    if (!prototype) return nullptr;
    return std::make_unique<pipeline::Rebuilder>(bank_.shape, prototype->h0, 1, splitter_->delay(), frames_,
                                                 band < 0 ? std::nullopt : std::optional<int>(band));
  }

 private:
  // Work buffers for at least `blocks` blocks of every band: band b's at cells_[b].
  void Room(int64_t blocks) {
    const pipeline::TreeShape& shape = splitter_->shape();
    if (static_cast<int64_t>(work_.size()) >= blocks * shape.frame) return;
    work_.assign(static_cast<size_t>(blocks * shape.frame), 0.0);
    cells_.clear();
    for (int b = 0, at = 0; b < shape.BandCount(); at += static_cast<int>(blocks) * shape.BandBlockLength(b), ++b)
      cells_.push_back(work_.data() + at);
  }
  // `blocks` blocks of every band from the work buffers to the page's, and into the levels. A band's sum
  // of squares is a chain of dependent additions in the band's sample order (the tool's order, so the
  // table's figures match it bit for bit); the bands are taken as two runs of about equal length, bands
  // [0, half_) and [half_, B), stepped side by side, so that the two runs' chains overlap. The floats and
  // the peaks, which no order changes, go first, four samples a step in WebAssembly SIMD.
  void Take(int64_t blocks) {
    if (written_ + blocks > blocks_) pipeline::RunError("the split gave more blocks than its plan");
    const int B = static_cast<int>(to_.size());
    auto length = [&](int b) { return static_cast<size_t>(blocks) * lengths_[static_cast<size_t>(b)]; };
    for (int b = 0; b < B; ++b) {
      const auto k = static_cast<size_t>(b);
      peak_[k] = ToFloats(cells_[k], length(b), to_[k], peak_[k]);
    }
    int a = 0, b = half_;
    size_t ia = 0, ib = 0;
    while (a < half_ && b < B) {
      const size_t n = std::min(length(a) - ia, length(b) - ib);
      const double* fa = cells_[static_cast<size_t>(a)] + ia;
      const double* fb = cells_[static_cast<size_t>(b)] + ib;
      double sa = sum_[static_cast<size_t>(a)], sb = sum_[static_cast<size_t>(b)];
      for (size_t i = 0; i < n; ++i) {
        sa += fa[i] * fa[i];
        sb += fb[i] * fb[i];
      }
      sum_[static_cast<size_t>(a)] = sa;
      sum_[static_cast<size_t>(b)] = sb;
      if ((ia += n) == length(a)) ++a, ia = 0;
      if ((ib += n) == length(b)) ++b, ib = 0;
    }
    auto rest = [&](int band, size_t from) {
      const double* f = cells_[static_cast<size_t>(band)];
      double sum = sum_[static_cast<size_t>(band)];
      for (size_t i = from, m = length(band); i < m; ++i) sum += f[i] * f[i];
      sum_[static_cast<size_t>(band)] = sum;
    };
    for (; a < half_; ++a, ia = 0) rest(a, ia);
    for (; b < B; ++b, ib = 0) rest(b, ib);
    for (int k = 0; k < B; ++k) to_[static_cast<size_t>(k)] += length(k);
    written_ += blocks;
  }
  // from[0, n) into to[0, n) as floats; returns the largest of peak and their magnitudes. pmax takes a
  // lane's new value only when it is strictly higher, as std::max does, so the peak is the scalar loop's.
  static double ToFloats(const double* from, size_t n, float* to, double peak) {
    v128_t p0 = wasm_f64x2_splat(peak), p1 = p0;
    size_t i = 0;
    for (; i + 4 <= n; i += 4) {
      const v128_t u = wasm_v128_load(from + i), v = wasm_v128_load(from + i + 2);
      wasm_v128_store(to + i, wasm_i32x4_shuffle(wasm_f32x4_demote_f64x2_zero(u), wasm_f32x4_demote_f64x2_zero(v), 0, 1, 4, 5));
      p0 = wasm_f64x2_pmax(p0, wasm_f64x2_abs(u));
      p1 = wasm_f64x2_pmax(p1, wasm_f64x2_abs(v));
    }
    for (; i < n; ++i) {
      to[i] = static_cast<float>(from[i]);
      peak = std::max(peak, std::fabs(from[i]));
    }
    for (const double p : {wasm_f64x2_extract_lane(p0, 0), wasm_f64x2_extract_lane(p0, 1), wasm_f64x2_extract_lane(p1, 0),
                           wasm_f64x2_extract_lane(p1, 1)})
      peak = std::max(peak, p);
    return peak;
  }

  Bank bank_;
  std::unique_ptr<pipeline::Splitter> splitter_;
  int64_t frames_ = 0;
  int32_t channels_ = 0;
  pipeline::Splitter::Tail tail_;
  int64_t blocks_ = 0, written_ = 0;
  std::vector<size_t> lengths_;  // per band: samples per block
  int half_ = 0;                 // Take's second run of bands starts here
  std::vector<float*> to_;
  std::vector<double> input_, work_;
  std::vector<double*> cells_;
  std::vector<double> peak_, sum_;  // per band, over every channel split so far
  std::string manifest_;
  std::unique_ptr<pipeline::ResponseSweep> sweep_;
};

// A rebuild of one channel for the downloads, and its buffers for one block.
struct Rebuild {
  std::unique_ptr<pipeline::Rebuilder> rebuilder;
  pipeline::TreeShape shape;
  std::vector<std::vector<double>> bands;
  std::vector<const double*> pointers;
  std::vector<double> out;
};

const pipeline::Setting& SettingOf(int32_t k) {
  const pipeline::Setting* all[] = {&pipeline::kTreeSetting, &pipeline::kStagesSetting, &pipeline::kFilterSetting,
                                    &pipeline::kFrameSetting};
  return *all[k < 0 || k > 3 ? 0 : k];
}

Bank& BankOf(void* v) { return *static_cast<Bank*>(v); }

}  // namespace

// --- the settings table, for the page's controls ---
// Setting k (0 tree, 1 stages, 2 filter, 3 frame): the module's property it sets ("Tree structure", "Num
// Stage", "QMF filter"; the table's label for the frame), its range and default.
SBZ_WEB const char* sbz_setting_name(int32_t k) {
  const pipeline::Setting& s = SettingOf(k);
  return s.property ? s.property : s.label;
}
SBZ_WEB const char* sbz_setting_help(int32_t k) { return SettingOf(k).help; }
SBZ_WEB int32_t sbz_setting_minimum(int32_t k) { return SettingOf(k).minimum; }
SBZ_WEB int32_t sbz_setting_maximum(int32_t k) { return SettingOf(k).maximum; }
SBZ_WEB int32_t sbz_setting_default(int32_t k) { return SettingOf(k).fallback; }
// Choice c of setting k: its label (the module's), or null past the end; its value.
SBZ_WEB const char* sbz_choice_label(int32_t k, int32_t c) {
  const pipeline::Setting& s = SettingOf(k);
  return c >= 0 && c < s.choiceCount ? s.choices[c].label : nullptr;
}
SBZ_WEB int32_t sbz_choice_value(int32_t k, int32_t c) { return SettingOf(k).choices[c].value; }
// The value of setting k's default choice.
SBZ_WEB int32_t sbz_choice_default(int32_t k) { return pipeline::DefaultChoice(SettingOf(k)).value; }
// The bank of a tree value and stage count: whether the tree is the octave one (1) or not (0), its bands,
// and the step every frame must be a multiple of.
SBZ_WEB int32_t sbz_tree_octave(int32_t tree) { return sbz::IsOctave(tree) ? 1 : 0; }
SBZ_WEB int32_t sbz_band_count(int32_t tree, int32_t stages) { return sbz::BandCount(tree, stages); }
SBZ_WEB double sbz_frame_step(int32_t stages) {
  return static_cast<double>(pipeline::FrameStep(std::clamp(stages, 0, 62)));
}
// The gain range of a band's control, in dB (the engine's).
SBZ_WEB double sbz_gain_min_db() { return pipeline::Engine::kMinGainDb; }
SBZ_WEB double sbz_gain_max_db() { return pipeline::Engine::kMaxGainDb; }
// The most stages playback takes for a tree value (the plug-ins' range).
SBZ_WEB int32_t sbz_player_max_stages(int32_t tree) {
  return pipeline::StagesFor(pipeline::Face::kPlugin, sbz::IsOctave(tree)).maximum;
}
SBZ_WEB const char* sbz_effect_name() { return sbz::kEffectName; }
SBZ_WEB const char* sbz_version() { return SBZ_VERSION; }
// The weights of `count` bands on the mix from their controls (mute, solo: 0 or 1), the engine's rule.
SBZ_WEB void sbz_mix_weights(int32_t count, const double* gainDb, const int32_t* mute, const int32_t* solo,
                             double* weights) {
  bool anySolo = false;
  for (int32_t b = 0; b < count; ++b) anySolo = anySolo || solo[b] != 0;
  for (int32_t b = 0; b < count; ++b)
    weights[b] = pipeline::BandSilenced(mute[b] != 0, solo[b] != 0, anySolo) ? 0.0 : pipeline::GainFactor(gainDb[b]);
}

// --- a split's bank as the page shows it ---
// 0 when the settings make a bank; 2 for a setting the user can change (the message says which and
// why, in the page's words); 1 for any other failure.
SBZ_WEB int32_t sbz_bank_status(void* v) { return BankOf(v).outcome.status; }
SBZ_WEB const char* sbz_bank_message(void* v) { return BankOf(v).outcome.message.c_str(); }
// 0 "Info ORVS", 1 "Subband Sample Rate", 2 "Subband Range", as the module wrote them ("" without a bank).
SBZ_WEB const char* sbz_bank_text(void* v, int32_t k) {
  const Bank& bank = BankOf(v);
  return k >= 0 && k < static_cast<int32_t>(bank.texts.size()) ? bank.texts[static_cast<size_t>(k)].c_str() : "";
}
// 1 for an octave tree, 0 for a uniform one.
SBZ_WEB int32_t sbz_bank_octave(void* v) { return BankOf(v).shape.octave ? 1 : 0; }
SBZ_WEB int32_t sbz_bank_bands(void* v) { return BankOf(v).BandCount(); }
SBZ_WEB int32_t sbz_bank_band_length(void* v, int32_t b) { return BankOf(v).shape.BandBlockLength(b); }
SBZ_WEB double sbz_bank_band_low(void* v, int32_t b) { return BankOf(v).shape.BandLow(b); }
SBZ_WEB double sbz_bank_band_high(void* v, int32_t b) { return BankOf(v).shape.BandHigh(b); }
SBZ_WEB double sbz_bank_band_rate(void* v, int32_t b) { return BankOf(v).shape.BandRate(b); }
// Input samples by which band b's analysis path delays it (half samples kept).
SBZ_WEB double sbz_bank_band_delay(void* v, int32_t b) { return BankOf(v).shape.PathDelay(b); }
// The band folder's name of band b's file, "band2_3000-6000Hz.wav" as the tool names it.
SBZ_WEB const char* sbz_bank_band_file(void* v, int32_t b) { return BankOf(v).files[static_cast<size_t>(b)].c_str(); }
// "octave tree, 4 stages, 32 Taps - Johnston 'C', frame 1024, fs 48000 Hz".
SBZ_WEB const char* sbz_bank_description(void* v) { return BankOf(v).description.c_str(); }
// The filter's label, as the module registered it.
SBZ_WEB const char* sbz_bank_filter_label(void* v) { return BankOf(v).settings.filterLabel.c_str(); }
// The SNR the rebuild reaches at least for this bank, or NaN when none is stated.
SBZ_WEB double sbz_bank_target_snr(void* v) {
  const Bank& bank = BankOf(v);
  if (!bank.settings.prototype) return NAN;
  const auto t = pipeline::TargetSnrDb(bank.settings.prototype->key, bank.shape.octave, bank.shape.stages);
  return t ? *t : NAN;
}
// The bank delay as the module's text gives it (samples), or -1 without one.
SBZ_WEB double sbz_bank_delay(void* v) {
  const Bank& bank = BankOf(v);
  const auto d = bank.texts.empty() ? std::nullopt : pipeline::BankDelayFromText(bank.texts[0]);
  return d ? static_cast<double>(*d) : -1.0;
}

// --- the split ---
// A split of these settings at `rate` Hz (null only when no memory is left); its bank's status says
// whether it can run.
SBZ_WEB void* sbz_split_new(int32_t tree, int32_t stages, int32_t filter, int32_t frame, int32_t rate) {
  auto* s = new (std::nothrow) SoundSplit();
  if (s) s->Make(tree, stages, filter, frame, rate);
  return s;
}
SBZ_WEB void sbz_split_free(void* s) { delete static_cast<SoundSplit*>(s); }
SBZ_WEB void* sbz_split_bank(void* s) { return &static_cast<SoundSplit*>(s)->bank(); }
// The delay of analysis and synthesis, measured by an impulse: the tail brings it out of the bands.
SBZ_WEB double sbz_split_delay(void* s) { return static_cast<double>(static_cast<SoundSplit*>(s)->delay()); }
// A sound of `frames` frames and `channels` channels: the blocks every band gets (its tail included).
SBZ_WEB double sbz_split_plan(void* s, double frames, int32_t channels) {
  auto& split = *static_cast<SoundSplit*>(s);
  split.Plan(static_cast<int64_t>(frames), channels);
  return static_cast<double>(split.blocks());
}
// The plan's zeros completing the last block, and zero samples after it (whole blocks).
SBZ_WEB double sbz_split_padding(void* s) { return static_cast<double>(static_cast<SoundSplit*>(s)->tail().padding); }
SBZ_WEB double sbz_split_flush(void* s) { return static_cast<double>(static_cast<SoundSplit*>(s)->tail().flush); }
// One channel: begin with its band buffers (band b: the plan's blocks * sbz_bank_band_length floats),
// feed its frames in any amounts, finish (the tail). Each returns a status; the message is the bank's.
SBZ_WEB int32_t sbz_split_begin(void* s, float* const* bands) { return static_cast<SoundSplit*>(s)->Begin(bands); }
SBZ_WEB int32_t sbz_split_feed(void* s, const float* x, int32_t frames) {
  return static_cast<SoundSplit*>(s)->Feed(x, frames);
}
SBZ_WEB int32_t sbz_split_finish(void* s) { return static_cast<SoundSplit*>(s)->Finish(); }
// Band b over every sample of every channel split: its largest magnitude, its RMS and its share of the
// bands' energy, as the tool's report gives them.
SBZ_WEB double sbz_split_peak(void* s, int32_t b) { return static_cast<SoundSplit*>(s)->peak(b); }
SBZ_WEB double sbz_split_rms(void* s, int32_t b) { return static_cast<SoundSplit*>(s)->rms(b); }
SBZ_WEB double sbz_split_share(void* s, int32_t b) { return static_cast<SoundSplit*>(s)->share(b); }
// The band folder's subbands.json for the sound split (its file name and the sample format it was read
// in) with band files in `bandFormat` ("f32", "pcm24", ...), or null on failure.
SBZ_WEB const char* sbz_split_manifest(void* s, const char* name, const char* inputFormat, const char* bandFormat) {
  auto& split = *static_cast<SoundSplit*>(s);
  return split.Manifest(name, inputFormat, bandFormat) == pipeline::kExitOk ? split.manifest().c_str() : nullptr;
}
// The response: its frequencies (Hz), measured `count` at a time (returns how many are measured in all,
// -1 on failure), band b's level at frequency i in dB (-inf for none).
SBZ_WEB int32_t sbz_split_response_count(void* s) {
  return static_cast<int32_t>(static_cast<SoundSplit*>(s)->sweep().frequencies().size());
}
SBZ_WEB double sbz_split_response_frequency(void* s, int32_t i) {
  return static_cast<SoundSplit*>(s)->sweep().frequencies()[static_cast<size_t>(i)];
}
SBZ_WEB int32_t sbz_split_response_measure(void* s, int32_t count) {
  auto& split = *static_cast<SoundSplit*>(s);
  if (split.Measure(count) != pipeline::kExitOk) return -1;
  return static_cast<int32_t>(split.sweep().measured());
}
SBZ_WEB double sbz_split_response_level(void* s, int32_t b, int32_t i) {
  return static_cast<SoundSplit*>(s)->sweep().levels()[static_cast<size_t>(b)][static_cast<size_t>(i)];
}

// The strip of one band: env[2x], env[2x + 1] the lowest and highest sample (0 when none is lower or
// higher) over every channel in column x of the input's time axis, band sample i standing for input
// frame i * decimation - pathDelay; returns the band's peak, the largest of them in magnitude.
SBZ_WEB double sbz_envelope(const float* const* channels, int32_t count, int32_t length, double decimation,
                            double pathDelay, int32_t frames, int32_t columns, float* env) {
  double peak = 0;
  for (int32_t x = 0; x < columns; ++x) {
    const double from = std::floor((static_cast<double>(x) / columns * frames + pathDelay) / decimation);
    const double to = std::ceil((static_cast<double>(x + 1) / columns * frames + pathDelay) / decimation);
    const int64_t i0 = static_cast<int64_t>(std::max(0.0, from));
    const int64_t i1 = static_cast<int64_t>(std::min(static_cast<double>(length), to));
    // pmin/pmax take v only when it is strictly lower/higher, as the scalar loop does: the lanes' order
    // cannot change the result.
    v128_t lo4 = wasm_f32x4_splat(0.0f), hi4 = wasm_f32x4_splat(0.0f);
    float lo = 0, hi = 0;
    for (int32_t c = 0; c < count; ++c) {
      const float* ch = channels[c];
      int64_t i = i0;
      for (; i + 4 <= i1; i += 4) {
        const v128_t v = wasm_v128_load(ch + i);
        lo4 = wasm_f32x4_pmin(lo4, v);
        hi4 = wasm_f32x4_pmax(hi4, v);
      }
      for (; i < i1; ++i) {
        const float v = ch[i];
        if (v < lo) lo = v;
        if (v > hi) hi = v;
      }
    }
    const float los[4] = {wasm_f32x4_extract_lane(lo4, 0), wasm_f32x4_extract_lane(lo4, 1),
                          wasm_f32x4_extract_lane(lo4, 2), wasm_f32x4_extract_lane(lo4, 3)};
    const float his[4] = {wasm_f32x4_extract_lane(hi4, 0), wasm_f32x4_extract_lane(hi4, 1),
                          wasm_f32x4_extract_lane(hi4, 2), wasm_f32x4_extract_lane(hi4, 3)};
    for (int k = 0; k < 4; ++k) {
      if (los[k] < lo) lo = los[k];
      if (his[k] > hi) hi = his[k];
    }
    env[2 * x] = lo;
    env[2 * x + 1] = hi;
    peak = std::max({peak, static_cast<double>(hi), -static_cast<double>(lo)});
  }
  return peak;
}

// --- rebuilds of a split for the downloads (one channel) ---
// band -1: the whole rebuild. Null for a filter no synthesis inverts.
SBZ_WEB void* sbz_rebuild_new(void* s, int32_t band) {
  auto& split = *static_cast<SoundSplit*>(s);
  auto rebuilder = split.Rebuilder(band);
  if (!rebuilder) return nullptr;
  auto r = std::make_unique<Rebuild>();
  r->rebuilder = std::move(rebuilder);
  r->shape = split.bank().shape;
  for (int b = 0; b < r->shape.BandCount(); ++b) r->bands.emplace_back(static_cast<size_t>(r->shape.BandBlockLength(b)), 0.0);
  for (auto& b : r->bands) r->pointers.push_back(b.data());
  r->out.assign(static_cast<size_t>(r->shape.frame), 0.0);
  return r.release();
}
SBZ_WEB void sbz_rebuild_free(void* r) { delete static_cast<Rebuild*>(r); }
// blocks blocks of bands (band b: bands[b], BandBlockLength(b) floats per block, times weights[b], or 1
// without weights), and then silent blocks while frames are still to come when finish is set; writes the
// aligned frames to out and returns how many.
SBZ_WEB double sbz_rebuild_run(void* p, const float* const* bands, const double* weights, int32_t blocks,
                               int32_t finish, float* out) {
  Rebuild& r = *static_cast<Rebuild*>(p);
  int64_t written = 0;
  auto take = [&](int64_t n) {
    for (int64_t i = 0; i < n; ++i) out[written + i] = static_cast<float>(r.out[static_cast<size_t>(i)]);
    written += n;
  };
  for (int32_t k = 0; k < blocks; ++k) {
    for (size_t b = 0; b < r.bands.size(); ++b) {
      const size_t m = r.bands[b].size();
      const float* from = bands[b] + static_cast<size_t>(k) * m;
      const double g = weights ? weights[b] : 1.0;
      for (size_t i = 0; i < m; ++i) r.bands[b][i] = g * static_cast<double>(from[i]);
    }
    take(r.rebuilder->Push(r.pointers.data(), r.out.data()));
  }
  while (finish && !r.rebuilder->done()) take(r.rebuilder->PushSilent(r.out.data()));
  return static_cast<double>(written);
}

// --- playback ---
SBZ_WEB void* sbz_player_new(double rate) {
  auto p = std::make_unique<web::Player>();
  return p->Make(rate) ? p.release() : nullptr;
}
SBZ_WEB void sbz_player_free(void* p) { delete static_cast<web::Player*>(p); }
SBZ_WEB int32_t sbz_player_select(void* p, int32_t tree, int32_t stages, int32_t filter) {
  return static_cast<web::Player*>(p)->Select(tree, stages, filter) ? 1 : 0;
}
SBZ_WEB double sbz_player_latency(void* p) { return static_cast<double>(static_cast<web::Player*>(p)->Latency()); }
SBZ_WEB void sbz_player_band(void* p, int32_t band, double gainDb, int32_t mute, int32_t solo) {
  static_cast<web::Player*>(p)->SetBand(band, gainDb, mute != 0, solo != 0);
}
SBZ_WEB void sbz_player_bypass(void* p, int32_t on) { static_cast<web::Player*>(p)->SetBypass(on != 0); }
SBZ_WEB void sbz_player_reset(void* p) { static_cast<web::Player*>(p)->Reset(); }
// n frames: in to out (both the player's own buffers, n at most kMostFrames).
SBZ_WEB float* sbz_player_in(void* p) { return static_cast<web::Player*>(p)->in(); }
SBZ_WEB float* sbz_player_out(void* p) { return static_cast<web::Player*>(p)->out(); }
SBZ_WEB void sbz_player_process(void* p, int32_t n) { static_cast<web::Player*>(p)->Process(n); }
