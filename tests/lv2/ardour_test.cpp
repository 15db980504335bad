// The plug-ins in a real host: Ardour 7 headless (ardour7-lua, SBZ_ARDOUR_LUA), with the build's bundle
// alone on LV2_PATH (so that an installed subbandizer.lv2 is never the one loaded) and a HOME of its own.
// On a track with strict I/O, which keeps only as many plug-in outputs as the track has inputs unless the
// plug-in asks for all of them, every output of each plug-in reaches the track, pin k on output k; Ardour
// reads the latency port's value.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "lv2/Ports.h"
#include "pipeline/Engine.h"
#include "pipeline/Settings.h"
#include "support/Command.h"

namespace {

// One plug-in on a track of its channel count, strict I/O on. Each line:
//   plugin URI PINS INSERT_OUTPUTS TRACK_OUTPUTS LATENCY MAP
// MAP: for each plug-in output pin, the insert's output it is wired to (4294967295 for none).
const char* const kScript = R"lua(
create_session(SESSION, "strict", 48000)
for p in ARDOUR.LuaAPI.list_plugins():iter() do
  if string.find(p.unique_id, "subbandizer", 1, true) then print("listed " .. p.unique_id) end
end
local audio = ARDOUR.DataType("audio")
for _, spec in ipairs(PLUGINS) do
  local track = Session:new_audio_track(spec[2], spec[2], nil, 1, "t", ARDOUR.PresentationInfo.max_order,
                                        ARDOUR.TrackMode.Normal, true):front()
  track:set_strict_io(true)
  local p = ARDOUR.LuaAPI.new_plugin(Session, spec[1], ARDOUR.PluginType.LV2, "")
  if p:isnil() or track:add_processor_by_index(p, 0, nil, true) ~= 0 then
    print("failed " .. spec[1])
  else
    local insert = p:to_plugininsert()
    local pins = insert:natural_output_streams():n_audio()
    local line = string.format("plugin %s %d %d %d %d", spec[1], pins, insert:output_streams():n_audio(),
                               track:n_outputs():n_audio(), p:signal_latency())
    local map = insert:output_map(0)
    for k = 0, pins - 1 do line = line .. " " .. tostring(map:get(audio, k)) end
    print(line)
  end
end
close_session()
print("done")
)lua";

struct Seen {
  int pins = -1, insertOutputs = -1, trackOutputs = -1;
  long latency = -1;
  std::vector<long> map;
};

// Runs the script once; false when ardour7-lua did not get to its end (it can abort on its own).
bool RunArdour(const std::string& dir, std::map<std::string, Seen>* seen, std::map<std::string, int>* listed,
               std::string* log) {
  std::string plugins;
  for (const auto& v : sbzlv2::kVariants)
    plugins += std::string("{\"") + v.uri + "\", " + std::to_string(v.channels) + "}, ";
  {
    std::ofstream script(dir + "/strict.lua");
    script << "SESSION = \"" << dir << "/session\"\nPLUGINS = {" << plugins << "}\n" << kScript;
  }
  std::filesystem::remove_all(dir + "/session");
  const std::string command = "env HOME='" + dir + "/home' LV2_PATH='" SBZ_TEST_LV2_PATH "' timeout 120 " SBZ_ARDOUR_LUA
                              " '" + dir + "/strict.lua' 2>&1";
  log->clear();
  seen->clear();
  listed->clear();
  bool done = false;
  const bool ran = testsupport::ReadCommand(command, log, [&](const std::string& line) {
    std::istringstream in(line);
    std::string word, uri;
    in >> word;
    if (word == "done") done = true;
    if (word == "listed" && in >> uri) ++(*listed)[uri];
    if (word != "plugin" || !(in >> uri)) return;
    Seen& s = (*seen)[uri];
    in >> s.pins >> s.insertOutputs >> s.trackOutputs >> s.latency;
    for (long k; in >> k;) s.map.push_back(k);
  });
  return ran && done;
}

TEST(Ardour, StrictIoKeepsEveryBandOutputAndReadsTheLatency) {
  const std::string dir = testsupport::MakeTempFolder("sbz-ardour");
  ASSERT_FALSE(dir.empty());
  std::map<std::string, Seen> seen;
  std::map<std::string, int> listed;
  std::string log;
  bool done = false;
  for (int attempt = 0; attempt < 3 && !done; ++attempt) done = RunArdour(dir, &seen, &listed, &log);
  ASSERT_TRUE(done) << log;
  for (const auto& v : sbzlv2::kVariants) {
    EXPECT_EQ(listed[v.uri], 1) << v.uri << ": listed once, from the build's bundle\n" << log;
    ASSERT_EQ(seen.count(v.uri), 1u) << v.uri << "\n" << log;
    const Seen& s = seen[v.uri];
    const int outputs = v.channels * (v.maxBands + 1);  // out, then every band, per channel
    EXPECT_EQ(s.pins, outputs) << v.uri;
    EXPECT_EQ(s.insertOutputs, outputs) << v.uri;
    EXPECT_EQ(s.trackOutputs, outputs) << v.uri;
    ASSERT_EQ(s.map.size(), static_cast<size_t>(outputs)) << v.uri;
    for (int k = 0; k < outputs; ++k) EXPECT_EQ(s.map[static_cast<size_t>(k)], k) << v.uri << " pin " << k;
    const pipeline::TreeShape shape{v.octave, v.defaultStages, pipeline::Engine::kBlock, 48000,
                                    pipeline::kFilterSetting.choices[pipeline::kFilterSetting.fallback].taps};
    EXPECT_EQ(s.latency, pipeline::Engine::LatencyOf(shape)) << v.uri;
    std::printf("[ measured ] Ardour, strict I/O: %s, %d of %d outputs on the track, latency %ld\n", v.uri,
                s.trackOutputs, s.pins, s.latency);
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
