// The processor's state saved and restored on the host's main thread while process() runs on the audio
// thread, as hosts do (a session saved during playback, a preset loaded): nothing torn, the last state read
// is the one in effect, and the latency read on the main thread is always one of the states'. Run under
// ThreadSanitizer by the native-tsan preset (label "threads").
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "pipeline/PluginControls.h"
#include "vst3/Parameters.h"
#include "vst3/Vst3Host.h"

namespace {

using namespace vst3;        // NOLINT: the tests speak the format
using namespace vst3::test;  // NOLINT
namespace sv = sbzvst3;

TEST(Threads, StateOnTheMainThreadWhileProcessing) {
  for (const auto& v : pipeline::kPluginVariants) {
    Plugin plugin(v.name, 48000, 256);
    // Two states to alternate between: stages 1 and the most, and a gain each.
    std::vector<MemoryStream> states(2);
    for (int k = 0; k < 2; ++k) {
      Plugin maker(v.name, 48000, 256);
      maker.Set(sv::kStagesId, k ? v.maxStages : 1);
      maker.Set(sv::kGainId + 1, k ? -12.0 : 6.0);
      maker.Run(0);
      maker.component()->getState(&states[static_cast<size_t>(k)]);
    }
    const int filter = pipeline::DefaultChoice(pipeline::kFilterSetting).value;
    const uint32_t latencies[] = {static_cast<uint32_t>(sv::LatencyFor(v, 1, filter)),
                                  static_cast<uint32_t>(sv::LatencyFor(v, v.maxStages, filter)),
                                  plugin.processor()->getLatencySamples()};
    for (int c = 0; c < 2; ++c)
      for (int32_t n = 0; n < 256; ++n) plugin.In(c)[n] = n % 3 ? 0.25f : -0.5f;
    std::atomic<bool> stop{false};
    std::atomic<long> runs{0};
    std::thread audio([&] {
      while (!stop.load()) {
        plugin.Run(256);
        runs.fetch_add(1);
      }
    });
    bool latencyKnown = true;
    for (int round = 0; round < 300; ++round) {
      MemoryStream& s = states[static_cast<size_t>(round % 2)];
      s.Rewind();
      ASSERT_EQ(plugin.component()->setState(&s), kResultOk);
      MemoryStream now;
      plugin.component()->getState(&now);
      const uint32_t latency = plugin.processor()->getLatencySamples();
      latencyKnown = latencyKnown && (latency == latencies[0] || latency == latencies[1] || latency == latencies[2]);
    }
    while (runs.load() < 20) std::this_thread::yield();
    stop.store(true);
    audio.join();
    EXPECT_TRUE(latencyKnown) << v.name;
    // The last state set (round 299: the second) is the one in effect, and the latency is its.
    MemoryStream last;
    plugin.component()->getState(&last);
    EXPECT_EQ(last.bytes(), states[1].bytes()) << v.name;
    plugin.Run(256);
    EXPECT_EQ(plugin.processor()->getLatencySamples(), latencies[1]) << v.name;
  }
}

}  // namespace
