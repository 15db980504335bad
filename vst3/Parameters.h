#pragma once
// The VST 3 parameters of a plug-in variant, written once for its processor, its controller and the tests:
// a map from the format's normalized values (0..1) onto the engine's controls, whose names, ranges,
// defaults and labels are the plug-in controls every format shows (pipeline/PluginControls.h).
//
// Parameters, in the order a host lists them (B band outputs: 9 octave, 16 uniform):
//   index 0 stages (id 0), 1 filter (id 1), 2 bypass (id 2, the format's bypass), 3 latency (id 3, read
//   only: the processor reports its latency there after a run that moved it), then for each band b
//   gain (id 100 + b), mute (id 200 + b) and solo (id 300 + b).
// The IDs are what hosts save in their sessions: they never change.
//
// Plain values are the engine's: stages 1..maxStages, the module's "QMF filter" value, bypass 0/1, latency
// in samples, gain in dB (the gain control's range, linear in the normalized value), mute and solo 0/1.
#include <cmath>
#include <cstdint>
#include <string>

#include "pipeline/Engine.h"
#include "pipeline/PluginControls.h"
#include "pipeline/Settings.h"
#include "pipeline/Tree.h"

namespace sbzvst3 {

using pipeline::Engine;
using pipeline::PluginVariant;

enum class Kind { kStages, kFilter, kBypass, kLatency, kGain, kMute, kSolo };

struct Param {
  uint32_t id;
  Kind kind;
  int band;  // kGain, kMute, kSolo only
};

constexpr uint32_t kStagesId = 0, kFilterId = 1, kBypassId = 2, kLatencyId = 3;
constexpr uint32_t kGainId = 100, kMuteId = 200, kSoloId = 300;
constexpr int kFixedParams = 4;
constexpr int kMostParams = kFixedParams + 3 * Engine::kMostBands;
constexpr int kVariantCount = static_cast<int>(sizeof pipeline::kPluginVariants / sizeof pipeline::kPluginVariants[0]);

constexpr int ParamCount(const PluginVariant& v) { return kFixedParams + 3 * v.bands; }

// The parameter at a host's index 0..ParamCount-1; its kind is kStages for an index outside.
constexpr Param ParamAt(const PluginVariant& v, int index) {
  if (index < 0 || index >= ParamCount(v)) return {kStagesId, Kind::kStages, 0};
  if (index == 0) return {kStagesId, Kind::kStages, 0};
  if (index == 1) return {kFilterId, Kind::kFilter, 0};
  if (index == 2) return {kBypassId, Kind::kBypass, 0};
  if (index == 3) return {kLatencyId, Kind::kLatency, 0};
  const int band = (index - kFixedParams) / 3, which = (index - kFixedParams) % 3;
  const uint32_t b = static_cast<uint32_t>(band);
  if (which == 0) return {kGainId + b, Kind::kGain, band};
  if (which == 1) return {kMuteId + b, Kind::kMute, band};
  return {kSoloId + b, Kind::kSolo, band};
}

// The index of parameter id, or -1 for an id the variant does not have.
constexpr int IndexOf(const PluginVariant& v, uint32_t id) {
  if (id < kFixedParams) return static_cast<int>(id);
  const uint32_t bands = static_cast<uint32_t>(v.bands);
  if (id >= kGainId && id < kGainId + bands) return kFixedParams + 3 * static_cast<int>(id - kGainId);
  if (id >= kMuteId && id < kMuteId + bands) return kFixedParams + 3 * static_cast<int>(id - kMuteId) + 1;
  if (id >= kSoloId && id < kSoloId + bands) return kFixedParams + 3 * static_cast<int>(id - kSoloId) + 2;
  return -1;
}

// The latency of a configuration, as the engine reports it for that tree shape.
inline int64_t LatencyFor(const PluginVariant& v, int stages, int filter) {
  const pipeline::Choice* choice = pipeline::ChoiceOfValue(pipeline::kFilterSetting, filter);
  pipeline::TreeShape shape;
  shape.octave = v.octave;
  shape.stages = stages;
  shape.frame = Engine::kBlock;
  shape.taps = choice ? choice->taps : pipeline::DefaultChoice(pipeline::kFilterSetting).taps;
  return Engine::LatencyOf(shape);
}
// The longest latency the variant has: its most stages with the longest filter.
inline int64_t MostLatency(const PluginVariant& v) {
  int64_t most = 0;
  for (int32_t f = 0; f < pipeline::kFilterSetting.choiceCount; ++f) {
    const int64_t l = LatencyFor(v, v.maxStages, pipeline::kFilterSetting.choices[f].value);
    most = l > most ? l : most;
  }
  return most;
}

// Steps between the lowest and highest value (the format's stepCount): 0 for a continuous parameter.
inline int32_t StepCount(const PluginVariant& v, const Param& p) {
  switch (p.kind) {
    case Kind::kStages: return v.maxStages - static_cast<int32_t>(pipeline::StagesControl(v).minimum);
    case Kind::kFilter: return pipeline::kFilterSetting.choiceCount - 1;
    case Kind::kBypass: case Kind::kMute: case Kind::kSolo: return 1;
    case Kind::kLatency: return static_cast<int32_t>(MostLatency(v));
    case Kind::kGain: return 0;
  }
  return 0;
}

inline constexpr const pipeline::PluginControl& Gain() { return pipeline::kGainControl; }

// The plain value of a normalized one (clamped to 0..1; NaN as 0); a stepped parameter's is a whole step.
inline double ToPlain(const PluginVariant& v, const Param& p, double normalized) {
  const double n = !(normalized > 0) ? 0.0 : normalized > 1 ? 1.0 : normalized;
  const int32_t steps = StepCount(v, p);
  const int32_t step = static_cast<int32_t>(std::lround(n * steps));
  switch (p.kind) {
    case Kind::kStages: return pipeline::StagesControl(v).minimum + step;
    case Kind::kFilter: return pipeline::kFilterSetting.choices[step].value;
    case Kind::kBypass: case Kind::kMute: case Kind::kSolo: case Kind::kLatency: return step;
    case Kind::kGain: return Gain().minimum + n * (Gain().maximum - Gain().minimum);
  }
  return 0;
}

// The normalized value of a plain one (clamped to the parameter's range).
inline double ToNormalized(const PluginVariant& v, const Param& p, double plain) {
  if (plain != plain) plain = 0;
  const int32_t steps = StepCount(v, p);
  double n = 0;
  switch (p.kind) {
    case Kind::kStages:
      n = (std::nearbyint(plain) - pipeline::StagesControl(v).minimum) / steps;
      break;
    case Kind::kFilter: {
      const pipeline::Choice* c = pipeline::ChoiceOfValue(pipeline::kFilterSetting, static_cast<int32_t>(std::nearbyint(plain)));
      n = c ? static_cast<double>(c - pipeline::kFilterSetting.choices) / steps : plain < 0 ? 0.0 : 1.0;
      break;
    }
    case Kind::kBypass: case Kind::kMute: case Kind::kSolo: n = plain > 0.5 ? 1 : 0; break;
    case Kind::kLatency: n = steps > 0 ? std::nearbyint(plain) / steps : 0; break;
    case Kind::kGain: n = (plain - Gain().minimum) / (Gain().maximum - Gain().minimum); break;
  }
  return n < 0 ? 0.0 : n > 1 ? 1.0 : n;
}

// A plain value within the parameter's range (the nearest end for one outside), a stepped one on its
// nearest step; a continuous one in range is kept exactly.
inline double Clamped(const PluginVariant& v, const Param& p, double plain) {
  if (p.kind != Kind::kGain) return ToPlain(v, p, ToNormalized(v, p, plain));
  return plain != plain ? Gain().fallback : plain < Gain().minimum ? Gain().minimum : plain > Gain().maximum ? Gain().maximum : plain;
}

// The default, plain: the plug-in controls' (a bypass is the inverse of "enabled"); the latency the
// defaults give.
inline double DefaultPlain(const PluginVariant& v, const Param& p) {
  switch (p.kind) {
    case Kind::kStages: return pipeline::StagesControl(v).fallback;
    case Kind::kFilter: return pipeline::kFilterControl.fallback;
    case Kind::kBypass: return 1.0 - pipeline::kEnabledControl.fallback;
    case Kind::kLatency:
      return static_cast<double>(LatencyFor(v, static_cast<int>(pipeline::StagesControl(v).fallback),
                                            static_cast<int>(pipeline::kFilterControl.fallback)));
    case Kind::kGain: return pipeline::kGainControl.fallback;
    case Kind::kMute: return pipeline::kMuteControl.fallback;
    case Kind::kSolo: return pipeline::kSoloControl.fallback;
  }
  return 0;
}

// The control's label: the plug-in controls' ("Band 3 gain" for a band's), "Latency" for the report.
inline std::string Title(const PluginVariant& v, const Param& p) {
  char text[64];
  switch (p.kind) {
    case Kind::kStages: return pipeline::StagesControl(v).label;
    case Kind::kFilter: return pipeline::kFilterControl.label;
    case Kind::kBypass: return pipeline::kBypassLabel;
    case Kind::kLatency: return "Latency";
    case Kind::kGain: pipeline::BandControlLabel(pipeline::kGainControl, p.band, text, sizeof text); return text;
    case Kind::kMute: pipeline::BandControlLabel(pipeline::kMuteControl, p.band, text, sizeof text); return text;
    case Kind::kSolo: pipeline::BandControlLabel(pipeline::kSoloControl, p.band, text, sizeof text); return text;
  }
  return "";
}
inline const char* Units(const Param& p) {
  return p.kind == Kind::kGain ? pipeline::kGainControl.unit : p.kind == Kind::kLatency ? "samples" : "";
}

// A plain value as the engine takes it, applied to an engine.
inline void Apply(Engine& engine, const Param& p, double plain) {
  const float value = static_cast<float>(plain);
  switch (p.kind) {
    case Kind::kStages: engine.SetStages(value); break;
    case Kind::kFilter: engine.SetFilter(value); break;
    case Kind::kBypass: engine.SetEnabled(value > 0.5f ? 0.0f : 1.0f); break;
    case Kind::kLatency: break;
    case Kind::kGain: engine.SetGainDb(p.band, value); break;
    case Kind::kMute: engine.SetMute(p.band, value); break;
    case Kind::kSolo: engine.SetSolo(p.band, value); break;
  }
}

}  // namespace sbzvst3
