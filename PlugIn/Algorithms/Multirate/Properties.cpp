// Property registration and property changes.
#include <array>
#include <cstddef>
#include <cstring>

#include "PlugIn/Algorithms/Multirate/PlugIn.h"
#include "PlugIn/Algorithms/Multirate/PropertyTable.h"

namespace sbz {

namespace {

void CopyLabel(char (&field)[kLabelBytes], const char* label) {
  // The field is zeroed by the caller; every label is far shorter than it.
  std::strncpy(field, label, kLabelBytes - 1);
}

int32_t ReadInt32(const void* value) {
  int32_t v;
  std::memcpy(&v, value, sizeof v);  // the host's address need not be aligned
  return v;
}

// The list fits the items array, and every item's value one of `cells` cells.
template <size_t kCount>
constexpr bool Fits(const std::array<ChoiceRow, kCount>& list, int32_t cells) {
  if (static_cast<int>(kCount) > kMaxChoiceItems) return false;
  for (const ChoiceRow& item : list)
    if (item.cell < 0 || item.cell >= cells) return false;
  return true;
}

}  // namespace

// The descriptor, the list, its items and the switch labels live on this call's stack; the value cells
// live with the object.
void PlugIn::RegisterProperties() {
  static_assert(Fits(kQmfFilterChoices, kChoiceCells), "a choiceValues cell for every design of the table");
  static_assert(Fits(kTreeChoices, kChoiceCells));
  for (const PropertyRow& row : kPropertyTable) {
    PropertyDescriptor descriptor;
    ChoiceList list;
    ChoiceItem items[kMaxChoiceItems];
    SwitchLabels labels;
    std::memset(&descriptor, 0, sizeof descriptor);
    descriptor.editable = row.editable;
    descriptor.valueType = row.valueType;
    descriptor.valueSize = row.valueSize;
    descriptor.propertyId = row.id;
    CopyLabel(descriptor.name, row.name);

    const ChoiceRow* choices = nullptr;
    int32_t choiceCount = 0;
    if (row.choices == ChoiceSet::kQmfFilterList) {
      choices = kQmfFilterChoices.data();
      choiceCount = static_cast<int32_t>(kQmfFilterChoices.size());
    } else if (row.choices == ChoiceSet::kTreeList) {
      choices = kTreeChoices.data();
      choiceCount = static_cast<int32_t>(kTreeChoices.size());
    }
    if (choices) {
      // Items are zeroed whole, reserved words included: nothing of this stack frame reaches the host.
      std::memset(items, 0, sizeof items);
      for (int32_t i = 0; i < choiceCount; ++i) {
        CopyLabel(items[i].name, choices[i].name);
        items[i].valueCell = &choiceValues[choices[i].cell];
      }
      std::memset(&list, 0, sizeof list);
      list.kind = kChoiceKindList;
      list.recordSize = static_cast<int32_t>(sizeof(ChoiceList));
      list.itemCount = choiceCount;
      list.items = items;
      descriptor.choices = &list;
    } else if (row.choices == ChoiceSet::kOutputSwitch) {
      std::memset(&labels, 0, sizeof labels);
      labels.kind = kChoiceKindSwitch;
      labels.recordSize = static_cast<int32_t>(sizeof(SwitchLabels));
      CopyLabel(labels.onLabel, kSwitchOnLabel);
      CopyLabel(labels.offLabel, kSwitchOffLabel);
      descriptor.choices = &labels;
    }
    CallHost(kHostRegisterProperty, row.editable, reinterpret_cast<intptr_t>(&descriptor));
  }
}

// The comparison with the current value comes before any clamping, so a value out of range that clamps
// to the current one still rebuilds and notifies.
void PlugIn::OnPropertyChanged(int32_t id, const void* value, intptr_t) {
  if (!value) return;
  switch (id) {
    case kPropTreeStructure: {
      int32_t v = ReadInt32(value);
      if (v == treeStructure || running) return;
      pinsPending = true;  // until PublishOutputPins has told the host the new layout
      treeStructure = ClampTree(v);
      Rebuild(Taps::kKeep);  // a new tree shape
      PublishOutputPins();
      CallHost(kHostPropertyChanged, kPropTreeStructure, 0);
      CallHost(kHostPropertyChanged, kPropSubbandRate, 0);
      CallHost(kHostPropertyChanged, kPropSubbandRange, 0);
      return;
    }
    case kPropNumStage: {
      int32_t v = ReadInt32(value);
      if (v == stageCount || running) return;
      pinsPending = true;
      stageCount = ClampStages(v);
      Rebuild(Taps::kKeep);  // a new number of stages
      badLength = IsBadLength(inputLength);
      CallHost(kHostPropertyChanged, kPropInfo, 0);
      PublishOutputPins();
      CallHost(kHostPropertyChanged, kPropNumStage, 0);
      SetBankDelay();
      CallHost(kHostPropertyChanged, kPropInfo, 0);
      CallHost(kHostPropertyChanged, kPropSubbandRate, 0);
      CallHost(kHostPropertyChanged, kPropSubbandRange, 0);
      return;
    }
    case kPropQmfFilter: {
      const int32_t v = ReadInt32(value);
      if (v == filterType || running) return;
      filterType = v;  // unclamped: a value outside the list gives the unit-tap filter
      // Through the notification the bank holds no taps and no tree: a block or a nested stage change
      // from there finds it inert, never on the old taps.
      Rebuild(Taps::kRelease);
      CallHost(kHostPropertyChanged, kPropQmfFilter, 0);
      // The host may have called back in during that notification and rebuilt already (a nested filter
      // or stage change): the rebuild replaces whatever it left, from the members as they are now.
      Rebuild(Taps::kRemake);
      CallHost(kHostPropertyChanged, kPropInfo, 0);
      return;
    }
    case kPropInputPinType:
      // The host's record goes to ApplyInputFormat as it is: that routine marks its byteFlag.
      ApplyInputFormat(static_cast<PinFormat*>(const_cast<void*>(value)));
      return;
    case kPropOutputStructure: {
      uint8_t v;
      std::memcpy(&v, value, 1);
      if (v == bank.serialByte()) return;
      bank.SetSerial(v);  // stored as received; every reader takes nonzero as serial
      pinsPending = true;  // until the pins follow, the host's blocks are those of the old layout
      CallHost(kHostPropertyChanged, kPropOutputStructure, 0);
      PublishOutputPins();
      return;
    }
    default:
      return;  // the texts (2, 6, 7) and unknown ids
  }
}

}  // namespace sbz
