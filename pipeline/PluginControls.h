#pragma once
// The plug-ins and their controls as every plug-in format shows them: names, ranges, defaults and labels,
// from the settings table (stages, filter) and the engine (gain range, band counts), so that a format's
// face maps them and keeps none of its own. Constant; header only.
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "pipeline/Engine.h"
#include "pipeline/Settings.h"

namespace pipeline {

// One plug-in of a tree: what a host lists.
struct PluginVariant {
  const char* name;  // "Subbandizer Octave"
  const char* tree;  // "octave": the tree's name in the table
  bool octave;       // octave tree, else uniform
  int32_t maxStages, defaultStages;
  int32_t bands;  // band outputs: BandCount at maxStages
};
constexpr PluginVariant VariantOfTree(const char* name, bool octave) {
  return {name, octave ? kTrees[0].name : kTrees[1].name, octave,
          StagesFor(Face::kPlugin, octave).maximum, StagesFor(Face::kPlugin, octave).fallback, PluginBands(octave)};
}
inline constexpr PluginVariant kPluginVariants[] = {
    VariantOfTree("Subbandizer Octave", true),
    VariantOfTree("Subbandizer Uniform", false),
};
static_assert(PluginBands(true) <= Engine::kMostBands && PluginBands(false) <= Engine::kMostBands);

enum class ControlKind { kStages, kFilter, kEnabled, kGain, kMute, kSolo };

// A control of a plug-in: the whole plug-in's (stages, filter, enabled) or one per band (gain, mute, solo).
struct PluginControl {
  ControlKind kind;
  const char* symbol;  // "stages", "gain": a band's control adds its number ("gain3")
  const char* label;   // "Stages", "gain": a band's control is labelled "Band 3 gain"
  float minimum, maximum, fallback;
  bool integer;  // whole values only (a toggle is an integer control of 0 and 1)
  const char* unit;  // "dB", or "" for none
};

// The filter's values are its choices' module values, 0..kFilterCount-1 in the table's order.
static_assert(kFilterSetting.choices[0].value == 0 &&
              kFilterSetting.choices[kFilterSetting.choiceCount - 1].value == Engine::kFilterCount - 1);

constexpr PluginControl StagesControl(const PluginVariant& v) {
  return {ControlKind::kStages, kStagesSetting.symbol, kStagesSetting.label, 1.0f, static_cast<float>(v.maxStages),
          static_cast<float>(v.defaultStages), true, ""};
}
inline constexpr PluginControl kFilterControl = {
    ControlKind::kFilter, kFilterSetting.symbol, kFilterSetting.label, 0.0f, Engine::kFilterCount - 1.0f,
    static_cast<float>(kFilterSetting.choices[kFilterSetting.fallback].value), true, ""};
// Formats with a bypass control of their own (1 bypassed) show it as "Bypass", the inverse of this.
inline constexpr PluginControl kEnabledControl = {ControlKind::kEnabled, "enabled", "Enabled", 0.0f, 1.0f, 1.0f, true, ""};
inline constexpr const char* kBypassLabel = "Bypass";
inline constexpr PluginControl kGainControl = {
    ControlKind::kGain, "gain", "gain", Engine::kMinGainDb, Engine::kMaxGainDb, 0.0f, false, "dB"};
inline constexpr PluginControl kMuteControl = {ControlKind::kMute, "mute", "mute", 0.0f, 1.0f, 0.0f, true, ""};
inline constexpr PluginControl kSoloControl = {ControlKind::kSolo, "solo", "solo", 0.0f, 1.0f, 0.0f, true, ""};
// A band's controls in the order a host shows them.
inline constexpr const PluginControl* kBandControls[] = {&kGainControl, &kMuteControl, &kSoloControl};

// "Band 3": the group of a band's controls and the name of its output.
inline void BandLabel(int32_t band, char* text, size_t size) { std::snprintf(text, size, "Band %d", static_cast<int>(band)); }
// "Band 3 gain": a band control's label.
inline void BandControlLabel(const PluginControl& control, int32_t band, char* text, size_t size) {
  std::snprintf(text, size, "Band %d %s", static_cast<int>(band), control.label);
}

}  // namespace pipeline
