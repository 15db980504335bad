#pragma once
// The settings every face offers, written once: the subbandize tool's options, the Python keywords, the
// plug-ins' control ports (and the .ttl written from them), a page's controls and the band folder's checks
// all read this table. For each setting: its name on each face, its range or choices, its default, and the
// one message for a bad value.
//
// A message names the setting as the face spells it, then says what is wrong with the value:
//   tool    "--stages 9 is outside 1 to 8, the stage counts the module offers"
//   Python  "stages=9 is outside 1 to 8, the stage counts the module offers"
//   plug-in "stages 9 is outside 1 to 8, the stage counts the module offers"  (the port's symbol)
//   page    "Stages 9 is outside 1 to 8, the stage counts the module offers"  (the control's label)
//
// Standard library and the module's design headers only (no host, no libsndfile): the plug-ins and the
// page link it alone. Everything here is constant; the functions allocate only the strings they return
// and may run on any thread.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "PlugIn/Algorithms/Multirate/Design.h"
#include "PlugIn/Algorithms/Multirate/PropertyTable.h"
#include "PlugIn/Algorithms/Multirate/Prototypes.h"

namespace pipeline {

// Who asks, for the spelling of a setting in a message.
enum class Face { kTool, kPython, kPlugin, kPage };

// Sample formats of the files the pipeline writes.
enum class SampleFormat { kFloat32, kFloat64, kPcm24, kPcm16 };

// Samples per block the pipeline accepts at most: 1.4 s at 48 kHz, far beyond any host's frame, and a bound
// on the memory one block takes.
inline constexpr int kMaxFrame = 65536;

// One choice of a setting.
struct Choice {
  const char* name;   // what every face takes and shows: "octave", "C", "E64", "serial", "f32"
  const char* label;  // the module's label for it ("Octave Spaced", "32 Taps - Johnston 'C'", "Serial");
                      // for a sample format, what it is
  int32_t value;      // the property value the module takes; a sample format's SampleFormat
  int32_t taps;       // a filter's prototype length N; 0 for the other settings
  const char* note;   // the tool's help says it after the name; null for none
};

enum class SettingKind {
  kChoice,  // one of `choices`, named by its name (any case) or its label
  kNumber,  // a whole number in minimum .. maximum
  kSwitch,  // on or off
};

struct Setting {
  const char* keyword;   // the Python keyword
  const char* option;    // the tool's option
  const char* symbol;    // the plug-ins' control port symbol; null when they have no such control
  const char* label;     // a control's label
  const char* property;  // the module property it sets; null for the pipeline's own settings
  const char* help;      // the tool's --help line, before any list of choices
  SettingKind kind;
  const Choice* choices;  // kChoice only
  int32_t choiceCount;
  // kNumber: the range and the default. kChoice: the default's index in choices. kSwitch: the default (0, 1).
  int32_t minimum, maximum, fallback;
  const char* range;  // kNumber: what the range is, closing the message for a value outside it
  const char* hint;   // kNumber: what to give instead of text that is no number
};

namespace detail {
template <size_t... kIndex>
constexpr std::array<Choice, sizeof...(kIndex)> Filters(std::index_sequence<kIndex...>) {
  return {{{sbz::kPrototypes[kIndex].name, sbz::kPrototypes[kIndex].label, sbz::kPrototypes[kIndex].value,
            sbz::kPrototypes[kIndex].taps, nullptr}...}};
}
template <typename T, int32_t N>
constexpr int32_t CountOf(const T (&)[N]) {
  return N;
}
template <typename T, size_t N>
constexpr int32_t CountOf(const std::array<T, N>&) {
  return static_cast<int32_t>(N);
}
}  // namespace detail

// "Tree structure", in the module's display order.
inline constexpr Choice kTrees[] = {
    {"octave", sbz::kTreeChoices[0].name, sbz::kTreeChoices[0].cell, 0, nullptr},
    {"uniform", sbz::kTreeChoices[1].name, sbz::kTreeChoices[1].cell, 0, nullptr},
};
static_assert(kTrees[0].value == sbz::kOctaveTree && kTrees[1].value == sbz::kUniformTree);
// "QMF filter": the module's design table (Prototypes.h), row for row.
inline constexpr std::array<Choice, sbz::kPrototypeCount> kFilters =
    detail::Filters(std::make_index_sequence<sbz::kPrototypeCount>{});
// "Output structure", the module's switch: off (0) parallel, on (1) serial.
inline constexpr Choice kLayouts[] = {
    {"parallel", sbz::kSwitchOffLabel, 0, 0, "a pin per band"},
    {"serial", sbz::kSwitchOnLabel, 1, 0, "one pin"},
};
inline constexpr Choice kSampleFormats[] = {
    {"f32", "32-bit float", static_cast<int32_t>(SampleFormat::kFloat32), 0, nullptr},
    {"f64", "64-bit float", static_cast<int32_t>(SampleFormat::kFloat64), 0, nullptr},
    {"pcm24", "24-bit integer", static_cast<int32_t>(SampleFormat::kPcm24), 0, nullptr},
    {"pcm16", "16-bit integer", static_cast<int32_t>(SampleFormat::kPcm16), 0, nullptr},
};

inline constexpr Setting kTreeSetting = {
    "tree", "--tree", nullptr, "Tree structure", "Tree structure", "Tree structure", SettingKind::kChoice,
    kTrees, detail::CountOf(kTrees), 0, 0, 0, nullptr, nullptr};
// The stages of the tool and Python; StagesFor gives each face's range per tree.
inline constexpr Setting kStagesSetting = {
    "stages", "--stages", "stages", "Stages", "Num Stage", "Number of stages", SettingKind::kNumber, nullptr, 0,
    sbz::kMinStages, sbz::kMaxStages, sbz::kDefaultStages, "the stage counts the module offers",
    "give the number of stages"};
// Its default is the effect's own (a row's value is its index in kFilters).
inline constexpr Setting kFilterSetting = {
    "filter", "--filter", "filter", "QMF filter", "QMF filter", "Prototype filter", SettingKind::kChoice,
    kFilters.data(), detail::CountOf(kFilters), 0, 0, sbz::kDefaultFilter, nullptr, nullptr};
inline constexpr Setting kLayoutSetting = {
    "layout", "--layout", nullptr, "Output structure", "Output structure", "Output structure", SettingKind::kChoice,
    kLayouts, detail::CountOf(kLayouts), 0, 0, 0, nullptr, nullptr};
// Input samples per block, L; a multiple of 2^stages besides (FrameProblem).
inline constexpr Setting kFrameSetting = {
    "frame", "--frame", nullptr, "Frame", nullptr, "Samples per block", SettingKind::kNumber, nullptr, 0, 1,
    kMaxFrame, 1024, "the samples per block Subbandizer accepts",
    "give the samples per block, a multiple of 2^stages"};
inline constexpr Setting kFormatSetting = {
    "format", "--format", nullptr, "Sample format", nullptr, "Sample format of the files written",
    SettingKind::kChoice, kSampleFormats, detail::CountOf(kSampleFormats), 0, 0, 0, nullptr, nullptr};
// The zero blocks after the input that bring the bank delay out of the bands. The tool spells it off.
inline constexpr Setting kFlushSetting = {
    "flush", "--no-flush", nullptr, "Flush", nullptr,
    "Keep the bands to the input's own blocks (no zero blocks after it to bring out the bank delay)",
    SettingKind::kSwitch, nullptr, 0, 0, 1, 1, nullptr, nullptr};

// Every setting, in the order the faces check them.
inline constexpr const Setting* kSettings[] = {&kTreeSetting,  &kStagesSetting, &kFilterSetting, &kLayoutSetting,
                                               &kFrameSetting, &kFormatSetting, &kFlushSetting};

// The stage counts a face offers for a tree. The tool, Python and the page take the module's whole range for either;
// a plug-in has a band output port per band at its most stages, 16 for the uniform tree.
struct StageRange {
  int32_t minimum, maximum, fallback;
};
constexpr StageRange StagesFor(Face face, bool octave) {
  if (face == Face::kPlugin && !octave) return {sbz::kMinStages, 4, 3};
  return {kStagesSetting.minimum, kStagesSetting.maximum, kStagesSetting.fallback};
}
// Band outputs of a plug-in of this tree: its bands at its most stages.
constexpr int32_t PluginBands(bool octave) {
  return sbz::BandCount(octave ? sbz::kOctaveTree : sbz::kUniformTree, StagesFor(Face::kPlugin, octave).maximum);
}

// The choice named `name` (any case) or labelled `name` exactly; null when none is.
const Choice* FindChoice(const Setting& setting, const std::string& name);
// The choice of this value; null when none has it.
const Choice* ChoiceOfValue(const Setting& setting, int32_t value);
// The choice a module's label stands for; null for a label the table does not know.
const Choice* ChoiceOfLabel(const Setting& setting, const std::string& label);
// The default choice of a kChoice setting.
inline const Choice& DefaultChoice(const Setting& setting) { return setting.choices[setting.fallback]; }
// The names of a bank's tree and layout: "octave" or "uniform", "parallel" or "serial".
inline const char* TreeName(bool octave) { return kTrees[octave ? 0 : 1].name; }
inline const char* LayoutName(bool serial) { return kLayouts[serial ? 1 : 0].name; }
// "C, D, E, E64": the names, in order.
std::string ChoiceNames(const Setting& setting);

// "--stages 9", "stages=9", "stages 9": the setting as `face` spells it, given `value` as written in a message
// (a name in quotes: Quoted).
std::string Spelled(const Setting& setting, Face face, const std::string& value);
std::string Quoted(const std::string& text);  // 'text'

// The messages for a bad value, every face's the same but for the spelling.
// "... 'x' is not one of <the table's names>"; checked against a module, "... 'x' is not one of the choices
// the module registered for "<property>": <names>" (names: what it registered).
std::string NotAChoice(const Setting& setting, Face face, const std::string& given);
std::string NotAChoice(const Setting& setting, Face face, const std::string& given, const std::string& names);
// "... 9 is outside 1 to 8, <range>".
std::string OutsideRange(const Setting& setting, Face face, int64_t value, int64_t minimum, int64_t maximum);
// "... 'abc' is not a number; <hint>".
std::string NotANumber(const Setting& setting, Face face, const std::string& text);

// The problem with a value; none when it is good.
std::optional<std::string> StagesProblem(int64_t stages, Face face, bool octave = true);
// The step every frame of `stages` stages is a multiple of: 2^stages, as every stage halves the rate.
constexpr int64_t FrameStep(int32_t stages) { return int64_t{1} << stages; }
// Within 1 .. kMaxFrame and a multiple of 2^stages (stages themselves good).
std::optional<std::string> FrameProblem(int64_t frame, int32_t stages, Face face);
// A whole number written in text, as a face that takes text (the tool) reads it: none when it is not one.
std::optional<int64_t> WholeNumber(const std::string& text);

// "none of the designs the synthesis can invert (C, D, E, E64)": the close of a message about bands made with a
// filter value that names no design.
std::string NoDesign();

// The sample format of this name; none for any other name.
std::optional<SampleFormat> SampleFormatFromName(const std::string& name);
const char* SampleFormatName(SampleFormat format);

// The tool's help for a setting: its help line and, for choices, the names with their notes and tap counts
// ("Prototype filter: C, D, E (32 taps) or E64 (64 taps)").
std::string ToolHelp(const Setting& setting);

}  // namespace pipeline
