// The page's C entry points into the module and the pipeline, compiled to WebAssembly.
//
// The split runs the module itself (LoadEffect, properties, StartProcessing, ProcessBlock), with this
// file as its host: the callback answers the frame size and sample rate, which travel as LoadEffect's two
// host values, and the input pin's format. One effect splits every channel in turn, a fresh run each, so
// the bands are those of the tool's one effect per channel. The texts are the module's own.
//
// Playback runs the pipeline's Engine (web/src/Player.h); the mix and the stems the pipeline's rebuild
// (pipeline/Rebuild.h); the controls' labels, ranges and defaults come from its settings table.
// JavaScript owns nothing here: every object is made by a *_new and ended by its *_free; buffers are
// reached through the addresses these functions return, valid until the object is freed.
#include <emscripten/emscripten.h>
#include <wasm_simd128.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "PlugIn/Algorithms/Multirate/Design.h"
#include "PlugIn/Algorithms/Multirate/EffectInfo.h"
#include "PlugIn/Algorithms/Multirate/Exports.h"
#include "PlugIn/Algorithms/Multirate/PropertyTable.h"
#include "pipeline/Engine.h"
#include "pipeline/Measure.h"
#include "pipeline/Rebuild.h"
#include "pipeline/Settings.h"
#include "sdk/QVEffect.h"
#include "pipeline/Synthesis.h"
#include "pipeline/Tree.h"
#include "web/src/Player.h"

#define SBZ_WEB extern "C" EMSCRIPTEN_KEEPALIVE

namespace {

// The host side of one effect: frame size and rate come back from the base part (LoadEffect's host
// values), the input pin follows the frame; registrations and notifications need no answer.
int32_t Callback(QVEffect* effect, int32_t code, intptr_t a, intptr_t b) {
  const QVEffectBase base = ReadBasePart(effect);
  switch (code) {
    case kHostGetSetting:
      return a == kSettingFrameSize ? base.hostValueA : a == kSettingSampleRate ? base.hostValueB : 0;
    case kHostGetInputFormat:
      if (b) {
        PinFormat f;
        std::memset(&f, 0, sizeof f);
        f.formatFlags = kInputPinFlags;
        f.byteFlag = 1;
        f.length = base.hostValueA;
        f.length2 = base.hostValueA;
        std::memcpy(reinterpret_cast<void*>(b), &f, sizeof f);
      }
      return 0;
    default:
      return 0;
  }
}

std::optional<pipeline::Prototype> PrototypeOf(int32_t filter) {
  const pipeline::Choice* c = pipeline::ChoiceOfValue(pipeline::kFilterSetting, filter);
  return c ? pipeline::PrototypeForKey(c->name) : std::nullopt;
}

// One effect of the module with the settings of a split, and the buffers of one block.
class Split {
 public:
  static std::unique_ptr<Split> Make(int32_t tree, int32_t stages, int32_t filter, int32_t frame, int32_t rate) {
    std::unique_ptr<Split> s(new Split());
    s->effect_ = LoadEffect(&Callback, frame, rate);
    if (!s->effect_) return nullptr;
    s->effect_->OnPropertyChanged(sbz::kPropTreeStructure, &tree, 0);
    s->effect_->OnPropertyChanged(sbz::kPropNumStage, &stages, 0);
    s->effect_->OnPropertyChanged(sbz::kPropQmfFilter, &filter, 0);
    const uint8_t parallel = 0;
    s->effect_->OnPropertyChanged(sbz::kPropOutputStructure, &parallel, 0);
    s->shape_.octave = sbz::IsOctave(tree);
    s->shape_.stages = stages;
    s->shape_.frame = frame;
    s->shape_.rate = rate;
    s->shape_.taps = sbz::TapCountFor(filter);
    s->filter_ = filter;
    for (int32_t id : {sbz::kPropInfo, sbz::kPropSubbandRate, sbz::kPropSubbandRange}) {
      std::vector<char> text(static_cast<size_t>(sbz::RegisteredValueSize(id)) + 1, '\0');
      s->effect_->GetPropertyValue(id, text.data());
      s->texts_.emplace_back(text.data());
    }
    const int bands = s->shape_.BandCount();
    s->input_.assign(static_cast<size_t>(frame), 0.0);
    s->bands_.resize(static_cast<size_t>(bands));
    for (int b = 0; b < bands; ++b) s->bands_[static_cast<size_t>(b)].assign(static_cast<size_t>(s->shape_.BandBlockLength(b)), 0.0);
    for (auto& band : s->bands_) s->cells_.push_back(band.data());
    for (auto& cell : s->cells_) s->pins_.push_back(&cell);
    s->peak_.assign(static_cast<size_t>(bands), 0.0);
    s->sum_.assign(static_cast<size_t>(bands), 0.0);
    s->delay_ = s->shape_.BankDelay();
    return s;
  }
  ~Split() {
    if (effect_) UnLoadEffect(effect_);
  }

  const pipeline::TreeShape& shape() const { return shape_; }
  const std::string& text(int k) const { return texts_[static_cast<size_t>(k)]; }
  double peak(int b) const { return peak_[static_cast<size_t>(b)]; }
  double sumSquares(int b) const { return sum_[static_cast<size_t>(b)]; }
  int64_t delay() const { return delay_; }

  void Start() { effect_->StartProcessing(); }
  void Stop() { effect_->StopProcessing(); }
  // One block of the input buffer; false when the module wrote no band (it could not start the run).
  bool Block() {
    std::fill(bands_[0].begin(), bands_[0].end(), kUntouched);
    double* in = input_.data();
    double* const inCell[1] = {in};
    double* const* inPin[1] = {&inCell[0]};
    effect_->ProcessBlock(inPin, pins_.data(), 0);
    return !std::all_of(bands_[0].begin(), bands_[0].end(), [](double v) { return v == kUntouched; });
  }

  // blocks blocks of in (float, blocks * frame samples) through the running effect; band b's samples
  // into out[b], BandBlockLength(b) per block, and into its peak and sum of squares (over every Run of
  // this split, all channels). False when the module processed nothing.
  bool Run(const float* in, int32_t blocks, float* const* out) {
    const int L = shape_.frame;
    for (int32_t k = 0; k < blocks; ++k) {
      for (int n = 0; n < L; ++n) input_[static_cast<size_t>(n)] = in ? in[static_cast<size_t>(k) * L + n] : 0.0f;
      if (!Block()) return false;
      for (size_t b = 0; b < bands_.size(); ++b) {
        const size_t m = bands_[b].size();
        float* to = out[b] + static_cast<size_t>(k) * m;
        double peak = peak_[b], sum = sum_[b];
        for (size_t i = 0; i < m; ++i) {
          const double v = bands_[b][i];
          to[i] = static_cast<float>(v);
          peak = std::max(peak, std::fabs(v));
          sum += v * v;
        }
        peak_[b] = peak;
        sum_[b] = sum;
      }
    }
    return true;
  }

  // The delay of analysis and synthesis as the tool measures it: an impulse through a fresh run, rebuilt
  // with the design's prototype, its peak found. Kept for the tail.
  int64_t MeasureDelay() {
    const auto prototype = PrototypeOf(filter_);
    if (!prototype) return delay_;
    const int64_t reach = 2 * std::max<int64_t>(delay_, shape_.BankDelay()) + shape_.frame;
    Start();
    delay_ = pipeline::ImpulseDelay(shape_, prototype->h0, reach, Runner());
    Stop();
    return delay_;
  }

  // The tool's response: per frequency a sine through a fresh run, each band's power against the sine's
  // (0.5), in dB, after the bank delay has settled. gainDb[b * count + i].
  void Response(const double* frequencies, int32_t count, double* gainDb) {
    const int bands = shape_.BandCount();
    for (int32_t i = 0; i < count; ++i) {
      Start();
      const std::vector<double> power = pipeline::SinePower(shape_, frequencies[i], Runner());
      Stop();
      for (int b = 0; b < bands; ++b) {
        const double p = power[static_cast<size_t>(b)];
        gainDb[static_cast<size_t>(b) * static_cast<size_t>(count) + static_cast<size_t>(i)] = p > 0 ? 10 * std::log10(p) : -400.0;
      }
    }
  }

 private:
  Split() = default;
  // One block of x through the running effect, the bands where it wrote them.
  pipeline::BlockRun Runner() {
    return [this](const double* x, const double** bands) {
      std::copy(x, x + shape_.frame, input_.begin());
      Block();
      for (size_t b = 0; b < cells_.size(); ++b) bands[b] = cells_[b];
    };
  }
  static constexpr double kUntouched = -1.25e300;  // no band sample reaches it

  QVEffect* effect_ = nullptr;
  pipeline::TreeShape shape_;
  int32_t filter_ = 0;
  std::vector<std::string> texts_;
  int64_t delay_ = 0;
  std::vector<double> input_;
  std::vector<std::vector<double>> bands_;
  std::vector<double*> cells_;
  std::vector<double* const*> pins_;
  std::vector<double> peak_, sum_;  // per band, over the samples Run wrote
};

// A rebuild of one channel for the downloads: whole, or one band alone, aligned with the input.
struct Rebuild {
  pipeline::TreeShape shape;
  std::unique_ptr<pipeline::Rebuilder> rebuilder;
  std::vector<std::vector<double>> bands;
  std::vector<const double*> pointers;
  std::vector<double> out;
};

}  // namespace

// --- the settings table, for the page's controls ---
// Setting k (0 tree, 1 stages, 2 filter, 3 frame): the module's property it sets ("Tree structure", "Num
// Stage", "QMF filter"; the table's label for the frame), its range and default.
namespace {
const pipeline::Setting& SettingOf(int32_t k) {
  const pipeline::Setting* all[] = {&pipeline::kTreeSetting, &pipeline::kStagesSetting, &pipeline::kFilterSetting,
                                    &pipeline::kFrameSetting};
  return *all[k < 0 || k > 3 ? 0 : k];
}
}  // namespace
SBZ_WEB const char* sbz_setting_name(int32_t k) {
  const pipeline::Setting& s = SettingOf(k);
  return s.property ? s.property : s.label;
}
SBZ_WEB int32_t sbz_setting_minimum(int32_t k) { return SettingOf(k).minimum; }
SBZ_WEB int32_t sbz_setting_maximum(int32_t k) { return SettingOf(k).maximum; }
SBZ_WEB int32_t sbz_setting_default(int32_t k) { return SettingOf(k).fallback; }
// Choice c of setting k: its label (the module's), or null past the end; its value.
SBZ_WEB const char* sbz_choice_label(int32_t k, int32_t c) {
  const pipeline::Setting& s = SettingOf(k);
  return c >= 0 && c < s.choiceCount ? s.choices[c].label : nullptr;
}
SBZ_WEB int32_t sbz_choice_value(int32_t k, int32_t c) { return SettingOf(k).choices[c].value; }
// The gain range of a band's control, in dB (the engine's).
SBZ_WEB double sbz_gain_min_db() { return pipeline::Engine::kMinGainDb; }
SBZ_WEB double sbz_gain_max_db() { return pipeline::Engine::kMaxGainDb; }
// The most stages playback takes for a tree (the plug-ins' range).
SBZ_WEB int32_t sbz_player_max_stages(int32_t tree) {
  return pipeline::StagesFor(pipeline::Face::kPlugin, sbz::IsOctave(tree)).maximum;
}
SBZ_WEB const char* sbz_effect_name() { return sbz::kEffectName; }
SBZ_WEB const char* sbz_version() { return SBZ_VERSION; }
// The short name of filter value v ("C", "D", "E", "E64"), or null for none.
SBZ_WEB const char* sbz_filter_key(int32_t v) {
  const pipeline::Choice* c = pipeline::ChoiceOfValue(pipeline::kFilterSetting, v);
  return c ? c->name : nullptr;
}
// The SNR the rebuild reaches at least for this bank, or NaN when none is stated.
SBZ_WEB double sbz_target_snr(int32_t tree, int32_t stages, int32_t filter) {
  const auto p = PrototypeOf(filter);
  if (!p) return NAN;
  const auto t = pipeline::TargetSnrDb(p->key, sbz::IsOctave(tree), stages);
  return t ? *t : NAN;
}

// --- the split ---
SBZ_WEB void* sbz_split_new(int32_t tree, int32_t stages, int32_t filter, int32_t frame, int32_t rate) {
  return Split::Make(tree, stages, filter, frame, rate).release();
}
SBZ_WEB void sbz_split_free(void* s) { delete static_cast<Split*>(s); }
// 0 "Info ORVS", 1 "Subband Sample Rate", 2 "Subband Range", as the module wrote them.
SBZ_WEB const char* sbz_split_text(void* s, int32_t k) { return static_cast<Split*>(s)->text(k).c_str(); }
SBZ_WEB int32_t sbz_split_bands(void* s) { return static_cast<Split*>(s)->shape().BandCount(); }
SBZ_WEB int32_t sbz_split_band_length(void* s, int32_t b) { return static_cast<Split*>(s)->shape().BandBlockLength(b); }
SBZ_WEB double sbz_split_band_low(void* s, int32_t b) { return static_cast<Split*>(s)->shape().BandLow(b); }
SBZ_WEB double sbz_split_band_high(void* s, int32_t b) { return static_cast<Split*>(s)->shape().BandHigh(b); }
SBZ_WEB double sbz_split_band_rate(void* s, int32_t b) { return static_cast<Split*>(s)->shape().BandRate(b); }
// Input samples by which band b's analysis path delays it (half samples kept).
SBZ_WEB double sbz_split_band_delay(void* s, int32_t b) { return static_cast<Split*>(s)->shape().PathDelay(b); }
// The band folder's name of band b's file, "band2_3000-6000Hz.wav" as the tool names it, valid until the
// next call.
SBZ_WEB const char* sbz_split_band_file(void* s, int32_t b) {
  static thread_local std::string name;  // the caller copies it before the next call
  name = pipeline::BandFileName(static_cast<Split*>(s)->shape(), b);
  return name.c_str();
}
SBZ_WEB double sbz_split_measure_delay(void* s) { return static_cast<double>(static_cast<Split*>(s)->MeasureDelay()); }
// Zeros fed after the input, in whole blocks, so that the measured delay comes out of the bands.
SBZ_WEB double sbz_split_flush(void* s, double padding) {
  const Split& split = *static_cast<Split*>(s);
  return static_cast<double>(pipeline::FlushSamples(split.delay(), static_cast<int64_t>(padding), split.shape().frame));
}
// Band b's largest magnitude and sum of squares over every sample the split's runs wrote (all channels).
SBZ_WEB double sbz_split_peak(void* s, int32_t b) { return static_cast<Split*>(s)->peak(b); }
SBZ_WEB double sbz_split_sum_squares(void* s, int32_t b) { return static_cast<Split*>(s)->sumSquares(b); }
SBZ_WEB void sbz_split_start(void* s) { static_cast<Split*>(s)->Start(); }
SBZ_WEB void sbz_split_stop(void* s) { static_cast<Split*>(s)->Stop(); }
SBZ_WEB int32_t sbz_split_run(void* s, const float* in, int32_t blocks, float* const* out) {
  return static_cast<Split*>(s)->Run(in, blocks, out) ? 1 : 0;
}
SBZ_WEB void sbz_split_response(void* s, const double* frequencies, int32_t count, double* gainDb) {
  static_cast<Split*>(s)->Response(frequencies, count, gainDb);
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

// --- rebuilds for the downloads (one channel) ---
// band -1: the whole rebuild. Null for a filter no synthesis inverts.
SBZ_WEB void* sbz_rebuild_new(int32_t tree, int32_t stages, int32_t filter, int32_t frame, int32_t rate, double delay,
                              double frames, int32_t band) {
  const auto p = PrototypeOf(filter);
  if (!p) return nullptr;
  auto r = std::make_unique<Rebuild>();
  r->shape.octave = sbz::IsOctave(tree);
  r->shape.stages = stages;
  r->shape.frame = frame;
  r->shape.rate = rate;
  r->shape.taps = static_cast<int>(p->h0.size());
  r->rebuilder = std::make_unique<pipeline::Rebuilder>(r->shape, p->h0, 1, static_cast<int64_t>(delay),
                                                       static_cast<int64_t>(frames),
                                                       band < 0 ? std::nullopt : std::optional<int>(band));
  for (int b = 0; b < r->shape.BandCount(); ++b) r->bands.emplace_back(static_cast<size_t>(r->shape.BandBlockLength(b)), 0.0);
  for (auto& b : r->bands) r->pointers.push_back(b.data());
  r->out.assign(static_cast<size_t>(frame), 0.0);
  return r.release();
}
SBZ_WEB void sbz_rebuild_free(void* r) { delete static_cast<Rebuild*>(r); }
// blocks blocks of bands (band b: bands[b], BandBlockLength(b) floats per block, times gains[b]), and
// then silent blocks while frames are still to come when finish is set; writes the aligned frames to
// out and returns how many.
SBZ_WEB double sbz_rebuild_run(void* p, const float* const* bands, const double* gains, int32_t blocks, int32_t finish,
                               float* out) {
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
      const double g = gains ? gains[b] : 1.0;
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
