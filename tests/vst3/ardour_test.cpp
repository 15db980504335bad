// The VST 3 plug-ins in a real host: Ardour 7 headless (ardour7-lua, SBZ_ARDOUR_LUA) with a HOME of its own,
// whose VST 3 cache holds the build's bundle alone (its scanner, SBZ_ARDOUR_VST3_SCANNER, run on the bundle's
// absolute path) and VST3_PATH pointing at the build. Both plug-ins on a mono and on a stereo track: they
// load; Ardour reads the latency the plug-in reports, and reads it again after a change of stages moved it
// (the processor's report, handed by Ardour to the controller, which asks for a restart); Ardour's
// deactivation of the insert is the plug-in's bypass; a parameter survives a session save and reopen, with
// the latency it gives.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "pipeline/PluginVariants.h"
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
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return false;
  char buffer[4096];
  log->clear();
  seen->clear();
  listed->clear();
  bool done = false;
  while (std::fgets(buffer, sizeof buffer, pipe)) {
    const std::string line = buffer;
    *log += line;
    std::istringstream in(line);
    std::string word, name;
    int channels = 0;
    in >> word;
    if (word == "done") done = true;
    if (word == "listed") {
      std::getline(in >> std::ws, name);
      ++(*listed)[name];
      continue;
    }
    if (!(in >> std::quoted(name) >> channels)) continue;
    Seen& s = (*seen)[Key(name, channels)];
    if (word == "loaded") in >> s.inputs >> s.outputs >> s.latency;
    if (word == "moved") in >> s.moved;
    if (word == "bypass") in >> s.enabled >> s.bypass;
    if (word == "reopened") in >> s.reopenedStages >> s.reopenedLatency;
  }
  pclose(pipe);
  return done;
}

TEST(Ardour, LoadsMonoAndStereoReadsTheLatencyBypassesAndReopens) {
  char pattern[] = "/tmp/sbz-vst3-ardour-XXXXXX";
  const char* made = mkdtemp(pattern);
  ASSERT_NE(made, nullptr);
  const std::string dir = made;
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
    EXPECT_EQ(got.outputs, 2 * (1 + v.maxBands)) << key;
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

}  // namespace
