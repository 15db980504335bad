// The three exports and the name, byte by byte, on sentinel-filled buffers.
#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "support/BuiltModule.h"

namespace {

constexpr unsigned char kSentinel = 0xA5;
const char kName[12] = {'S', 'u', 'b', 'b', 'a', 'n', 'd', 'i', 'z', 'e', 'r', '\0'};

void ExpectNameThenSentinels(const std::array<unsigned char, 64>& buffer) {
  EXPECT_EQ(0, std::memcmp(buffer.data(), kName, 12));
  for (size_t i = 12; i < buffer.size(); ++i) ASSERT_EQ(kSentinel, buffer[i]) << "byte " << i;
}

TEST(Exports, DefPropsWithRecordWritesNameNumberAndFourWordsOnly) {
  std::array<unsigned char, 64> name;
  name.fill(kSentinel);
  int32_t number = -1;
  std::array<unsigned char, 64> record;
  record.fill(kSentinel);
  testsupport::BuiltModule().exports().defProps(reinterpret_cast<char*>(name.data()), &number,
                                                reinterpret_cast<DefProps*>(record.data()));
  ExpectNameThenSentinels(name);
  EXPECT_EQ(75, number);
  const int32_t expected[] = {1, 5, 0, 7, 1};
  for (int w = 0; w < 5; ++w) {
    int32_t word;
    std::memcpy(&word, record.data() + 4 * w, 4);
    if (w == 2) {
      for (int i = 8; i < 12; ++i) EXPECT_EQ(kSentinel, record[static_cast<size_t>(i)]) << "word 8 is the host's";
    } else {
      EXPECT_EQ(expected[w], word) << "word at offset " << 4 * w;
    }
  }
  for (size_t i = 20; i < record.size(); ++i) ASSERT_EQ(kSentinel, record[i]) << "byte " << i;
}

TEST(Exports, DefPropsWithoutRecordWritesNameAndNumberOnly) {
  std::array<unsigned char, 64> name;
  name.fill(kSentinel);
  int32_t number = -1;
  testsupport::BuiltModule().exports().defProps(reinterpret_cast<char*>(name.data()), &number, nullptr);
  ExpectNameThenSentinels(name);
  EXPECT_EQ(75, number);
}

TEST(Exports, GetEffectNameWritesTwelveBytes) {
  auto effect = testsupport::LoadBuilt();
  std::array<unsigned char, 64> name;
  name.fill(kSentinel);
  effect->ClearRecords();
  effect->GetEffectName(reinterpret_cast<char*>(name.data()));
  ExpectNameThenSentinels(name);
  EXPECT_TRUE(effect->records().empty());
}

// A host without a callback gets no effect, and the process goes on: a later normal load works.
TEST(Exports, LoadEffectWithoutCallbackReturnsNull) {
  const auto& exports = testsupport::BuiltModule().exports();
  EXPECT_EQ(nullptr, exports.loadEffect(nullptr, 0, 0));
  EXPECT_EQ(nullptr, exports.loadEffect(nullptr, 7, -1));
  auto effect = testsupport::LoadBuilt();
  ASSERT_TRUE(effect);
  EXPECT_EQ(5, effect->announcedOutputPins());
}

TEST(Exports, UnLoadEffectOfNullReturnsOne) {
  EXPECT_EQ(1, testsupport::BuiltModule().exports().unloadEffect(nullptr));
}

TEST(Exports, UnLoadEffectReturnsOneAndCallsNothing) {
  auto effect = testsupport::LoadBuilt();
  effect->ClearRecords();
  EXPECT_EQ(1, effect->Unload());
  EXPECT_TRUE(effect->records().empty());
  EXPECT_TRUE(effect->violations().empty());
}

// What a host learns of the module without an effect: its name from QVORVSDefProps and its version from
// the file (the DLL's version resource, the shared object's version note), the project's version.
TEST(Exports, ModuleNamesItselfAndCarriesItsVersion) {
  const host::Module::Identity id = testsupport::BuiltModule().Identify();
  EXPECT_EQ(id.name, "Subbandizer");
  EXPECT_EQ(id.version, SBZ_PROJECT_VERSION);
}

}  // namespace
