#pragma once
// The module driven as the host drives it, through the reference host: LoadEffect answering code 11 with
// the frame size and sample rate, RegisterProperties, OnPropertyChanged, GetPropertyValue, then
// StartProcessing, ProcessBlock per frame and StopProcessing; UnLoadEffect when the instance goes.
//
// Threads: an Instance is driven by one thread at a time, and the module's callbacks come back on that
// thread (the reference host finds the effect by it); separate Instances run in parallel. An Instance
// keeps the Module it was loaded from, which must outlive it. Loading, registering, configuring, the
// texts and CheckPins allocate; Start, Process, ProcessInto and Stop do not (the pins are sized by
// CheckPins), though the module itself may allocate in StartProcessing. Registration, Settings and
// Request are plain values, copied freely.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/Blocks.h"
#include "host/Effect.h"
#include "host/Module.h"
#include "pipeline/Settings.h"
#include "pipeline/Synthesis.h"
#include "pipeline/Tree.h"

namespace pipeline {

// Property names as the module registers them.
inline constexpr const char* kTreeProperty = "Tree structure";
inline constexpr const char* kStagesProperty = "Num Stage";
inline constexpr const char* kFilterProperty = "QMF filter";
inline constexpr const char* kLayoutProperty = "Output structure";
inline constexpr const char* kInfoProperty = "Info ORVS";
inline constexpr const char* kRatesProperty = "Subband Sample Rate";
inline constexpr const char* kRangesProperty = "Subband Range";

// What the module registered, copied from its code-27 records.
struct RegisteredProperty {
  struct Choice {
    std::string label;  // the item's name, e.g. "64 Taps - Johnston 'E'"
    std::string key;    // the option value that names it, e.g. "E64"
    int32_t value = 0;  // read through the item's valueCell
  };
  std::string name;
  int32_t id = 0;
  int32_t type = 0;
  int32_t size = 0;
  std::vector<Choice> choices;    // choice lists
  std::string onLabel, offLabel;  // switches: labels of 1 and 0
};

struct Registration {
  std::vector<RegisteredProperty> properties;
  // The property of that name; a RunError naming it when the module did not register it.
  const RegisteredProperty& Get(const std::string& name) const;
};

// The settings as the user named them, before they are checked against the module; the defaults are the
// settings table's.
struct Request {
  std::string tree = DefaultChoice(kTreeSetting).name;
  int stages = kStagesSetting.fallback;
  std::string filter = DefaultChoice(kFilterSetting).name;
  std::optional<int32_t> filterValue;  // raw "QMF filter" value, bypassing the registered choices
  std::string layout = DefaultChoice(kLayoutSetting).name;
  int frame = kFrameSetting.fallback;
  Face face = Face::kTool;  // whose words a bad value is reported in
};

// The numbers of a request against the settings table, before any module is loaded: the stages, then the
// frame (a multiple of 2^stages). UsageError in the words of `face`.
void CheckNumbers(int64_t stages, int64_t frame, Face face);
inline void CheckRequest(const Request& request) { CheckNumbers(request.stages, request.frame, request.face); }

// The path to load a module from, as given: a bare file name would send the loader searching the system's
// library paths instead of the current folder, so it is made "./NAME".
std::string ModuleFilePath(const std::string& given);

// The module at `given` (made a path as ModuleFilePath does, and that path put in `*path`), opened for
// every face that runs it through the reference host. RunError: the loader's message, which names the
// file and why it failed, then `remedy` (what this face's user does about it, beginning "; ").
std::unique_ptr<host::Module> OpenModule(const std::string& given, const std::string& remedy, std::string* path);

// The request checked against the module's choices, as property values.
struct Settings {
  int32_t tree = 1;
  int32_t stages = 4;
  int32_t filter = 0;
  uint8_t serial = 0;
  std::string treeLabel, filterLabel, layoutLabel;
  std::optional<Prototype> prototype;  // none: a filter value that names no design the tool can invert
};

// Checks the request (CheckRequest), then every name against the registered choices; a UsageError listing
// them when one does not match, in the words of request.face.
Settings Resolve(const Registration& registration, const Request& request);

class Instance {
 public:
  // LoadEffect with a host answering code 11 with `frame` and `rate`. RunError when it returns null.
  static std::unique_ptr<Instance> Load(const host::Module& module, int frame, int rate);
  ~Instance() { Stop(); }
  Instance(const Instance&) = delete;
  Instance& operator=(const Instance&) = delete;

  Registration Register();
  // Sends the four settings and reads them back; RunError when the module keeps another value.
  void Configure(const Registration& registration, const Settings& settings);
  std::string Text(const RegisteredProperty& property);

  // The output pins the module published for `shape`; RunError when they do not match it.
  void CheckPins(const TreeShape& shape, bool serial);
  void Start();
  // One block of `frame` samples from x; the outputs stay in Output(pin) until the next block.
  void Process(const double* x);
  const double* Output(int pin) const { return outputs_.block(pin); }
  // One block read from x in place and written straight to outputs[k] (pin k's block, as long as the
  // module published it): no copies and no guard samples, for a caller that owns both buffers and
  // checks the module's pin writes elsewhere (through Process). x is only read.
  void ProcessInto(const double* x, double* const* outputs);
  void Stop();
  const std::vector<std::string>& Violations() const { return effect_->violations(); }

 private:
  Instance() = default;
  std::unique_ptr<host::Effect> effect_;
  int frame_ = 0;
  bool started_ = false;
  bool unproven_ = false;  // the run's first block has not shown yet that the module processes
  host::PinBlocks inputs_, outputs_;
  std::vector<double* const*> outputEntries_;  // ProcessInto's pin array: entry k is &outputs[k]
};

// The number in "A/S Bank delay: %d samples"; none for any other text (the bad-length warning).
std::optional<int64_t> BankDelayFromText(const std::string& info);

}  // namespace pipeline
