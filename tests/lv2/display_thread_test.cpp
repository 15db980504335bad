// The inline display across threads, as Ardour has it: run() on an audio thread while render() draws on
// the GUI thread. The meters pass between them through atomics alone; the native-tsan preset runs this
// (label "threads") and fails it on any data race.
#include <gtest/gtest.h>
#include <lilv/lilv.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "lv2/HarrisonExtensions.h"
#include "lv2/Lv2Host.h"
#include "lv2/Ports.h"
#include "support/Noise.h"

namespace {

TEST(InlineDisplayThreads, RenderWhileRunning) {
  for (const auto& v : sbzlv2::kVariants) {
    std::atomic<long> requests{0};
    sbzlv2::InlineDisplay feature{&requests, [](void* r) { static_cast<std::atomic<long>*>(r)->fetch_add(1); }};
    const LV2_Feature entry{sbzlv2::kInlineDisplayQueueDraw, &feature};
    const LV2_Feature* features[] = {&entry, nullptr};
    lv2test::Host host(v.uri, 48000, 1024, features);
    const auto* display = static_cast<const sbzlv2::InlineDisplayInterface*>(
        lilv_instance_get_extension_data(host.instance(), sbzlv2::kInlineDisplayInterface));
    ASSERT_NE(display, nullptr);
    LV2_Handle handle = lilv_instance_get_handle(host.instance());
    testsupport::SeededRandom random("lv2 display threads", 23);
    std::vector<uint32_t> lengths(400);
    for (auto& n : lengths) n = random.Below(1025);
    for (const auto& in : host.AudioInputs())
      for (uint32_t i = 0; i < 1024; ++i) host.Audio(in)[i] = 0.5f * static_cast<float>(random.Uniform());
    std::atomic<bool> running{true};
    std::thread audio([&] {
      for (size_t k = 0; k < lengths.size(); ++k) {
        if (k % 50 == 0) host.Set("stages", static_cast<float>(1 + k / 50 % 4));
        host.Run(lengths[k]);
      }
      running = false;
    });
    long renders = 0;
    bool valid = true;
    while (running || renders == 0) {
      const sbzlv2::InlineDisplaySurface* s = display->render(handle, 200, 60);
      valid = valid && s && s->width == 200 && s->height > 0 && s->height <= 60 && s->data;
      ++renders;
    }
    audio.join();
    EXPECT_TRUE(valid) << v.name;
    EXPECT_GT(requests.load(), 0) << v.name;
    std::printf("[ measured ] %s: %ld renders during %zu runs, %ld redraws asked\n", v.name, renders, lengths.size(),
                requests.load());
  }
}

}  // namespace
