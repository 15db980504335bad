// The settings table against the module it describes (its registered choices and the stage counts it
// keeps), the one message per bad value on every face, and the readers that go through the table.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "PlugIn/Algorithms/Multirate/Design.h"
#include "PlugIn/Algorithms/Multirate/Exports.h"
#include "pipeline/Audio.h"
#include "pipeline/Driver.h"
#include "pipeline/Failure.h"
#include "pipeline/Settings.h"
#include "pipeline/Splitter.h"
#include "pipeline/Synthesis.h"

namespace {

using namespace pipeline;

// The members build in the order they are declared: the instance is loaded from the module, and
// the registration is read from the instance. Destruction runs the other way, so the instance is
// gone before the module it came from. Reordering these lines would break both.
struct Linked {
  std::unique_ptr<host::Module> module = host::Module::FromExports({&LoadEffect, &UnLoadEffect, &QVORVSDefProps});
  std::unique_ptr<Instance> instance = Instance::Load(*module, 1024, 48000);
  Registration registration = instance->Register();
};

// The message of the UsageError f throws; "" when it throws none.
template <typename F>
std::string UsageMessage(F&& f) {
  // Only a Failure is caught; any other exception leaves the helper and fails the test that called
  // it. The status check doesn't stop the helper, so the caller still gets the text to compare.
  // Since every expected message here is non-empty, the "" of a call that threw nothing shows up
  // as a mismatch.
  try {
    f();
  } catch (const Failure& e) {
    EXPECT_EQ(e.status(), kExitUsage) << e.what();
    return e.what();
  }
  return "";
}

TEST(Settings, ChoicesAreWhatTheModuleRegistersInItsOrder) {
  Linked run;
  for (const Setting* s : kSettings) {
    // Settings with no property in the module have nothing to be compared with, and those that are
    // not a choice have no list.
    if (!s->property || s->kind != SettingKind::kChoice) continue;
    const RegisteredProperty& p = run.registration.Get(s->property);
    std::vector<std::string> registered, table;
    if (p.choices.empty()) {  // a switch: its off and on labels
      registered = {p.offLabel + "=0", p.onLabel + "=1"};
    } else {
      // Labels and values are gathered as "label=value" for the comparison below, while the
      // module's keys are matched here against the table's names, position by position.
      for (const auto& c : p.choices) registered.push_back(c.label + "=" + std::to_string(c.value));
      for (int32_t i = 0; i < s->choiceCount; ++i) EXPECT_EQ(p.choices[static_cast<size_t>(i)].key, s->choices[i].name);
    }
    for (int32_t i = 0; i < s->choiceCount; ++i)
      table.push_back(std::string(s->choices[i].label) + "=" + std::to_string(s->choices[i].value));
    // Comparing whole lists catches a missing, an extra and a reordered choice alike.
    EXPECT_EQ(registered, table) << s->property;
  }
  // Tap counts are no part of the registered choices, so they are held against the module's own
  // function.
  for (const Choice& c : kFilters) EXPECT_EQ(c.taps, sbz::TapCountFor(c.value)) << c.name;
}

TEST(Settings, TheStageRangeIsWhatTheModuleKeeps) {
  Linked run;
  // The stage count is overwritten after Resolve, which would itself refuse a count out of range.
  // This way the bad count gets as far as Configure.
  Settings s = Resolve(run.registration, Request{});
  // One step past each end: with a table range of 1 to 8 this tries 0 to 9.
  for (int32_t stages = kStagesSetting.minimum - 1; stages <= kStagesSetting.maximum + 1; ++stages) {
    s.stages = stages;
    const bool inRange = !StagesProblem(stages, Face::kTool);
    if (inRange)
      EXPECT_NO_THROW(run.instance->Configure(run.registration, s)) << stages;
    else
      EXPECT_THROW(run.instance->Configure(run.registration, s), Failure) << stages;  // the module clamps it
  }
  for (bool octave : {true, false}) {
    const StageRange plugin = StagesFor(Face::kPlugin, octave);
    EXPECT_GE(plugin.minimum, kStagesSetting.minimum);
    EXPECT_LE(plugin.maximum, kStagesSetting.maximum);
    EXPECT_TRUE(plugin.minimum <= plugin.fallback && plugin.fallback <= plugin.maximum);
  }
  // An octave tree has one band more than its stages, so 8 stages give 9; a uniform tree doubles
  // its bands at each stage, so 4 stages give 2^4 = 16.
  EXPECT_EQ(PluginBands(true), 9);
  EXPECT_EQ(PluginBands(false), 16);
}

struct Bad {
  // Compared by address below to pick the function that makes the message, so it must point at the
  // table's own object.
  const Setting* setting;
  std::string given;  // as a face passes it
  std::string said;   // after the setting's spelling
};

// Each bad value has one message; the faces differ only in how they spell the setting.
TEST(Settings, ABadValueHasOneMessageSpelledByEachFace) {
  // The frame cases cover the neighbours named in the message. 1000 is 62 * 16 + 8, so both 992
  // and 1008 are given; 65535 has the upper limit 65536 itself as a neighbour; below 8 the only
  // multiple is 0, which is out of range, so 16 stands alone.
  const std::vector<Bad> cases = {
      {&kStagesSetting, "9", "is outside 1 to 8, the stage counts the module offers"},
      {&kStagesSetting, "0", "is outside 1 to 8, the stage counts the module offers"},
      {&kFrameSetting, "0", "is outside 1 to 65536, the samples per block Subbandizer accepts"},
      {&kFrameSetting, "1000",
       "is not a multiple of 2^4 = 16, which 4 stages need; the nearest valid frames are 992 and 1008"},
      {&kFrameSetting, "65535",
       "is not a multiple of 2^4 = 16, which 4 stages need; the nearest valid frames are 65520 and 65536"},
      {&kFrameSetting, "8", "is not a multiple of 2^4 = 16, which 4 stages need; the nearest valid frame is 16"},
      {&kFormatSetting, "'wav'", "is not one of f32, f64, pcm24, pcm16"},
      {&kFilterSetting, "'F'", "is not one of C, D, E, E64"},
  };
  const std::vector<std::pair<Face, std::string>> faces = {{Face::kTool, "--"}, {Face::kPython, ""}, {Face::kPlugin, ""},
                                                             {Face::kPage, ""}};
  for (const Bad& b : cases)
    for (const auto& [face, dashes] : faces) {
      std::string message;
      // Quotes belong to the message, not to the value: "'F'" is passed on as F, while a number
      // such as "1000" goes to stoll unchanged.
      const std::string bare = b.given[0] == '\'' ? b.given.substr(1, b.given.size() - 2) : b.given;
      if (b.setting == &kStagesSetting) message = StagesProblem(std::stoll(bare), face).value_or("");
      if (b.setting == &kFrameSetting) message = FrameProblem(std::stoll(bare), 4, face).value_or("");
      if (b.setting->kind == SettingKind::kChoice) message = NotAChoice(*b.setting, face, bare);
      // For stages 9 the tool's form is "--stages 9" and Python's is "stages=9". The page uses the
      // label, and the plug-in its symbol, or the keyword where there is no symbol.
      const std::string spelled = face == Face::kTool     ? std::string(b.setting->option) + " " + b.given
                                  : face == Face::kPython ? std::string(b.setting->keyword) + "=" + b.given
                                  : face == Face::kPage   ? std::string(b.setting->label) + " " + b.given
                                                          : std::string(b.setting->symbol ? b.setting->symbol
                                                                                          : b.setting->keyword) +
                                                                " " + b.given;
      EXPECT_EQ(message, spelled + " " + b.said);
    }
  EXPECT_EQ(NotANumber(kFrameSetting, Face::kTool, "abc"),
            "--frame 'abc' is not a number; give the samples per block, a multiple of 2^stages");
  // The plug-ins' own narrower range is said with its own ends.
  EXPECT_EQ(StagesProblem(5, Face::kPlugin, false).value_or(""),
            "stages 5 is outside 1 to 4, the stage counts the module offers");
  // The same five stages are accepted for an octave tree, so the plug-in's range depends on the
  // tree.
  EXPECT_FALSE(StagesProblem(5, Face::kPlugin, true));
}

// Resolve checks every setting itself, in the face's words, whoever calls it.
TEST(Settings, ResolveChecksTheRequestInTheWordsOfItsFace) {
  Linked run;
  Request r;
  r.stages = 9;
  // The face is not set here, so this also pins the tool as a request's default.
  EXPECT_EQ(UsageMessage([&] { Resolve(run.registration, r); }),
            "--stages 9 is outside 1 to 8, the stage counts the module offers");
  r.face = Face::kPython;
  EXPECT_EQ(UsageMessage([&] { Resolve(run.registration, r); }),
            "stages=9 is outside 1 to 8, the stage counts the module offers");
  // A fresh request drops the bad stage count, which would otherwise still be there to be refused.
  r = Request{};
  r.face = Face::kPython;
  r.frame = 1000;
  EXPECT_EQ(UsageMessage([&] { Resolve(run.registration, r); }),
            "frame=1000 is not a multiple of 2^4 = 16, which 4 stages need; the nearest valid frames are 992 and 1008");
  r = Request{};
  r.face = Face::kPython;
  r.layout = "both";
  // A bad choice is refused in different words from NotAChoice's: the message names the module's
  // property and lists what it registered.
  EXPECT_EQ(UsageMessage([&] { Resolve(run.registration, r); }),
            "layout='both' is not one of the choices the module registered for \"Output structure\": parallel, serial");
  // Every choice of the table by its name in any case, or by the module's label.
  for (const Choice& c : kFilters) {
    r = Request{};
    r.filter = c.name;
    EXPECT_EQ(Resolve(run.registration, r).filter, c.value);
    r.filter = c.label;
    EXPECT_EQ(Resolve(run.registration, r).filter, c.value);
  }
  r = Request{};
  r.tree = "UNIFORM";
  r.layout = "Serial";
  const Settings s = Resolve(run.registration, r);
  EXPECT_EQ(s.tree, sbz::kUniformTree);
  EXPECT_EQ(s.serial, 1);
}

TEST(Settings, AnUnknownSampleFormatIsAnErrorNotF32) {
  for (const Choice& c : kSampleFormats) {
    ASSERT_TRUE(SampleFormatFromName(c.name)) << c.name;
    EXPECT_STREQ(SampleFormatName(*SampleFormatFromName(c.name)), c.name);
    EXPECT_EQ(SampleFormatNamed(c.name, Face::kPython), static_cast<SampleFormat>(c.value));
  }
  // Names are matched exactly here, so "F32" is unknown, whereas Resolve takes a choice's name in
  // any case.
  for (const char* name : {"", "wav", "F32", "float"}) EXPECT_FALSE(SampleFormatFromName(name)) << name;
  EXPECT_EQ(UsageMessage([] { SampleFormatNamed("mp3", Face::kTool); }),
            "--format 'mp3' is not one of f32, f64, pcm24, pcm16");
}

// The synthesis knows every design of the table, by name and by the module's label, with its taps.
TEST(Settings, EveryDesignOfTheTableHasItsSynthesisPrototype) {
  for (const Choice& c : kFilters) {
    const auto byName = PrototypeForKey(c.name), byLabel = PrototypeForLabel(c.label);
    // Both lookups must succeed before they are dereferenced, hence ASSERT.
    ASSERT_TRUE(byName && byLabel) << c.name;
    EXPECT_EQ(static_cast<int>(byName->h0.size()), c.taps);
    EXPECT_EQ(byLabel->h0, byName->h0);
  }
  // Keys are case-sensitive: "C" is a design and "c" is not.
  EXPECT_FALSE(PrototypeForKey("c"));
  EXPECT_FALSE(PrototypeForLabel("32 Taps - Johnston 'F'"));
  EXPECT_EQ(NoDesign(), "none of the designs the synthesis can invert (C, D, E, E64)");
}

// The taps a module's delay text implies: the inverse of the one bank delay function.
TEST(Settings, TheTapsOfADelayTextAreTheInverseOfTheBankDelay) {
  const Settings none;  // a filter value outside the designs: no prototype to ask
  for (int32_t stages = kStagesSetting.minimum; stages <= kStagesSetting.maximum; ++stages) {
    // The delay is (taps - 1) * (2^stages - 1). For 32 taps and 4 stages that is 31 * 15 = 465,
    // and going back, 465 / 15 + 1 = 32.
    for (int32_t taps : {2, 16, 32, 64, 128}) EXPECT_EQ(TapsFor(none, sbz::BankDelay(taps, stages), stages), taps);
    // A missing delay and a zero one both fall back to the same constant.
    EXPECT_EQ(TapsFor(none, std::nullopt, stages), sbz::kUnitTapTaps);
    EXPECT_EQ(TapsFor(none, 0, stages), sbz::kUnitTapTaps);
  }
  // 466 does not divide by 15, so it falls back as well.
  EXPECT_EQ(TapsFor(none, 31 * 15 + 1, 4), sbz::kUnitTapTaps);  // no whole number of taps
  EXPECT_EQ(sbz::BankDelay(32, 4), 465);
  EXPECT_EQ(sbz::BankDelay(64, 8), 63 * 255);
}

TEST(Settings, ABanksTreeAndLayoutAreNamedAsTheFacesTakeThem) {
  for (bool octave : {true, false}) {
    // The name must be found in the table, and the value found there must lead back to the same
    // tree.
    const Choice* c = FindChoice(kTreeSetting, TreeName(octave));
    ASSERT_TRUE(c);
    EXPECT_EQ(sbz::IsOctave(c->value), octave);
  }
  for (bool serial : {false, true}) {
    const Choice* c = FindChoice(kLayoutSetting, LayoutName(serial));
    ASSERT_TRUE(c);
    EXPECT_EQ(c->value, serial ? 1 : 0);
  }
}

TEST(Settings, TheToolsHelpListsTheTablesChoices) {
  EXPECT_EQ(ToolHelp(kTreeSetting), "Tree structure: octave or uniform");
  EXPECT_EQ(ToolHelp(kFilterSetting), "Prototype filter: C, D, E (32 taps) or E64 (64 taps)");
  EXPECT_EQ(ToolHelp(kLayoutSetting), "Output structure: parallel (a pin per band) or serial (one pin)");
  EXPECT_EQ(ToolHelp(kFormatSetting), "Sample format of the files written: f32, f64, pcm24 or pcm16");
  // A setting without choices gets its plain description, with no list after it.
  EXPECT_EQ(ToolHelp(kStagesSetting), "Number of stages");
}

TEST(Settings, ABareModuleFileNameIsLoadedFromTheCurrentFolder) {
  // A dynamic loader such as dlopen looks up a name without a slash in its library search path,
  // not in the current folder, hence the "./". Paths that already hold a slash stay as they are.
  EXPECT_EQ(ModuleFilePath("Subbandizer.so"), "./Subbandizer.so");
  EXPECT_EQ(ModuleFilePath("lib/Subbandizer.so"), "lib/Subbandizer.so");
  EXPECT_EQ(ModuleFilePath("/opt/Subbandizer.so"), "/opt/Subbandizer.so");
}

}  // namespace
