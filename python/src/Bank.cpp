/*
 * Turns keyword settings into a bank ready to run and reads its properties out for Python.
 * Configure validates the request, loads the module and builds the splitter on it; Bank takes over
 * that result, measures the delay and stores block lengths, serial offsets and the module's
 * identity once. The remaining methods work out their answers from the splitter on each call, and
 * Describe goes through the pipeline's manifest code.
 */
#include "python/src/Bank.h"

#include <dlfcn.h>

#include <cmath>
#include <filesystem>
#include <limits>

#include "pipeline/BandFolder.h"
#include "pipeline/Failure.h"
#include "python/src/Arrays.h"
#include "python/src/Values.h"

namespace fs = std::filesystem;

namespace core {

namespace {

// This extension's file, for the module installed beside it.
std::string ExtensionDirectory() {
  // Asks the loader which shared object contains this very function; if it cannot tell, the
  // current directory stands in.
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&ExtensionDirectory), &info) == 0 || !info.dli_fname) return ".";
  return fs::path(info.dli_fname).parent_path().string();
}

}  // namespace

std::unique_ptr<host::Module> OpenModule(const std::optional<std::string>& path, std::string* used) {
  return path ? pipeline::OpenModule(*path, "; check the path given as module", used)
              : pipeline::OpenModule(ExtensionDirectory() + "/Subbandizer.so", "; reinstall the subbandizer package", used);
}

Configured Configure(double rate, const std::string& tree, int stages, const std::string& filter,
                     std::optional<int32_t> filterValue, int frame, const std::string& layout,
                     const std::optional<std::string>& modulePath, bool checkPins) {
  // The range test is negated so that NaN, which fails every comparison, is refused too; 44100.5
  // passes the range but fails the floor test. The upper bound also keeps the cast to int below in
  // range.
  if (!(rate > 0 && rate <= std::numeric_limits<int32_t>::max()) || rate != std::floor(rate))
    ValueError("rate=" + py::repr(py::float_(rate)).cast<std::string>() +
               " is not a sample rate the host can announce; give a positive whole number of hertz");
  pipeline::Request request;
  request.tree = tree;
  request.stages = stages;
  request.filter = filter;
  request.filterValue = filterValue;
  request.layout = layout;
  request.frame = frame;
  request.face = pipeline::Face::kPython;
  pipeline::CheckRequest(request);
  Configured c;
  c.module = OpenModule(modulePath, &c.modulePath);
  // The splitter gets the module's heap object, whose address survives moving c; declared after
  // module, the splitter is also destroyed before it.
  c.splitter = std::make_unique<pipeline::Splitter>(*c.module, request, static_cast<int>(rate), checkPins);
  return c;
}

Bank::Bank(Configured c) : c_(std::move(c)) {
  // The flush and the rebuild follow the delay an impulse shows, as the tool's do.
  c_.splitter->MeasureDelay();
  for (int b = 0; b < BandCount(); ++b) lengths_.push_back(shape().BandBlockLength(b));
  offsets_ = shape().SerialOffsets();
  const host::Module::Identity id = c_.module->Identify();
  moduleName_ = id.name;
  moduleVersion_ = id.version;
}

std::optional<std::string> Bank::Filter() const {
  for (const auto& ch : splitter().registration().Get(pipeline::kFilterProperty).choices)
    if (ch.value == settings().filter) return ch.key;
  return std::nullopt;
}

py::dict Bank::Describe(int64_t frames, int channels, const std::string& sampleFormat, int64_t padding,
                             int64_t flush) const {
  const pipeline::BandFolder f = pipeline::StreamManifest(splitter(), *c_.module,
                                                          {"array", frames, channels, rate(), sampleFormat},
                                                          {padding, flush}, "", SBZ_VERSION);
  // The conversion comes first, so that the assignments below replace or add entries in the
  // finished dict.
  py::dict d = ToPython(pipeline::ManifestNamed(f));
  d["sample_format"] = py::none();  // of band files, and none are written
  d["texts"] = Texts();
  return d;
}

py::dict Bank::Texts() const {
  py::dict d;
  for (const auto& [name, text] : splitter().texts()) d[py::str(name)] = text;
  return d;
}

// Entry b is band b's (low, high) pair, in the same band order as Rates and the stored block
// lengths.
std::vector<std::pair<double, double>> Bank::Ranges() const {
  std::vector<std::pair<double, double>> v;
  for (int b = 0; b < BandCount(); ++b) v.emplace_back(shape().BandLow(b), shape().BandHigh(b));
  return v;
}

std::vector<double> Bank::Rates() const {
  std::vector<double> v;
  for (int b = 0; b < BandCount(); ++b) v.push_back(shape().BandRate(b));
  return v;
}

}  // namespace core
