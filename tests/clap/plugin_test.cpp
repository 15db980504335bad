// The CLAP plug-ins as a host sees them before and around processing: the factory, the audio ports, the
// params against the settings table, their texts, the state and its versions, and the latency a param
// change moves (a restart request, then the host told within activate).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "clap/ClapHost.h"
#include "pipeline/Engine.h"
#include "pipeline/PluginControls.h"
#include "pipeline/Settings.h"
#include "support/Noise.h"

namespace {

using claptest::Instance;

struct Expected {
  const char* id;
  const char* name;
  bool octave;
  uint32_t channels;
};
// The ids are kept in hosts' sessions: a change here breaks every saved session.
const Expected kPlugins[] = {
    {"example.subbandizer.octave", "Subbandizer Octave", true, 1},
    {"example.subbandizer.octave.stereo", "Subbandizer Octave Stereo", true, 2},
    {"example.subbandizer.uniform", "Subbandizer Uniform", false, 1},
    {"example.subbandizer.uniform.stereo", "Subbandizer Uniform Stereo", false, 2},
};

const pipeline::PluginVariant& TreeOf(const Expected& e) { return pipeline::kPluginVariants[e.octave ? 0 : 1]; }

bool HasFeature(const clapabi::PluginDescriptor& d, const char* feature) {
  for (const char* const* f = d.features; f && *f; ++f)
    if (!std::strcmp(*f, feature)) return true;
  return false;
}

TEST(Factory, ListsTheFourPluginsAndMakesEach) {
  const auto& m = claptest::Loaded();
  EXPECT_TRUE(clapabi::Compatible(m.entry->clap_version));
  EXPECT_EQ(m.entry->get_factory("clap.preset-discovery-factory"), nullptr);
  ASSERT_EQ(m.factory->get_plugin_count(m.factory), 4u);
  EXPECT_EQ(m.factory->get_plugin_descriptor(m.factory, 4), nullptr);
  for (uint32_t i = 0; i < 4; ++i) {
    const clapabi::PluginDescriptor* d = m.factory->get_plugin_descriptor(m.factory, i);
    ASSERT_NE(d, nullptr);
    EXPECT_STREQ(d->id, kPlugins[i].id);
    EXPECT_STREQ(d->name, kPlugins[i].name);
    EXPECT_TRUE(clapabi::Compatible(d->clap_version));
    EXPECT_STREQ(d->version, SBZ_TEST_VERSION);
    EXPECT_TRUE(HasFeature(*d, "audio-effect")) << d->id;
    EXPECT_TRUE(HasFeature(*d, kPlugins[i].channels == 1 ? "mono" : "stereo")) << d->id;
    Instance instance(d->id, 48000, 512);
    ASSERT_TRUE(instance.made()) << d->id;
    EXPECT_EQ(instance.plugin()->desc, d);
  }
  EXPECT_FALSE(Instance("example.subbandizer.nothing", 48000, 64).made());
  EXPECT_FALSE(Instance(kPlugins[0].id, 48000, 64, clapabi::Version{0, 9, 0}).made()) << "a pre-1.0 host";
}

// Main in and out, then one output per band the plug-in has at its most stages, all of its channel count.
TEST(AudioPorts, AreTheMainPairAndOneOutputPerBand) {
  for (const Expected& e : kPlugins) {
    Instance instance(e.id, 48000, 64);
    const auto& ports = instance.ports();
    ASSERT_EQ(ports.count(instance.plugin(), true), 1u);
    ASSERT_EQ(ports.count(instance.plugin(), false), 1u + static_cast<uint32_t>(TreeOf(e).bands)) << e.id;
    std::set<clapabi::Id> ids;
    for (bool input : {true, false})
      for (uint32_t p = 0; p < ports.count(instance.plugin(), input); ++p) {
        clapabi::AudioPortInfo info{};
        ASSERT_TRUE(ports.get(instance.plugin(), p, input, &info));
        EXPECT_EQ(info.channel_count, e.channels);
        EXPECT_STREQ(info.port_type, e.channels == 1 ? clapabi::kPortMono : clapabi::kPortStereo);
        EXPECT_EQ((info.flags & clapabi::kAudioPortIsMain) != 0, p == 0) << e.id << " " << p;
        const std::string name = p == 0 ? (input ? "In" : "Out") : "Band " + std::to_string(p - 1);
        EXPECT_EQ(info.name, name);
        if (!input) {
          EXPECT_TRUE(ids.insert(info.id).second) << "output ids are unique";
        }
      }
    clapabi::AudioPortInfo info{};
    EXPECT_FALSE(ports.get(instance.plugin(), 1, true, &info));
    EXPECT_FALSE(ports.get(instance.plugin(), 1 + static_cast<uint32_t>(TreeOf(e).bands), false, &info));
  }
}

// Every param's name, range, default and flags are the plug-in controls' (settings table, engine).
TEST(Params, AreThePluginControls) {
  for (const Expected& e : kPlugins) {
    Instance instance(e.id, 48000, 64);
    const auto& params = instance.params();
    const auto& tree = TreeOf(e);
    ASSERT_EQ(params.count(instance.plugin()), 3u + 3u * static_cast<uint32_t>(tree.bands));
    std::set<clapabi::Id> ids;
    int bypass = 0;
    for (uint32_t i = 0; i < params.count(instance.plugin()); ++i) {
      clapabi::ParamInfo info{};
      ASSERT_TRUE(params.get_info(instance.plugin(), i, &info));
      EXPECT_TRUE(ids.insert(info.id).second) << info.name;
      EXPECT_TRUE(info.flags & clapabi::kParamIsAutomatable) << info.name;
      double value = 0;
      ASSERT_TRUE(params.get_value(instance.plugin(), info.id, &value));
      EXPECT_EQ(value, info.default_value) << info.name;
      if (info.flags & clapabi::kParamIsBypass) {
        ++bypass;
        EXPECT_STREQ(info.name, pipeline::kBypassLabel);
        EXPECT_EQ(info.default_value, 0.0);
      }
    }
    EXPECT_EQ(bypass, 1);
    struct Row {
      std::string name;
      double minimum, maximum, fallback;
      bool stepped;
      std::string module;
    };
    const int last = tree.bands - 1;
    const Row rows[] = {
        {pipeline::kStagesSetting.label, 1, static_cast<double>(tree.maxStages), static_cast<double>(tree.defaultStages), true, ""},
        {pipeline::kFilterSetting.label, 0, pipeline::Engine::kFilterCount - 1.0,
         static_cast<double>(pipeline::DefaultChoice(pipeline::kFilterSetting).value), true, ""},
        {"Band 0 gain", pipeline::Engine::kMinGainDb, pipeline::Engine::kMaxGainDb, 0, false, "Band 0"},
        {"Band " + std::to_string(last) + " mute", 0, 1, 0, true, "Band " + std::to_string(last)},
        {"Band " + std::to_string(last) + " solo", 0, 1, 0, true, "Band " + std::to_string(last)},
    };
    for (const Row& r : rows) {
      clapabi::ParamInfo info{};
      uint32_t i = 0;
      for (; i < params.count(instance.plugin()); ++i) {
        params.get_info(instance.plugin(), i, &info);
        if (r.name == info.name) break;
      }
      ASSERT_LT(i, params.count(instance.plugin())) << e.id << ": no param " << r.name;
      EXPECT_EQ(info.min_value, r.minimum) << r.name;
      EXPECT_EQ(info.max_value, r.maximum) << r.name;
      EXPECT_EQ(info.default_value, r.fallback) << r.name;
      EXPECT_EQ((info.flags & clapabi::kParamIsStepped) != 0, r.stepped) << r.name;
      EXPECT_EQ(info.module, r.module) << r.name;
    }
    // The ids, which sessions, automation and saved states keep: they never change.
    EXPECT_EQ(instance.Id("Stages"), 1u);
    EXPECT_EQ(instance.Id("QMF filter"), 2u);
    EXPECT_EQ(instance.Id("Bypass"), 3u);
    for (int b = 0; b < tree.bands; ++b) {
      const std::string band = "Band " + std::to_string(b);
      EXPECT_EQ(instance.Id(band + " gain"), 100u + static_cast<uint32_t>(b));
      EXPECT_EQ(instance.Id(band + " mute"), 200u + static_cast<uint32_t>(b));
      EXPECT_EQ(instance.Id(band + " solo"), 300u + static_cast<uint32_t>(b));
    }
    clapabi::ParamInfo info{};
    EXPECT_FALSE(params.get_info(instance.plugin(), params.count(instance.plugin()), &info));
    double value = 0;
    EXPECT_FALSE(params.get_value(instance.plugin(), 9999, &value));
    EXPECT_FALSE(params.get_value(instance.plugin(), 100 + static_cast<clapabi::Id>(tree.bands), &value))
        << "a band beyond the plug-in's";
  }
}

struct TextCase {
  const char* param;
  double value;
  const char* text;  // what value_to_text gives, and text_to_value reads back to value
};

// Texts in the host's words; each reads back to its value, whatever the C library's locale.
TEST(Params, TextsReadBackToTheirValues) {
  const TextCase cases[] = {
      {"Stages", 6, "6"},
      {"QMF filter", 3, pipeline::kFilterSetting.choices[3].label},
      {"QMF filter", 0, pipeline::kFilterSetting.choices[0].label},
      {"Bypass", 1, "on"},
      {"Band 2 gain", -6.5, "-6.5 dB"},
      {"Band 0 gain", 12, "12.0 dB"},
      {"Band 8 mute", 0, "off"},
      {"Band 1 solo", 1, "on"},
  };
  Instance instance(kPlugins[0].id, 48000, 64);
  const auto& params = instance.params();
  for (const char* locale : {"C", "de_DE.UTF-8"}) {
    if (!std::setlocale(LC_ALL, locale)) continue;
    for (const TextCase& c : cases) {
      char text[64] = {};
      ASSERT_TRUE(params.value_to_text(instance.plugin(), instance.Id(c.param), c.value, text, sizeof text)) << c.param;
      EXPECT_STREQ(text, c.text) << c.param << " in " << locale;
      double back = -1;
      ASSERT_TRUE(params.text_to_value(instance.plugin(), instance.Id(c.param), c.text, &back)) << c.text;
      EXPECT_EQ(back, c.value) << c.text;
    }
  }
  std::setlocale(LC_ALL, "C");
  double v = 0;
  EXPECT_TRUE(params.text_to_value(instance.plugin(), instance.Id("QMF filter"), "e64", &v));
  EXPECT_EQ(v, 3) << "a filter's short name, any case";
  EXPECT_TRUE(params.text_to_value(instance.plugin(), instance.Id("Band 0 gain"), "-100", &v));
  EXPECT_EQ(v, pipeline::Engine::kMinGainDb) << "clamped to the range";
  for (const char* bad : {"", "loud", "3x", "nan"})
    EXPECT_FALSE(params.text_to_value(instance.plugin(), instance.Id("Band 0 gain"), bad, &v)) << bad;
  char tiny[4];
  EXPECT_TRUE(params.value_to_text(instance.plugin(), instance.Id("QMF filter"), 0, tiny, sizeof tiny));
  EXPECT_EQ(std::strlen(tiny), 3u) << "cut to the capacity";
}

// ---- state ---------------------------------------------------------------------------------------------

// Random values of every param, as events.
void RandomParams(Instance& instance, testsupport::SeededRandom& random) {
  const auto& params = instance.params();
  for (uint32_t i = 0; i < params.count(instance.plugin()); ++i) {
    clapabi::ParamInfo info{};
    params.get_info(instance.plugin(), i, &info);
    double v = info.min_value + (info.max_value - info.min_value) * (0.5 + 0.5 * random.Uniform());
    if (info.flags & clapabi::kParamIsStepped) v = std::round(v);
    if (info.flags & clapabi::kParamIsBypass) v = 0;  // so that the outputs compared are the bands'
    instance.Queue(info.id, v);
  }
}

std::vector<double> Values(const Instance& instance) {
  std::vector<double> v;
  for (uint32_t i = 0; i < instance.params().count(instance.plugin()); ++i) {
    clapabi::ParamInfo info{};
    instance.params().get_info(instance.plugin(), i, &info);
    v.push_back(instance.Value(info.id));
  }
  return v;
}

// Saved and loaded into a fresh instance (even a byte per read), every param comes back, the host is told
// to read the values again, and the two sound the same.
TEST(State, RoundTripsEveryParam) {
  testsupport::SeededRandom random("clap state", 3);
  for (const Expected& e : kPlugins) {
    Instance a(e.id, 44100, 1024), b(e.id, 44100, 1024);
    RandomParams(a, random);
    a.Run(0);
    const auto bytes = a.Save();
    EXPECT_EQ(bytes.size(), 12 + 12 * a.params().count(a.plugin()));
    ASSERT_TRUE(b.Load(bytes, 1));
    EXPECT_EQ(Values(b), Values(a)) << e.id;
    EXPECT_EQ(b.calls().rescans, 1);
    std::vector<float> x(9000);
    for (float& v : x) v = 0.5f * static_cast<float>(random.Uniform());
    const std::vector<std::vector<float>> input(e.channels, x);
    auto ya = a.Stream(input, 1000, e.channels - 1), yb = b.Stream(input, 1000, e.channels - 1);
    for (const auto& [name, y] : ya) EXPECT_EQ(y, yb[name]) << e.id << " " << name;
    Instance c(e.id, 48000, 64);
    c.Deactivate();
    ASSERT_TRUE(c.Load(bytes)) << "loads while inactive";
    c.Activate(48000);
    EXPECT_EQ(Values(c), Values(a));
  }
}

// The layout every version keeps: "SBZC", version, count, then (id, double) pairs, little-endian.
std::vector<unsigned char> StateOf(uint32_t version, const std::vector<std::pair<uint32_t, double>>& pairs) {
  std::vector<unsigned char> b{'S', 'B', 'Z', 'C'};
  auto u32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<unsigned char>(v >> (8 * i)));
  };
  u32(version);
  u32(static_cast<uint32_t>(pairs.size()));
  for (const auto& [id, value] : pairs) {
    u32(id);
    uint64_t bits = 0;
    std::memcpy(&bits, &value, 8);
    for (int i = 0; i < 8; ++i) b.push_back(static_cast<unsigned char>(bits >> (8 * i)));
  }
  return b;
}

// A state of another version loads by param id: params it lacks take their defaults, ids this version
// does not know are skipped, values out of range are clamped. A damaged one is refused and changes nothing.
TEST(State, ReadsOtherVersionsAndRefusesDamage) {
  Instance instance(kPlugins[2].id, 48000, 64);
  const clapabi::Id stages = instance.Id("Stages"), gain5 = instance.Id("Band 5 gain"), solo15 = instance.Id("Band 15 solo");
  instance.Queue(gain5, -20);
  instance.Run(0);
  ASSERT_TRUE(instance.Load(StateOf(1, {{stages, 2}, {solo15, 1}})));
  EXPECT_EQ(instance.Value(stages), 2);
  EXPECT_EQ(instance.Value(solo15), 1);
  EXPECT_EQ(instance.Value(gain5), 0) << "missing from the state: the default";
  ASSERT_TRUE(instance.Load(StateOf(7, {{stages, 99}, {4242, 1}, {gain5, -3}})));
  EXPECT_EQ(instance.Value(stages), 4) << "clamped";
  EXPECT_EQ(instance.Value(gain5), -3);
  const auto before = Values(instance);
  auto good = StateOf(1, {{stages, 1}, {gain5, 6}});
  auto wrongMagic = good;
  wrongMagic[0] = 'X';
  const std::vector<unsigned char> cut(good.begin(), good.end() - 1), header(good.begin(), good.begin() + 6);
  for (const auto& bad : {wrongMagic, cut, header, std::vector<unsigned char>{}, StateOf(0, {{stages, 1}})}) {
    EXPECT_FALSE(instance.Load(bad));
    EXPECT_EQ(Values(instance), before);
  }
}

// ---- latency -------------------------------------------------------------------------------------------

// A stage or filter change while active moves the latency: the plug-in asks for a restart once, keeps
// processing, and across the restart tells the host within activate; latency.get gives the new value.
TEST(Latency, AChangeAsksForARestartAndIsReportedInActivate) {
  for (const Expected& e : kPlugins) {
    Instance instance(e.id, 48000, 512);
    const uint32_t before = instance.Latency();
    EXPECT_EQ(before, pipeline::Engine::LatencyOf(pipeline::TreeShape{e.octave, TreeOf(e).defaultStages,
                                                                       pipeline::Engine::kBlock, 48000, 32}));
    instance.Queue(instance.Id("Band 0 gain"), -6, 10);
    instance.Run(512);
    EXPECT_EQ(instance.calls().restarts, 0) << "a gain moves no latency";
    instance.Queue(instance.Id("Stages"), 2, 100);
    instance.Run(512);
    instance.Run(512);
    EXPECT_EQ(instance.calls().restarts, 1) << e.id;
    EXPECT_EQ(instance.calls().latencyChanged, 0) << "only within activate";
    instance.Restart(48000);
    EXPECT_EQ(instance.calls().latencyChanged, 1);
    const uint32_t after = instance.Latency();
    EXPECT_EQ(after, pipeline::Engine::LatencyOf(pipeline::TreeShape{e.octave, 2, pipeline::Engine::kBlock, 48000, 32}));
    instance.Run(512);
    instance.Restart(48000);
    EXPECT_EQ(instance.calls().restarts, 1) << "nothing moved since";
    EXPECT_EQ(instance.calls().latencyChanged, 1);
    // Changed while inactive (a flush on the main thread): told at the next activate, no restart needed.
    instance.Deactivate();
    instance.Queue(instance.Id("QMF filter"), 3);
    instance.Flush();
    instance.Activate(48000);
    EXPECT_EQ(instance.calls().latencyChanged, 2);
    EXPECT_EQ(instance.Latency(), pipeline::Engine::LatencyOf(pipeline::TreeShape{e.octave, 2, pipeline::Engine::kBlock, 48000, 64}));
    EXPECT_EQ(instance.calls().restarts, 1);
  }
}

}  // namespace
