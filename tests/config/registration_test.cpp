// The eight code-27 registrations, byte for byte, as the host records them during each call.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ConfigSupport.h"

namespace {

// The expected descriptor of one property. The choices entry says what the descriptor's choices
// pointer leads to: nothing, a list of items or a pair of switch labels.
struct Row {
  const char* name;
  int32_t id;
  uint8_t editable;
  int32_t type;
  int32_t size;
  enum { kNone, kList, kSwitch } choices;
};

// The host contract, in registration order.
const Row kRows[] = {
    {"Info ORVS", 2, 0, 8, 512, Row::kNone},
    {"Subband Range", 7, 0, 8, 1024, Row::kNone},
    {"Subband Sample Rate", 6, 0, 8, 1024, Row::kNone},
    {"Num Stage", 1, 1, 4, 4, Row::kNone},
    {"QMF filter", 3, 1, 4, 4, Row::kList},
    {"Output structure", 5, 1, 9, 1, Row::kSwitch},
    {"Tree structure", 0, 1, 4, 4, Row::kList},
    {"Input Pin Type", 4, 1, 10, 60, Row::kNone},
};

struct Item {
  const char* name;
  int32_t value;
};
// Here each value equals its position, which the test of the value cells relies on; the tree items
// below run the other way, 1 before 0.
const std::vector<Item> kFilterItems = {{"32 Taps - Johnston 'C'", 0},
                                        {"32 Taps - Johnston 'D'", 1},
                                        {"32 Taps - Johnston 'E'", 2},
                                        {"64 Taps - Johnston 'E'", 3}};
const std::vector<Item> kTreeItems = {{"Octave Spaced", 1}, {"Uniform Spaced", 0}};

// Every byte of the label field after the label is zero.
void ExpectLabel(const char (&field)[kLabelBytes], const char* label) {
  // Zeroed in full, so the comparison covers the bytes after the label as well as its text.
  char expected[kLabelBytes] = {};
  std::memcpy(expected, label, std::strlen(label) + 1);
  EXPECT_EQ(0, std::memcmp(expected, field, kLabelBytes)) << "label " << label;
}

// Clears first, so that the result holds the callbacks of this registration alone. It is returned
// as a copy, which later calls on the effect do not change.
std::vector<host::CallbackRecord> Register(host::Effect& e) {
  e.ClearRecords();
  e.RegisterProperties();
  return e.records();
}

TEST(Registration, EightDescriptorsByteForByte) {
  auto e = configtest::Fresh();
  ASSERT_TRUE(e);
  const auto records = Register(*e);
  // Must stop the test on a mismatch: the loop indexes kRows, which has eight rows.
  ASSERT_EQ(8u, records.size());
  for (size_t i = 0; i < records.size(); ++i) {
    const Row& row = kRows[i];
    const auto& r = records[i];
    SCOPED_TRACE(row.name);
    EXPECT_EQ(27, r.code);
    EXPECT_EQ(row.editable, r.a);
    ASSERT_TRUE(r.hasProperty);
    PropertyDescriptor expected;
    std::memset(&expected, 0, sizeof expected);
    std::memcpy(expected.name, row.name, std::strlen(row.name) + 1);
    expected.editable = row.editable;
    expected.valueType = row.type;
    expected.valueSize = row.size;
    expected.propertyId = row.id;
    // The pointer's value cannot be known beforehand, so it is taken over from the record to let
    // the comparison of the whole descriptor pass. The checks after it cover whether it is null
    // and what kind of record it leads to.
    expected.choices = r.property.choices;  // compared on its own below
    // Offsets 281..283 and the padding after the name are covered by comparing the whole record.
    EXPECT_EQ(0, std::memcmp(&expected, &r.property, sizeof expected));
    EXPECT_EQ(row.choices == Row::kNone, r.property.choices == nullptr);
    EXPECT_EQ(row.choices == Row::kList, r.hasChoiceList);
    EXPECT_EQ(row.choices == Row::kSwitch, r.hasSwitch);
  }
  EXPECT_TRUE(e->violations().empty());
}

TEST(Registration, ChoiceListsPointAtCellsThatOutliveTheCall) {
  auto e = configtest::Fresh();
  ASSERT_TRUE(e);
  const auto records = Register(*e);
  ASSERT_EQ(8u, records.size());
  // Positions in kRows: 4 is the filter and 6 the tree, the two rows with a list. A new
  // registration order has to be followed here.
  const auto& filter = records[4];
  const auto& tree = records[6];
  const struct {
    const host::CallbackRecord* record;
    const std::vector<Item>* items;
  } lists[] = {{&filter, &kFilterItems}, {&tree, &kTreeItems}};
  const char* object = reinterpret_cast<const char*>(e->object());
  for (const auto& list : lists) {
    ASSERT_TRUE(list.record->hasChoiceList);
    const ChoiceList& l = list.record->choiceList;
    EXPECT_EQ(2, l.kind);
    EXPECT_EQ(static_cast<int32_t>(sizeof(ChoiceList)), l.recordSize);
    // With 4-byte pointers the record must be exactly 16 bytes; with wider pointers only the
    // agreement with sizeof is checked.
    if (sizeof(void*) == 4) {
      EXPECT_EQ(16, l.recordSize);
    }
    EXPECT_EQ(static_cast<int32_t>(list.items->size()), l.itemCount);
    ASSERT_EQ(list.items->size(), list.record->choiceItems.size());
    for (size_t k = 0; k < list.items->size(); ++k) {
      const ChoiceItem& item = list.record->choiceItems[k];
      SCOPED_TRACE((*list.items)[k].name);
      ExpectLabel(item.name, (*list.items)[k].name);
      ASSERT_NE(nullptr, item.valueCell);
      // The cell lies inside the effect object, and is read now, after the call.
      const char* cell = reinterpret_cast<const char*>(item.valueCell);
      // The 4096 is just an upper bound for how far into the object a cell may lie, not the
      // object's size.
      EXPECT_TRUE(cell > object && cell < object + 4096);
      EXPECT_EQ((*list.items)[k].value, *item.valueCell);
    }
  }
  // The cells are choiceValues: consecutive, and the tree's items share the filter list's cells 1 and 0.
  for (size_t k = 0; k < 4; ++k) EXPECT_EQ(filter.choiceItems[0].valueCell + k, filter.choiceItems[k].valueCell);
  // Tree item 0 has value 1 and item 1 has value 0, so they use the cells in reverse order. Moving
  // or rewriting a cell for one list would change the other.
  EXPECT_EQ(filter.choiceItems[1].valueCell, tree.choiceItems[0].valueCell);
  EXPECT_EQ(filter.choiceItems[0].valueCell, tree.choiceItems[1].valueCell);

  // The value read through the fourth filter item selects the 64-tap filter.
  e->SetInt(3, *filter.choiceItems[3].valueCell);
  EXPECT_EQ(3, configtest::IntValue(*e, 3));
  // With four stages both delay texts fit (2^4 - 1) * (taps - 1): 15 * 63 = 945 for 64 taps and 15
  // * 31 = 465 for 32.
  EXPECT_EQ("A/S Bank delay: 945 samples", configtest::Text(*e, 2));
  // Through the tree items: uniform, then octave again.
  e->SetInt(0, *tree.choiceItems[1].valueCell);
  EXPECT_EQ(0, configtest::IntValue(*e, 0));
  e->SetInt(0, *tree.choiceItems[0].valueCell);
  EXPECT_EQ(1, configtest::IntValue(*e, 0));
}

TEST(Registration, SwitchLabelsAre572BytesWithZeroPadding) {
  auto e = configtest::Fresh();
  ASSERT_TRUE(e);
  const auto records = Register(*e);
  ASSERT_EQ(8u, records.size());
  ASSERT_TRUE(records[5].hasSwitch);
  SwitchLabels expected;
  // Clears the labels' unused bytes too, since the record is compared whole.
  std::memset(&expected, 0, sizeof expected);
  expected.kind = 4;
  expected.recordSize = 572;
  // The counts include the terminating zero: 6 + 1 here and 8 + 1 for the other label.
  std::memcpy(expected.onLabel, "Serial", 7);
  std::memcpy(expected.offLabel, "Parallel", 9);
  EXPECT_EQ(0, std::memcmp(&expected, &records[5].switchLabels, sizeof expected));
  EXPECT_EQ(572u, sizeof expected);
}

TEST(Registration, RepeatsIdenticallyAndChangesNothing) {
  // Frame size, rate, stage count and tree are all moved away from the values other tests start
  // with, so a registration that reset any of them would show in the texts or values below.
  auto e = configtest::Fresh(1000, 44100);
  ASSERT_TRUE(e);
  e->SetInt(1, 3);
  e->SetInt(0, 0);
  // Read before registering, to be compared with the same texts after two registrations.
  const std::string texts[] = {configtest::Text(*e, 2), configtest::Text(*e, 6), configtest::Text(*e, 7)};
  const auto first = Register(*e);
  const auto second = Register(*e);
  ASSERT_EQ(8u, first.size());
  ASSERT_EQ(first.size(), second.size());
  for (size_t i = 0; i < first.size(); ++i) {
    PropertyDescriptor a = first[i].property, b = second[i].property;
    // The addresses of the choice records are left out of the comparison; what has to stay the
    // same is the cells their items point to, checked below.
    a.choices = b.choices = nullptr;
    EXPECT_EQ(0, std::memcmp(&a, &b, sizeof a));
    ASSERT_EQ(first[i].choiceItems.size(), second[i].choiceItems.size());
    for (size_t k = 0; k < first[i].choiceItems.size(); ++k)
      EXPECT_EQ(first[i].choiceItems[k].valueCell, second[i].choiceItems[k].valueCell);
  }
  EXPECT_EQ(texts[0], configtest::Text(*e, 2));
  EXPECT_EQ(texts[1], configtest::Text(*e, 6));
  EXPECT_EQ(texts[2], configtest::Text(*e, 7));
  EXPECT_EQ(3, configtest::IntValue(*e, 1));
  EXPECT_EQ(0, configtest::IntValue(*e, 0));
  // The uniform tree with 3 stages has 2^3 = 8 pins, and registering twice must not announce
  // another count.
  EXPECT_EQ(8, e->announcedOutputPins());
}

}  // namespace
