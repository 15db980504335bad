#pragma once
// The byte encoding of a fuzz input, shared by the fuzzer (which decodes it) and the seed writer (which
// builds the committed corpus with it).
//
// An input is a sequence of actions read front to back. Each action is one opcode byte (taken modulo
// kActionCount) followed by its arguments. Arguments are read with these primitives:
//   Byte()  one byte.
//   Int()   a 32-bit value: a selector byte s, then
//             s < 0x40         kInteresting[s % kInterestingCount]
//             0x40 <= s < 0x80 the small value s - 0x50 (-16 .. 47)
//             s >= 0x80        four more bytes, little-endian, taken as they are
//   Bytes(n) n bytes; short inputs are padded with zeros.
// Inside a callback that an Arm action selected, the next action is decoded from the same stream at the
// moment the callback arrives, and runs nested in it.
#include <cstdint>
#include <limits>

namespace fuzzenc {

enum Action : uint8_t {
  kLoad = 0,           // Int frameSize, Int sampleRate, Int hostValueA, Int hostValueB, Int inputFlags
  kUnload,             // Byte instance
  kUnloadNull,         // -
  kDefProps,           // Byte withRecord
  kDestroySlot,        // Byte instance, Int flags
  kGetEffectName,      // Byte instance
  kStart,              // Byte instance
  kProcess,            // Byte instance, Byte fill, Int value, Int third
  kStop,               // Byte instance
  kGetPinName,         // Byte instance, Int pin, Int direction
  kRelay,              // Byte instance, Byte which (0..3), Int a, Int b, Int hostAnswer
  kPropertyChanged,    // Byte instance, Byte id, then the value (see the fuzzer), Int third
  kGetPropertyValue,   // Byte instance, Byte id (ids >= 8 read an Int instead)
  kGetPinFormat,       // Byte instance, Int pin, Int direction
  kReserved,           // Byte instance, Byte which (0..8), then up to eleven Ints
  kSampleRate,         // Byte instance, Int rate, Int second
  kFrameSize,          // Byte instance, Int frame, Int second
  kInputFormat,        // Byte instance, Int pin, Int second, Int flags, Int length, Bytes(8) other words
  kRegister,           // Byte instance
  kFault,              // Byte mode (0 off, 1 fail the k-th, 2 fail from the k-th on), Byte k
  kArm,                // Byte code selector (3, 7, 27, 29), Byte countdown
  kActionCount
};

constexpr int32_t kInteresting[] = {
    0,          1,         -1,          2,          3,          4,          5,          7,
    8,          9,         12,          15,         16,         17,         31,         32,
    33,         48,        63,          64,         65,         100,        127,        128,
    255,        256,       511,         512,        1000,       1023,       1024,       1025,
    2048,       4096,      4097,        8192,       44100,      48000,      96000,      65536,
    -2,         -3,        -16,         -1024,      0x40000000, 0x7FFFFFF0, 0x10000000, 0x00FFFFFF,
    std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max(),
    std::numeric_limits<int32_t>::min() + 1, std::numeric_limits<int32_t>::max() - 1,
    0x01000000, 0x00100000, 6,          10,         11,         13,         14,         24,
    40,         80,        160,         320};
constexpr int kInterestingCount = sizeof kInteresting / sizeof kInteresting[0];
static_assert(kInterestingCount == 64);

// Selector byte that Int() decodes to the small value v (-16 .. 47).
constexpr uint8_t SmallInt(int v) { return static_cast<uint8_t>(v + 0x50); }

// Callback codes an Arm action can select, by selector byte modulo 4.
constexpr int32_t kArmCodes[] = {3, 7, 27, 29};

}  // namespace fuzzenc
