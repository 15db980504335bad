#pragma once
// The LV2 plug-ins of the bundle and their ports, written once: the plug-in reads them, and so does
// the program that writes the bundle's Turtle files at build time.
//
// Port indices, for a plug-in of C channels (1 mono, 2 stereo) and B band outputs per channel (9 octave,
// 16 uniform), F = 2C + 4:
//   in (C ports), out (C), stages, filter, enabled, latency,
//   band b of channel c at F + C*b + c (a stereo band's left and right side by side),
//   then F + C*B .. gain0.., F + (C+1)*B .. mute0.., F + (C+2)*B .. solo0.. (one of each per band, for
//   both channels).
// Mono: 0 in, 1 out, 2 stages, 3 filter, 4 enabled, 5 latency, 6.. band0.., 6+B gain0.., 6+2B mute0..,
// 6+3B solo0.., as the mono plug-ins have had them since their first release (hosts save port indices).
#include <cstdint>
#include <string>

#include "pipeline/Engine.h"
#include "pipeline/Settings.h"

namespace sbzlv2 {

// The project's URI; each plug-in's is this with a fragment.
#define SBZ_LV2_PROJECT_URI "https://subbandizer.example/lv2"
constexpr const char* kProjectUri = SBZ_LV2_PROJECT_URI;

constexpr int32_t kMostChannels = 2;

struct Variant {
  const char* uri;        // the plug-in's URI
  const char* name;       // doap:name
  const char* ttl;        // its file in the bundle
  bool octave;            // octave tree, else uniform
  int32_t channels;       // 1 mono, 2 stereo: one engine per channel under one set of controls
  int32_t maxStages;      // the stages port's maximum (its minimum is 1)
  int32_t defaultStages;
  int32_t maxBands;       // band outputs per channel: BandCount at maxStages
};
// A plug-in of this tree as the settings table gives plug-ins its stages.
constexpr Variant VariantOf(const char* uri, const char* name, const char* ttl, bool octave, int32_t channels) {
  using pipeline::Face;
  return {uri,
          name,
          ttl,
          octave,
          channels,
          pipeline::StagesFor(Face::kPlugin, octave).maximum,
          pipeline::StagesFor(Face::kPlugin, octave).fallback,
          pipeline::PluginBands(octave)};
}

// The descriptor order (lv2_descriptor's index): the mono plug-ins first, as before the stereo ones.
inline constexpr Variant kVariants[] = {
    VariantOf(SBZ_LV2_PROJECT_URI "#octave", "Subbandizer Octave", "octave.ttl", true, 1),
    VariantOf(SBZ_LV2_PROJECT_URI "#uniform", "Subbandizer Uniform", "uniform.ttl", false, 1),
    VariantOf(SBZ_LV2_PROJECT_URI "#octave-stereo", "Subbandizer Octave Stereo", "octave-stereo.ttl", true, 2),
    VariantOf(SBZ_LV2_PROJECT_URI "#uniform-stereo", "Subbandizer Uniform Stereo", "uniform-stereo.ttl", false, 2),
};
constexpr int kVariantCount = sizeof kVariants / sizeof kVariants[0];
constexpr int32_t kMostBands = pipeline::Engine::kMostBands;
static_assert(pipeline::PluginBands(false) <= kMostBands && pipeline::PluginBands(true) <= kMostBands);

constexpr uint32_t U(int32_t v) { return static_cast<uint32_t>(v); }
constexpr uint32_t InPort(const Variant&, int32_t channel) { return U(channel); }
constexpr uint32_t OutPort(const Variant& v, int32_t channel) { return U(v.channels + channel); }
constexpr uint32_t StagesPort(const Variant& v) { return U(2 * v.channels); }
constexpr uint32_t FilterPort(const Variant& v) { return U(2 * v.channels + 1); }
constexpr uint32_t EnabledPort(const Variant& v) { return U(2 * v.channels + 2); }
constexpr uint32_t LatencyPort(const Variant& v) { return U(2 * v.channels + 3); }
constexpr uint32_t FirstBandPort(const Variant& v) { return U(2 * v.channels + 4); }
constexpr uint32_t BandPort(const Variant& v, int32_t b, int32_t channel = 0) {
  return FirstBandPort(v) + U(v.channels * b + channel);
}
constexpr uint32_t GainPort(const Variant& v, int32_t b) { return FirstBandPort(v) + U(v.channels * v.maxBands + b); }
constexpr uint32_t MutePort(const Variant& v, int32_t b) {
  return FirstBandPort(v) + U((v.channels + 1) * v.maxBands + b);
}
constexpr uint32_t SoloPort(const Variant& v, int32_t b) {
  return FirstBandPort(v) + U((v.channels + 2) * v.maxBands + b);
}
constexpr uint32_t PortCount(const Variant& v) { return FirstBandPort(v) + U((v.channels + 3) * v.maxBands); }

constexpr uint32_t MostPorts() {
  uint32_t most = 0;
  for (const Variant& v : kVariants) most = PortCount(v) > most ? PortCount(v) : most;
  return most;
}
constexpr uint32_t kMostPorts = MostPorts();

// The mono plug-ins' indices as they were first published.
static_assert(StagesPort(kVariants[0]) == 2 && LatencyPort(kVariants[0]) == 5 && BandPort(kVariants[0], 0) == 6 &&
              GainPort(kVariants[0], 0) == 6 + 9 && SoloPort(kVariants[1], 15) == 6 + 4 * 16 - 1 &&
              PortCount(kVariants[0]) == 42 && PortCount(kVariants[1]) == 70);

// Port symbols: a stereo plug-in's audio ports end in "_l" or "_r", a mono one's in nothing.
inline std::string ChannelSuffix(const Variant& v, int32_t channel) {
  return v.channels == 1 ? "" : channel == 0 ? "_l" : "_r";
}
inline std::string InSymbol(const Variant& v, int32_t channel) { return "in" + ChannelSuffix(v, channel); }
inline std::string OutSymbol(const Variant& v, int32_t channel) { return "out" + ChannelSuffix(v, channel); }
inline std::string BandSymbol(const Variant& v, int32_t b, int32_t channel = 0) {
  return "band" + std::to_string(b) + ChannelSuffix(v, channel);
}

}  // namespace sbzlv2
