// The splitter (pipeline/Splitter) on the linked effect: a stream fed in any amounts gives the bands of
// one long feed; channels, layouts and pin checks do not change a band; the tail brings out the bank
// delay; a warmed-up piece of a stream continues it bit for bit; and SplitInput tells its sink what it
// promises, in order.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "pipeline/Audio.h"
#include "pipeline/Driver.h"
#include "pipeline/Splitter.h"
#include "support/LinkedModule.h"
#include "support/Noise.h"
#include "support/Scratch.h"

namespace pipeline {
namespace {

using Bands = std::vector<std::vector<double>>;  // per band, every frame of the stream, channels interleaved

Request Asking(const char* tree, int stages, const char* filter, int frame, const char* layout = "parallel") {
  Request r;
  r.tree = tree;
  r.stages = stages;
  r.filter = filter;
  r.frame = frame;
  r.layout = layout;
  return r;
}

// `x` (frames of `channels` interleaved) fed in pieces of the given sizes (cycled), then the tail.
Bands Stream(Splitter& splitter, const std::vector<double>& x, int channels, const std::vector<int64_t>& pieces,
             bool flush = true) {
  const TreeShape& shape = splitter.shape();
  const int64_t frames = static_cast<int64_t>(x.size()) / channels;
  Bands out(static_cast<size_t>(shape.BandCount()));
  std::vector<double> chunk;
  std::vector<double*> at(out.size());
  const auto take = [&](int64_t blocks, const std::function<void(double* const*)>& run) {
    std::vector<std::vector<double>> got(out.size());
    for (size_t b = 0; b < out.size(); ++b) {
      got[b].assign(static_cast<size_t>(blocks * shape.BandBlockLength(static_cast<int>(b)) * channels), -7.0);
      at[b] = got[b].data();
    }
    run(at.data());
    for (size_t b = 0; b < out.size(); ++b) out[b].insert(out[b].end(), got[b].begin(), got[b].end());
  };
  splitter.Begin(channels);
  size_t p = 0;
  for (int64_t done = 0; done < frames; ++p) {
    const int64_t n = std::min(pieces[p % pieces.size()], frames - done);
    const double* from = x.data() + done * channels;
    take(splitter.BlocksFor(n), [&](double* const* bands) { splitter.Feed(n ? from : nullptr, n, bands); });
    done += n;
    EXPECT_EQ(splitter.pending(), done % shape.frame);
  }
  const Splitter::Tail tail = splitter.TailFor(flush);
  take(splitter.BlocksFor(tail.frames()), [&](double* const* bands) { splitter.Finish(tail, bands); });
  return out;
}

std::vector<double> Noise(const char* stream, int64_t samples) {
  testsupport::SeededRandom random(stream);
  return random.Block(samples);
}

TEST(Splitter, AnyPiecesGiveTheBandsOfOneFeed) {
  const Request requests[] = {Asking("octave", 4, "C", 256), Asking("uniform", 3, "E64", 64),
                              Asking("octave", 2, "D", 48)};
  for (const Request& request : requests) {
    SCOPED_TRACE(request.tree + " " + std::to_string(request.stages) + " " + request.filter);
    const std::vector<double> x = Noise("splitter pieces", 5000 * 2);
    Splitter whole(testsupport::LinkedModule(), request, 48000, false);
    const Bands expected = Stream(whole, x, 2, {5000});
    testsupport::SeededRandom sizes("splitter piece sizes");
    std::vector<int64_t> pieces = {0, 1, request.frame, request.frame - 1};
    for (int i = 0; i < 12; ++i) pieces.push_back(sizes.Below(3 * static_cast<uint32_t>(request.frame)));
    Splitter pieced(testsupport::LinkedModule(), request, 48000, false);
    EXPECT_EQ(Stream(pieced, x, 2, pieces), expected);
    // Pin checks, and the serial layout, hand the same bands over another way.
    Splitter checked(testsupport::LinkedModule(), request, 48000, true);
    EXPECT_EQ(Stream(checked, x, 2, pieces), expected);
    Request serialRequest = request;
    serialRequest.layout = "serial";
    Splitter serial(testsupport::LinkedModule(), serialRequest, 48000, true);
    EXPECT_TRUE(serial.serial());
    EXPECT_EQ(Stream(serial, x, 2, {777}), expected);
  }
}

// Each channel runs on its own effect: channel c of a stereo stream is the mono stream of that channel.
TEST(Splitter, EachChannelIsItsOwnStream) {
  const Request request = Asking("uniform", 2, "E", 128);
  const int64_t frames = 1000;
  const std::vector<double> x = Noise("splitter channels", frames * 3);
  Splitter three(testsupport::LinkedModule(), request, 48000, false);
  const Bands all = Stream(three, x, 3, {333});
  for (int c = 0; c < 3; ++c) {
    std::vector<double> one;
    for (int64_t n = 0; n < frames; ++n) one.push_back(x[static_cast<size_t>(n * 3 + c)]);
    Splitter mono(testsupport::LinkedModule(), request, 48000, false);
    const Bands alone = Stream(mono, one, 1, {frames});
    for (size_t b = 0; b < all.size(); ++b) {
      ASSERT_EQ(all[b].size(), alone[b].size() * 3);
      for (size_t i = 0; i < alone[b].size(); ++i) ASSERT_EQ(all[b][i * 3 + static_cast<size_t>(c)], alone[b][i]) << b;
    }
  }
}

// The tail completes the last block and then adds whole zero blocks until the bank delay has come out of
// the bands, no more; without flush, the padding alone. The measured delay is the shape's for a design.
TEST(Splitter, TheTailBringsOutTheBankDelay) {
  Splitter splitter(testsupport::LinkedModule(), Asking("octave", 4, "C", 256), 48000, false);
  EXPECT_EQ(splitter.MeasureDelay(), splitter.shape().BankDelay());
  const int64_t L = 256, delay = splitter.delay();
  EXPECT_EQ(delay, 465);
  for (const int64_t frames : {int64_t{1}, L - 1, L, L + 1, 10 * L, 10 * L + 210, 10 * L + 211}) {
    const Splitter::Tail t = splitter.TailOf(frames, true);
    EXPECT_EQ((frames + t.padding) % L, 0) << frames;
    EXPECT_LT(t.padding, L) << frames;
    EXPECT_EQ(t.flush % L, 0) << frames;
    EXPECT_GE(t.padding + t.flush, delay) << frames;  // the last input sample's response is all out
    EXPECT_LT(t.padding + t.flush - L, delay) << frames;  // and one block less would not do
    EXPECT_EQ(splitter.TailOf(frames, false).padding, t.padding);
    EXPECT_EQ(splitter.TailOf(frames, false).flush, 0);
  }
  // A filter value outside the designs has no synthesis to measure with: the text's delay stands.
  Request raw = Asking("octave", 4, "C", 256);
  raw.filterValue = 7;
  Splitter unmeasured(testsupport::LinkedModule(), raw, 48000, false);
  EXPECT_FALSE(unmeasured.MeasureDelay());
  EXPECT_EQ(unmeasured.delay(), unmeasured.textDelay().value_or(unmeasured.shape().BankDelay()));
}

// A fresh splitter that first runs WarmUp() frames before a piece continues the long stream exactly: its
// bands from the piece's first block on are the long run's.
TEST(Splitter, AWarmedUpPieceContinuesTheStream) {
  const Request requests[] = {Asking("octave", 5, "E64", 256), Asking("uniform", 3, "D", 512)};
  for (const Request& request : requests) {
    SCOPED_TRACE(request.tree);
    const std::vector<double> x = Noise("splitter warm-up", 40 * request.frame);
    Splitter whole(testsupport::LinkedModule(), request, 48000, false);
    const Bands expected = Stream(whole, x, 1, {static_cast<int64_t>(x.size())}, false);
    const int64_t W = whole.WarmUp(), start = 24 * request.frame;
    ASSERT_EQ(W % request.frame, 0);
    ASSERT_GE(W, whole.shape().BankDelay());
    Splitter piece(testsupport::LinkedModule(), request, 48000, false);
    const Bands got =
        Stream(piece, std::vector<double>(x.begin() + (start - W), x.end()), 1, {static_cast<int64_t>(x.size())}, false);
    for (size_t b = 0; b < got.size(); ++b) {
      const auto m = static_cast<size_t>(piece.shape().BandBlockLength(static_cast<int>(b)));
      const std::vector<double> after(got[b].begin() + static_cast<long>(W / request.frame * m), got[b].end());
      const std::vector<double> same(expected[b].begin() + static_cast<long>(start / request.frame * m), expected[b].end());
      EXPECT_EQ(after, same) << "band " << b;
    }
  }
}

// What SplitInput tells its sink, in the order its header gives: per read the end (once, on the short
// read), the frames, the block they complete, how far it has read; then the tail's blocks alone.
TEST(SplitInput, TellsTheSinkEachReadThenTheTail) {
  support::Scratch s("sbz-splitter");
  const int64_t frames = 3 * 128 + 50;
  {
    const std::vector<double> x = Noise("split input", frames * 2);
    Outputs outputs;
    outputs.AddSound(s.dir() / "in.wav", 48000, 2, SampleFormat::kFloat64)->Write(x.data(), frames);
    outputs.Commit();
  }
  struct Log : BlockSink {
    std::string events;
    int64_t frames = 0;
    void Ended(int64_t n) override { events += "E" + std::to_string(n) + " "; }
    void Read(const double*, int64_t n) override { events += "R" + std::to_string(n) + " ", frames += n; }
    void Block(const double* const*) override { events += "B "; }
    void Advanced(int64_t read) override { events += "A" + std::to_string(read) + " "; }
  } log;
  Splitter splitter(testsupport::LinkedModule(), Asking("octave", 2, "C", 128), 48000, false);
  Input in = Input::Open((s.dir() / "in.wav").string());
  const Streamed streamed = SplitInput(in, splitter, true, log);
  EXPECT_EQ(streamed.frames, frames);
  EXPECT_EQ(log.frames, frames);
  EXPECT_EQ(streamed.tail.padding, 78);
  EXPECT_EQ(streamed.tail.flush, splitter.TailOf(frames, true).flush);
  EXPECT_EQ(streamed.blocks, (frames + streamed.tail.frames()) / 128);
  std::string expected = "R128 B A128 R128 B A256 R128 B A384 E434 R50 A434 ";
  for (int64_t k = 3; k < streamed.blocks; ++k) expected += "B ";
  EXPECT_EQ(log.events, expected);
}

}  // namespace
}  // namespace pipeline
