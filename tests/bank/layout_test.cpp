// The effect object's members after the base part, where the host contract puts them: in the listed
// order, each at the next offset its own size aligns to, on every target (the 32-bit ones are the host's).
#include <gtest/gtest.h>

#include "bank/WhiteBox.h"

namespace {

struct Listed {
  const char* name;
  std::size_t size;  // of the member's form; its alignment is the same except for the array
  std::size_t align;
};

constexpr std::size_t kInt = 4, kFlag = 1, kAddress = sizeof(void*);

// The member list of the host contract, in its order.
const Listed kListed[] = {
    {"frameSize", kInt, kInt},     {"sampleRate", kInt, kInt},       {"outputPinCount", kInt, kInt},
    {"treeStructure", kInt, kInt}, {"stageCount", kInt, kInt},       {"tapCount", kInt, kInt},
    {"inputLength", kInt, kInt},   {"filterType", kInt, kInt},       {"bankDelay", kInt, kInt},
    {"choiceValues", 6 * kInt, kInt}, {"running", kFlag, kFlag},     {"badLength", kFlag, kFlag},
    {"workBuffers", kAddress, kAddress}, {"lowpassTaps", kAddress, kAddress},
    {"highpassTaps", kAddress, kAddress}, {"serialOutput", kFlag, kFlag}, {"stageTable", kAddress, kAddress},
};

TEST(ObjectLayout, MembersFollowTheBasePartInTheListedOrder) {
  auto effect = bankrig::LoadWhiteBox({1, 4, 0, 1024, false});
  ASSERT_TRUE(effect);
  const auto members = bankrig::Probe::Members(*bankrig::Plugin(*effect));
  ASSERT_EQ(std::size(kListed), members.size());

  // The base part: the table address, then QVEffectBase (44 bytes in all on the 32-bit targets).
  std::size_t expected = kBasePartOffset + sizeof(QVEffectBase);
  if (sizeof(void*) == 4) {
    EXPECT_EQ(44u, expected);
  }
  for (std::size_t i = 0; i < members.size(); ++i) {
    SCOPED_TRACE(kListed[i].name);
    expected = (expected + kListed[i].align - 1) / kListed[i].align * kListed[i].align;
    EXPECT_STREQ(kListed[i].name, members[i].name);
    EXPECT_EQ(expected, members[i].offset);
    expected += kListed[i].size;
  }
  if (sizeof(void*) == 4) {
    EXPECT_EQ(128u, expected);  // stageTable ends at byte 128
  }
}

}  // namespace
