#pragma once
// A small LV2 host on lilv for the tests: one instance of a plug-in of the bundle, every port connected
// to a buffer of its own (audio ports hold up to `maxBlock` samples), controls set by symbol, features
// offered at instantiation as given. The bundle is found through LV2_PATH, which the test's ctest entry
// points at the build's lv2 folder.
#include <lilv/lilv.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace lv2test {

// One world for the program, with every bundle on LV2_PATH loaded; without LV2_PATH, or with it empty
// (a test program run by hand or under valgrind), the build's own lv2 folder.
inline LilvWorld* World() {
  static LilvWorld* world = [] {
    const char* path = std::getenv("LV2_PATH");
    if (!path || !*path) setenv("LV2_PATH", SBZ_TEST_LV2_PATH, 1);
    LilvWorld* w = lilv_world_new();
    lilv_world_load_all(w);
    return w;
  }();
  return world;
}

inline const LilvPlugin* FindPlugin(const std::string& uri) {
  LilvNode* node = lilv_new_uri(World(), uri.c_str());
  const LilvPlugin* plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(World()), node);
  lilv_node_free(node);
  return plugin;
}

// The first sample where two outputs differ (bit for bit), or -1 when they are the same.
inline long FirstDifference(const std::vector<float>& a, const std::vector<float>& b) {
  if (a.size() != b.size()) return static_cast<long>(std::min(a.size(), b.size()));
  for (size_t n = 0; n < a.size(); ++n)
    if (std::memcmp(&a[n], &b[n], sizeof(float)) != 0) return static_cast<long>(n);
  return -1;
}

class Host {
 public:
  Host(const std::string& uri, double rate, uint32_t maxBlock, const LV2_Feature* const* features = nullptr)
      : maxBlock_(maxBlock) {
    plugin_ = FindPlugin(uri);
    if (!plugin_) throw std::runtime_error("no plug-in " + uri + " on LV2_PATH");
    instance_ = lilv_plugin_instantiate(plugin_, rate, features);
    if (!instance_) throw std::runtime_error("instantiate failed: " + uri);
    LilvNode* audio = lilv_new_uri(World(), LILV_URI_AUDIO_PORT);
    LilvNode* output = lilv_new_uri(World(), LILV_URI_OUTPUT_PORT);
    const uint32_t count = lilv_plugin_get_num_ports(plugin_);
    std::vector<float> defaults(count), minimum(count), maximum(count);
    lilv_plugin_get_port_ranges_float(plugin_, minimum.data(), maximum.data(), defaults.data());
    controls_.assign(count, 0.0f);
    audio_.resize(count);
    for (uint32_t i = 0; i < count; ++i) {
      const LilvPort* port = lilv_plugin_get_port_by_index(plugin_, i);
      const std::string symbol = lilv_node_as_string(lilv_port_get_symbol(plugin_, port));
      index_[symbol] = i;
      if (lilv_port_is_a(plugin_, port, audio)) {
        audio_[i].assign(maxBlock, 0.0f);
        lilv_instance_connect_port(instance_, i, audio_[i].data());
        (lilv_port_is_a(plugin_, port, output) ? audioOutputs_ : audioInputs_).push_back(symbol);
      } else {
        controls_[i] = defaults[i] == defaults[i] ? defaults[i] : 0.0f;
        lilv_instance_connect_port(instance_, i, &controls_[i]);
      }
      minimum_[symbol] = minimum[i];
      maximum_[symbol] = maximum[i];
    }
    lilv_node_free(audio);
    lilv_node_free(output);
    lilv_instance_activate(instance_);
  }
  ~Host() {
    lilv_instance_deactivate(instance_);
    lilv_instance_free(instance_);
  }
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  uint32_t Port(const std::string& symbol) const { return index_.at(symbol); }
  bool Has(const std::string& symbol) const { return index_.count(symbol) != 0; }
  void Set(const std::string& symbol, float value) { controls_[Port(symbol)] = value; }
  float Get(const std::string& symbol) const { return controls_[Port(symbol)]; }
  float Minimum(const std::string& symbol) const { return minimum_.at(symbol); }
  float Maximum(const std::string& symbol) const { return maximum_.at(symbol); }
  float* Audio(const std::string& symbol) { return audio_[Port(symbol)].data(); }
  const std::vector<std::string>& AudioInputs() const { return audioInputs_; }
  const std::vector<std::string>& AudioOutputs() const { return audioOutputs_; }
  // Points a port at a buffer of the caller's (another port's, to alias the two) or back at its own.
  void Connect(const std::string& symbol, float* data) {
    lilv_instance_connect_port(instance_, Port(symbol), data ? data : audio_[Port(symbol)].data());
  }
  const LilvInstance* instance() const { return instance_; }
  uint32_t maxBlock() const { return maxBlock_; }
  // [real time] One run() of n <= maxBlock samples on the buffers as they are.
  void Run(uint32_t n) { lilv_instance_run(instance_, n); }

  // x through the plug-in (into every audio input) in runs of `block` samples; every audio output's
  // samples by symbol.
  std::map<std::string, std::vector<float>> Process(const std::vector<float>& x, uint32_t block) {
    return Process(std::vector<std::vector<float>>(audioInputs_.size(), x), block);
  }
  // xs[k] into audio input k (in port order), all of one length.
  std::map<std::string, std::vector<float>> Process(const std::vector<std::vector<float>>& xs, uint32_t block) {
    std::map<std::string, std::vector<float>> out;
    const size_t length = xs.empty() ? 0 : xs[0].size();
    for (const auto& s : audioOutputs_) out[s].reserve(length);
    for (size_t at = 0; at < length; at += block) {
      const uint32_t n = static_cast<uint32_t>(std::min<size_t>(block, length - at));
      for (size_t k = 0; k < audioInputs_.size(); ++k)
        std::copy(xs[k].begin() + static_cast<long>(at), xs[k].begin() + static_cast<long>(at + n), Audio(audioInputs_[k]));
      Run(n);
      for (const auto& s : audioOutputs_) out[s].insert(out[s].end(), Audio(s), Audio(s) + n);
    }
    return out;
  }

 private:
  const LilvPlugin* plugin_ = nullptr;
  LilvInstance* instance_ = nullptr;
  uint32_t maxBlock_;
  std::map<std::string, uint32_t> index_;
  std::map<std::string, float> minimum_, maximum_;
  std::vector<float> controls_;
  std::vector<std::vector<float>> audio_;
  std::vector<std::string> audioInputs_, audioOutputs_;
};

}  // namespace lv2test
