// Pins: the output pins the host is told about, pin names and formats, and the host's format, frame-size
// and sample-rate changes.
#include "PlugIn/Algorithms/Multirate/PlugIn.h"

#include <cstdio>
#include <cstring>

#include "PlugIn/Algorithms/Multirate/PropertyTable.h"

namespace sbz {

// [calls host] Until the last record is sent the host knows only part of the layout, so pinsPending makes
// ProcessBlock skip blocks meanwhile (a host may process from inside these callbacks). A publication the
// host starts from inside one of them has told it the current layout in full and supersedes this one,
// which then sends no further record. Each record is taken from the settings as they are when it is sent.
void PlugIn::PublishOutputPins() {
  const uint32_t generation = ++publishGeneration;
  pinsPending = true;
  outputPinCount = GetBandCount();
  PinFormat format;
  std::memset(&format, 0, sizeof format);
  format.formatFlags = kOutputPinFlags;
  format.byteFlag = 1;
  CallHost(kHostOutputPinCount, bank.serial() ? 1 : outputPinCount, 0);
  for (int32_t k = 0; generation == publishGeneration && k < (bank.serial() ? 1 : outputPinCount); ++k) {
    format.length = format.length2 = bank.PinLength(k, CurrentShape());
    CallHost(kHostSetOutputFormat, k, reinterpret_cast<intptr_t>(&format));
  }
  if (generation == publishGeneration) pinsPending = false;
}

namespace {

constexpr char kInputPinName[] = "Input";
constexpr char kSerialPinName[] = "All Branch";
// "Branch[%d]" of the last pin that can exist (255) takes 12 bytes; an index that names no pin is cut to
// that size too, so no index makes the name longer than the host was promised.
constexpr std::size_t kPinNameBytes = 12;

PinFormat ClearedFormat() {
  PinFormat format;
  std::memset(&format, 0, sizeof format);
  return format;
}

}  // namespace

// [calls host] The common tail of ApplyInputFormat and OnFrameSizeChanged once their length tested good:
// the host's answer to code 8 has the last word, so badLength is taken again for the length actually
// kept. The pins are published for that length in every case, so the host's pins and GetPinFormat agree;
// with a bad one the bank is not followed and ProcessBlock writes nothing until a good length arrives.
void PlugIn::TakeHostInputLength() {
  PinFormat format = ClearedFormat();
  CallHost(kHostGetInputFormat, 0, reinterpret_cast<intptr_t>(&format));
  inputLength = format.length;
  pinsPending = true;
  badLength = IsBadLength(inputLength);
  FollowInputLength();
  PublishOutputPins();
}

// Processing works on the shape of the last build, so a good length the bank was not made for is
// followed at once: the bank is rebuilt (histories restart) and, during a run, the work buffers with it.
// A bad length needs nothing: ProcessBlock skips every block until a good one arrives, and every later
// rebuild takes the then current length.
void PlugIn::FollowInputLength() {
  if (badLength || bank.shape() == CurrentShape()) return;
  Rebuild(Taps::kKeep);
}

int32_t PlugIn::ApplyInputFormat(PinFormat* format) {
  if (!format) return 0;
  const int32_t flags = format->formatFlags;
  const bool follows = (flags & kPinFlagFollowsFrame) != 0;
  const bool both = (flags & kOutputPinFlags) == kOutputPinFlags;
  if (!follows && !both) return 0;
  inputLength = format->length;
  pinsPending = true;  // the host's pins describe the old length until they are published again
  format->byteFlag = 1;
  CallHost(kHostSetInputFormat, 0, reinterpret_cast<intptr_t>(format));
  badLength = IsBadLength(inputLength);
  outputPinCount = GetBandCount();
  if (!badLength) TakeHostInputLength();
  CallHost(kHostPropertyChanged, kPropInfo, 0);
  CallHost(kHostPropertyChanged, kPropInputPinType, 0);
  return 0;
}

bool PlugIn::GetPinName(int32_t pin, int32_t direction, char* name) {
  if (!name) return true;
  if (direction == 0) {
    if (pin == 0) std::memcpy(name, kInputPinName, sizeof kInputPinName);
  } else if (direction == 1) {
    if (bank.serial()) std::memcpy(name, kSerialPinName, sizeof kSerialPinName);
    else std::snprintf(name, kPinNameBytes, "Branch[%d]", static_cast<int>(pin));
  }
  return true;
}

// Output pins while serial output is on: pin 0 carries all L samples, as published; every other index
// names no pin and gets length 0.
int32_t PlugIn::GetPinFormat(int32_t pin, int32_t direction, PinFormat* format) {
  if (direction != 0 && direction != 1) return -1;
  const int32_t result = direction == 0 ? 0 : 1;
  if (!format) return result;
  int32_t length;
  if (direction == 0) {
    format->formatFlags = kInputPinFlags;
    length = frameSize;
  } else {
    format->formatFlags = kOutputPinFlags;
    length = bank.PinLength(pin, CurrentShape());
  }
  format->byteFlag = 1;
  format->length = length;
  format->length2 = length;
  return result;
}

int32_t PlugIn::OnInputFormatChanged(int32_t pin, intptr_t, PinFormat* format) {
  if (pin == 0) ApplyInputFormat(format);
  return 0;
}

void PlugIn::OnFrameSizeChanged(int32_t newFrameSize, int32_t second) {
  if (second != 1 || newFrameSize == frameSize) return;
  frameSize = newFrameSize;
  pinsPending = true;
  PinFormat format = ClearedFormat();
  CallHost(kHostGetInputFormat, 0, reinterpret_cast<intptr_t>(&format));
  if (format.formatFlags & kPinFlagFollowsFrame) inputLength = frameSize;
  badLength = IsBadLength(inputLength);
  if (!badLength) TakeHostInputLength();
  CallHost(kHostPropertyChanged, kPropInfo, 0);
}

void PlugIn::OnSampleRateChanged(int32_t rate, int32_t second) {
  if (second != 1 || rate == sampleRate) return;
  sampleRate = rate;
  CallHost(kHostPropertyChanged, kPropSubbandRate, 0);
  CallHost(kHostPropertyChanged, kPropSubbandRange, 0);
}

}  // namespace sbz
