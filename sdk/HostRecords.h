#pragma once
// Records exchanged with the host. Every layout is fixed to the byte on the 32-bit targets: little-endian
// 32-bit words, 32-bit addresses, 8-bit zero-terminated texts, one-byte truth values. On 64-bit targets
// address fields are pointer-sized with natural alignment; records without addresses keep their sizes.
#include <cstddef>
#include <cstdint>

// Format of one pin: fifteen 32-bit words. The effect reads and writes only the named fields; records it
// builds itself are zeroed first, records the host lends it get only the named fields written.
struct PinFormat {
  uint32_t word0;         // host's; never touched by the effect
  int32_t formatFlags;    // kPinFlag* bits; the effect writes kInputPinFlags / kOutputPinFlags
  uint8_t byteFlag;       // the effect sets 1 in every record it writes or passes on; never reads it
  uint8_t unnamed9[3];    // not written by the effect
  int32_t length;         // samples per block on the pin
  int32_t length2;        // written equal to length; never read by the effect
  uint32_t words20[10];   // host's; never touched by the effect
};

enum PinFlag : int32_t {
  kPinFlag1 = 1,
  kPinFlagFollowsFrame = 2,  // input: accepted as a format; the input length follows the frame size
  kPinFlag64 = 64,
};
constexpr int32_t kInputPinFlags = kPinFlagFollowsFrame;     // 2, written for the input pin
constexpr int32_t kOutputPinFlags = kPinFlag1 | kPinFlag64;  // 65, written for every output pin

// Fixed numbers the host reads through QVORVSDefProps before any effect exists. The host supplies the
// record; the effect writes only the four words below and nothing from offset 20 on.
struct DefProps {
  int32_t inputPinCount;   // 1
  int32_t outputPinCount;  // 5, the output pins after construction
  int32_t word8;           // not written
  int32_t word12;          // 7
  int32_t word16;          // 1
};

// Property value types (PropertyDescriptor::valueType).
enum PropertyType : int32_t {
  kPropertyInt32 = 4,      // 32-bit signed integer, plain or chosen from a ChoiceList
  kPropertyText = 8,       // read-only text the effect writes into a host buffer of valueSize bytes
  kPropertySwitch = 9,     // one byte 0 or 1, shown with the labels of a SwitchLabels record
  kPropertyPinFormat = 10, // a 60-byte PinFormat
};

constexpr std::size_t kLabelBytes = 280;

// One property, sent with kHostRegisterProperty. Zeroed before it is filled. Valid only during the call.
struct PropertyDescriptor {
  char name[kLabelBytes];  // zero-terminated label
  uint8_t editable;        // 0 read-only text, 1 setting
  uint8_t reserved281[3];  // zero
  int32_t valueType;       // PropertyType
  int32_t valueSize;       // bytes of the value; for a text, the buffer size the host lends
  int32_t propertyId;
  const void* choices;     // ChoiceList* or SwitchLabels*, null when none
};

struct ChoiceItem {
  char name[kLabelBytes];   // zero-terminated label; bytes after the terminator carry nothing
  const int32_t* valueCell; // cell inside the effect object holding this item's value; lives with the effect
  uint32_t reserved;        // not set by the effect
};

enum ChoiceKind : int32_t {
  kChoiceKindList = 2,
  kChoiceKindSwitch = 4,
};

// The named values of a choice property. Items follow each other without gaps, in display order.
struct ChoiceList {
  int32_t kind;             // kChoiceKindList
  int32_t recordSize;       // sizeof(ChoiceList): 16 on the 32-bit targets
  int32_t itemCount;
  const ChoiceItem* items;
};

// The two labels of a switch property. Zeroed before it is filled.
struct SwitchLabels {
  int32_t kind;                 // kChoiceKindSwitch
  int32_t recordSize;           // 572
  char onLabel[kLabelBytes];    // label of the value 1
  char offLabel[kLabelBytes];   // label of the value 0
  uint32_t reserved;            // zero
};

static_assert(sizeof(PinFormat) == 60);
static_assert(offsetof(PinFormat, formatFlags) == 4);
static_assert(offsetof(PinFormat, byteFlag) == 8);
static_assert(offsetof(PinFormat, length) == 12);
static_assert(offsetof(PinFormat, length2) == 16);
static_assert(offsetof(PinFormat, words20) == 20);

static_assert(sizeof(DefProps) == 20);
static_assert(offsetof(DefProps, outputPinCount) == 4);
static_assert(offsetof(DefProps, word8) == 8);
static_assert(offsetof(DefProps, word12) == 12);
static_assert(offsetof(DefProps, word16) == 16);

static_assert(sizeof(SwitchLabels) == 572);
static_assert(offsetof(SwitchLabels, recordSize) == 4);
static_assert(offsetof(SwitchLabels, onLabel) == 8);
static_assert(offsetof(SwitchLabels, offLabel) == 288);
static_assert(offsetof(SwitchLabels, reserved) == 568);

static_assert(offsetof(PropertyDescriptor, editable) == 280);
static_assert(offsetof(PropertyDescriptor, reserved281) == 281);
static_assert(offsetof(PropertyDescriptor, valueType) == 284);
static_assert(offsetof(PropertyDescriptor, valueSize) == 288);
static_assert(offsetof(PropertyDescriptor, propertyId) == 292);
static_assert(offsetof(PropertyDescriptor, choices) == 296);
static_assert(offsetof(ChoiceItem, valueCell) == 280);
static_assert(offsetof(ChoiceList, itemCount) == 8);

#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(PropertyDescriptor) == 300);
static_assert(sizeof(ChoiceItem) == 288);
static_assert(offsetof(ChoiceItem, reserved) == 284);
static_assert(sizeof(ChoiceList) == 16);
static_assert(offsetof(ChoiceList, items) == 12);
#else
static_assert(sizeof(PropertyDescriptor) == 304);
static_assert(sizeof(ChoiceItem) == 296);
static_assert(offsetof(ChoiceList, items) == 16);
#endif
