// The VST 3 bundle as hosts drive it, through the project's own host (Vst3Host.h): the factory, buses and
// their arrangements, parameters, latency against an impulse and its announcement, the band sum against
// the delayed input, each band's range, state round trips and older states, any run length and null
// buffers, changes at their sample offsets, 64-bit samples, bypass, and what the format's validator checks
// (zero samples, suspend and resume, silence flags). The same program runs on the Windows build under wine.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "pipeline/Engine.h"
#include "pipeline/PluginControls.h"
#include "pipeline/Settings.h"
#include "pipeline/Synthesis.h"
#include "pipeline/Tree.h"
#include "support/Alignment.h"
#include "support/Noise.h"
#include "vst3/Parameters.h"
#include "vst3/State.h"
#include "vst3/Vst3Host.h"
#if SBZ_TEST_ALLOCATION_TRAP
#include "support/AllocationTrap.h"
#endif

namespace {

using namespace vst3;        // NOLINT: the tests speak the format
using namespace vst3::test;  // NOLINT
using pipeline::kPluginVariants;
using pipeline::PluginVariant;
namespace sv = sbzvst3;

const PluginVariant& kOctave = kPluginVariants[0];
const PluginVariant& kUniform = kPluginVariants[1];

std::vector<float> Noise(const char* stream, size_t n, float scale = 0.5f, uint64_t seed = 5) {
  testsupport::SeededRandom random(stream, seed);
  std::vector<float> x(n);
  for (float& v : x) v = scale * static_cast<float>(random.Uniform());
  return x;
}

std::string Narrow(const char16* s) {
  std::string t;
  for (; *s; ++s) t += static_cast<char>(*s);
  return t;
}

int BandsOf(const PluginVariant& v, int stages) { return v.octave ? stages + 1 : 1 << stages; }

// ---- the factory -------------------------------------------------------------------------------------------

// Both plug-ins, each a processor and its controller, under one factory; every form of class info agrees.
TEST(Factory, ListsBothPluginsWithTheirControllers) {
  Module& m = Module::Get();
  EXPECT_TRUE(m.entered());
  IPluginFactory* f = m.factory();
  PFactoryInfo info{};
  ASSERT_EQ(f->getFactoryInfo(&info), kResultOk);
  EXPECT_EQ(info.flags & PFactoryInfo::kUnicode, PFactoryInfo::kUnicode);
  IPluginFactory2* f2 = m.factoryAs<IPluginFactory2>(kIPluginFactory2Iid);
  IPluginFactory3* f3 = m.factoryAs<IPluginFactory3>(kIPluginFactory3Iid);
  ASSERT_NE(f2, nullptr);
  ASSERT_NE(f3, nullptr);
  ASSERT_EQ(f->countClasses(), 2 * sv::kVariantCount);
  int processors = 0;
  for (int32_t i = 0; i < f->countClasses(); ++i) {
    PClassInfo a{};
    PClassInfo2 b{};
    PClassInfoW w{};
    ASSERT_EQ(f->getClassInfo(i, &a), kResultOk);
    ASSERT_EQ(f2->getClassInfo2(i, &b), kResultOk);
    ASSERT_EQ(f3->getClassInfoUnicode(i, &w), kResultOk);
    EXPECT_EQ(std::memcmp(a.cid, b.cid, 16), 0);
    EXPECT_EQ(std::memcmp(a.cid, w.cid, 16), 0);
    EXPECT_STREQ(a.name, b.name);
    EXPECT_EQ(Narrow(w.name), a.name);
    EXPECT_STREQ(b.version, SBZ_TEST_VERSION);
    const bool processor = std::strcmp(a.category, "Audio Module Class") == 0;
    EXPECT_TRUE(processor || std::strcmp(a.category, "Component Controller Class") == 0) << a.category;
    if (processor) {
      ++processors;
      EXPECT_EQ(std::string(b.subCategories).rfind("Fx", 0), 0u) << b.subCategories;
    }
  }
  EXPECT_EQ(processors, sv::kVariantCount);
  for (const auto& v : kPluginVariants) {
    TUID cid;
    EXPECT_TRUE(FindClass(v.name, "Audio Module Class", cid)) << v.name;
  }
  // An unknown class or interface is refused, leaving null.
  TUID unknown = {1, 2, 3};
  void* p = reinterpret_cast<void*>(1);
  EXPECT_NE(f->createInstance(unknown, kIComponentIid.data(), &p), kResultOk);
  EXPECT_EQ(p, nullptr);
  f2->release();
  f3->release();
}

// ---- buses ------------------------------------------------------------------------------------------------

// One main input, one main output and one auxiliary output per band output of the LV2 plug-ins; all stereo
// by default, all mono or all stereo on request, any other arrangement refused with the old one kept.
TEST(Buses, AreMainInOutAndABusPerBandAllMonoOrAllStereo) {
  for (const auto& v : kPluginVariants) {
    Plugin plugin(v.name, 48000, 512);
    IComponent* c = plugin.component();
    IAudioProcessor* p = plugin.processor();
    ASSERT_EQ(c->getBusCount(kAudio, kInput), 1) << v.name;
    ASSERT_EQ(c->getBusCount(kAudio, kOutput), 1 + v.bands) << v.name;
    EXPECT_EQ(c->getBusCount(kEvent, kInput), 0);
    BusInfo bus{};
    ASSERT_EQ(c->getBusInfo(kAudio, kOutput, 0, bus), kResultOk);
    EXPECT_EQ(bus.busType, kMain);
    EXPECT_EQ(bus.channelCount, 2);
    EXPECT_EQ(Narrow(bus.name), "Out");
    ASSERT_EQ(c->getBusInfo(kAudio, kOutput, v.bands, bus), kResultOk);
    EXPECT_EQ(bus.busType, kAux);
    EXPECT_EQ(Narrow(bus.name), "Band " + std::to_string(v.bands - 1));
    EXPECT_NE(c->getBusInfo(kAudio, kOutput, v.bands + 1, bus), kResultOk);
    EXPECT_NE(c->getBusInfo(kAudio, kInput, -1, bus), kResultOk);

    plugin.Deactivate();
    EXPECT_EQ(plugin.Arrange(1), kResultTrue);
    SpeakerArrangement a = 0;
    ASSERT_EQ(p->getBusArrangement(kOutput, v.bands, a), kResultOk);
    EXPECT_EQ(a, kMono);
    ASSERT_EQ(c->getBusInfo(kAudio, kInput, 0, bus), kResultOk);
    EXPECT_EQ(bus.channelCount, 1);
    // Mixed channel counts, a missing band bus, a surround bus: refused, mono kept.
    std::vector<SpeakerArrangement> outs(static_cast<size_t>(1 + v.bands), kStereo);
    SpeakerArrangement in = kMono;
    EXPECT_EQ(p->setBusArrangements(&in, 1, outs.data(), static_cast<int32_t>(outs.size())), kResultFalse);
    in = kStereo;
    EXPECT_EQ(p->setBusArrangements(&in, 1, outs.data(), static_cast<int32_t>(outs.size()) - 1), kResultFalse);
    SpeakerArrangement surround = 0x3F;
    outs.assign(outs.size(), surround);
    EXPECT_EQ(p->setBusArrangements(&surround, 1, outs.data(), static_cast<int32_t>(outs.size())), kResultFalse);
    ASSERT_EQ(p->getBusArrangement(kInput, 0, a), kResultOk);
    EXPECT_EQ(a, kMono);
    EXPECT_EQ(plugin.Arrange(2), kResultTrue);
    ASSERT_EQ(p->getBusArrangement(kInput, 0, a), kResultOk);
    EXPECT_EQ(a, kStereo);
    plugin.Activate();
    EXPECT_EQ(p->canProcessSampleSize(kSample32), kResultTrue);
    EXPECT_EQ(p->canProcessSampleSize(kSample64), kResultTrue);
  }
}

// ---- parameters -------------------------------------------------------------------------------------------

// Names, ranges, steps and defaults are the settings table's and the engine's; the bypass is the format's;
// the latency is read only; a value's text reads back as the value.
TEST(Parameters, ComeFromTheSettingsTable) {
  for (const auto& v : kPluginVariants) {
    Plugin plugin(v.name, 48000, 64);
    IEditController* e = plugin.controller();
    ASSERT_EQ(e->getParameterCount(), 4 + 3 * v.bands);
    int bypass = 0;
    for (int32_t i = 0; i < e->getParameterCount(); ++i) {
      ParameterInfo info{};
      ASSERT_EQ(e->getParameterInfo(i, info), kResultOk);
      EXPECT_EQ(e->getParamNormalized(info.id), info.defaultNormalizedValue) << Narrow(info.title);
      if (info.flags & ParameterInfo::kIsBypass) ++bypass;
      // Every value's text gives the value again.
      for (double n : {0.0, 0.25, 0.5, 1.0}) {
        if (info.flags & ParameterInfo::kIsReadOnly) break;
        String128 text{};
        ASSERT_EQ(e->getParamStringByValue(info.id, n, text), kResultOk);
        double back = -1;
        ASSERT_EQ(e->getParamValueByString(info.id, text, back), kResultOk) << Narrow(text);
        const double expected = info.stepCount ? std::round(n * info.stepCount) / info.stepCount : n;
        EXPECT_NEAR(back, expected, info.stepCount ? 1e-12 : 1e-3) << Narrow(info.title) << " " << Narrow(text);
      }
    }
    EXPECT_EQ(bypass, 1);
    ParameterInfo info{};
    ASSERT_EQ(e->getParameterInfo(0, info), kResultOk);
    EXPECT_EQ(Narrow(info.title), pipeline::kStagesSetting.label);
    EXPECT_EQ(info.stepCount, v.maxStages - 1);
    EXPECT_EQ(e->normalizedParamToPlain(info.id, info.defaultNormalizedValue), v.defaultStages);
    EXPECT_EQ(e->normalizedParamToPlain(info.id, 1.0), v.maxStages);
    ASSERT_EQ(e->getParameterInfo(1, info), kResultOk);
    EXPECT_EQ(Narrow(info.title), pipeline::kFilterSetting.label);
    EXPECT_TRUE(info.flags & ParameterInfo::kIsList);
    String128 text{};
    e->getParamStringByValue(info.id, 1.0, text);
    EXPECT_EQ(Narrow(text), pipeline::kFilterSetting.choices[pipeline::kFilterSetting.choiceCount - 1].label);
    ASSERT_EQ(e->getParameterInfo(3, info), kResultOk);
    EXPECT_EQ(Narrow(info.title), "Latency");
    EXPECT_TRUE(info.flags & ParameterInfo::kIsReadOnly);
    ASSERT_EQ(e->getParameterInfo(4 + 3 * (v.bands - 1), info), kResultOk);
    EXPECT_EQ(Narrow(info.title), "Band " + std::to_string(v.bands - 1) + " gain");
    EXPECT_EQ(Narrow(info.units), "dB");
    EXPECT_EQ(e->normalizedParamToPlain(info.id, 0.0), pipeline::Engine::kMinGainDb);
    EXPECT_EQ(e->normalizedParamToPlain(info.id, 1.0), pipeline::Engine::kMaxGainDb);
    EXPECT_EQ(e->normalizedParamToPlain(info.id, info.defaultNormalizedValue), 0.0);
    EXPECT_NE(e->getParameterInfo(e->getParameterCount(), info), kResultOk);
    EXPECT_NE(e->setParamNormalized(9999, 0.5), kResultOk);
  }
}

// ---- latency ----------------------------------------------------------------------------------------------

struct LatencyCase {
  bool octave;
  int stages, filter;
  double rate;
};

class Latency : public ::testing::TestWithParam<LatencyCase> {};

// After a run that changed the configuration, getLatencySamples is where an impulse comes out on `out` and
// on the band sum (the bank delay plus the gathering block), the processor reported it on "Latency", and the
// controller asked the host once to read it; band buses beyond the stage count are silent.
TEST_P(Latency, IsWhereAnImpulseComesOutAndIsAnnounced) {
  const LatencyCase c = GetParam();
  const PluginVariant& v = c.octave ? kOctave : kUniform;
  Plugin plugin(v.name, c.rate, 1024, 1);
  plugin.Set(sv::kStagesId, c.stages);
  plugin.Set(sv::kFilterId, c.filter);
  plugin.Run(0);
  const bool moved = c.stages != v.defaultStages || c.filter != pipeline::DefaultChoice(pipeline::kFilterSetting).value;
  const size_t at = 777;
  std::vector<float> x(at + 17000 + 3 * pipeline::Engine::kBlock, 0.0f);
  x[at] = 1.0f;
  auto y = plugin.Stream({x}, 300);
  const int64_t latency = plugin.processor()->getLatencySamples();
  const int64_t taps = c.filter == 3 ? 64 : 32;
  EXPECT_EQ(latency, (taps - 1) * ((int64_t{1} << c.stages) - 1) + pipeline::Engine::kBlock);
  EXPECT_EQ(testsupport::PeakAt(y[0]), at + static_cast<size_t>(latency));
  std::vector<float> sum(x.size());
  for (int b = 0; b < BandsOf(v, c.stages); ++b)
    for (size_t n = 0; n < x.size(); ++n) sum[n] += y[static_cast<size_t>(1 + b)][n];
  EXPECT_EQ(testsupport::PeakAt(sum), at + static_cast<size_t>(latency));
  EXPECT_NEAR(sum[at + static_cast<size_t>(latency)], 1.0, 0.05);
  for (int b = BandsOf(v, c.stages); b < v.bands; ++b) {
    const auto& band = y[static_cast<size_t>(1 + b)];
    EXPECT_TRUE(std::all_of(band.begin(), band.end(), [](float s) { return s == 0.0f; })) << "band " << b;
    EXPECT_EQ(plugin.OutBus(1 + b).silenceFlags, 1u) << "band " << b;
  }
  EXPECT_EQ(plugin.OutBus(0).silenceFlags, 0u);
  EXPECT_EQ(plugin.handler().latencyRestarts, moved ? 1 : 0);
  EXPECT_EQ(plugin.controller()->normalizedParamToPlain(sv::kLatencyId, plugin.controller()->getParamNormalized(sv::kLatencyId)),
            latency);
  EXPECT_EQ(plugin.processor()->getTailSamples(), latency);
}

INSTANTIATE_TEST_SUITE_P(Settings, Latency,
                         ::testing::Values(LatencyCase{true, 1, 0, 8000}, LatencyCase{true, 4, 0, 48000},
                                           LatencyCase{true, 7, 1, 44100}, LatencyCase{true, 8, 3, 384000},
                                           LatencyCase{false, 1, 2, 96000}, LatencyCase{false, 3, 0, 22050},
                                           LatencyCase{false, 4, 3, 192000}),
                         [](const auto& info) {
                           const LatencyCase& c = info.param;
                           return std::string(c.octave ? "octave" : "uniform") + std::to_string(c.stages) + "_filter" +
                                  std::to_string(c.filter) + "_" + std::to_string(static_cast<int>(c.rate)) + "Hz";
                         });

// ---- the sound --------------------------------------------------------------------------------------------

struct SumCase {
  bool octave;
  int stages, filter, channels;
};

class Sound : public ::testing::TestWithParam<SumCase> {};

// The band buses sum to the input delayed by the reported latency, at the bank's stated SNR where it has
// one (and 35 dB where not), on every channel; stereo channels are independent (each has its own input).
TEST_P(Sound, BandsSumToTheDelayedInput) {
  const SumCase c = GetParam();
  const PluginVariant& v = c.octave ? kOctave : kUniform;
  Plugin plugin(v.name, 48000, 1024, c.channels);
  plugin.Set(sv::kStagesId, c.stages);
  plugin.Set(sv::kFilterId, c.filter);
  plugin.Run(0);
  // A recording-like signal: noise shaped to fall 6 dB per octave, as speech and music mostly do.
  std::vector<std::vector<float>> x;
  for (int ch = 0; ch < c.channels; ++ch) {
    auto w = Noise("vst3 band sum", 48000, 0.5f, 5 + static_cast<uint64_t>(ch));
    float state = 0;
    for (float& s : w) s = state = 0.9f * state + 0.3f * s;
    x.push_back(w);
  }
  auto y = plugin.Stream(x, 512);
  const size_t latency = plugin.processor()->getLatencySamples();
  const auto* design = pipeline::ChoiceOfValue(pipeline::kFilterSetting, c.filter);
  const double target = pipeline::TargetSnrDb(design->name, c.octave, c.stages).value_or(35.0);
  for (int ch = 0; ch < c.channels; ++ch) {
    double signal = 0, error = 0, outError = 0;
    for (size_t n = latency + 2000; n < x[0].size(); ++n) {
      double sum = 0;
      for (int b = 0; b < BandsOf(v, c.stages); ++b) sum += y[static_cast<size_t>((1 + b) * c.channels + ch)][n];
      const double want = x[static_cast<size_t>(ch)][n - latency];
      signal += want * want;
      error += (sum - want) * (sum - want);
      const double out = y[static_cast<size_t>(ch)][n];
      outError += (out - want) * (out - want);
    }
    const double snr = 10 * std::log10(signal / error), outSnr = 10 * std::log10(signal / outError);
    std::printf("[ measured ] %s S=%d filter %s channel %d: band sum %.1f dB, out %.1f dB (target %.0f)\n", v.name,
                c.stages, design->name, ch, snr, outSnr, target);
    EXPECT_GE(snr, target);
    EXPECT_GE(outSnr, target);
  }
}

INSTANTIATE_TEST_SUITE_P(Settings, Sound,
                         ::testing::Values(SumCase{true, 4, 0, 1}, SumCase{true, 4, 0, 2}, SumCase{true, 8, 3, 2},
                                           SumCase{false, 3, 0, 2}, SumCase{false, 4, 1, 1}),
                         [](const auto& info) {
                           const SumCase& c = info.param;
                           return std::string(c.octave ? "octave" : "uniform") + std::to_string(c.stages) + "_filter" +
                                  std::to_string(c.filter) + (c.channels == 1 ? "_mono" : "_stereo");
                         });

// A tone at the middle of each band comes out on that band's bus, at least 30 dB above any other band's.
TEST(Sound, EachBandHoldsItsRange) {
  for (const auto& v : {kOctave, kUniform}) {
    Plugin plugin(v.name, 48000, 1024, 1);
    const int stages = v.octave ? 5 : 3;
    plugin.Set(sv::kStagesId, stages);
    plugin.Set(sv::kFilterId, 3);
    plugin.Run(0);
    pipeline::TreeShape shape;
    shape.octave = v.octave;
    shape.stages = stages;
    shape.frame = pipeline::Engine::kBlock;
    shape.taps = 64;
    for (int b = 0; b < shape.BandCount(); ++b) {
      const double f = 0.5 * (shape.BandLow(b) + shape.BandHigh(b));
      std::vector<float> x(24000);
      for (size_t n = 0; n < x.size(); ++n) x[n] = 0.5f * static_cast<float>(std::sin(2 * 3.14159265358979 * f * n / 48000));
      plugin.Deactivate();
      plugin.Activate();
      auto y = plugin.Stream({x}, 1024);
      std::vector<double> energy(static_cast<size_t>(shape.BandCount()));
      for (int k = 0; k < shape.BandCount(); ++k)
        for (size_t n = 8000; n < x.size(); ++n) energy[static_cast<size_t>(k)] += double{y[static_cast<size_t>(1 + k)][n]} * y[static_cast<size_t>(1 + k)][n];
      for (int k = 0; k < shape.BandCount(); ++k) {
        if (k == b) continue;
        EXPECT_GT(10 * std::log10(energy[static_cast<size_t>(b)] / std::max(energy[static_cast<size_t>(k)], 1e-300)), 30.0)
            << v.name << " tone " << f << " Hz in band " << b << ", band " << k;
      }
    }
  }
}

// ---- state ------------------------------------------------------------------------------------------------

// A state saved and read into a fresh instance gives the same state and the same sound; the controller
// reads it too; the bytes are those of the layout State.h documents.
TEST(State, RoundTripsIntoAFreshInstance) {
  for (const auto& v : kPluginVariants) {
    Plugin a(v.name, 44100, 512), b(v.name, 44100, 512);
    a.Set(sv::kStagesId, 2);
    a.Set(sv::kFilterId, 3);
    a.Set(sv::kGainId + 1, -6.5);
    a.Set(sv::kMuteId + 0, 1);
    a.Set(sv::kSoloId + 2, 1);
    a.Set(sv::kSoloId + 1, 1);
    a.Run(0);
    MemoryStream saved;
    ASSERT_EQ(a.component()->getState(&saved), kResultOk);
    ASSERT_GE(saved.bytes().size(), 16u);
    EXPECT_EQ(std::string(saved.bytes().begin(), saved.bytes().begin() + 4), "SBZ3");
    EXPECT_EQ(saved.bytes()[4], sv::kStateVersion);
    saved.Rewind();
    ASSERT_EQ(b.component()->setState(&saved), kResultOk);
    MemoryStream again;
    b.component()->getState(&again);
    EXPECT_EQ(again.bytes(), saved.bytes());
    saved.Rewind();
    // The state moves the latency: the host is asked once to read it, already the processor's.
    EXPECT_EQ(b.processor()->getLatencySamples(), sv::LatencyFor(v, 2, 3));
    ASSERT_EQ(b.controller()->setComponentState(&saved), kResultOk);
    EXPECT_EQ(b.handler().latencyRestarts, 1);
    EXPECT_EQ(b.controller()->normalizedParamToPlain(sv::kStagesId, b.controller()->getParamNormalized(sv::kStagesId)), 2);
    EXPECT_EQ(b.controller()->normalizedParamToPlain(sv::kLatencyId, b.controller()->getParamNormalized(sv::kLatencyId)),
              sv::LatencyFor(v, 2, 3));
    const auto x = Noise("vst3 state", 6000);
    auto ya = a.Stream({x, x}, 512), yb = b.Stream({x, x}, 512);
    for (size_t k = 0; k < ya.size(); ++k) EXPECT_EQ(ya[k], yb[k]) << v.name << " output " << k;
    EXPECT_EQ(b.processor()->getLatencySamples(), sv::LatencyFor(v, 2, 3));
    EXPECT_EQ(b.handler().latencyRestarts, 1);
  }
}

std::vector<uint8_t> StateBytes(uint32_t version, uint32_t variant, const std::vector<std::pair<uint32_t, double>>& records) {
  std::vector<uint8_t> s = {'S', 'B', 'Z', '3'};
  auto put = [&](uint32_t x) {
    for (int i = 0; i < 4; ++i) s.push_back(static_cast<uint8_t>(x >> (8 * i)));
  };
  put(version);
  put(variant);
  put(static_cast<uint32_t>(records.size()));
  for (const auto& [id, value] : records) {
    uint64_t w;
    std::memcpy(&w, &value, 8);
    put(id);
    put(static_cast<uint32_t>(w));
    put(static_cast<uint32_t>(w >> 32));
  }
  return s;
}

// An older (or later) state's records are read by id, values out of range clamped, unknown ids and the
// rest left at their defaults; a state of the other plug-in, of another format or cut short is refused
// and changes nothing.
TEST(State, ReadsOtherVersionsAndRefusesForeignStates) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    bool accepted;
    double stages, gain0;  // what the state gives (octave plug-in)
  };
  auto cut = StateBytes(1, 0, {{sv::kStagesId, 6}});
  cut.resize(cut.size() - 3);
  const Case cases[] = {
      {"first version, few records", StateBytes(1, 0, {{sv::kStagesId, 6}}), true, 6, 0},
      {"later version, unknown ids", StateBytes(7, 0, {{999, 1}, {sv::kGainId, -12}, {sv::kStagesId, 2}}), true, 2, -12},
      {"out of range", StateBytes(1, 0, {{sv::kStagesId, 40}, {sv::kGainId, 99}}), true, 8, 12},
      {"the uniform plug-in's", StateBytes(1, 1, {{sv::kStagesId, 2}}), false, 3, -3},
      {"cut short", cut, false, 3, -3},
      {"not a state", std::vector<uint8_t>(40, 7), false, 3, -3},
      {"empty", {}, false, 3, -3},
  };
  for (const Case& c : cases) {
    Plugin plugin(kOctave.name, 48000, 64);
    plugin.Set(sv::kStagesId, 3);
    plugin.Set(sv::kGainId, -3);
    plugin.Run(0);
    MemoryStream s(c.bytes);
    EXPECT_EQ(plugin.component()->setState(&s) == kResultOk, c.accepted) << c.name;
    plugin.Run(0);
    MemoryStream now;
    plugin.component()->getState(&now);
    now.Rewind();
    Plugin probe(kOctave.name, 48000, 64);
    ASSERT_EQ(probe.controller()->setComponentState(&now), kResultOk);
    IEditController* e = probe.controller();
    EXPECT_EQ(e->normalizedParamToPlain(sv::kStagesId, e->getParamNormalized(sv::kStagesId)), c.stages) << c.name;
    EXPECT_NEAR(e->normalizedParamToPlain(sv::kGainId, e->getParamNormalized(sv::kGainId)), c.gain0, 1e-9) << c.name;
  }
}

// ---- runs, changes, samples ---------------------------------------------------------------------------------

// Feeds x (both channels) in runs of the given lengths, cycling, into y (every bus's channels).
void RunInLengths(Plugin& plugin, const std::vector<float>& x, const std::vector<int32_t>& lengths,
                  std::vector<std::vector<float>>* y, long* allocations) {
  size_t at = 0;
  for (size_t k = 0; at < x.size(); ++k) {
    const int32_t n = static_cast<int32_t>(std::min<size_t>(static_cast<size_t>(lengths[k % lengths.size()]), x.size() - at));
    for (int c = 0; c < plugin.channels(); ++c) std::copy(x.begin() + static_cast<long>(at), x.begin() + static_cast<long>(at) + n, plugin.In(c));
    {
#if SBZ_TEST_ALLOCATION_TRAP
      testsupport::AllocationTrap trap;
      plugin.Run(n);
      *allocations += trap.count();
#else
      plugin.Run(n);
      (void)allocations;
#endif
    }
    for (size_t s = 0; s < y->size(); ++s) {
      const int bus = static_cast<int>(s) / plugin.channels(), c = static_cast<int>(s) % plugin.channels();
      std::copy(plugin.Out(bus, c), plugin.Out(bus, c) + n, (*y)[s].begin() + static_cast<long>(at));
    }
    at += static_cast<size_t>(n);
  }
}

// Any split of the stream into runs (0, 1, odd, the block size, the host's maximum) gives the output of
// runs of 64, sample for sample, and process() allocates nothing.
TEST(Runs, AnyLengthsGiveTheSameOutputAndNeverAllocate) {
  const std::vector<std::vector<int32_t>> splits = {{1}, {7}, {0, 1, 0, 333}, {255, 1, 256, 257, 513}, {4096}, {4096, 0, 3, 1000, 17, 4095, 2}};
  const auto x = Noise("vst3 run lengths", 20000);
  for (const auto& v : kPluginVariants) {
    Plugin reference(v.name, 44100, 4096);
    std::vector<std::vector<float>> expected(static_cast<size_t>(reference.outputBuses() * 2), std::vector<float>(x.size()));
    long ignored = 0;
    RunInLengths(reference, x, {64}, &expected, &ignored);
    for (const auto& lengths : splits) {
      Plugin plugin(v.name, 44100, 4096);
      auto got = expected;
      long allocations = 0;
      RunInLengths(plugin, x, lengths, &got, &allocations);
      EXPECT_EQ(allocations, 0) << v.name;
      EXPECT_EQ(got, expected) << v.name << " runs of " << lengths[0] << "...";
    }
  }
}

// A change at sample offset k of a block acts from sample k on: the same as the block cut at k with the
// change between the two parts; also when several parameters change at several offsets in one block.
TEST(Runs, ChangesActAtTheirSampleOffsets) {
  const auto x = Noise("vst3 offsets", 8192);
  struct Point {
    uint32_t id;
    double plain;
    int32_t offset;
  };
  const std::vector<Point> points = {{sv::kGainId + 1, -20, 100}, {sv::kMuteId + 2, 1, 100}, {sv::kStagesId, 6, 301},
                                     {sv::kBypassId, 1, 700}, {sv::kBypassId, 0, 900}, {sv::kSoloId, 1, 1023}};
  Plugin whole(kOctave.name, 48000, 1024, 1), cut(kOctave.name, 48000, 1024, 1);
  std::vector<std::vector<float>> a, b;
  for (int32_t block = 0; block < 8; ++block) {
    const size_t base = static_cast<size_t>(block) * 1024;
    std::copy(x.begin() + static_cast<long>(base), x.begin() + static_cast<long>(base) + 1024, whole.In(0));
    if (block == 2)
      for (const Point& p : points) whole.Set(p.id, p.plain, p.offset);
    whole.Run(1024);
    std::vector<float> outA(whole.Out(0, 0), whole.Out(0, 0) + 1024), band1(whole.Out(2, 0), whole.Out(2, 0) + 1024);
    a.push_back(outA);
    a.push_back(band1);
    // The same block in parts between the offsets.
    std::vector<float> outB, bandB;
    int32_t at = 0;
    std::vector<int32_t> cuts = {1024};
    if (block == 2) cuts = {100, 301, 700, 900, 1023, 1024};
    for (int32_t until : cuts) {
      if (block == 2)
        for (const Point& p : points)
          if (p.offset == at) cut.Set(p.id, p.plain);
      std::copy(x.begin() + static_cast<long>(base) + at, x.begin() + static_cast<long>(base) + until, cut.In(0));
      cut.Run(until - at);
      outB.insert(outB.end(), cut.Out(0, 0), cut.Out(0, 0) + (until - at));
      bandB.insert(bandB.end(), cut.Out(2, 0), cut.Out(2, 0) + (until - at));
      at = until;
    }
    b.push_back(outB);
    b.push_back(bandB);
  }
  for (size_t k = 0; k < a.size(); ++k) EXPECT_EQ(a[k], b[k]) << "block " << k / 2 << (k % 2 ? " band 1" : " out");
}

// 64-bit samples: each output, rounded to float, is the 32-bit processing's.
TEST(Runs, SixtyFourBitSamplesGiveTheFloatOutput) {
  const auto x = Noise("vst3 doubles", 5000);
  for (const auto& v : kPluginVariants) {
    Plugin single(v.name, 48000, 500, 2, kSample32), wide(v.name, 48000, 500, 2, kSample64);
    for (Plugin* p : {&single, &wide}) {
      p->Set(sv::kGainId + 1, -4);
      p->Run(0);
    }
    for (size_t at = 0; at < x.size(); at += 500) {
      for (int c = 0; c < 2; ++c)
        for (int32_t n = 0; n < 500; ++n) {
          single.In(c)[n] = x[at + static_cast<size_t>(n)] * (c ? -1.0f : 1.0f);
          wide.In64(c)[n] = single.In(c)[n];
        }
      single.Run(500);
      wide.Run(500);
      for (int bus = 0; bus < single.outputBuses(); ++bus)
        for (int c = 0; c < 2; ++c)
          for (int32_t n = 0; n < 500; ++n)
            ASSERT_EQ(single.Out(bus, c)[n], static_cast<float>(wide.Out64(bus, c)[n])) << v.name << " bus " << bus << " at " << at + static_cast<size_t>(n);
    }
  }
}

// Null channel buffers, buses not passed (as hosts that give only the first buses do) and zero samples are
// taken without harm; the buses given still carry their bands; process before activation is refused.
TEST(Runs, NullBuffersMissingBusesAndZeroSamples) {
  for (const auto& v : kPluginVariants) {
    Plugin plugin(v.name, 48000, 256);
    EXPECT_EQ(plugin.Run(0), kResultOk);
    EXPECT_EQ(plugin.Run(256, -1, true), kResultOk);
    for (int32_t n = 0; n < 256; ++n) plugin.In(0)[n] = plugin.In(1)[n] = n % 2 ? 0.5f : -0.5f;
    for (int k = 0; k < 8; ++k) EXPECT_EQ(plugin.Run(256, 2), kResultOk);
    float peak = 0;
    for (int32_t n = 0; n < 256; ++n) peak = std::max(peak, std::abs(plugin.Out(1, 0)[n]) + std::abs(plugin.Out(0, 0)[n]));
    EXPECT_GT(peak, 0.0f) << v.name;
    plugin.Deactivate();
    EXPECT_NE(plugin.Run(64), kResultOk);
    plugin.Activate();
    EXPECT_EQ(plugin.Run(64), kResultOk);
    // No buses at all, as a host flushes parameters: the change is taken, nothing is touched.
    auto changes = std::make_unique<Changes>();
    int32_t index = 0, point = 0;
    changes->addParameterData(sv::kStagesId, index)->addPoint(0, 0.0, point);
    for (int32_t n : {0, 64}) {
      ProcessData d{};
      d.symbolicSampleSize = kSample32;
      d.numSamples = n;
      d.inputParameterChanges = changes.get();
      EXPECT_EQ(plugin.processor()->process(d), kResultOk) << v.name << " " << n << " samples, no buses";
    }
    plugin.Run(0);
    EXPECT_EQ(plugin.processor()->getLatencySamples(), sv::LatencyFor(v, 1, pipeline::DefaultChoice(pipeline::kFilterSetting).value));
  }
}

// Suspend and resume: a deactivated and reactivated instance starts again from silence, as a fresh one.
TEST(Runs, ResumeStartsFromSilence) {
  const auto x = Noise("vst3 resume", 6000);
  Plugin used(kUniform.name, 48000, 500), fresh(kUniform.name, 48000, 500);
  for (Plugin* p : {&used, &fresh}) {
    p->Set(sv::kStagesId, 2);
    p->Run(0);
  }
  used.Stream({x, x}, 500);
  used.Deactivate();
  used.Activate();
  const auto expected = fresh.Stream({x, x}, 500);
  EXPECT_EQ(used.Stream({x, x}, 500), expected);
  // Terminated and initialized again, the settings kept: the same once more.
  used.Deactivate();
  EXPECT_EQ(used.component()->terminate(), kResultOk);
  EXPECT_EQ(used.component()->initialize(nullptr), kResultOk);
  used.Activate();
  EXPECT_EQ(used.Stream({x, x}, 500), expected);
}

// Bypassed, `out` is the input delayed by the latency, sample for sample, and the bands go on.
TEST(Runs, BypassIsTheInputDelayed) {
  for (const auto& v : kPluginVariants) {
    Plugin plugin(v.name, 48000, 1000, 1);
    plugin.Set(sv::kBypassId, 1);
    plugin.Run(0);
    const auto x = Noise("vst3 bypass", 20000);
    auto y = plugin.Stream({x}, 1000);
    const size_t latency = plugin.processor()->getLatencySamples();
    for (size_t n = latency; n < x.size(); ++n) ASSERT_EQ(y[0][n], x[n - latency]) << v.name << " sample " << n;
    float band = 0;
    for (float s : y[1]) band = std::max(band, std::abs(s));
    EXPECT_GT(band, 0.0f);
  }
}

// Random parameter changes at random offsets (and out of range normalized values) in random blocks of
// full-scale noise: every output finite and bounded, and process() allocates nothing.
TEST(Runs, RandomChangesGiveFiniteOutputWithoutAllocating) {
  testsupport::SeededRandom random("vst3 random changes", 11);
  const double values[] = {-1, 0, 0.1, 0.33, 0.5, 0.51, 0.9, 1, 2, 1e30};
  for (const auto& v : kPluginVariants) {
    Plugin plugin(v.name, 96000, 4096);
    const auto x = Noise("vst3 random input", 4096, 1.0f);
    std::copy(x.begin(), x.end(), plugin.In(0));
    std::copy(x.begin(), x.end(), plugin.In(1));
    bool finite = true;
    float peak = 0;
    long allocations = 0;
    for (int round = 0; round < 200; ++round) {
      const int32_t n = static_cast<int32_t>(random.Below(4097));
      for (int k = 0; k < 4; ++k) {
        const sv::Param p = sv::ParamAt(v, static_cast<int>(random.Below(static_cast<uint32_t>(sv::ParamCount(v)))));
        plugin.Change(p.id, values[random.Below(10)], static_cast<int32_t>(random.Below(static_cast<uint32_t>(n + 1))));
      }
#if SBZ_TEST_ALLOCATION_TRAP
      testsupport::AllocationTrap trap;
      plugin.Run(n);
      allocations += trap.count();
#else
      plugin.Run(n);
#endif
      for (int bus = 0; bus < plugin.outputBuses(); ++bus)
        for (int c = 0; c < 2; ++c)
          for (int32_t i = 0; i < n; ++i) {
            finite = finite && std::isfinite(plugin.Out(bus, c)[i]);
            peak = std::max(peak, std::abs(plugin.Out(bus, c)[i]));
          }
    }
    EXPECT_TRUE(finite) << v.name;
    EXPECT_LT(peak, 100.0f) << v.name;
    EXPECT_EQ(allocations, 0) << v.name;
  }
}

// ---- the same outputs on every build ------------------------------------------------------------------------

// FNV-1a over the bytes of every output of a fixed run (both plug-ins, stereo, changes inside blocks, 32-
// and 64-bit samples). The Linux and the Windows builds must both give the recorded digest: the Windows
// module gives the Linux module's outputs, bit for bit.
TEST(Builds, GiveTheRecordedOutputs) {
  uint64_t hash = 1469598103934665603ull;
  auto add = [&hash](const void* p, size_t n) {
    const auto* b = static_cast<const uint8_t*>(p);
    for (size_t i = 0; i < n; ++i) hash = (hash ^ b[i]) * 1099511628211ull;
  };
  const auto x = Noise("vst3 builds", 9000);
  for (const auto& v : kPluginVariants)
    for (int32_t size : {kSample32, kSample64}) {
      Plugin plugin(v.name, 44100, 700, 2, size);
      for (size_t at = 0, k = 0; at + 700 <= x.size(); at += 700, ++k) {
        if (k == 3) {
          plugin.Set(sv::kStagesId, 2, 123);
          plugin.Set(sv::kGainId + 1, -9, 400);
          plugin.Set(sv::kFilterId, 2, 650);
        }
        for (int c = 0; c < 2; ++c)
          for (int32_t n = 0; n < 700; ++n) {
            plugin.In(c)[n] = x[at + static_cast<size_t>(n)] * (c ? 0.5f : 1.0f);
            plugin.In64(c)[n] = plugin.In(c)[n];
          }
        plugin.Run(700);
        for (int bus = 0; bus < plugin.outputBuses(); ++bus)
          for (int c = 0; c < 2; ++c)
            size == kSample32 ? add(plugin.Out(bus, c), 700 * sizeof(float)) : add(plugin.Out64(bus, c), 700 * sizeof(double));
      }
    }
  std::printf("[ measured ] outputs digest %016llx\n", static_cast<unsigned long long>(hash));
  EXPECT_EQ(hash, SBZ_TEST_VST3_DIGEST);
}

}  // namespace
