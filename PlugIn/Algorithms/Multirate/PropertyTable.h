#pragma once
// The eight properties the host sees: ids, labels, types, value sizes and choices, in registration order.
// Written here once; registration, changes and values all read it.
#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "PlugIn/Algorithms/Multirate/Prototypes.h"
#include "sdk/HostRecords.h"

namespace sbz {

// Property ids: the key of registration, change reports, value requests and code-29 notifications.
enum PropertyId : int32_t {
  kPropTreeStructure = 0,     // treeStructure: 1 octave-spaced, 0 uniform-spaced
  kPropNumStage = 1,          // stageCount, 1..8
  kPropInfo = 2,              // text: bank delay or block-length warning
  kPropQmfFilter = 3,         // filterType; the design table's values offered
  kPropInputPinType = 4,      // the input pin's PinFormat, as the host reports it
  kPropOutputStructure = 5,   // serialOutput: 1 Serial, 0 Parallel
  kPropSubbandRate = 6,       // text: sample rates of the bands
  kPropSubbandRange = 7,      // text: frequency ranges of the bands
};

enum class ChoiceSet { kNone, kQmfFilterList, kTreeList, kOutputSwitch };

struct PropertyRow {
  const char* name;
  int32_t id;
  uint8_t editable;    // 0 read-only text, 1 setting; also the first argument of code 27
  int32_t valueType;   // PropertyType
  int32_t valueSize;   // bytes of the value; for a text, the buffer the host lends to GetPropertyValue
  ChoiceSet choices;
};

inline constexpr PropertyRow kPropertyTable[] = {
    {"Info ORVS", kPropInfo, 0, kPropertyText, 512, ChoiceSet::kNone},
    {"Subband Range", kPropSubbandRange, 0, kPropertyText, 1024, ChoiceSet::kNone},
    {"Subband Sample Rate", kPropSubbandRate, 0, kPropertyText, 1024, ChoiceSet::kNone},
    {"Num Stage", kPropNumStage, 1, kPropertyInt32, 4, ChoiceSet::kNone},
    {"QMF filter", kPropQmfFilter, 1, kPropertyInt32, 4, ChoiceSet::kQmfFilterList},
    {"Output structure", kPropOutputStructure, 1, kPropertySwitch, 1, ChoiceSet::kOutputSwitch},
    {"Tree structure", kPropTreeStructure, 1, kPropertyInt32, 4, ChoiceSet::kTreeList},
    {"Input Pin Type", kPropInputPinType, 1, kPropertyPinFormat, 60, ChoiceSet::kNone},
};
constexpr int kPropertyCount = sizeof kPropertyTable / sizeof kPropertyTable[0];
static_assert(kPropertyCount == 8);

// One item of a choice list: its label and the index of the choiceValues cell holding its value.
struct ChoiceRow {
  const char* name;
  int32_t cell;
};

namespace detail {
template <size_t... kIndex>
constexpr std::array<ChoiceRow, sizeof...(kIndex)> FilterChoices(std::index_sequence<kIndex...>) {
  return {{{kPrototypes[kIndex].label, kPrototypes[kIndex].value}...}};
}
}  // namespace detail

// Display order. The filters are the design table's rows, in its order; "Octave Spaced" comes first
// although its value is 1.
inline constexpr std::array<ChoiceRow, kPrototypeCount> kQmfFilterChoices =
    detail::FilterChoices(std::make_index_sequence<kPrototypeCount>{});
inline constexpr std::array<ChoiceRow, 2> kTreeChoices = {{
    {"Octave Spaced", 1},
    {"Uniform Spaced", 0},
}};
// Items of the longest list: the registration's stack array holds this many.
constexpr int kMaxChoiceItems = static_cast<int>(
    kQmfFilterChoices.size() > kTreeChoices.size() ? kQmfFilterChoices.size() : kTreeChoices.size());

namespace detail {
// Every label of the list fits a host label field with its terminator (a longer one would be cut).
template <size_t kCount>
constexpr bool LabelsFit(const std::array<ChoiceRow, kCount>& list) {
  for (const ChoiceRow& item : list) {
    size_t n = 0;
    while (item.name[n]) ++n;
    if (n >= kLabelBytes) return false;
  }
  return true;
}
}  // namespace detail
static_assert(detail::LabelsFit(kQmfFilterChoices) && detail::LabelsFit(kTreeChoices));

constexpr const char* kSwitchOnLabel = "Serial";     // value 1
constexpr const char* kSwitchOffLabel = "Parallel";  // value 0

// The registered valueSize of a property; 0 for an id that names none.
constexpr int32_t RegisteredValueSize(int32_t id) {
  for (const PropertyRow& row : kPropertyTable)
    if (row.id == id) return row.valueSize;
  return 0;
}

}  // namespace sbz
