// Construction as the host sees it: the callbacks in order, with copies of their records, and the base
// part of the object.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/BuiltModule.h"

namespace {

struct Call {
  int32_t code;
  intptr_t a, b;
};

// Codes 11, 11, 29 (2, 0), 3 (pins, 0), then code 7 for each pin with its published length.
void ExpectConstructionSequence(const std::vector<host::CallbackRecord>& records, const std::vector<int32_t>& lengths) {
  const std::vector<Call> head = {{11, 0, 1}, {11, 1, 1}, {29, 2, 0}, {3, static_cast<intptr_t>(lengths.size()), 0}};
  ASSERT_EQ(head.size() + lengths.size(), records.size());
  for (size_t i = 0; i < head.size(); ++i) {
    EXPECT_EQ(head[i].code, records[i].code) << "call " << i;
    EXPECT_EQ(head[i].a, records[i].a) << "call " << i;
    EXPECT_EQ(head[i].b, records[i].b) << "call " << i;
  }
  for (size_t k = 0; k < lengths.size(); ++k) {
    const auto& r = records[head.size() + k];
    EXPECT_EQ(7, r.code);
    EXPECT_EQ(static_cast<intptr_t>(k), r.a);
    ASSERT_TRUE(r.hasPin);
    PinFormat expected;
    std::memset(&expected, 0, sizeof expected);
    expected.formatFlags = 65;
    expected.byteFlag = 1;
    expected.length = expected.length2 = lengths[k];
    EXPECT_EQ(0, std::memcmp(&expected, &r.pin, sizeof expected)) << "pin " << k << " length " << r.pin.length;
  }
}

struct FrameCase {
  int32_t frameSize;
  std::vector<int32_t> lengths;
};

class ConstructionByFrameSize : public ::testing::TestWithParam<FrameCase> {};

TEST_P(ConstructionByFrameSize, SendsTheSequenceWithTruncatedLengths) {
  auto effect = testsupport::LoadBuilt(GetParam().frameSize);
  ASSERT_TRUE(effect);
  ExpectConstructionSequence(effect->records(), GetParam().lengths);
  EXPECT_EQ(5, effect->announcedOutputPins());
  EXPECT_TRUE(effect->violations().empty());
}

INSTANTIATE_TEST_SUITE_P(Frames, ConstructionByFrameSize,
                         ::testing::Values(FrameCase{1024, {64, 64, 128, 256, 512}},
                                           FrameCase{1000, {62, 62, 125, 250, 500}},  // bad length, still published
                                           FrameCase{0, {0, 0, 0, 0, 0}}));

TEST(Construction, FillsTheBasePart) {
  host::HostSettings settings;
  auto effect = host::Effect::Load(testsupport::BuiltModule(), settings, 0x11223344, -7);
  ASSERT_TRUE(effect);
  const QVEffectBase base = ReadBasePart(effect->object());
  EXPECT_EQ(&host::Effect::CallbackEntry, base.hostCallback);
  EXPECT_EQ(0, base.baseFlag);
  EXPECT_EQ(0x11223344, base.hostValueA);
  EXPECT_EQ(0, base.baseWordA);
  EXPECT_EQ(0, base.baseWordB);
  EXPECT_EQ(-7, base.hostValueB);
  EXPECT_EQ(2, base.baseWordC);
}

TEST(Construction, HostMayCallBackIntoTheEffectFromEveryCallback) {
  // Every member is defined before the first host call, so reading operations from inside construction's
  // callbacks neither crash nor change the sequence.
  auto effect = host::Effect::Load(testsupport::BuiltModule(), {}, 0, 0, [](host::Effect& e) {
    e.onCallback = [](host::Effect& self, const host::CallbackRecord&) -> std::optional<int32_t> {
      char text[1024];
      PinFormat format;
      self.GetEffectName(text);
      self.GetPropertyValue(2, text);
      self.GetPinFormat(0, 1, &format);
      self.GetPinName(0, 1, text);
      self.StopProcessing();
      return std::nullopt;
    };
  });
  ASSERT_TRUE(effect);
  effect->onCallback = nullptr;
  std::vector<int32_t> codes;
  for (const auto& r : effect->records())
    if (r.code == 11 || r.code == 3 || r.code == 7) codes.push_back(r.code);
  EXPECT_EQ((std::vector<int32_t>{11, 11, 3, 7, 7, 7, 7, 7}), codes);
  EXPECT_TRUE(effect->violations().empty());
}

TEST(Construction, InfoTextReadInsideTheFirstNotificationIsFinal) {
  // bankDelay is computed before the code 29 of construction, so a host that reads "Info ORVS" at once
  // sees the final text; with a bad frame size it sees the bad-length message.
  const struct {
    int32_t frameSize;
    const char* text;
  } cases[] = {{1024, "A/S Bank delay: 465 samples"},
               {1000, "Bad Length of Input Signal!! (lenght must be multiple of 16)"}};
  for (const auto& c : cases) {
    std::vector<std::string> seen;
    host::HostSettings settings;
    settings.frameSize = c.frameSize;
    auto effect = host::Effect::Load(testsupport::BuiltModule(), settings, 0, 0, [&seen](host::Effect& e) {
      e.onCallback = [&seen](host::Effect& self, const host::CallbackRecord& r) -> std::optional<int32_t> {
        if (r.code == 29 && r.a == 2) {
          char text[512];
          std::memset(text, 0x5A, sizeof text);
          self.GetPropertyValue(2, text);
          seen.emplace_back(text, strnlen(text, sizeof text));
        }
        return std::nullopt;
      };
    });
    ASSERT_TRUE(effect);
    effect->onCallback = nullptr;
    EXPECT_EQ(std::vector<std::string>{c.text}, seen);
  }
}

}  // namespace
