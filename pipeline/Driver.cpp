/*
 * Turns a user's request into the module's property values and runs the module on them block by
 * block. A module is opened and loaded as an Instance, Register copies what it announces, Resolve
 * matches the request against that copy, and Configure sends the values and reads them back.
 * CheckPins then compares the published pins with the expected shape and sizes the buffers, so it
 * must come before Start and the first block. Failures leave through UsageError for what the user
 * asked and RunError for what the module did; the code after either call relies on it not
 * returning.
 */
#include "pipeline/Driver.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "pipeline/Failure.h"

namespace pipeline {

namespace {

std::string Lower(std::string s) {
  // The cast matters: tolower is undefined for a negative char, which a non-ASCII byte can be.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Reads a fixed-size text field that may fill its whole array without a terminating zero: strnlen
// stops at the first zero or at size, whichever comes first.
std::string Bounded(const char* text, size_t size) { return std::string(text, strnlen(text, size)); }

// The name a face takes for a choice the module registered: the settings table's name for its label; a
// label the table does not know is its own name.
std::string KeyForLabel(const Setting& setting, const std::string& label) {
  const Choice* c = ChoiceOfLabel(setting, label);
  return c ? c->name : label;
}

// Keys match in any letter case, labels only exactly: for the key "E64", "e64" is accepted. The
// result refers into p.choices, so the registration must outlive it.
const RegisteredProperty::Choice& Choose(const RegisteredProperty& p, const Setting& setting, Face face,
                                         const std::string& wanted) {
  std::string names;
  for (const auto& c : p.choices) {
    if (Lower(c.key) == Lower(wanted) || c.label == wanted) return c;
    names += (names.empty() ? "" : ", ") + c.key;
  }
  UsageError(NotAChoice(setting, face, wanted, names));
}

// The registered property a setting of the table sets.
const Setting* SettingOfProperty(const std::string& name) {
  // Table rows without a property are skipped first, because comparing a string with a null
  // pointer is undefined.
  for (const Setting* s : kSettings)
    if (s->property && name == s->property) return s;
  return nullptr;
}

}  // namespace

const RegisteredProperty& Registration::Get(const std::string& name) const {
  // The first property of that name wins, and the reference stays valid only while the properties
  // vector is unchanged.
  for (const auto& p : properties)
    if (p.name == name) return p;
  RunError("the module registered no property \"" + name +
           "\"; it is not a Subbandizer module of this version (give the path of another module)");
}

void CheckNumbers(int64_t stages, int64_t frame, Face face) {
  if (const auto problem = StagesProblem(stages, face)) UsageError(*problem);
  // Runs only for stages that passed the check above, since the frame rule depends on them and
  // they are narrowed to 32 bits here.
  if (const auto problem = FrameProblem(frame, static_cast<int32_t>(stages), face)) UsageError(*problem);
}

std::string ModuleFilePath(const std::string& given) {
  return given.find('/') == std::string::npos ? "./" + given : given;
}

std::unique_ptr<host::Module> OpenModule(const std::string& given, const std::string& remedy, std::string* path) {
  *path = ModuleFilePath(given);
  std::string error;
  auto module = host::Module::Open(*path, &error);
  if (!module) RunError(error + remedy);
  return module;
}

Settings Resolve(const Registration& registration, const Request& request) {
  // Numbers are checked before names, so a bad stage count is reported even when the tree name is
  // wrong too.
  CheckRequest(request);
  Settings s;
  const auto& tree = registration.Get(kTreeProperty);
  const auto& treeChoice = Choose(tree, kTreeSetting, request.face, request.tree);
  s.tree = treeChoice.value;
  s.treeLabel = treeChoice.label;

  s.stages = request.stages;

  const auto& filter = registration.Get(kFilterProperty);
  if (request.filterValue) {
    s.filter = *request.filterValue;
    // A raw value is taken even if no choice has it: 9 would then be labelled "filter value 9" and
    // leave prototype empty. A registered choice with the same value replaces the label below.
    s.filterLabel = "filter value " + std::to_string(s.filter);
    for (const auto& c : filter.choices)
      if (c.value == s.filter) s.filterLabel = c.label;
  } else {
    const auto& c = Choose(filter, kFilterSetting, request.face, request.filter);
    s.filter = c.value;
    s.filterLabel = c.label;
  }
  // The synthesis knows a design by the label the module gives it, not by its number.
  for (const auto& c : filter.choices)
    if (c.value == s.filter) s.prototype = PrototypeForLabel(c.label);

  const auto& layout = registration.Get(kLayoutProperty);
  // The layout is a switch with two labels and no choice list, so it is matched here on keys
  // alone, in any letter case.
  const std::string on = KeyForLabel(kLayoutSetting, layout.onLabel), off = KeyForLabel(kLayoutSetting, layout.offLabel);
  const std::string wanted = Lower(request.layout);
  if (wanted == Lower(on))
    s.serial = 1;
  else if (wanted == Lower(off))
    s.serial = 0;
  else
    UsageError(NotAChoice(kLayoutSetting, request.face, request.layout, off + ", " + on));
  s.layoutLabel = s.serial ? layout.onLabel : layout.offLabel;
  return s;
}

std::unique_ptr<Instance> Instance::Load(const host::Module& module, int frame, int rate) {
  host::HostSettings settings;
  settings.frameSize = frame;
  settings.sampleRate = rate;
  auto effect = host::Effect::Load(module, settings);
  if (!effect) RunError("LoadEffect of '" + module.path() + "' returned no effect; check the module with sbz-probe");
  // The constructor is private, so std::make_unique could not reach it.
  std::unique_ptr<Instance> instance(new Instance());
  instance->effect_ = std::move(effect);
  instance->frame_ = frame;
  return instance;
}

Registration Instance::Register() {
  // Cleared first, so that only the records of this registration are read below. They are cleared
  // again at the end, which is why everything kept is copied into plain values.
  effect_->ClearRecords();
  effect_->RegisterProperties();
  Registration r;
  for (const auto& record : effect_->records()) {
    if (record.code != kHostRegisterProperty || !record.hasProperty) continue;
    RegisteredProperty p;
    p.name = Bounded(record.property.name, sizeof record.property.name);
    p.id = record.property.propertyId;
    p.type = record.property.valueType;
    p.size = record.property.valueSize;
    if (record.hasChoiceList) {
      for (const auto& item : record.choiceItems) {
        RegisteredProperty::Choice c;
        c.label = Bounded(item.name, sizeof item.name);
        const Setting* setting = SettingOfProperty(p.name);
        c.key = setting ? KeyForLabel(*setting, c.label) : c.label;
        // The cell lives in the effect object, which is alive: the host may read it at any time.
        if (item.valueCell) c.value = *item.valueCell;
        p.choices.push_back(c);
      }
    }
    if (record.hasSwitch) {
      p.onLabel = Bounded(record.switchLabels.onLabel, sizeof record.switchLabels.onLabel);
      p.offLabel = Bounded(record.switchLabels.offLabel, sizeof record.switchLabels.offLabel);
    }
    r.properties.push_back(p);
  }
  effect_->ClearRecords();
  return r;
}

void Instance::Configure(const Registration& registration, const Settings& settings) {
  // All four are looked up before anything is sent, so a missing property is reported with the
  // module's settings still untouched.
  const auto& tree = registration.Get(kTreeProperty);
  const auto& stages = registration.Get(kStagesProperty);
  const auto& filter = registration.Get(kFilterProperty);
  const auto& layout = registration.Get(kLayoutProperty);
  effect_->SetInt(tree.id, settings.tree);
  effect_->SetInt(stages.id, settings.stages);
  effect_->SetInt(filter.id, settings.filter);
  effect_->SetByte(layout.id, settings.serial);
  auto readInt = [&](const RegisteredProperty& p, int32_t wanted) {
    // Starts from a value that cannot equal the wanted one, so a module that writes nothing is
    // caught as well. For 4 stages the cell starts at 4 ^ 0x5a5a5a5a = 1515870814, and that number
    // would appear in the error.
    int32_t value = wanted ^ 0x5a5a5a5a;
    effect_->GetPropertyValue(p.id, &value);
    if (value != wanted)
      RunError("the module keeps \"" + p.name + "\" at " + std::to_string(value) + " after it was set to " +
               std::to_string(wanted) + "; the module does not take this setting");
  };
  readInt(tree, settings.tree);
  readInt(stages, settings.stages);
  readInt(filter, settings.filter);
  // The same test in one byte, the switch's width: a wanted 1 starts as 0x5b.
  uint8_t serial = static_cast<uint8_t>(settings.serial ^ 0x5a);
  effect_->GetPropertyValue(layout.id, &serial);
  if (serial != settings.serial)
    RunError("the module keeps \"" + layout.name + "\" at " + std::to_string(serial) + " after it was set to " +
             std::to_string(settings.serial) + "; the module does not take this setting");
  effect_->ClearRecords();
}

std::string Instance::Text(const RegisteredProperty& property) {
  // The host lends a buffer of the registered size; one more zero byte keeps a runaway text bounded.
  std::vector<char> buffer(static_cast<size_t>(property.size > 0 ? property.size : 0) + 1, '\0');
  // If the module writes nothing, the zero-filled buffer gives an empty text.
  effect_->GetPropertyValue(property.id, buffer.data());
  effect_->ClearRecords();
  return Bounded(buffer.data(), buffer.size());
}

// A serial layout must publish a single pin of the whole frame, otherwise one pin per band in band
// order. Both the number of pins and each length must agree.
void Instance::CheckPins(const TreeShape& shape, bool serial) {
  std::vector<int32_t> expected;
  if (serial)
    expected.push_back(shape.frame);
  else
    for (int b = 0; b < shape.BandCount(); ++b) expected.push_back(shape.BandBlockLength(b));
  const auto published = host::PublishedLengths(effect_->outputPins());
  if (published != expected) {
    // Shows at most 12 lengths, so a bank of 16 bands prints twelve and " ...".
    auto list = [](const std::vector<int32_t>& v) {
      std::string s;
      for (size_t i = 0; i < v.size() && i < 12; ++i) s += (i ? " " : "") + std::to_string(v[i]);
      return s + (v.size() > 12 ? " ..." : "");
    };
    RunError("the module published " + std::to_string(published.size()) + " output pins of lengths [" +
             list(published) + "], but these settings give " + std::to_string(expected.size()) + " of [" +
             list(expected) + "]; the module does not match the bank it describes");
  }
  inputs_.Resize({frame_});
  outputs_.Resize(published);
  // Sized here so that ProcessInto only has to fill in the entries.
  outputEntries_.assign(published.size(), nullptr);
}

void Instance::Start() {
  effect_->StartProcessing();
  started_ = true;
  // Set at each start, so the first block of a later run is tested again.
  unproven_ = true;
}

void Instance::Process(const double* x) {
  std::memcpy(inputs_.block(0), x, static_cast<size_t>(frame_) * sizeof(double));
  // A module that could not get its buffers at the start skips every block of the run and leaves the
  // pins as they were: the first block's are filled with a value no filter produces, and must change.
  if (unproven_) outputs_.Fill(host::PinBlocks::kGuard);
  effect_->ProcessBlock(inputs_.pins(), outputs_.pins());
  // Checked after each block, on the input pin too, since the module could write there by mistake.
  if (!outputs_.GuardsIntact() || !inputs_.GuardsIntact())
    RunError("the module wrote past the end of a pin block; it is faulty (run its tests)");
  if (unproven_) {
    // The scan stops at the first sample that differs from the fill value, so a working module
    // normally costs very few comparisons.
    bool untouched = true;
    for (int32_t pin = 0; untouched && pin < outputs_.count(); ++pin)
      for (int32_t i = 0; untouched && i < outputs_.length(pin); ++i)
        untouched = outputs_.block(pin)[i] == host::PinBlocks::kGuard;
    // With no output pins nothing could have changed, so that case is not an error.
    if (untouched && outputs_.count() > 0)
      RunError("the module wrote no band of the first block, so it could not start processing; free some memory and "
               "run again");
    unproven_ = false;
  }
}

void Instance::ProcessInto(const double* x, double* const* outputs) {
  // The module takes its input pin as a const block: the cast only fits the host's pin layout.
  double* input = const_cast<double*>(x);
  double* const* inputEntry = &input;
  // Each entry is the address of the caller's pointer, not a copy of it, so outputs must hold as
  // many pointers as CheckPins found pins and stay alive during the call.
  for (size_t k = 0; k < outputEntries_.size(); ++k) outputEntries_[k] = outputs + k;
  effect_->ProcessBlock(&inputEntry, outputEntries_.data());
}

void Instance::Stop() {
  // Does nothing unless Start has run, so the destructor can call it after an explicit Stop or on
  // an instance that never started.
  if (started_) effect_->StopProcessing();
  started_ = false;
}

std::optional<int64_t> BankDelayFromText(const std::string& info) {
  long long delay = 0;
  char tail[16] = {0};
  // Both the number and the word must be read: "A/S Bank delay: 945 samples" gives 945, while a
  // text ending after the number converts one item and gives none. The width 15 leaves room for
  // the terminator in tail.
  if (std::sscanf(info.c_str(), "A/S Bank delay: %lld %15s", &delay, tail) == 2 && std::strcmp(tail, "samples") == 0)
    return delay;
  return std::nullopt;
}

}  // namespace pipeline
