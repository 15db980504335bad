// Property values and the three information texts.
#include "PlugIn/Algorithms/Multirate/PlugIn.h"

namespace sbz {

// Provisional: values and texts follow.
int32_t PlugIn::GetPropertyValue(int32_t, void*) { return 0; }

}  // namespace sbz
