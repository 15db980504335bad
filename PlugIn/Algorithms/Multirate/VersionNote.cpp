// The module's version as an ELF note, the counterpart of the DLL's version resource (sdk/ModuleVersion.h).
// SBZ_VERSION comes from the project's one version number.
#include <cstdint>

#include "sdk/ModuleVersion.h"

namespace {

constexpr uint32_t Padded(uint32_t bytes) { return (bytes + 3) / 4 * 4; }

struct VersionNote {
  uint32_t ownerSize, textSize, type;
  char owner[Padded(sizeof kVersionNoteOwner)];
  char text[Padded(sizeof SBZ_VERSION)];
};
static_assert(sizeof(VersionNote) == 12 + Padded(sizeof kVersionNoteOwner) + Padded(sizeof SBZ_VERSION));

// A ".note" section is a note section (SHT_NOTE); the linker puts it in a PT_NOTE segment.
[[gnu::used, gnu::section(".note.qveffect.version"), gnu::aligned(4)]] const VersionNote kNote = {
    sizeof kVersionNoteOwner, sizeof SBZ_VERSION, kVersionNoteType, "QVEffect", SBZ_VERSION};

}  // namespace
