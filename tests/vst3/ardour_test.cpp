// The VST 3 plug-ins in a real host: Ardour 7 headless (ardour7-lua, SBZ_ARDOUR_LUA) with a HOME of its own,
// whose VST 3 cache holds the build's bundle alone (its scanner, SBZ_ARDOUR_VST3_SCANNER, run on the bundle's
// absolute path) and VST3_PATH pointing at the build. Both plug-ins on a mono and on a stereo track: they
// load; Ardour reads the latency the plug-in reports, and reads it again after a change of stages moved it
// (the processor's report, handed by Ardour to the controller, which asks for a restart); Ardour's
// deactivation of the insert is the plug-in's bypass; a parameter survives a session save and reopen, with
// the latency it gives. And a bounce: a recording on a track (the take captured by Ardour, its file then
// replaced by the recording) through each plug-in, exported by Ardour, lags 0 behind the recording and
// matches it at the bank's SNR target: Ardour compensated the latency the plug-in reported.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "pipeline/PluginControls.h"
#include "pipeline/Synthesis.h"
#include "support/Command.h"
#include "support/SoundFile.h"
#include "vst3/Parameters.h"

namespace {

namespace sv = sbzvst3;

// PLUGINS: {name, channels, stages to set}. Lines printed:
//   loaded NAME CH INPUTS OUTPUTS LATENCY      the insert's audio streams and Ardour's latency at insertion
//   moved NAME CH LATENCY                      Ardour's latency after the stage change
//   bypass NAME CH ENABLED BYPASS              the insert disabled: its state and the plug-in's bypass
//   reopened NAME CH STAGES LATENCY            after save, close and load
const char* const kScript = R"lua(
create_session(SESSION, "vst3", 48000)
for p in ARDOUR.LuaAPI.list_plugins():iter() do
  if string.find(p.name, "Subbandizer", 1, true) and p.type == ARDOUR.PluginType.VST3 then print("listed " .. p.name) end
end
local function label(spec) return string.format("%q %d", spec[1], spec[2]) end
for i, spec in ipairs(PLUGINS) do
  local track = Session:new_audio_track(spec[2], spec[2], nil, 1, "t" .. i, ARDOUR.PresentationInfo.max_order,
                                        ARDOUR.TrackMode.Normal, true):front()
  local p = ARDOUR.LuaAPI.new_plugin(Session, spec[1], ARDOUR.PluginType.VST3, "")
  if p:isnil() or track:add_processor_by_index(p, 0, nil, true) ~= 0 then
    print("failed " .. label(spec))
  else
    local insert = p:to_plugininsert()
    print(string.format("loaded %s %d %d %d", label(spec), insert:input_streams():n_audio(),
                        insert:natural_output_streams():n_audio(), p:signal_latency()))
    ARDOUR.LuaAPI.set_processor_param(p, STAGES, spec[3])
    -- Let the engine run the change, then read the latency parameter, which hands the processor's
    -- report to the controller.
    ARDOUR.LuaAPI.usleep(300000)
    ARDOUR.LuaAPI.get_processor_param(p, LATENCY, true)
    ARDOUR.LuaAPI.usleep(100000)
    print(string.format("moved %s %d", label(spec), p:signal_latency()))
    insert:enable(false)
    ARDOUR.LuaAPI.usleep(100000)
    print(string.format("bypass %s %d %d", label(spec), insert:enabled() and 1 or 0,
                        math.floor(ARDOUR.LuaAPI.get_processor_param(p, BYPASS, true) + 0.5)))
    insert:enable(true)
  end
end
Session:save_state("", false, false, false, false, false)
close_session()
load_session(SESSION, "vst3")
local i = 0
for track in Session:get_tracks():iter() do
  i = i + 1
  local p = track:nth_plugin(0)
  local spec = PLUGINS[i]
  if not p:isnil() then
    ARDOUR.LuaAPI.usleep(200000)
    print(string.format("reopened %s %d %d", label(spec), math.floor(ARDOUR.LuaAPI.get_processor_param(p, STAGES, true) + 0.5),
                        p:signal_latency()))
  end
end
close_session()
print("done")
)lua";

struct Seen {
  int inputs = -1, outputs = -1;
  long latency = -1, moved = -1, reopenedStages = -1, reopenedLatency = -1;
  int enabled = -1, bypass = -1;
};

struct Spec {
  const pipeline::PluginVariant* variant;
  int channels;
  int stages;
};

std::string Key(const std::string& name, int channels) { return name + " " + std::to_string(channels); }

bool RunArdour(const std::string& dir, const std::vector<Spec>& specs, std::map<std::string, Seen>* seen,
               std::map<std::string, int>* listed, std::string* log) {
  std::string plugins;
  for (const Spec& s : specs)
    plugins += std::string("{\"") + s.variant->name + "\", " + std::to_string(s.channels) + ", " + std::to_string(s.stages) + "}, ";
  {
    std::ofstream script(dir + "/vst3.lua");
    script << "SESSION = \"" << dir << "/session\"\nPLUGINS = {" << plugins << "}\nSTAGES = " << sv::IndexOf(pipeline::kPluginVariants[0], sv::kStagesId)
           << "\nLATENCY = " << sv::IndexOf(pipeline::kPluginVariants[0], sv::kLatencyId)
           << "\nBYPASS = " << sv::IndexOf(pipeline::kPluginVariants[0], sv::kBypassId) << "\n"
           << kScript;
  }
  std::filesystem::remove_all(dir + "/session");
  const std::string env = "env HOME='" + dir + "/home' VST3_PATH='" SBZ_TEST_VST3_DIR "' ";
  const std::string scan = env + "LD_LIBRARY_PATH=" SBZ_ARDOUR_LIB " timeout 120 " SBZ_ARDOUR_VST3_SCANNER " -f '" SBZ_TEST_VST3_BUNDLE "' 2>&1";
  const std::string command = scan + " && " + env + "timeout 300 " SBZ_ARDOUR_LUA " '" + dir + "/vst3.lua' 2>&1";
  log->clear();
  seen->clear();
  listed->clear();
  bool done = false;
  const bool ran = testsupport::ReadCommand(command, log, [&](const std::string& line) {
    std::istringstream in(line);
    std::string word, name;
    int channels = 0;
    in >> word;
    if (word == "done") done = true;
    if (word == "listed") {
      std::getline(in >> std::ws, name);
      ++(*listed)[name];
      return;
    }
    if (!(in >> std::quoted(name) >> channels)) return;
    Seen& s = (*seen)[Key(name, channels)];
    if (word == "loaded") in >> s.inputs >> s.outputs >> s.latency;
    if (word == "moved") in >> s.moved;
    if (word == "bypass") in >> s.enabled >> s.bypass;
    if (word == "reopened") in >> s.reopenedStages >> s.reopenedLatency;
  });
  return ran && done;
}

TEST(Ardour, LoadsMonoAndStereoReadsTheLatencyBypassesAndReopens) {
  const std::string dir = testsupport::MakeTempFolder("sbz-vst3-ardour");
  ASSERT_FALSE(dir.empty());
  std::vector<Spec> specs;
  for (const auto& v : pipeline::kPluginVariants)
    for (int channels : {1, 2}) specs.push_back({&v, channels, channels == 1 ? 2 : v.maxStages});
  std::map<std::string, Seen> seen;
  std::map<std::string, int> listed;
  std::string log;
  bool done = false;
  // Ardour 7.3 sometimes aborts on its own (hosts.md): a fresh process again.
  for (int attempt = 0; attempt < 3 && !done; ++attempt) done = RunArdour(dir, specs, &seen, &listed, &log);
  ASSERT_TRUE(done) << log;
  for (const auto& v : pipeline::kPluginVariants) EXPECT_EQ(listed[v.name], 1) << v.name << "\n" << log;
  for (const Spec& s : specs) {
    const pipeline::PluginVariant& v = *s.variant;
    const std::string key = Key(v.name, s.channels);
    ASSERT_EQ(seen.count(key), 1u) << key << "\n" << log;
    const Seen& got = seen[key];
    const int filter = pipeline::DefaultChoice(pipeline::kFilterSetting).value;
    EXPECT_EQ(got.inputs, s.channels) << key;
    // Ardour keeps the plug-in's own (stereo) arrangement on any track: every bus's two channels.
    EXPECT_EQ(got.outputs, 2 * (1 + v.bands)) << key;
    EXPECT_EQ(got.latency, sv::LatencyFor(v, v.defaultStages, filter)) << key;
    EXPECT_EQ(got.moved, sv::LatencyFor(v, s.stages, filter)) << key;
    EXPECT_EQ(got.enabled, 0) << key;
    EXPECT_EQ(got.bypass, 1) << key;
    EXPECT_EQ(got.reopenedStages, s.stages) << key;
    EXPECT_EQ(got.reopenedLatency, sv::LatencyFor(v, s.stages, filter)) << key;
    std::printf("[ measured ] Ardour: %s, %d in, %d out, latency %ld, after stages %d: %ld, reopened %ld\n", key.c_str(),
                got.inputs, got.outputs, got.latency, s.stages, got.moved, got.reopenedLatency);
  }
  std::filesystem::remove_all(dir);
}


// ---- a bounce ---------------------------------------------------------------------------------------------

// A take of about 2.5 s on every track, strict I/O on (the track keeps the plug-in's main output), recorded
// from the backend's (silent) input; the tracks disarmed and the session saved.
const char* const kRecordScript = R"lua(
create_session(SESSION, "bounce", 48000)
for i, spec in ipairs(PLUGINS) do
  local t = Session:new_audio_track(spec[2], spec[2], nil, 1, "t" .. i, ARDOUR.PresentationInfo.max_order,
                                    ARDOUR.TrackMode.Normal, true):front()
  t:set_strict_io(true)
  t:rec_enable_control():set_value(1, PBD.GroupControlDisposition.NoGroup)
end
Session:maybe_enable_record(false)
Session:request_roll(ARDOUR.TransportRequestSource.TRS_UI)
ARDOUR.LuaAPI.usleep(2500000)
Session:request_stop(false, false, ARDOUR.TransportRequestSource.TRS_UI)
ARDOUR.LuaAPI.usleep(1000000)
for t in Session:get_tracks():iter() do t:rec_enable_control():set_value(0, PBD.GroupControlDisposition.NoGroup) end
Session:disable_record(false, false)
ARDOUR.LuaAPI.usleep(300000)
Session:save_state("", false, false, false, false, false)
close_session()
print("done")
)lua";

// Track TRACK alone (soloed) through its plug-in, exported as 32-bit float from 0 for LENGTH samples.
const char* const kBounceScript = R"lua(
load_session(SESSION, "bounce")
local i = 0
local latency = -1
for t in Session:get_tracks():iter() do
  i = i + 1
  local p = ARDOUR.LuaAPI.new_plugin(Session, PLUGINS[i][1], ARDOUR.PluginType.VST3, "")
  if p:isnil() or t:add_processor_by_index(p, 0, nil, true) ~= 0 then print("failed " .. i) end
  if i == TRACK then
    latency = p:signal_latency()
    t:solo_control():set_value(1, PBD.GroupControlDisposition.NoGroup)
  end
end
ARDOUR.LuaAPI.usleep(500000)
local e = Session:simple_export()
e:set_preset(PRESET)
e:set_name("bounce")
e:set_folder(OUT)
e:set_range(0, LENGTH)
if e:check_outputs() and e:run_export() then print("bounced " .. latency) end
close_session()
print("done")
)lua";

// The export preset of the bounce: Ardour's own "BWAV 32float Export" format, no dither, no normalizing.
const char* const kPresetId = "5b1d0c7a-3e4f-4a21-9c8b-7d6e0f1a2d01";
const char* const kPreset = R"(<?xml version="1.0" encoding="UTF-8"?>
<ExportPreset id="5b1d0c7a-3e4f-4a21-9c8b-7d6e0f1a2d01" name="Subbandizer tests: 32-bit float WAV">
  <ExportFormat id="20b4ab09-6452-4cb3-bd66-b921cdbd2942"/>
  <ExportFilename>
    <Folder relative="1" path="export"/>
    <Field name="label" enabled="1"/>
    <Field name="session" enabled="0"/>
    <Field name="snapshot" enabled="0"/>
    <Field name="timespan" enabled="0"/>
    <Field name="revision" enabled="0"/>
    <Field name="time" enabled="0" value="T_None"/>
    <Field name="date" enabled="0" value="D_None"/>
  </ExportFilename>
</ExportPreset>
)";

// Runs a shell command; its output, and whether it printed `want`.
bool Shell(const std::string& command, const std::string& want, std::string* log) {
  bool seen = false;
  testsupport::ReadCommand(command + " 2>&1", log,
                           [&](const std::string& line) { seen = seen || line.find(want) != std::string::npos; });
  return seen;
}

TEST(Ardour, BounceOfARecordingLagsZeroAndMatchesIt) {
  const std::string dir = testsupport::MakeTempFolder("sbz-vst3-bounce");
  ASSERT_FALSE(dir.empty());
  const std::string home = dir + "/home", session = dir + "/session";
  std::filesystem::create_directories(home + "/.config/ardour7/export");
  std::ofstream(home + "/.config/ardour7/export/subbandizer-tests.preset") << kPreset;
  std::vector<Spec> specs;
  for (const auto& v : pipeline::kPluginVariants)
    for (int channels : {1, 2}) specs.push_back({&v, channels, v.defaultStages});
  std::string plugins;
  for (const Spec& s : specs) plugins += std::string("{\"") + s.variant->name + "\", " + std::to_string(s.channels) + "}, ";
  const std::string env = "env HOME='" + home + "' VST3_PATH='" SBZ_TEST_VST3_DIR "' ";
  std::string log;
  Shell(env + "LD_LIBRARY_PATH=" SBZ_ARDOUR_LIB " timeout 120 " SBZ_ARDOUR_VST3_SCANNER " -f '" SBZ_TEST_VST3_BUNDLE "'", "", &log);
  const std::string header = "SESSION = \"" + session + "\"\nPLUGINS = {" + plugins + "}\n";
  std::ofstream(dir + "/record.lua") << header << kRecordScript;
  bool recorded = false;
  for (int attempt = 0; attempt < 3 && !recorded; ++attempt) {
    std::filesystem::remove_all(session);
    recorded = Shell(env + "timeout 300 " SBZ_ARDOUR_LUA " '" + dir + "/record.lua'", "done", &log);
  }
  ASSERT_TRUE(recorded) << log;

  // Every captured file becomes the recording, zero-padded to the take's length (its own length kept, so
  // that the session's regions stay as they are).
  const std::vector<float> recording = testsupport::ReadChannel0(SBZ_TEST_RECORDING);
  ASSERT_GT(recording.size(), 48000u);
  size_t takeLength = 0;
  int takes = 0;
  for (const auto& entry : std::filesystem::directory_iterator(session + "/interchange/session/audiofiles")) {
    SF_INFO info{};
    SNDFILE* f = sf_open(entry.path().c_str(), SFM_RDWR, &info);
    ASSERT_NE(f, nullptr) << entry.path();
    std::vector<float> frames(static_cast<size_t>(info.frames * info.channels), 0.0f);
    for (size_t n = 0; n < static_cast<size_t>(info.frames) && n < recording.size(); ++n)
      for (int c = 0; c < info.channels; ++c) frames[n * static_cast<size_t>(info.channels) + static_cast<size_t>(c)] = recording[n];
    sf_seek(f, 0, SEEK_SET);
    ASSERT_EQ(sf_writef_float(f, frames.data(), info.frames), info.frames);
    sf_close(f);
    takeLength = takeLength ? std::min(takeLength, static_cast<size_t>(info.frames)) : static_cast<size_t>(info.frames);
    ++takes;
  }
  ASSERT_GE(takes, static_cast<int>(specs.size())) << log;
  ASSERT_GT(takeLength, recording.size()) << "the takes are shorter than the recording";

  const int filter = pipeline::DefaultChoice(pipeline::kFilterSetting).value;
  for (size_t t = 0; t < specs.size(); ++t) {
    const Spec& s = specs[t];
    const std::string key = Key(s.variant->name, s.channels), out = dir + "/out" + std::to_string(t);
    std::ofstream(dir + "/bounce.lua") << header << "TRACK = " << t + 1 << "\nLENGTH = " << takeLength << "\nOUT = \"" << out
                                       << "\"\nPRESET = \"" << kPresetId << "\"\n" << kBounceScript;
    std::string bounceLog;
    std::vector<float> y;
    // Ardour 7.3's export sometimes aborts on its own (hosts.md): a fresh process again.
    for (int attempt = 0; attempt < 3 && y.empty(); ++attempt) {
      std::filesystem::remove_all(out);
      bounceLog.clear();
      Shell(env + "timeout 300 " SBZ_ARDOUR_LUA " '" + dir + "/bounce.lua'", "bounced", &bounceLog);
      if (std::filesystem::exists(out))
        for (const auto& entry : std::filesystem::directory_iterator(out)) y = testsupport::ReadChannel0(entry.path());
    }
    ASSERT_GE(y.size(), recording.size()) << key << "\n" << bounceLog;
    // The lag: where the bounce best matches the recording (over 16384 samples of speech), within two
    // latencies either way.
    const long most = static_cast<long>(sv::LatencyFor(*s.variant, s.stages, filter)) * 2;
    long lag = 0;
    double best = -1;
    for (long k = -most; k <= most; ++k) {
      double dot = 0;
      for (size_t n = 8192; n < 8192 + 16384; ++n) {
        const long m = static_cast<long>(n) + k;
        if (m >= 0 && m < static_cast<long>(y.size())) dot += double{recording[n]} * y[static_cast<size_t>(m)];
      }
      if (std::abs(dot) > best) best = std::abs(dot), lag = k;
    }
    EXPECT_EQ(lag, 0) << key;
    // The match: the recording times the track's pan gain, least squares, against the bounce.
    double xy = 0, xx = 0;
    for (size_t n = 0; n < recording.size(); ++n) xy += double{recording[n]} * y[n], xx += double{recording[n]} * recording[n];
    const double gain = xy / xx;
    double signal = 0, error = 0;
    for (size_t n = 0; n < y.size(); ++n) {
      const double want = n < recording.size() ? gain * recording[n] : 0.0;
      signal += want * want;
      error += (y[n] - want) * (y[n] - want);
    }
    const double snr = 10 * std::log10(signal / error);
    const auto* design = pipeline::ChoiceOfValue(pipeline::kFilterSetting, filter);
    const double target = pipeline::TargetSnrDb(design->name, s.variant->octave, s.stages).value_or(35.0);
    EXPECT_GE(snr, target) << key;
    std::printf("[ measured ] Ardour bounce: %s, lag %ld, gain %.4f, SNR %.1f dB (target %.0f)\n", key.c_str(), lag, gain,
                snr, target);
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
