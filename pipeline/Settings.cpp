/*
 * Looks up choices in the settings tables and builds the texts that report a bad value or describe
 * a setting. Messages about a given value begin with Spelled, which names the setting as the
 * asking face does, so the wording after it is shared. The problem functions return nothing for a
 * good number and the finished message otherwise. No state is kept, and the choices returned are
 * pointers into the setting's own table.
 */
#include "pipeline/Settings.h"

#include <cctype>

namespace pipeline {

namespace {

// Both strings must end together, so "e64" matches "E64" but "E" does not. The casts matter
// because tolower is undefined for negative char values.
bool SameName(const std::string& a, const char* b) {
  size_t i = 0;
  for (; i < a.size() && b[i]; ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return i == a.size() && !b[i];
}

}  // namespace

// Rows are tried in table order and the first match by either name or label wins.
const Choice* FindChoice(const Setting& setting, const std::string& name) {
  for (int32_t i = 0; i < setting.choiceCount; ++i)
    if (SameName(name, setting.choices[i].name) || name == setting.choices[i].label) return &setting.choices[i];
  return nullptr;
}

const Choice* ChoiceOfValue(const Setting& setting, int32_t value) {
  for (int32_t i = 0; i < setting.choiceCount; ++i)
    if (setting.choices[i].value == value) return &setting.choices[i];
  return nullptr;
}

const Choice* ChoiceOfLabel(const Setting& setting, const std::string& label) {
  for (int32_t i = 0; i < setting.choiceCount; ++i)
    if (label == setting.choices[i].label) return &setting.choices[i];
  return nullptr;
}

std::string ChoiceNames(const Setting& setting) {
  std::string names;
  // One side has to be a std::string, as two character pointers cannot be added.
  for (int32_t i = 0; i < setting.choiceCount; ++i) names += (i ? ", " : "") + std::string(setting.choices[i].name);
  return names;
}

std::string Quoted(const std::string& text) { return "'" + text + "'"; }

// The plug-in case leaves the switch for the last return, where a setting without a port symbol
// falls back to its keyword: a bad frame reads "frame 1000".
std::string Spelled(const Setting& setting, Face face, const std::string& value) {
  switch (face) {
    case Face::kTool: return std::string(setting.option) + " " + value;
    case Face::kPython: return std::string(setting.keyword) + "=" + value;
    case Face::kPlugin: break;
    case Face::kPage: return std::string(setting.label) + " " + value;
  }
  return std::string(setting.symbol ? setting.symbol : setting.keyword) + " " + value;
}

std::string NotAChoice(const Setting& setting, Face face, const std::string& given) {
  return Spelled(setting, face, Quoted(given)) + " is not one of " + ChoiceNames(setting);
}

// Settings of the pipeline's own have a null property, so the label stands in for it.
std::string NotAChoice(const Setting& setting, Face face, const std::string& given, const std::string& names) {
  return Spelled(setting, face, Quoted(given)) + " is not one of the choices the module registered for \"" +
         (setting.property ? setting.property : setting.label) + "\": " + names;
}

// For number settings only: range is null in the choice and switch settings, and a null pointer
// must not be appended to a string.
std::string OutsideRange(const Setting& setting, Face face, int64_t value, int64_t minimum, int64_t maximum) {
  return Spelled(setting, face, std::to_string(value)) + " is outside " + std::to_string(minimum) + " to " +
         std::to_string(maximum) + ", " + setting.range;
}

// Needs a setting with a hint, which the choice and switch settings leave null.
std::string NotANumber(const Setting& setting, Face face, const std::string& text) {
  return Spelled(setting, face, Quoted(text)) + " is not a number; " + setting.hint;
}

// The count is taken as 64 bits, so a huge number is reported as given instead of wrapping into
// the range.
std::optional<std::string> StagesProblem(int64_t stages, Face face, bool octave) {
  const StageRange r = StagesFor(face, octave);
  if (stages < r.minimum || stages > r.maximum) return OutsideRange(kStagesSetting, face, stages, r.minimum, r.maximum);
  return std::nullopt;
}

// The range is checked before the step, so zero and negative frames never reach the remainder and
// the rounding below.
std::optional<std::string> FrameProblem(int64_t frame, int32_t stages, Face face) {
  const Setting& s = kFrameSetting;
  if (frame < s.minimum || frame > s.maximum) return OutsideRange(s, face, frame, s.minimum, s.maximum);
  const int64_t step = FrameStep(stages);
  if (frame % step == 0) return std::nullopt;
  // For frame 1000 and 4 stages the step is 16, so below is 992 and above 1008. For frame 5 and 3
  // stages below is 0, which is no valid frame, and only 8 is offered.
  const int64_t below = frame / step * step, above = below + step;
  std::string nearest = below > 0 ? std::to_string(below) + " and " + std::to_string(above) : std::to_string(above);
  if (above > s.maximum) nearest = std::to_string(below);
  // Singular or plural is chosen by whether nearest holds two numbers joined by " and ".
  return Spelled(s, face, std::to_string(frame)) + " is not a multiple of 2^" + std::to_string(stages) + " = " +
         std::to_string(step) + ", which " + std::to_string(stages) + " stages need; the nearest valid frame" +
         (nearest.find(" and ") != std::string::npos ? "s are " : " is ") + nearest;
}

// stoll stops at the first character that is no digit, so comparing used with the size rejects
// "12x" and "12 ". Leading spaces and a sign are accepted. Text without a number and values beyond
// long long throw, and both give none.
std::optional<int64_t> WholeNumber(const std::string& text) {
  long long v = 0;
  size_t used = 0;
  try {
    v = std::stoll(text, &used);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (used == 0 || used != text.size()) return std::nullopt;
  return v;
}

std::string NoDesign() {
  return "none of the designs the synthesis can invert (" + ChoiceNames(kFilterSetting) + ")";
}

// Compared exactly, unlike FindChoice: "f32" is found, "F32" is not.
std::optional<SampleFormat> SampleFormatFromName(const std::string& name) {
  for (const Choice& c : kSampleFormats)
    if (name == c.name) return static_cast<SampleFormat>(c.value);
  return std::nullopt;
}

// A value outside the table gives the first row's name, so the result is never null.
const char* SampleFormatName(SampleFormat format) {
  const Choice* c = ChoiceOfValue(kFormatSetting, static_cast<int32_t>(format));
  return c ? c->name : kSampleFormats[0].name;
}

std::string ToolHelp(const Setting& setting) {
  std::string help = setting.help;
  if (setting.kind != SettingKind::kChoice) return help;
  help += ": ";
  for (int32_t i = 0; i < setting.choiceCount; ++i) {
    const Choice& c = setting.choices[i];
    help += std::string(i == 0 ? "" : i + 1 == setting.choiceCount ? " or " : ", ") + c.name;
    if (c.note) help += std::string(" (") + c.note + ")";
    // Designs of one length are named together, then their length.
    const bool lastOfLength = c.taps && (i + 1 == setting.choiceCount || setting.choices[i + 1].taps != c.taps);
    // Zero taps print no count. Only neighbouring rows are compared, so designs of one length must
    // stand together in the table to share one.
    if (lastOfLength) help += " (" + std::to_string(c.taps) + " taps)";
  }
  return help;
}

}  // namespace pipeline
