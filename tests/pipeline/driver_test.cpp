// The tool's driver on the effect linked with the allocation hooks, for what a built module cannot be
// made to do on demand: refuse the buffers of a run, so that every block of it is skipped.
#include <gtest/gtest.h>

#include <vector>

#include "PlugIn/Algorithms/Multirate/Exports.h"
#include "dsp/Memory.h"
#include "pipeline/Driver.h"
#include "pipeline/Failure.h"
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

}  // namespace
