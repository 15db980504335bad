#pragma once
// The rebuilt signal lined up with the input: one QMF synthesis per channel (StreamingSynthesizer), its
// output advanced by the bank delay so that output frame n stands for input frame n, and cut at the
// input's length. The whole rebuild, or one band's alone (that band back at the input rate, every other
// band silent): the rebuilds of every band alone add up to the whole one.
//
// Threads: a Rebuilder is used by one thread at a time; separate ones run in parallel. It keeps no
// reference to what it was made from. Construction allocates; Push and PushSilent do not; Add and Finish
// grow the vectors they are given and the samples held short of a block.
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "pipeline/Synthesis.h"
#include "pipeline/Tree.h"

namespace pipeline {

class Rebuilder {
 public:
  // [allocates] delay: the bank delay in input samples (measured, or as the manifest gives it); frames: the
  // input's length when it is known ahead (EndAt sets it later).
  Rebuilder(const TreeShape& shape, const std::vector<double>& h0, int channels, int64_t delay,
            std::optional<int64_t> frames = std::nullopt, std::optional<int> band = std::nullopt);

  // [no allocation] One block of bands: bands[b] holds BandBlockLength(b) frames of `channels` interleaved samples
  // (null: silent; with a band, only bands[band] is read). Writes the rebuilt frames that stand for input frames to out
  // (room for shape.frame frames, interleaved) and returns how many.
  int64_t Push(const double* const* bands, double* out);
  // [no allocation] A silent block, which the synthesis runs on to bring the last frames out.
  int64_t PushSilent(double* out) { return Push(nullptr, out); }
  // [allocates] Band samples in any amounts, for a caller whose chunks need not be whole blocks: bands[b] holds
  // samples[b] frames of band b (channels interleaved), taken after those held. Every block that all
  // bands then complete is pushed, its rebuilt frames appended to *out; the rest is held.
  void Add(const double* const* bands, const int64_t* samples, std::vector<double>* out);
  // Frames of band b held short of a block that every band completes.
  int64_t Held(int band) const;
  // [allocates] Silent blocks until done(), their frames appended to *out.
  void Finish(std::vector<double>* out);
  // The input's length, once known: no frame past it is written.
  void EndAt(int64_t frames) { end_ = frames; }
  // Frames written so far, and the frames still to come: to the input's length, or without one until
  // every block pushed with bands has come out.
  int64_t written() const { return written_; }
  int64_t Remaining() const;
  bool done() const { return Remaining() == 0; }
  int64_t delay() const { return delay_; }
  int channels() const { return channels_; }

 private:
  TreeShape shape_;
  int channels_;
  int64_t delay_;
  std::optional<int64_t> end_;
  std::optional<int> band_;
  std::vector<StreamingSynthesizer> synthesizers_;  // per channel
  std::vector<std::vector<double>> blocks_;         // per band: one channel's block
  std::vector<const double*> pointers_;
  std::vector<double> rebuilt_;  // one channel's rebuilt block
  std::vector<std::vector<double>> held_;  // per band: Add's samples short of a whole block, interleaved
  std::vector<const double*> heldPointers_;  // Add's block of every band, in held_
  std::vector<double> block_;              // one rebuilt block, interleaved, for Add and Finish
  int64_t produced_ = 0;         // rebuilt frames made, the delay's included
  int64_t written_ = 0;
  int64_t fed_ = 0;              // blocks pushed with bands
};

}  // namespace pipeline
