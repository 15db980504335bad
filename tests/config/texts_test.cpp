// Property values and the information texts, byte for byte, and exactly the bytes written per id.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "ConfigSupport.h"

namespace {

// Checks what GetPropertyValue writes for each property id, on effects loaded through the test
// support helpers. Configured sets the tree and stage count and clears the records, so a test sees
// only the host calls its own reads cause. Expected texts are literals, not computed, while the
// byte-exact tests prefill their buffers with this value and look for where it survives. The last
// two tests change settings or sample rate on a live effect and read back after each change.
constexpr unsigned char kSentinel = 0xA5;

struct TextCase {
  int32_t sampleRate, tree, stages, id;
  std::string text;
};

std::unique_ptr<host::Effect> Configured(int32_t frameSize, int32_t sampleRate, int32_t tree, int32_t stages) {
  auto e = testsupport::LoadBuilt(frameSize, sampleRate);
  if (!e) return e;
  e->SetInt(0, tree);
  e->SetInt(1, stages);
  // Loading and the two settings above call the host, so their records are dropped before a test
  // checks that a read makes no call.
  e->ClearRecords();
  return e;
}

// At 48000 Hz with 4 stages the uniform tree has 2^4 = 16 bands of 24000 / 16 = 1500 Hz, and id 6
// shows twice that, 3000. The octave tree starts with two 1500 Hz bands and doubles the width from
// there. Zero and negative rates are formatted like any other, so a range can read "0--12.00": a
// dash, then a minus sign.
TEST(Texts, WorkedExamplesByteForByte) {
  const TextCase cases[] = {
      {48000, 1, 4, 6, "  3000.0  |  3000.0  |  6000.0  |  12000.0  |  24000.0  [Hz]"},
      {48000, 1, 4, 7, "  0-1.50 | 1.50-3.00 | 3.00-6.00 | 6.00-12.00 | 12.0-24.0  [kHz]"},
      {48000, 0, 4, 6, " 3000.0 [Hz] for all 16 bands"},
      {48000, 0, 4, 7, " 1500.0 [Hz] bandwidth for all bands"},
      {48000, 1, 4, 2, "A/S Bank delay: 465 samples"},
      {48000, 0, 4, 2, "A/S Bank delay: 465 samples"},
      {48000, 1, 1, 6, "  24000.0  |  24000.0  [Hz]"},
      {48000, 1, 1, 7, "  0-12.00 | 12.0-24.0  [kHz]"},
      {48000, 0, 1, 6, " 24000.0 [Hz] for all 2 bands"},
      {48000, 0, 1, 7, " 12000.0 [Hz] bandwidth for all bands"},
      {48000, 1, 8, 6,
       "  187.5  |  187.5  |  375.0  |  750.0  |  1500.0  |  3000.0  |  6000.0  |  12000.0  |  24000.0  [Hz]"},
      {44100, 0, 8, 6, " 172.3 [Hz] for all 256 bands"},
      {44100, 0, 8, 7, "  86.1 [Hz] bandwidth for all bands"},
      {32000, 1, 2, 6, "  8000.0  |  8000.0  |  16000.0  [Hz]"},
      {32000, 1, 2, 7, "  0-4.00 | 4.00-8.00 | 8.0-16.0  [kHz]"},
      {-48000, 1, 1, 6, "  -24000.0  |  -24000.0  [Hz]"},
      {-48000, 1, 1, 7, "  0--12.00 | -12.0--24.0  [kHz]"},
      {0, 0, 3, 6, " 0.0 [Hz] for all 8 bands"},
      {0, 0, 3, 7, "   0.0 [Hz] bandwidth for all bands"},
      {10, 0, 1, 7, "   2.5 [Hz] bandwidth for all bands"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.sampleRate << " Hz, tree " << c.tree << ", " << c.stages << " stages, id " << c.id);
    // 1024 is a multiple of 256, the largest block 8 stages need, so id 2 gives the delay and not
    // the bad-length message.
    auto e = Configured(1024, c.sampleRate, c.tree, c.stages);
    ASSERT_TRUE(e);
    EXPECT_EQ(c.text, configtest::Text(*e, c.id));
    EXPECT_TRUE(e->records().empty());
  }
}

TEST(Texts, EightStagesOctaveRangeBeginsAndEndsAsShown) {
  // The middle of this text holds halfway values whose last digit is the platform's.
  auto e = Configured(1024, 48000, 1, 8);
  ASSERT_TRUE(e);
  const std::string text = configtest::Text(*e, 7);
  EXPECT_EQ(0u, text.rfind("  0-0.09 | 0.09-0.19 |", 0)) << text;
  const std::string tail = " 12.0-24.0  [kHz]";
  ASSERT_GE(text.size(), tail.size());
  EXPECT_EQ(tail, text.substr(text.size() - tail.size())) << text;
  EXPECT_EQ(8, std::count(text.begin(), text.end(), '|')) << text;  // nine bands, eight bars
}

// The frame size must divide by 2^stages: 1000 fails for 16 but passes for 8, and 0 passes for
// every count. A good length gives the delay (2^stages - 1) * 31, so 3 stages give 7 * 31 = 217.
TEST(Texts, BadLengthMessageShowsTheMultiple) {
  const struct {
    int32_t frameSize, stages;
    std::string text;
  } cases[] = {
      {1000, 4, "Bad Length of Input Signal!! (lenght must be multiple of 16)"},
      {1000, 8, "Bad Length of Input Signal!! (lenght must be multiple of 256)"},
      {1025, 1, "Bad Length of Input Signal!! (lenght must be multiple of 2)"},
      {1000, 3, "A/S Bank delay: 217 samples"},
      {0, 8, "A/S Bank delay: 7905 samples"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto e = Configured(c.frameSize, 48000, 1, c.stages);
    ASSERT_TRUE(e);
    EXPECT_EQ(c.text, configtest::Text(*e, 2));
  }
}

// Sentinel buffers: exactly the value's bytes are written, nothing after them, and 0 is returned.
TEST(Texts, EachIdWritesExactlyItsBytes) {
  auto e = configtest::Fresh();
  ASSERT_TRUE(e);
  // Two words get distinctive values, so the comparison for id 4 notices a copy that leaves them
  // out.
  PinFormat hostFormat = host::MakeInputFormat(1024);
  hostFormat.word0 = 0x01020304;
  hostFormat.words20[9] = 0x0A0B0C0D;
  e->settings().inputFormat = hostFormat;
  const struct {
    int32_t id;
    size_t bytes;
    std::vector<int32_t> codes;
  } cases[] = {
      {0, 4, {}},  {1, 4, {}},  {3, 4, {}},
      {5, 1, {}},  {4, 60, {8}},
      {2, std::strlen("A/S Bank delay: 465 samples") + 1, {}},
      {6, std::strlen("  3000.0  |  3000.0  |  6000.0  |  12000.0  |  24000.0  [Hz]") + 1, {}},
      {7, std::strlen("  0-1.50 | 1.50-3.00 | 3.00-6.00 | 6.00-12.00 | 12.0-24.0  [kHz]") + 1, {}},
      {8, 0, {}},  {-1, 0, {}},  {INT32_MIN, 0, {}}, {100, 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    e->ClearRecords();
    unsigned char buffer[1200];
    std::memset(buffer, kSentinel, sizeof buffer);
    EXPECT_EQ(0, e->GetPropertyValue(c.id, buffer));
    // Scanning back from the end finds the last byte that changed. This works because no expected
    // value ends in the sentinel byte; a text ends in its zero, hence the + 1 in the table.
    size_t last = sizeof buffer;
    while (last > 0 && buffer[last - 1] == kSentinel) --last;
    EXPECT_EQ(c.bytes, last);
    std::vector<int32_t> codes;
    for (const auto& r : e->records()) codes.push_back(r.code);
    EXPECT_EQ(c.codes, codes);
    if (c.id == 4) {
      EXPECT_EQ(0, std::memcmp(&hostFormat, buffer, sizeof hostFormat));
      EXPECT_EQ(0, e->records()[0].a);
    }
    // A null destination must also be accepted and answered with 0, for known and unknown ids
    // alike.
    EXPECT_EQ(0, e->GetPropertyValue(c.id, nullptr));
  }
}

// The values read back are the settings the effect works with: clamped where it clamps, and the layout
// the host was told follows them.
TEST(Texts, SettingsReadBackAsTheEffectUsesThem) {
  auto e = configtest::Fresh();
  ASSERT_TRUE(e);
  e->SetInt(0, 0);
  e->SetInt(1, 6);
  e->SetInt(3, 2);
  EXPECT_EQ(0, configtest::IntValue(*e, 0));
  EXPECT_EQ(6, configtest::IntValue(*e, 1));
  EXPECT_EQ(2, configtest::IntValue(*e, 3));
  EXPECT_EQ(64, e->announcedOutputPins());
  e->SetInt(1, 12);  // clamped to 8 stages: 256 bands
  EXPECT_EQ(8, configtest::IntValue(*e, 1));
  EXPECT_EQ(256, e->announcedOutputPins());
  e->SetInt(0, 5);  // clamped to the octave tree: 9 bands
  EXPECT_EQ(1, configtest::IntValue(*e, 0));
  EXPECT_EQ(9, e->announcedOutputPins());
  e->SetInt(3, 9);  // kept as given: the unit-tap filter, 32 taps
  EXPECT_EQ(9, configtest::IntValue(*e, 3));
  EXPECT_EQ("A/S Bank delay: 7905 samples", configtest::Text(*e, 2));
  // Switching id 5 on replaces the nine announced pins with a single one. The value is one byte
  // wide, so it is read into a uint8_t.
  e->SetByte(5, 1);
  uint8_t serial = 0;
  e->GetPropertyValue(5, &serial);
  EXPECT_EQ(1, serial);
  EXPECT_EQ(1, e->announcedOutputPins());
}

// For any 32-bit rate and every stage count, each text ends inside its registered size, well under 256
// characters, and nothing after the buffer is touched.
TEST(Texts, StayInsideTheRegisteredSizeForAnyRate) {
  const int32_t rates[] = {INT32_MIN, INT32_MIN + 1, -1, 0, 1, 7, 44100, 48000, 192000, INT32_MAX};
  const struct {
    int32_t id;
    size_t size;
  } texts[] = {{2, 512}, {6, 1024}, {7, 1024}};
  for (int32_t tree : {0, 1}) {
    // 1000 divides by 8 but not by 16, so stages 1 to 3 produce the delay text and 4 to 8 the
    // bad-length message.
    auto e = Configured(1000, 48000, tree, 1);
    ASSERT_TRUE(e);
    for (int32_t stages = 1; stages <= 8; ++stages) {
      e->SetInt(1, stages);
      for (int32_t rate : rates) {
        e->OnSampleRateChanged(rate, 1);
        for (const auto& t : texts) {
          SCOPED_TRACE(testing::Message() << "tree " << tree << ", " << stages << " stages, " << rate << " Hz, id " << t.id);
          std::vector<unsigned char> buffer(t.size + 64, kSentinel);
          e->GetPropertyValue(t.id, buffer.data());
          // The search stops at the registered size, so a terminator in the 64 spare bytes counts
          // as missing.
          const void* zero = std::memchr(buffer.data(), 0, t.size);
          ASSERT_NE(nullptr, zero);
          const size_t length = static_cast<size_t>(static_cast<const unsigned char*>(zero) - buffer.data());
          EXPECT_LT(length, 256u);
          for (size_t i = length + 1; i < buffer.size(); ++i) ASSERT_EQ(kSentinel, buffer[i]) << "byte " << i;
        }
      }
    }
  }
}

}  // namespace
