// Every one of the 26 operations reached by its slot in the table at offset 0 of the built effect, with
// its result and exactly the host calls it makes.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <vector>

#include "host/Blocks.h"
#include "support/BuiltModule.h"

namespace {

// Runs a table of calls against a freshly loaded effect and compares each one's result and
// recorded callbacks with the expected ones. Cases() supplies the calls as lambdas; the first test
// loops over them, clearing the host's records and copying the object's base bytes before the call
// so that whatever differs afterwards comes from that call alone. Destruction and property
// registration are left out of the table and have tests of their own, because they need checks on
// the returned pointer and on the recorded property data.
constexpr int32_t kAnswer = 0x5EED;

// One row of the table. The lambda widens its result with int64_t braces, which refuse a narrowing
// conversion, so no bits are lost before the comparison.
struct SlotCase {
  int slot;
  const char* name;
  std::function<int64_t(host::Effect&)> call;
  int64_t result;                 // expected result; kNone for operations without one
  std::vector<int32_t> hostCodes; // callbacks the call must make, in order
};
// Lies outside the range of int32_t, so a widened 32-bit result such as 0, 1 or kAnswer cannot be
// mistaken for it.
constexpr int64_t kNone = INT64_MIN;

std::vector<SlotCase> Cases() {
  // Static storage lets the lambdas use these buffers without capturing them and keeps them alive
  // after Cases() returns. They are shared between rows: OnInputFormatChanged is handed the same
  // format object that the earlier GetPinFormat row passed.
  static char name[64];
  static unsigned char buffer[64];
  static PinFormat format;
  return {
      {kSlotGetEffectName, "GetEffectName", [](host::Effect& e) { e.GetEffectName(name); return kNone; }, kNone, {}},
      {kSlotStartProcessing, "StartProcessing", [](host::Effect& e) { e.StartProcessing(); return kNone; }, kNone, {}},
      {kSlotProcessBlock, "ProcessBlock outside a run",
       [](host::Effect& e) {
         // The output blocks are sized from the lengths the effect publishes for its output pins.
         // No StartProcessing comes first, which makes this the call outside a run.
         host::PinBlocks in({1024}), out(host::PublishedLengths(e.outputPins()));
         return int64_t{e.ProcessBlock(in.pins(), out.pins(), 0)};
       },
       1, {}},
      {kSlotStopProcessing, "StopProcessing", [](host::Effect& e) { e.StopProcessing(); return kNone; }, kNone, {}},
      {kSlotGetPinName, "GetPinName input 1", [](host::Effect& e) { return int64_t{e.GetPinName(1, 0, name)}; }, 1, {}},
      {kSlotRelayToHostA, "RelayToHostA", [](host::Effect& e) { return int64_t{e.RelayToHostA()}; }, kAnswer, {129}},
      {kSlotRelayToHostB, "RelayToHostB", [](host::Effect& e) { return int64_t{e.RelayToHostB()}; }, kAnswer, {130}},
      {kSlotRelayToHostC, "RelayToHostC", [](host::Effect& e) { return int64_t{e.RelayToHostC(7, 9)}; }, kAnswer, {129}},
      {kSlotRelayToHostD, "RelayToHostD", [](host::Effect& e) { return int64_t{e.RelayToHostD(7, 9)}; }, kAnswer, {130}},
      {kSlotOnPropertyChanged, "OnPropertyChanged id 2",
       [](host::Effect& e) { e.SetInt(2, 3); return kNone; }, kNone, {}},
      {kSlotGetPropertyValue, "GetPropertyValue id 8", [](host::Effect& e) { return int64_t{e.GetPropertyValue(8, buffer)}; },
       0, {}},
      {kSlotGetPinFormat, "GetPinFormat input", [](host::Effect& e) { return int64_t{e.GetPinFormat(0, 0, &format)}; }, 0, {}},
      {kSlotReservedA, "ReservedA", [](host::Effect& e) { return int64_t{e.ReservedA()}; }, 0, {}},
      {kSlotReservedB, "ReservedB", [](host::Effect& e) { return int64_t{e.ReservedB(5)}; }, 0, {}},
      {kSlotReservedC, "ReservedC", [](host::Effect& e) { return int64_t{e.ReservedC(1, 2, 3, 4, 5, 6, 7)}; }, 1, {}},
      {kSlotReservedD, "ReservedD", [](host::Effect& e) { return int64_t{e.ReservedD(1, 2)}; }, 1, {}},
      {kSlotReservedE, "ReservedE", [](host::Effect& e) { e.ReservedE(); return kNone; }, kNone, {}},
      {kSlotReservedF, "ReservedF", [](host::Effect& e) { e.ReservedF(); return kNone; }, kNone, {}},
      {kSlotOnSampleRateChanged, "OnSampleRateChanged, same rate",
       [](host::Effect& e) { e.OnSampleRateChanged(48000, 1); return kNone; }, kNone, {}},
      {kSlotOnFrameSizeChanged, "OnFrameSizeChanged, second value 0",
       [](host::Effect& e) { e.OnFrameSizeChanged(512, 0); return kNone; }, kNone, {}},
      {kSlotReservedG, "ReservedG", [](host::Effect& e) { e.ReservedG(1, 2, 3); return kNone; }, kNone, {}},
      {kSlotOnInputFormatChanged, "OnInputFormatChanged pin 1",
       [](host::Effect& e) { return int64_t{e.OnInputFormatChanged(1, 0, &format)}; }, 0, {}},
      {kSlotReservedH, "ReservedH",
       [](host::Effect& e) { return int64_t{e.ReservedH(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11)}; }, 0, {}},
      {kSlotReservedI, "ReservedI", [](host::Effect& e) { return int64_t{e.ReservedI(1, 2, 3, 4)}; }, 0, {}},
  };
}

TEST(Slots, EveryOperationAnswersFromItsSlot) {
  for (const auto& c : Cases()) {
    SCOPED_TRACE(c.name);
    // Loading anew for every row keeps state set by one operation, such as StartProcessing, from
    // reaching the next.
    auto effect = testsupport::LoadBuilt();
    // A failed load ends the whole test, so the remaining rows do not run.
    ASSERT_TRUE(effect);
    // A distinctive host answer shows that a relay returns what the host replied and not a
    // constant of its own.
    effect->settings().relayAnswer = kAnswer;
    effect->ClearRecords();
    std::array<unsigned char, sizeof(QVEffect)> base;
    // Taken after the setup and just before the call, because the comparison below is byte for
    // byte.
    std::memcpy(base.data(), static_cast<const void*>(effect->object()), base.size());

    const int64_t result = c.call(*effect);

    if (c.result != kNone) {
      EXPECT_EQ(c.result, result);
    }
    std::vector<int32_t> codes;
    for (const auto& r : effect->records()) {
      codes.push_back(r.code);
      // For example, RelayToHostC(7, 9) must be recorded as code 129 with both a and b equal to 0.
      if (r.code == 129 || r.code == 130) {
        EXPECT_EQ(0, r.a);  // the relays replaced in the effect never pass on their arguments
        EXPECT_EQ(0, r.b);
      }
    }
    // Comparing whole vectors checks count and order too; an empty expected list means that a
    // single callback fails the row.
    EXPECT_EQ(c.hostCodes, codes);
    EXPECT_EQ(0, std::memcmp(base.data(), static_cast<const void*>(effect->object()), base.size()))
        << "the base part changed";
    EXPECT_TRUE(effect->violations().empty());
  }
}

TEST(Slots, DestructionWithoutFreeingReturnsTheObjectAndCallsNothing) {
  auto effect = testsupport::LoadBuilt();
  ASSERT_TRUE(effect);
  QVEffect* object = effect->object();
  effect->ClearRecords();
  EXPECT_EQ(object, effect->Destroy(0));
  // Checked before Unload, so that only callbacks made by Destroy could appear here.
  EXPECT_TRUE(effect->records().empty());
  // The memory is still the host's to release: UnLoadEffect after it must be safe.
  EXPECT_EQ(1, effect->Unload());
  EXPECT_TRUE(effect->violations().empty());
}

TEST(Slots, RegisterPropertiesSendsOnlyRegistrations) {
  auto effect = testsupport::LoadBuilt();
  ASSERT_TRUE(effect);
  effect->ClearRecords();
  effect->RegisterProperties();
  // Exactly eight registrations, in the order of the registration table; nothing else.
  std::vector<int32_t> ids;
  for (const auto& r : effect->records()) {
    EXPECT_EQ(27, r.code);
    // Stops the test before property is read from a record that carries none.
    ASSERT_TRUE(r.hasProperty);
    EXPECT_EQ(r.property.editable, r.a);
    ids.push_back(r.property.propertyId);
  }
  // The ids are compared in order of arrival, unsorted, so a missing, repeated or swapped
  // registration fails.
  EXPECT_EQ((std::vector<int32_t>{2, 7, 6, 1, 3, 5, 0, 4}), ids);
}

}  // namespace
