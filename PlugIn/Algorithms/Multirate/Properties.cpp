// Property registration and property changes.
#include "PlugIn/Algorithms/Multirate/PlugIn.h"

namespace sbz {

// Provisional: registration and changes follow.
void PlugIn::RegisterProperties() {}
void PlugIn::OnPropertyChanged(int32_t, const void*, intptr_t) {}

}  // namespace sbz
