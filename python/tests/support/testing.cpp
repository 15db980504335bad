// subbandizer_testing: what the package's tests hold its results against and the package does not ship,
// read from the pipeline itself so that the tests need no copy of it: the tool's built-in signal and the
// SNR its resynthesis must reach, a design's lowpass taps, the manifest's field names, and each face's
// stage range. The Python benchmark loads it too, for the taps.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <string>

#include "pipeline/Manifest.h"
#include "pipeline/Settings.h"
#include "pipeline/Signal.h"
#include "pipeline/Synthesis.h"

namespace py = pybind11;

PYBIND11_MODULE(subbandizer_testing, m) {
  m.doc() = "Test support for the subbandizer package: the pipeline's own numbers, never shipped.";
  // The tool's built-in test signal (mono, 48 kHz) and the SNR its resynthesis reaches on it.
  m.def("built_in_signal", [] {
    const auto x = pipeline::BuiltInSignal();
    return py::array_t<double>(static_cast<py::ssize_t>(x.size()), x.data());
  });
  m.def("target_snr_db", &pipeline::TargetSnrDb, py::arg("filter"), py::arg("octave"), py::arg("stages"));
  // The synthesis's copy of a design's lowpass taps (all N of them), by its short name.
  m.def(
      "prototype",
      [](const std::string& key) {
        const auto p = pipeline::PrototypeForKey(key);
        if (!p) throw py::value_error(pipeline::NotAChoice(pipeline::kFilterSetting, pipeline::Face::kPython, key));
        return py::array_t<double>(static_cast<py::ssize_t>(p->h0.size()), p->h0.data());
      },
      py::arg("filter"));
  // The manifest's fields by their names in a BandInfo, and in each of its bands, in the manifest's order.
  m.def("manifest_fields", [] {
    py::list folder, band;
    for (const auto& f : pipeline::FolderFields())
      if (f.name) folder.append(f.name);
    for (const auto& f : pipeline::BandFields())
      if (f.name) band.append(f.name);
    return py::make_tuple(folder, band);
  });
  // The stage counts a face offers for a tree: (minimum, maximum, default); face "tool", "python" or "plugin".
  m.def(
      "stage_range",
      [](const std::string& face, bool octave) {
        if (face != "tool" && face != "python" && face != "plugin")
          throw py::value_error("face=" + pipeline::Quoted(face) + " is not one of tool, python, plugin");
        const pipeline::Face f = face == "plugin" ? pipeline::Face::kPlugin
                                 : face == "tool" ? pipeline::Face::kTool
                                                  : pipeline::Face::kPython;
        const pipeline::StageRange r = pipeline::StagesFor(f, octave);
        return py::make_tuple(r.minimum, r.maximum, r.fallback);
      },
      py::arg("face"), py::arg("octave"));
}
