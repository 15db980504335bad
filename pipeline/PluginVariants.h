#pragma once
// The plug-ins every plug-in format offers, written once: their names, trees, stage ranges and band
// outputs, as the settings table gives plug-ins their stages; and the names of each band's controls.
// Constants only (and the strings the label functions return): any face may include it.
#include <cstdint>
#include <string>

#include "pipeline/Engine.h"
#include "pipeline/Settings.h"

namespace pipeline {

struct PluginVariant {
  const char* name;  // what a host lists: "Subbandizer Octave"
  bool octave;       // octave tree, else uniform
  int32_t maxStages;
  int32_t defaultStages;
  int32_t maxBands;  // band outputs: BandCount at maxStages
};

constexpr PluginVariant PluginVariantOf(const char* name, bool octave) {
  return {name, octave, StagesFor(Face::kPlugin, octave).maximum, StagesFor(Face::kPlugin, octave).fallback,
          PluginBands(octave)};
}

inline constexpr PluginVariant kPluginVariants[] = {
    PluginVariantOf("Subbandizer Octave", true),
    PluginVariantOf("Subbandizer Uniform", false),
};
constexpr int kPluginVariantCount = 2;
static_assert(PluginBands(true) <= Engine::kMostBands && PluginBands(false) <= Engine::kMostBands);

// The controls each band has, and their labels: "Band 3 gain", "Band 3 mute", "Band 3 solo".
enum class BandControl { kGain, kMute, kSolo };
inline const char* BandControlWord(BandControl c) {
  return c == BandControl::kGain ? "gain" : c == BandControl::kMute ? "mute" : "solo";
}
inline std::string BandLabel(int band) { return "Band " + std::to_string(band); }
inline std::string BandControlLabel(BandControl c, int band) { return BandLabel(band) + " " + BandControlWord(c); }

}  // namespace pipeline
