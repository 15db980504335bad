// Instances share nothing: sixteen effects of the built module, each with its own settings, processing
// on sixteen threads at once give bit for bit the outputs they give one after another. Run under
// ThreadSanitizer by the native-tsan preset (label "threads").
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "reliability/Drive.h"
#include "support/BuiltModule.h"
#include "support/Noise.h"

namespace {

struct Settings {
  int32_t frameSize;
  int32_t tree;
  int32_t stages;
  int32_t filter;
  uint8_t serial;
};

constexpr Settings kSettings[16] = {
    {1024, 1, 4, 0, 0}, {1024, 0, 4, 1, 0}, {512, 1, 1, 2, 1}, {512, 0, 1, 3, 0},
    {256, 1, 8, 3, 0},  {256, 0, 8, 0, 1},  {2048, 1, 3, 1, 1}, {2048, 0, 3, 2, 0},
    {64, 1, 2, 7, 0},   {64, 0, 6, 0, 0},   {128, 1, 5, 3, 1},  {4096, 0, 2, 1, 1},
    {1000, 1, 4, 0, 0}, {96, 0, 5, 2, 0},   {768, 1, 6, 2, 0},  {16, 1, 4, 0, 1},
};
constexpr int kBlocks = 40;

// Everything one effect produces from its own noise: texts and every output sample of every block.
std::vector<double> RunOne(const Settings& s, int index, std::atomic<int>* gate) {
  auto e = testsupport::LoadBuilt(s.frameSize, 48000);
  if (!e) return {};
  e->SetInt(0, s.tree);
  e->SetInt(1, s.stages);
  e->SetInt(3, s.filter);
  e->SetByte(5, s.serial);
  if (gate) {
    // All threads set up, then all process at once.
    gate->fetch_sub(1);
    while (gate->load() > 0) std::this_thread::yield();
  }
  std::vector<double> all;
  testsupport::SeededRandom rng("threads", 1000u + static_cast<unsigned>(index));
  for (int run = 0; run < 2; ++run) {
    e->StartProcessing();
    for (int b = 0; b < kBlocks; ++b) {
      const std::vector<double> out = reliability::ProcessOnce(*e, rng);
      all.insert(all.end(), out.begin(), out.end());
    }
    e->StopProcessing();
  }
  for (int32_t id : {2, 6, 7}) {
    char text[1024] = {};
    e->GetPropertyValue(id, text);
    for (const char* c = text; *c; ++c) all.push_back(*c);
  }
  EXPECT_TRUE(e->violations().empty());
  e->ClearRecords();
  return all;
}

TEST(Instances, SixteenThreadsAtOnceMatchTheSameEffectsOneAfterAnother) {
  testsupport::BuiltModule();  // loaded once, before any thread starts
  std::vector<std::vector<double>> sequential(16), parallel(16);
  for (int i = 0; i < 16; ++i) sequential[static_cast<size_t>(i)] = RunOne(kSettings[i], i, nullptr);

  std::atomic<int> gate{16};
  std::vector<std::thread> threads;
  for (int i = 0; i < 16; ++i)
    threads.emplace_back([&, i] { parallel[static_cast<size_t>(i)] = RunOne(kSettings[i], i, &gate); });
  for (auto& t : threads) t.join();

  for (int i = 0; i < 16; ++i) {
    SCOPED_TRACE("effect " + std::to_string(i));
    ASSERT_FALSE(sequential[static_cast<size_t>(i)].empty());
    // Bit for bit: compare the bytes, so that even NaNs in equal places would match.
    ASSERT_EQ(sequential[static_cast<size_t>(i)].size(), parallel[static_cast<size_t>(i)].size());
    EXPECT_EQ(0, std::memcmp(sequential[static_cast<size_t>(i)].data(), parallel[static_cast<size_t>(i)].data(),
                             sequential[static_cast<size_t>(i)].size() * sizeof(double)));
  }
}

}  // namespace
