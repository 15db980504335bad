#pragma once
// The bank an Analyzer or Synthesizer runs: the module opened, the settings checked as the tool checks
// them, the pipeline's splitter made, and what Python reads of them (the properties both classes share).
#include <pybind11/pybind11.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/Module.h"
#include "pipeline/Driver.h"
#include "pipeline/Splitter.h"
#include "pipeline/Tree.h"

namespace core {

namespace py = pybind11;

// The module at `path`, or the one installed beside this extension; `*used` gets the path it was loaded
// from. OSError naming it, and what to do.
std::unique_ptr<host::Module> OpenModule(const std::optional<std::string>& path, std::string* used);

// A bank ready to run: its module, where that was loaded from, and the splitter configured on it.
struct Configured {
  std::unique_ptr<host::Module> module;
  std::string modulePath;
  std::unique_ptr<pipeline::Splitter> splitter;
};

// The settings, checked as the tool checks them and in its order, in the keywords' words: the rate, the
// stages and the frame (a number all the way to the splitter) before the module is loaded, then the names
// against the choices the module registers (the splitter's). checkPins: every block through guarded pin
// copies.
Configured Configure(double rate, const std::string& tree, int stages, const std::string& filter,
                     std::optional<int32_t> filterValue, int frame, const std::string& layout,
                     const std::optional<std::string>& modulePath, bool checkPins);

// The bank that Analyzer and Synthesizer run, and what Python reads of it. Plain members read as
// lower-case accessors; what is computed on each call is named like any other function.
class Bank {
 public:
  explicit Bank(Configured c);

  pipeline::Splitter& splitter() { return *c_.splitter; }
  const pipeline::Splitter& splitter() const { return *c_.splitter; }
  const pipeline::TreeShape& shape() const { return splitter().shape(); }
  const pipeline::Settings& settings() const { return splitter().settings(); }
  int rate() const { return splitter().rate(); }
  std::string Tree() const { return pipeline::TreeName(shape().octave); }
  int stages() const { return shape().stages; }
  int frame() const { return shape().frame; }
  // The design's short name; None for a raw filter value that names none.
  std::optional<std::string> Filter() const;
  const std::string& filterLabel() const { return settings().filterLabel; }
  int filterValue() const { return settings().filter; }
  std::string Layout() const { return pipeline::LayoutName(splitter().serial()); }
  int BandCount() const { return shape().BandCount(); }
  // The bank delay the flush brings out: an impulse's, measured as the tool measures it (for a filter value
  // outside the designs the number in "Info ORVS", or the shape's when it has none).
  int64_t bankDelay() const { return splitter().delay(); }
  const std::string& modulePath() const { return c_.modulePath; }
  // The module's name and version, asked of the module (its name export and the version its file carries).
  const std::string& moduleName() const { return moduleName_; }
  const std::string& moduleVersion() const { return moduleVersion_; }
  int taps() const { return shape().taps; }
  int64_t WarmUp() const { return splitter().WarmUp(); }
  // The BandInfo fields of `frames` frames of `channels` channels through this bank, ended by `padding`
  // and `flush` samples, as a folder's manifest describes them (no band files yet).
  py::dict Describe(int64_t frames, int channels, const std::string& sampleFormat, int64_t padding,
                    int64_t flush) const;
  py::dict Texts() const;
  std::vector<std::pair<double, double>> Ranges() const;
  std::vector<double> Rates() const;
  const std::vector<int>& samplesPerBlock() const { return lengths_; }
  const std::vector<int>& offsets() const { return offsets_; }

 protected:
  Configured c_;
  std::vector<int> lengths_, offsets_;  // per band: samples per block, offset on the serial pin
  std::string moduleName_, moduleVersion_;
};

}  // namespace core
