#include "pipeline/Splitter.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "PlugIn/Algorithms/Multirate/Design.h"
#include "host/Blocks.h"
#include "pipeline/Failure.h"
#include "pipeline/Measure.h"
#include "pipeline/Synthesis.h"

namespace pipeline {

int TapsFor(const Settings& settings, std::optional<int64_t> textDelay, int stages) {
  if (settings.prototype) return static_cast<int>(settings.prototype->h0.size());
  // The bank delay grows by BankDelay(2, S) = 2^S - 1 samples a tap: the taps are the delay's inverse.
  const int64_t perTap = sbz::BankDelay(2, stages);
  if (textDelay && *textDelay > 0 && *textDelay % perTap == 0) {
    const auto taps = static_cast<int32_t>(*textDelay / perTap + 1);
    if (sbz::BankDelay(taps, stages) == *textDelay) return taps;
  }
  return sbz::kUnitTapTaps;  // a value naming no design, as the module takes it
}

Splitter::Splitter(const host::Module& module, const Request& request, int rate, bool checkPins)
    : module_(module), rate_(rate), checkPins_(checkPins) {
  effects_.push_back(Instance::Load(module_, request.frame, rate));
  registration_ = effects_[0]->Register();
  settings_ = Resolve(registration_, request);
  shape_.octave = sbz::IsOctave(settings_.tree);
  shape_.stages = settings_.stages;
  shape_.frame = request.frame;
  shape_.rate = rate;
  effects_[0]->Configure(registration_, settings_);
  effects_[0]->CheckPins(shape_, serial());
  for (const char* name : {kInfoProperty, kRatesProperty, kRangesProperty})
    texts_.emplace_back(name, effects_[0]->Text(registration_.Get(name)));
  textDelay_ = BankDelayFromText(texts_[0].second);
  shape_.taps = TapsFor(settings_, textDelay_, shape_.stages);
  delay_ = textDelay_.value_or(shape_.BankDelay());
  for (int b = 0; b < shape_.BandCount(); ++b) lengths_.push_back(shape_.BandBlockLength(b));
  offsets_ = shape_.SerialOffsets();
}

Splitter::~Splitter() { Stop(); }

int64_t Splitter::WarmUp() const {
  const int64_t L = shape_.frame;
  return (shape_.BankDelay() + L - 1) / L * L;
}

std::optional<int64_t> Splitter::MeasureDelay() {
  if (!settings_.prototype) return std::nullopt;
  const int L = shape_.frame;
  auto effect = Instance::Load(module_, L, rate_);
  effect->Register();
  effect->Configure(registration_, settings_);
  effect->CheckPins(shape_, serial());
  const int64_t reach = 2 * std::max<int64_t>(delay_, shape_.BankDelay()) + L;
  effect->Start();
  const int64_t at = ImpulseDelay(shape_, settings_.prototype->h0, reach, [&](const double* x, const double** bands) {
    effect->Process(x);
    for (int b = 0; b < shape_.BandCount(); ++b)
      bands[b] = serial() ? effect->Output(0) + offsets_[static_cast<size_t>(b)] : effect->Output(b);
  });
  effect->Stop();
  delay_ = at;
  return at;
}

void Splitter::Begin(int channels) {
  while (static_cast<int>(effects_.size()) < channels) {
    effects_.push_back(Instance::Load(module_, shape_.frame, rate_));
    effects_.back()->Register();
    effects_.back()->Configure(registration_, settings_);
    effects_.back()->CheckPins(shape_, serial());
  }
  for (int c = 0; c < channels; ++c) effects_[static_cast<size_t>(c)]->Start();
  channels_ = channels;
  pending_ = 0;
  unproven_ = true;
  const auto L = static_cast<size_t>(shape_.frame);
  held_.assign(L * static_cast<size_t>(channels), 0.0);
  channel_.assign(L, 0.0);
  // The pins' blocks when the bands are rearranged after the module: the serial pin, or one per band.
  stage_.assign(L, 0.0);
  stageCells_.clear();
  for (int b = 0, at = 0; b < (serial() ? 1 : shape_.BandCount()); at += lengths_[static_cast<size_t>(b)], ++b)
    stageCells_.push_back(stage_.data() + at);
  cells_.assign(static_cast<size_t>(shape_.BandCount()), nullptr);
}

void Splitter::Feed(const double* x, int64_t frames, double* const* bands) {
  const int L = shape_.frame;
  const auto C = static_cast<size_t>(channels_);
  const int64_t blocks = BlocksFor(frames);
  int64_t used = 0;  // frames of x taken
  for (int64_t k = 0; k < blocks; ++k) {
    // The block: held frames, then frames of x; one channel's contiguous block is used in place.
    const double* block = x + used * channels_;
    const int64_t take = L - pending_;
    if (pending_ > 0 || C > 1) {
      std::memcpy(held_.data() + static_cast<size_t>(pending_) * C, x + used * channels_,
                  static_cast<size_t>(take) * C * sizeof(double));
      block = held_.data();
    }
    used += take;
    pending_ = 0;
    Block(block, k, bands);
  }
  const int64_t rest = frames - used;
  if (rest > 0)
    std::memcpy(held_.data() + static_cast<size_t>(pending_) * C, x + used * channels_,
                static_cast<size_t>(rest) * C * sizeof(double));
  pending_ += rest;
}

// Block k of this call, every channel through its effect, its bands into bands[b] at block k.
void Splitter::Block(const double* block, int64_t k, double* const* bands) {
  const int L = shape_.frame, B = shape_.BandCount();
  const auto C = static_cast<size_t>(channels_);
  // Nothing to rearrange: every band's block goes where the module writes it.
  const bool direct = !checkPins_ && C == 1 && !serial();
  for (size_t c = 0; c < C; ++c) {
    const double* input = block;
    if (C > 1) {
      for (int i = 0; i < L; ++i) channel_[static_cast<size_t>(i)] = block[static_cast<size_t>(i) * C + c];
      input = channel_.data();
    }
    Instance& effect = *effects_[c];
    double* const* cells = direct ? cells_.data() : stageCells_.data();
    if (direct)
      for (int b = 0; b < B; ++b)
        cells_[static_cast<size_t>(b)] = bands[b] + k * lengths_[static_cast<size_t>(b)];
    if (checkPins_) {
      effect.Process(input);  // guards the pins and the first block itself
    } else {
      // The first block of a stream: the module skips every block of a run whose buffers it could not
      // get at the start, and the buffers would then hold whatever was there. Filled with the guard value
      // first, a block it left untouched is seen.
      const int pins = direct ? B : static_cast<int>(stageCells_.size());
      auto pinLength = [&](int p) { return direct || !serial() ? lengths_[static_cast<size_t>(p)] : L; };
      if (unproven_)
        for (int p = 0; p < pins; ++p) std::fill_n(cells[p], pinLength(p), host::PinBlocks::kGuard);
      effect.ProcessInto(input, cells);
      if (unproven_) {
        bool untouched = true;
        for (int p = 0; p < pins && untouched; ++p)
          untouched = std::all_of(cells[p], cells[p] + pinLength(p), [](double v) { return v == host::PinBlocks::kGuard; });
        if (untouched)
          RunError("the module wrote no band of the first block, so it could not start processing; free some memory "
                   "and run again");
      }
    }
    if (direct) continue;
    auto pin = [&](int p) -> const double* { return checkPins_ ? effect.Output(p) : stageCells_[static_cast<size_t>(p)]; };
    for (int b = 0; b < B; ++b) {
      const int m = lengths_[static_cast<size_t>(b)];
      const double* y = serial() ? pin(0) + offsets_[static_cast<size_t>(b)] : pin(b);
      double* d = bands[b] + (k * m) * static_cast<int64_t>(C) + static_cast<int64_t>(c);
      if (C == 1)
        std::memcpy(d, y, static_cast<size_t>(m) * sizeof(double));
      else
        for (int i = 0; i < m; ++i) d[static_cast<size_t>(i) * C] = y[i];
    }
  }
  unproven_ = false;
}

Splitter::Tail Splitter::TailOf(int64_t frames, bool flush) const {
  Tail t;
  t.padding = (shape_.frame - frames % shape_.frame) % shape_.frame;
  if (flush) t.flush = FlushSamples(delay_, t.padding, shape_.frame);
  return t;
}

void Splitter::Finish(const Tail& tail, double* const* bands) {
  // One block of zeros at a time, so the tail takes no memory beyond a block.
  const int L = shape_.frame;
  zeros_.assign(static_cast<size_t>(L) * static_cast<size_t>(channels_), 0.0);
  std::vector<double*> at(bands, bands + shape_.BandCount());
  for (int64_t left = tail.frames(); left > 0;) {
    const int64_t n = std::min<int64_t>(left, L - pending_);
    const int64_t blocks = BlocksFor(n);
    Feed(zeros_.data(), n, at.data());
    for (int b = 0; b < shape_.BandCount(); ++b)
      at[static_cast<size_t>(b)] += blocks * lengths_[static_cast<size_t>(b)] * channels_;
    left -= n;
  }
  Stop();
}

void Splitter::Stop() {
  for (auto& e : effects_) e->Stop();
  channels_ = 0;
  pending_ = 0;
}

std::vector<std::string> Splitter::Violations() const {
  std::vector<std::string> all;
  for (const auto& e : effects_)
    for (const auto& v : e->Violations()) all.push_back(v);
  return all;
}

}  // namespace pipeline
