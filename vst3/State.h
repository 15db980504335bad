#pragma once
// The plug-ins' saved state: the settings a session reopens with, read by the processor and, through the
// host, by the controller.
//
// Layout, little-endian, version 1:
//   bytes 0..3  "SBZ3"
//   uint32      version (kStateVersion)
//   uint32      variant: 0 octave, 1 uniform
//   uint32      count of records
//   count x     { uint32 parameter id; float64 plain value }   (Parameters.h's ids and plain values)
// Later versions keep this header and the record layout and only add ids, so any version reads the
// records it knows of any other and leaves every other setting at its default. The latency is not saved.
#include <cstdint>
#include <cstring>

#include "vst3/Parameters.h"
#include "vst3/Vst3Interfaces.h"

namespace sbzvst3 {

constexpr uint32_t kStateVersion = 1;
constexpr char kStateMagic[4] = {'S', 'B', 'Z', '3'};

// [allocates nothing] Every saved parameter's plain value (plain[index], ParamCount entries) to stream.
inline bool WriteState(vst3::IBStream* stream, int variant, const PluginVariant& v, const double* plain) {
  if (!stream) return false;
  uint8_t bytes[16 + kMostParams * 12];
  size_t at = 0;
  auto put32 = [&](uint32_t x) {
    for (int i = 0; i < 4; ++i) bytes[at++] = static_cast<uint8_t>(x >> (8 * i));
  };
  std::memcpy(bytes, kStateMagic, 4);
  at = 4;
  put32(kStateVersion);
  put32(static_cast<uint32_t>(variant));
  uint32_t count = 0;
  const size_t countAt = at;
  put32(0);
  for (int i = 0; i < ParamCount(v); ++i) {
    const Param p = ParamAt(v, i);
    if (p.kind == Kind::kLatency) continue;
    put32(p.id);
    uint64_t word;
    std::memcpy(&word, &plain[i], 8);
    put32(static_cast<uint32_t>(word));
    put32(static_cast<uint32_t>(word >> 32));
    ++count;
  }
  for (int i = 0; i < 4; ++i) bytes[countAt + static_cast<size_t>(i)] = static_cast<uint8_t>(count >> (8 * i));
  int32_t written = 0;
  return stream->write(bytes, static_cast<int32_t>(at), &written) == vst3::kResultOk &&
         written == static_cast<int32_t>(at);
}

// Reads a state into plain[] (ParamCount entries, which the caller has set to the defaults): false, with
// plain unchanged, when the stream holds no state of this variant.
inline bool ReadState(vst3::IBStream* stream, int variant, const PluginVariant& v, double* plain) {
  if (!stream) return false;
  auto read = [&](void* to, int32_t n) {
    int32_t got = 0;
    return stream->read(to, n, &got) == vst3::kResultOk && got == n;
  };
  auto get32 = [&](uint32_t* x) {
    uint8_t b[4];
    if (!read(b, 4)) return false;
    *x = uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24;
    return true;
  };
  char magic[4];
  uint32_t version = 0, kind = 0, count = 0;
  if (!read(magic, 4) || std::memcmp(magic, kStateMagic, 4) != 0) return false;
  if (!get32(&version) || version < 1 || !get32(&kind) || kind != static_cast<uint32_t>(variant) || !get32(&count))
    return false;
  double read_[kMostParams];
  for (int i = 0; i < ParamCount(v); ++i) read_[i] = plain[i];
  for (uint32_t r = 0; r < count; ++r) {
    uint32_t id = 0, lo = 0, hi = 0;
    if (!get32(&id) || !get32(&lo) || !get32(&hi)) return false;
    const uint64_t word = uint64_t{lo} | uint64_t{hi} << 32;
    double value;
    std::memcpy(&value, &word, 8);
    const int index = IndexOf(v, id);
    if (index < 0 || value != value || ParamAt(v, index).kind == Kind::kLatency) continue;
    read_[index] = Clamped(v, ParamAt(v, index), value);
  }
  for (int i = 0; i < ParamCount(v); ++i) plain[i] = read_[i];
  return true;
}

}  // namespace sbzvst3
