#pragma once
// The two LV2 plug-ins of the bundle and their ports, written once: the plug-in reads them, and so does
// the program that writes the bundle's Turtle files at build time.
//
// Port indices, for a plug-in of B band outputs (9 octave, 16 uniform):
//   0 in, 1 out, 2 stages, 3 filter, 4 enabled, 5 latency,
//   6 .. 6+B-1 band0.., 6+B .. gain0.., 6+2B .. mute0.., 6+3B .. solo0..
#include <cstdint>

#include "pipeline/Engine.h"
#include "pipeline/Settings.h"

namespace sbzlv2 {

// The project's URI; each plug-in's is this with a fragment.
#define SBZ_LV2_PROJECT_URI "https://subbandizer.example/lv2"
constexpr const char* kProjectUri = SBZ_LV2_PROJECT_URI;

struct Variant {
  const char* uri;        // the plug-in's URI
  const char* name;       // doap:name
  const char* ttl;        // its file in the bundle
  bool octave;            // octave tree, else uniform
  int32_t maxStages;      // the stages port's maximum (its minimum is 1)
  int32_t defaultStages;
  int32_t maxBands;       // band outputs: BandCount at maxStages
};
// A plug-in of this tree as the settings table gives plug-ins its stages.
constexpr Variant VariantOf(const char* uri, const char* name, const char* ttl, bool octave) {
  using pipeline::Face;
  return {uri, name, ttl, octave, pipeline::StagesFor(Face::kPlugin, octave).maximum,
          pipeline::StagesFor(Face::kPlugin, octave).fallback, pipeline::PluginBands(octave)};
}

inline constexpr Variant kVariants[] = {
    VariantOf(SBZ_LV2_PROJECT_URI "#octave", "Subbandizer Octave", "octave.ttl", true),
    VariantOf(SBZ_LV2_PROJECT_URI "#uniform", "Subbandizer Uniform", "uniform.ttl", false),
};
constexpr int kVariantCount = 2;
constexpr int32_t kMostBands = pipeline::Engine::kMostBands;
static_assert(pipeline::PluginBands(false) <= kMostBands && pipeline::PluginBands(true) <= kMostBands);

enum Port : uint32_t { kIn = 0, kOut = 1, kStages = 2, kFilter = 3, kEnabled = 4, kLatency = 5, kFirstBand = 6 };
constexpr uint32_t BandPort(const Variant&, int32_t b) { return kFirstBand + static_cast<uint32_t>(b); }
constexpr uint32_t GainPort(const Variant& v, int32_t b) { return kFirstBand + static_cast<uint32_t>(v.maxBands + b); }
constexpr uint32_t MutePort(const Variant& v, int32_t b) { return kFirstBand + static_cast<uint32_t>(2 * v.maxBands + b); }
constexpr uint32_t SoloPort(const Variant& v, int32_t b) { return kFirstBand + static_cast<uint32_t>(3 * v.maxBands + b); }
constexpr uint32_t PortCount(const Variant& v) { return kFirstBand + static_cast<uint32_t>(4 * v.maxBands); }
constexpr uint32_t kMostPorts = kFirstBand + 4 * kMostBands;

}  // namespace sbzlv2
