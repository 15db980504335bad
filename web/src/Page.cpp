// The page's own questions of the settings table, asked before any split or playback: a bad block length
// in the table's words, the playback latency of a configuration, the sample formats the downloads offer.
#include <emscripten/emscripten.h>

#include <cstdint>
#include <string>

#include "pipeline/Engine.h"
#include "pipeline/Settings.h"
#include "pipeline/Tree.h"
#include "PlugIn/Algorithms/Multirate/Design.h"

#define SBZ_WEB extern "C" EMSCRIPTEN_KEEPALIVE

// What is wrong with `frame` samples per block at `stages` stages, after the setting and its value
// (" is not a multiple of 2^4 = 16, which 4 stages need; the nearest valid frames are 992 and 1008"), so
// that the page puts its own label in front; null when the frame is good. Valid until the next call.
SBZ_WEB const char* sbz_frame_problem(int32_t frame, int32_t stages) {
  static thread_local std::string text;
  const auto problem = pipeline::FrameProblem(frame, stages, pipeline::Face::kPage);
  if (!problem) return nullptr;
  const std::string spelled = pipeline::Spelled(pipeline::kFrameSetting, pipeline::Face::kPage, std::to_string(frame));
  text = problem->compare(0, spelled.size(), spelled) == 0 ? problem->substr(spelled.size()) : " " + *problem;
  return text.c_str();
}

// What to give instead of a block length that is no number ("give the samples per block, a multiple of
// 2^stages").
SBZ_WEB const char* sbz_frame_hint() { return pipeline::kFrameSetting.hint; }

// Samples by which playback of this configuration lags its input (the plug-ins' engine); -1 for a
// filter value that names no design.
SBZ_WEB double sbz_playback_latency(int32_t tree, int32_t stages, int32_t filter) {
  const pipeline::Choice* c = pipeline::ChoiceOfValue(pipeline::kFilterSetting, filter);
  if (!c) return -1;
  pipeline::TreeShape shape;
  shape.octave = sbz::IsOctave(tree);
  shape.stages = stages;
  shape.frame = pipeline::Engine::kBlock;
  shape.taps = c->taps;
  return static_cast<double>(pipeline::Engine::LatencyOf(shape));
}

// The short name of filter value v ("C", "E64"), as the tool and the band folder name it; null for none.
SBZ_WEB const char* sbz_filter_name(int32_t v) {
  const pipeline::Choice* c = pipeline::ChoiceOfValue(pipeline::kFilterSetting, v);
  return c ? c->name : nullptr;
}

// Sample format k of the files written: its name ("f32", "pcm24"), its label ("24-bit integer"); null
// past the last.
SBZ_WEB const char* sbz_sample_format_name(int32_t k) {
  return k >= 0 && k < pipeline::kFormatSetting.choiceCount ? pipeline::kFormatSetting.choices[k].name : nullptr;
}
SBZ_WEB const char* sbz_sample_format_label(int32_t k) {
  return k >= 0 && k < pipeline::kFormatSetting.choiceCount ? pipeline::kFormatSetting.choices[k].label : nullptr;
}
