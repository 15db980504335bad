/*
 * Turns blocks of band samples back into signal frames, dropping the delay's frames at the front
 * and whatever lies past a known length. Push does the work and keeps the counts of frames made,
 * frames written and blocks fed, from which the remaining length follows. Add queues uneven
 * amounts per band and calls Push for each block complete in all of them; Finish pushes silence
 * until nothing remains. The synthesizers run on from block to block, so blocks must arrive in
 * stream order.
 */
#include "pipeline/Rebuild.h"

#include <algorithm>

namespace pipeline {

Rebuilder::Rebuilder(const TreeShape& shape, const std::vector<double>& h0, int channels, int64_t delay,
                     std::optional<int64_t> frames, std::optional<int> band)
    : shape_(shape), channels_(channels), delay_(delay), end_(frames), band_(band) {
  synthesizers_.assign(static_cast<size_t>(channels), StreamingSynthesizer(shape, h0, band));
  blocks_.resize(static_cast<size_t>(shape.BandCount()));
  for (int b = 0; b < shape.BandCount(); ++b) blocks_[static_cast<size_t>(b)].resize(static_cast<size_t>(shape.BandBlockLength(b)));
  pointers_.assign(static_cast<size_t>(shape.BandCount()), nullptr);
  rebuilt_.resize(static_cast<size_t>(shape.frame));
}

// Without a length the target is what the fed blocks stand for: 3 blocks of 1024 with 2048 frames
// written leave 1024. The clamp covers a length set below what is already written.
int64_t Rebuilder::Remaining() const {
  const int64_t end = end_ ? *end_ : fed_ * shape_.frame;
  return std::max<int64_t>(0, end - written_);
}

int64_t Rebuilder::Push(const double* const* bands, double* out) {
  const int L = shape_.frame, B = shape_.BandCount();
  const auto C = static_cast<size_t>(channels_);
  // Rebuilt frame r stands for input frame r - delay; none past the end (without a length, a silent block
  // only brings out what the blocks with bands stand for).
  const int64_t first = std::clamp<int64_t>(delay_ - produced_, 0, L);
  // A block with bands is not yet counted in fed_ here, so Remaining() would leave it out; without
  // a length it is therefore not limited.
  const int64_t limit = end_ || !bands ? Remaining() : std::numeric_limits<int64_t>::max();
  // With a delay of 1500 and L = 1024, the first block has first = 1024 and writes nothing, the
  // second has first = 476 and writes 548 frames, and later ones write all 1024.
  const int64_t take = std::min<int64_t>(L - first, limit);
  for (size_t c = 0; c < C; ++c) {
    for (int b = 0; b < B; ++b) {
      const bool read = bands && bands[b] && (!band_ || *band_ == b);
      pointers_[static_cast<size_t>(b)] = nullptr;
      if (!read) continue;
      if (C == 1) {  // one channel: the band's block is read where it is
        pointers_[static_cast<size_t>(b)] = bands[b];
        continue;
      }
      auto& v = blocks_[static_cast<size_t>(b)];
      for (size_t i = 0; i < v.size(); ++i) v[i] = bands[b][i * C + c];
      pointers_[static_cast<size_t>(b)] = v.data();
    }
    // Pushed even when no frame is taken, since the synthesis must still advance through the
    // delay.
    synthesizers_[c].Push(pointers_.data(), rebuilt_.data());
    for (int64_t n = 0; n < take; ++n) out[static_cast<size_t>(n) * C + c] = rebuilt_[static_cast<size_t>(first + n)];
  }
  // Counters move only after the channel loop, so every channel is cut at the same frames.
  produced_ += L;
  if (bands) ++fed_;
  written_ += take;
  return take;
}

}  // namespace pipeline

namespace pipeline {

void Rebuilder::Add(const double* const* bands, const int64_t* samples, std::vector<double>* out) {
  const int B = shape_.BandCount();
  const auto C = static_cast<size_t>(channels_);
  held_.resize(static_cast<size_t>(B));
  block_.resize(static_cast<size_t>(shape_.frame) * C);
  // The band with the fewest whole blocks decides. With block lengths 512 and 256 and 1300 and 500
  // frames held, the bands have 2 and 1, so one block is pushed and 788 and 244 frames stay.
  int64_t blocks = std::numeric_limits<int64_t>::max();
  for (int b = 0; b < B; ++b) {
    auto& h = held_[static_cast<size_t>(b)];
    h.insert(h.end(), bands[b], bands[b] + static_cast<size_t>(samples[b]) * C);
    blocks = std::min<int64_t>(blocks, Held(b) / shape_.BandBlockLength(b));
  }
  heldPointers_.resize(static_cast<size_t>(B));
  for (int64_t k = 0; k < blocks; ++k) {
    for (int b = 0; b < B; ++b)
      heldPointers_[static_cast<size_t>(b)] =
          held_[static_cast<size_t>(b)].data() + static_cast<size_t>(k * shape_.BandBlockLength(b)) * C;
    const int64_t n = Push(heldPointers_.data(), block_.data());
    out->insert(out->end(), block_.begin(), block_.begin() + static_cast<long>(static_cast<size_t>(n) * C));
  }
  // Erased only after the pushes, because heldPointers_ points into these vectors.
  for (int b = 0; b < B; ++b) {
    auto& h = held_[static_cast<size_t>(b)];
    h.erase(h.begin(), h.begin() + static_cast<long>(static_cast<size_t>(blocks * shape_.BandBlockLength(b)) * C));
  }
}

int64_t Rebuilder::Held(int band) const {
  if (held_.empty()) return 0;
  return static_cast<int64_t>(held_[static_cast<size_t>(band)].size() / static_cast<size_t>(channels_));
}

// Silence raises produced_ but not fed_, so the target stays put while the delay is used up and
// written_ catches up with it. Samples held short of a block are not pushed.
void Rebuilder::Finish(std::vector<double>* out) {
  const auto C = static_cast<size_t>(channels_);
  block_.resize(static_cast<size_t>(shape_.frame) * C);
  while (!done()) {
    const int64_t n = PushSilent(block_.data());
    out->insert(out->end(), block_.begin(), block_.begin() + static_cast<long>(static_cast<size_t>(n) * C));
  }
}

}  // namespace pipeline
