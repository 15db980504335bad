// Property values and the three information texts.
#include <cmath>
#include <cstring>

#include "PlugIn/Algorithms/Multirate/Decimal.h"
#include "PlugIn/Algorithms/Multirate/PlugIn.h"
#include "PlugIn/Algorithms/Multirate/PropertyTable.h"

namespace sbz {

namespace {

// Composes a text piece by piece into the host's buffer of `capacity` bytes (the registered valueSize);
// the text is cut rather than let past the buffer, and stays zero-terminated. Only the text and its
// terminator are written.
class TextWriter {
 public:
  TextWriter(char* out, std::size_t capacity) : out_(out), capacity_(capacity) {
    if (capacity_ > 0) out_[0] = '\0';
  }
  TextWriter& Text(const char* piece) {
    for (; *piece != '\0' && !full(); ++piece) {
      out_[used_++] = *piece;
      out_[used_] = '\0';
    }
    return *this;
  }
  TextWriter& Integer(long long v) {
    char digits[kDecimalBytes];
    FormatInteger(digits, v);
    return Text(digits);
  }
  // printf's "%<width>.<decimals>f", with '.' whatever the locale.
  TextWriter& Fixed(double v, int width, int decimals) {
    char digits[kDecimalBytes];
    FormatFixed(digits, v, decimals, width);
    return Text(digits);
  }
  bool full() const { return capacity_ == 0 || used_ + 1 >= capacity_; }

 private:
  char* out_;
  std::size_t capacity_;
  std::size_t used_ = 0;
};

// 2^e as a double, exact for every exponent a stage count can give.
double Pow2(int32_t e) { return std::ldexp(1.0, e); }

}  // namespace

void PlugIn::WriteInfoText(char* out) const {
  TextWriter w(out, static_cast<std::size_t>(RegisteredValueSize(kPropInfo)));
  if (badLength) {
    // 2^N as a 64-bit integer, so no stage count can overflow it.
    const long long multiple = stageCount >= 0 && stageCount < 63 ? 1LL << stageCount : 0;
    w.Text("Bad Length of Input Signal!! (lenght must be multiple of ").Integer(multiple).Text(")");
  } else {
    w.Text("A/S Bank delay: ").Integer(bankDelay).Text(" samples");
  }
}

// Octave tree: the rates of bands 0..N in ascending frequency, fs/2^N twice, then up to fs/2. Uniform: one
// rate for all bands.
void PlugIn::WriteSampleRateText(char* out) const {
  TextWriter w(out, static_cast<std::size_t>(RegisteredValueSize(kPropSubbandRate)));
  const double fs = static_cast<double>(sampleRate);
  if (!IsOctave(treeStructure)) {
    w.Text(" ").Fixed(fs / Pow2(stageCount), 0, 1).Text(" [Hz] for all ").Integer(outputPinCount).Text(" bands");
    return;
  }
  w.Text("  ").Fixed(fs / Pow2(stageCount), 5, 1).Text("  |");
  for (int32_t k = stageCount - 1; k >= 1 && !w.full(); --k) w.Text("  ").Fixed(fs / Pow2(k + 1), 5, 1).Text("  |");
  w.Text("  ").Fixed(fs / 2.0, 5, 1).Text("  [Hz]");
}

// Octave tree: the ranges of bands 0..N in kHz, the top band alone with one decimal. Uniform: the width
// of every band in Hz.
void PlugIn::WriteRangeText(char* out) const {
  TextWriter w(out, static_cast<std::size_t>(RegisteredValueSize(kPropSubbandRange)));
  const double fs = static_cast<double>(sampleRate);
  if (!IsOctave(treeStructure)) {
    w.Text(" ").Fixed(fs / Pow2(stageCount + 1), 5, 1).Text(" [Hz] bandwidth for all bands");
    return;
  }
  w.Text("  0-").Fixed(fs / (Pow2(stageCount + 1) * 1000.0), 3, 2).Text(" |");
  for (int32_t k = stageCount - 1; k >= 1 && !w.full(); --k)
    w.Text(" ").Fixed(fs / (Pow2(k + 2) * 1000.0), 3, 2).Text("-").Fixed(fs / (Pow2(k + 1) * 1000.0), 3, 2).Text(" |");
  w.Text(" ").Fixed(fs / 4000.0, 3, 1).Text("-").Fixed(fs / 2000.0, 3, 1).Text("  [kHz]");
}

int32_t PlugIn::GetPropertyValue(int32_t id, void* buffer) {
  if (!buffer) return 0;
  switch (id) {
    case kPropTreeStructure:
      std::memcpy(buffer, &treeStructure, sizeof treeStructure);
      break;
    case kPropNumStage:
      std::memcpy(buffer, &stageCount, sizeof stageCount);
      break;
    case kPropQmfFilter:
      std::memcpy(buffer, &filterType, sizeof filterType);
      break;
    case kPropOutputStructure: {
      const uint8_t serial = bank.serialByte();
      std::memcpy(buffer, &serial, 1);
      break;
    }
    case kPropInputPinType: {
      // Cleared first, so a host that fills less of it hands back zeros rather than stack contents.
      PinFormat format;
      std::memset(&format, 0, sizeof format);
      CallHost(kHostGetInputFormat, 0, reinterpret_cast<intptr_t>(&format));
      std::memcpy(buffer, &format, sizeof format);
      break;
    }
    case kPropInfo:
      WriteInfoText(static_cast<char*>(buffer));
      break;
    case kPropSubbandRate:
      WriteSampleRateText(static_cast<char*>(buffer));
      break;
    case kPropSubbandRange:
      WriteRangeText(static_cast<char*>(buffer));
      break;
    default:
      break;
  }
  return 0;
}

}  // namespace sbz
