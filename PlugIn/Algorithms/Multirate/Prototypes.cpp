// The four Johnston QMF prototypes and the highpass derived from them.
#include "PlugIn/Algorithms/Multirate/PlugIn.h"

namespace sbz {

void PlugIn::FillPrototypeTaps() {
  // Provisional: unit tap. The four designs follow.
  if (!lowpassTaps || !highpassTaps) return;
  for (int32_t n = 0; n < tapCount; ++n) lowpassTaps[n] = 0.0;
  lowpassTaps[tapCount / 2 - 1] = 1.0;
  for (int32_t n = 0; n < tapCount; ++n) highpassTaps[n] = (n % 2 == 0) ? lowpassTaps[n] : -lowpassTaps[n];
}

}  // namespace sbz
