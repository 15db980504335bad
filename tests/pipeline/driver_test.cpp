// The tool's driver on the effect linked with the allocation hooks, for what a built module cannot be
// made to do on demand: refuse the buffers of a run, so that every block of it is skipped. And the
// splitter on a linked module as the page runs it: the bands written where the caller keeps them.
#include <gtest/gtest.h>

#include <vector>

#include "PlugIn/Algorithms/Multirate/Exports.h"
#include "dsp/Memory.h"
#include "pipeline/Driver.h"
#include "pipeline/Failure.h"
#include "pipeline/FolderManifest.h"
#include "pipeline/Splitter.h"
#include "pipeline/Tree.h"

namespace {

using namespace pipeline;

struct LinkedRun {
  std::unique_ptr<host::Module> module = host::Module::FromExports({&LoadEffect, &UnLoadEffect, &QVORVSDefProps});
  std::unique_ptr<Instance> instance;
  LinkedRun() {
    instance = Instance::Load(*module, 1024, 48000);
    const Registration registration = instance->Register();
    instance->Configure(registration, Resolve(registration, Request{}));
    instance->CheckPins(TreeShape{}, false);  // the default bank: octave, 4 stages, frame 1024
  }
};

TEST(Driver, ARunWhoseBuffersWereRefusedIsAnErrorNotSilentBands) {
  const std::vector<double> block(1024, 0.25);
  {
    LinkedRun run;
    run.instance->Start();
    EXPECT_NO_THROW(run.instance->Process(block.data()));
    EXPECT_NO_THROW(run.instance->Process(block.data()));
  }
  LinkedRun run;
  sbz::FailAllocationsFrom(1);  // StartProcessing's work buffers
  run.instance->Start();
  sbz::FailAllocationsFrom(0);
  try {
    run.instance->Process(block.data());
    FAIL() << "a run that processes nothing went on";
  } catch (const Failure& f) {
    EXPECT_EQ(kExitFailure, f.status());
    EXPECT_NE(std::string::npos, std::string(f.what()).find("wrote no band")) << f.what();
  }
}

// The first-block check of a stream whose bands go straight where the caller keeps them (no pin copies):
// a run that skips every block is an error, whichever layout and channel count rearranges the bands.
TEST(Splitter, AStreamWhoseBuffersWereRefusedIsAnErrorWithoutPinCopies) {
  const auto module = host::Module::FromExports({&LoadEffect, &UnLoadEffect, &QVORVSDefProps});
  for (const char* layout : {"parallel", "serial"})
    for (int channels : {1, 2}) {
      SCOPED_TRACE(std::string(layout) + ", " + std::to_string(channels) + " channels");
      Request request;
      request.layout = layout;
      Splitter splitter(*module, request, 48000, false);
      const TreeShape& shape = splitter.shape();
      std::vector<std::vector<double>> bands;
      std::vector<double*> pointers;
      for (int b = 0; b < shape.BandCount(); ++b) bands.emplace_back(static_cast<size_t>(shape.BandBlockLength(b) * channels));
      for (auto& band : bands) pointers.push_back(band.data());
      const std::vector<double> block(static_cast<size_t>(shape.frame * channels), 0.25);
      splitter.Begin(channels);  // every channel's effect loaded
      splitter.Stop();
      sbz::FailAllocationsFrom(1);  // StartProcessing's work buffers
      splitter.Begin(channels);
      sbz::FailAllocationsFrom(0);
      try {
        splitter.Feed(block.data(), shape.frame, pointers.data());
        ADD_FAILURE() << "a stream that processes nothing went on";
      } catch (const Failure& f) {
        EXPECT_NE(std::string::npos, std::string(f.what()).find("wrote no band")) << f.what();
      }
      splitter.Stop();
      // A stream after it starts afresh and runs.
      splitter.Begin(channels);
      EXPECT_NO_THROW(splitter.Feed(block.data(), shape.frame, pointers.data()));
      EXPECT_NE(bands[0][0], 0.0);
    }
}

// A linked module names itself with the version it was given, and the manifest of a stream (as the page
// writes it, no file involved) describes the splitter's bank and tail.
TEST(Splitter, TheManifestOfAStreamOnALinkedModule) {
  const auto module = host::Module::FromExports({&LoadEffect, &UnLoadEffect, &QVORVSDefProps}, "1.2.3.4");
  EXPECT_EQ(module->Identify().version, "1.2.3.4");
  Request request;
  request.stages = 2;
  request.frame = 64;
  Splitter splitter(*module, request, 8000, false);
  const int64_t delay = splitter.MeasureDelay().value_or(-1);
  const Splitter::Tail tail = splitter.TailOf(100, true);
  const BandFolder f = StreamManifest(splitter, *module, {"in.wav", 100, 2, 8000, "PCM_16"}, tail, "f32", "9.9");
  EXPECT_EQ(f.moduleVersion, "1.2.3.4");
  EXPECT_EQ(f.bankDelay, delay);
  EXPECT_EQ(f.padding, 28);
  EXPECT_EQ(f.flush, tail.flush);
  EXPECT_EQ(f.blocks * 64, 100 + tail.frames());
  EXPECT_GE(f.blocks * 64 - 100, delay) << "the tail brings the bank delay out";
  ASSERT_EQ(f.bands.size(), 3u);
  EXPECT_EQ(f.bands[2].file, BandFileName(splitter.shape(), 2));
  EXPECT_EQ(f.bands[2].samples, f.blocks * 32);
  EXPECT_EQ(ParseManifest(ManifestJson(f), "the text").bankDelay, delay);
}

}  // namespace
