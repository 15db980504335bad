// Pins: the output pins the host is told about, pin names and formats, and the host's format, frame-size
// and sample-rate changes.
#include "PlugIn/Algorithms/Multirate/PlugIn.h"

#include <cstring>

namespace sbz {

int32_t PlugIn::ParallelPinLength(int32_t pin) const {
  if (inputLength < 0) return 0;
  if (treeStructure == 1) {
    if (pin < 0 || pin > stageCount) return 0;
    return pin == 0 ? inputLength >> stageCount : inputLength >> (stageCount - pin + 1);
  }
  return inputLength >> stageCount;
}

void PlugIn::PublishOutputPins() {
  outputPinCount = GetBandCount();
  PinFormat format;
  std::memset(&format, 0, sizeof format);
  format.formatFlags = kOutputPinFlags;
  format.byteFlag = 1;
  if (serialOutput != 0) {
    CallHost(kHostOutputPinCount, 1, 0);
    format.length = format.length2 = inputLength < 0 ? 0 : inputLength;
    CallHost(kHostSetOutputFormat, 0, reinterpret_cast<intptr_t>(&format));
    return;
  }
  CallHost(kHostOutputPinCount, outputPinCount, 0);
  for (int32_t k = 0; k < outputPinCount; ++k) {
    format.length = format.length2 = ParallelPinLength(k);
    CallHost(kHostSetOutputFormat, k, reinterpret_cast<intptr_t>(&format));
  }
}

// Provisional: the remaining pin operations follow.
int32_t PlugIn::ApplyInputFormat(PinFormat*) { return 0; }
bool PlugIn::GetPinName(int32_t, int32_t, char*) { return true; }
int32_t PlugIn::GetPinFormat(int32_t, int32_t, PinFormat*) { return 0; }
int32_t PlugIn::OnInputFormatChanged(int32_t, intptr_t, PinFormat*) { return 0; }
void PlugIn::OnFrameSizeChanged(int32_t, int32_t) {}
void PlugIn::OnSampleRateChanged(int32_t, int32_t) {}

}  // namespace sbz
