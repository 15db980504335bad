// Property changes: which are taken, how values are clamped, and the exact callbacks each one sends.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "ConfigSupport.h"

namespace {

using configtest::Call;
using configtest::Calls;
using configtest::Join;
using configtest::PublishCalls;

// Ids go in the order the notifications are expected, because the result is compared with the
// recorded calls element by element.
std::vector<Call> Notify(std::initializer_list<int32_t> ids) {
  std::vector<Call> calls;
  for (int32_t id : ids) calls.push_back({kHostPropertyChanged, id});
  return calls;
}

// The stored values behind ids 0, 1, 3 and 5. The serial field stays a raw byte so that a stored
// 255 can be told from 1.
struct Setting {
  int32_t tree, stages, filter;
  uint8_t serial;
};

// The serial byte starts at 0xEE, which no case expects, so a read that writes nothing shows up as
// a mismatch instead of passing as 0.
Setting Read(host::Effect& e) {
  Setting s{configtest::IntValue(e, 0), configtest::IntValue(e, 1), configtest::IntValue(e, 3), 0xEE};
  e.GetPropertyValue(5, &s.serial);
  return s;
}

struct ChangeCase {
  const char* name;
  // Runs on a fresh effect before the records are cleared, so its own callbacks must not be listed
  // in the expected calls.
  std::function<void(host::Effect&)> setup;
  int32_t id;
  int32_t value;  // a byte for id 5
  std::vector<Call> calls;
  Setting after;
  // Expected text of property 2 once the change has been handled.
  const char* info;
};

void Change(host::Effect& e, int32_t id, int32_t value) {
  if (id == 5) e.SetByte(5, static_cast<uint8_t>(value));
  else e.SetInt(id, value);
}

// The expected delays all fit (taps - 1) * (2^stages - 1). The defaults, 32 taps and 4 stages,
// give 31 * 15 = 465; 64 taps give 63 * 15 = 945, and 8 stages give 31 * 255 = 7905.
const char* const kDelay465 = "A/S Bank delay: 465 samples";

std::vector<ChangeCase> Cases() {
  auto none = [](host::Effect&) {};
  auto uniform = [](host::Effect& e) { e.SetInt(0, 0); };
  // Moves the stored count to 8 first, so that 12 differs from it and is taken before clamping,
  // while 8 equals it and is dropped.
  auto eight = [](host::Effect& e) { e.SetInt(1, 8); };
  // With 4 stages the uniform tree publishes 2^4 = 16 pins and the octave tree 4 + 1 = 5. Pins
  // come before the notifications here.
  const auto treeToUniform = Join(PublishCalls(16), Notify({0, 6, 7}));
  const auto treeToOctave = Join(PublishCalls(5), Notify({0, 6, 7}));
  // Id 2 is notified twice, once before the pins are published and once after. The cases using
  // this keep the octave tree, so the pin count is the clamped stage count plus one: 9 requested
  // becomes 8, giving 9 pins.
  auto stages = [](int32_t pins) { return Join(Join(Notify({2}), PublishCalls(pins)), Notify({1, 2, 6, 7})); };
  return {
      // The order of every accepted change.
      {"tree to uniform", none, 0, 0, treeToUniform, {0, 4, 0, 0}, kDelay465},
      {"stages to 5", none, 1, 5, stages(6), {1, 5, 0, 0}, "A/S Bank delay: 961 samples"},
      {"filter to 64 taps", none, 3, 3, Notify({3, 2}), {1, 4, 3, 0}, "A/S Bank delay: 945 samples"},
      {"serial", none, 5, 1, Join(Notify({5}), PublishCalls(1)), {1, 4, 0, 1}, kDelay465},
      {"back to parallel", [](host::Effect& e) { e.SetByte(5, 1); }, 5, 0, Join(Notify({5}), PublishCalls(5)),
       {1, 4, 0, 0}, kDelay465},
      // Clamping comes after the comparison with the value as received.
      {"stages 0 becomes 1", none, 1, 0, stages(2), {1, 1, 0, 0}, "A/S Bank delay: 31 samples"},
      {"stages -5 becomes 1", none, 1, -5, stages(2), {1, 1, 0, 0}, "A/S Bank delay: 31 samples"},
      {"stages INT32_MIN becomes 1", none, 1, INT32_MIN, stages(2), {1, 1, 0, 0}, "A/S Bank delay: 31 samples"},
      {"stages 9 becomes 8", none, 1, 9, stages(9), {1, 8, 0, 0}, "A/S Bank delay: 7905 samples"},
      {"stages 12 at 8: clamped to 8, still rebuilt", eight, 1, 12, stages(9), {1, 8, 0, 0},
       "A/S Bank delay: 7905 samples"},
      {"stages INT32_MAX becomes 8", none, 1, INT32_MAX, stages(9), {1, 8, 0, 0}, "A/S Bank delay: 7905 samples"},
      {"tree 5 at octave: clamped to 1, still rebuilt", none, 0, 5, treeToOctave, {1, 4, 0, 0}, kDelay465},
      {"tree -3 at uniform: clamped to 0, still rebuilt", uniform, 0, -3, treeToUniform, {0, 4, 0, 0}, kDelay465},
      {"filter 7: stored, 32 taps", none, 3, 7, Notify({3, 2}), {1, 4, 7, 0}, kDelay465},
      {"filter -1: stored, 32 taps", none, 3, -1, Notify({3, 2}), {1, 4, -1, 0}, kDelay465},
      {"filter back to 0", [](host::Effect& e) { e.SetInt(3, 3); }, 3, 0, Notify({3, 2}), {1, 4, 0, 0}, kDelay465},
      {"serial byte 255: stored as received", none, 5, 255, Join(Notify({5}), PublishCalls(1)), {1, 4, 0, 255},
       kDelay465},
      // The current value again: nothing.
      {"same tree", none, 0, 1, {}, {1, 4, 0, 0}, kDelay465},
      {"same stages", none, 1, 4, {}, {1, 4, 0, 0}, kDelay465},
      {"same stages at 8", eight, 1, 8, {}, {1, 8, 0, 0}, "A/S Bank delay: 7905 samples"},
      {"same filter", none, 3, 0, {}, {1, 4, 0, 0}, kDelay465},
      {"same output structure", none, 5, 0, {}, {1, 4, 0, 0}, kDelay465},
      // The texts and unknown ids.
      {"id 2", none, 2, 3, {}, {1, 4, 0, 0}, kDelay465},
      {"id 6", none, 6, 3, {}, {1, 4, 0, 0}, kDelay465},
      {"id 7", none, 7, 3, {}, {1, 4, 0, 0}, kDelay465},
      {"id 8", none, 8, 3, {}, {1, 4, 0, 0}, kDelay465},
      {"id -1", none, -1, 3, {}, {1, 4, 0, 0}, kDelay465},
  };
}

// Uses EXPECT rather than ASSERT so that one run reports every field that differs. Callers in
// loops set a trace, since the failure line alone would not tell which case it was.
void ExpectSetting(const Setting& expected, const Setting& actual) {
  EXPECT_EQ(expected.tree, actual.tree);
  EXPECT_EQ(expected.stages, actual.stages);
  EXPECT_EQ(expected.filter, actual.filter);
  EXPECT_EQ(expected.serial, actual.serial);
}

TEST(Changes, EachChangeSendsItsNotificationsInOrder) {
  for (const auto& c : Cases()) {
    SCOPED_TRACE(c.name);
    auto e = configtest::Fresh();
    ASSERT_TRUE(e);
    c.setup(*e);
    // Drops what the setup sent, leaving only the callbacks of the change under test.
    e->ClearRecords();
    Change(*e, c.id, c.value);
    EXPECT_EQ(c.calls, Calls(e->records()));
    // Calls() keeps only the code and the first argument, so the second argument of each property
    // notification is checked here.
    for (const auto& r : e->records())
      if (r.code == kHostPropertyChanged) {
        EXPECT_EQ(0, r.b);
      }
    ExpectSetting(c.after, Read(*e));
    EXPECT_EQ(c.info, configtest::Text(*e, 2));
    EXPECT_TRUE(e->violations().empty());
  }
}

TEST(Changes, NullValueIsIgnored) {
  // Covers ids 0 to 7 and one unknown id on either side, each on a fresh effect so that an earlier
  // id cannot hide a change.
  for (int32_t id = -1; id <= 8; ++id) {
    auto e = configtest::Fresh();
    ASSERT_TRUE(e);
    e->OnPropertyChanged(id, nullptr);
    EXPECT_TRUE(e->records().empty()) << "id " << id;
    ExpectSetting({1, 4, 0, 0}, Read(*e));
  }
}

// A change refused during a run is neither stored nor kept for later: the host has to send it
// again after stopping.
TEST(Changes, StructuralChangesWaitForStopProcessing) {
  struct Refused {
    int32_t id, value;
    std::vector<Call> calls;  // once taken after StopProcessing
    Setting after;
  };
  const Refused cases[] = {
      {0, 0, Join(PublishCalls(16), Notify({0, 6, 7})), {0, 4, 0, 0}},
      {1, 2, Join(Join(Notify({2}), PublishCalls(3)), Notify({1, 2, 6, 7})), {1, 2, 0, 0}},
      {3, 3, Notify({3, 2}), {1, 4, 3, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    auto e = configtest::Fresh();
    ASSERT_TRUE(e);
    e->StartProcessing();
    e->ClearRecords();
    e->SetInt(c.id, c.value);
    EXPECT_TRUE(e->records().empty());
    ExpectSetting({1, 4, 0, 0}, Read(*e));
    e->StopProcessing();
    // The same value must now produce the full set of calls. Had the refused attempt been stored,
    // this would equal the current value and send nothing. The records are not cleared after the
    // refusal, so StopProcessing must not add any callback either.
    e->SetInt(c.id, c.value);
    EXPECT_EQ(c.calls, Calls(e->records()));
    ExpectSetting(c.after, Read(*e));
  }
}

TEST(Changes, OutputStructureAndInputFormatAreTakenDuringARun) {
  auto e = configtest::Fresh();
  ASSERT_TRUE(e);
  e->StartProcessing();
  e->ClearRecords();
  e->SetByte(5, 1);
  EXPECT_EQ(Join(Notify({5}), PublishCalls(1)), Calls(e->records()));
  e->ClearRecords();
  PinFormat f = host::MakeInputFormat(512);
  e->OnPropertyChanged(4, &f);
  // The serial layout set above is still in force, so the new format publishes one pin, not five.
  EXPECT_EQ(Join(Join({{6, 0}, {8, 0}}, PublishCalls(1)), Notify({2, 4})), Calls(e->records()));
  // The single serial pin carries the whole input length, here 512.
  EXPECT_EQ((std::vector<int32_t>{512}), host::PublishedLengths(e->outputPins()));
  e->StopProcessing();
}

// The input length must be a multiple of 2^stages, so a stage change alone can make an unchanged
// length bad or good again. 48 is 3 * 16: it fits 4 stages but not 5, which need 32.
TEST(Changes, StageCountDecidesWhetherTheLengthIsBad) {
  auto e = configtest::Fresh(48);
  ASSERT_TRUE(e);
  EXPECT_EQ(kDelay465, configtest::Text(*e, 2));
  e->SetInt(1, 5);
  EXPECT_EQ("Bad Length of Input Signal!! (lenght must be multiple of 32)", configtest::Text(*e, 2));
  e->SetInt(1, 4);
  EXPECT_EQ(kDelay465, configtest::Text(*e, 2));
  auto big = configtest::Fresh(1000);
  ASSERT_TRUE(big);
  big->SetInt(1, 8);
  EXPECT_EQ("Bad Length of Input Signal!! (lenght must be multiple of 256)", configtest::Text(*big, 2));
  // 1000 is 125 * 8, so 3 stages accept it, and the delay becomes 31 * 7 = 217.
  big->SetInt(1, 3);
  EXPECT_EQ("A/S Bank delay: 217 samples", configtest::Text(*big, 2));
}

}  // namespace
