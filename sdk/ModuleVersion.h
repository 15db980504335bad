#pragma once
// How a module states its version where the host can read it without creating an effect.
//
// Windows: the DLL's version resource; the host reads FILEVERSION (four 16-bit numbers, "a.b.c.d").
// Other platforms (an ELF shared object): one note in a loaded (PT_NOTE) segment, laid out as every ELF
// note is: three 32-bit words (owner size, text size, type), the owner "QVEffect" with its terminating
// zero, padded to 4 bytes, then the version text "a.b.c.d" with its terminating zero, padded to 4 bytes.
#include <cstdint>

constexpr char kVersionNoteOwner[] = "QVEffect";
constexpr uint32_t kVersionNoteType = 1;  // the text is the module's version
