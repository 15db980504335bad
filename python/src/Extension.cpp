// subbandizer._core: the Subbandizer effect on NumPy arrays, a face over the pipeline the subbandize tool
// runs on (the splitter, the rebuild, the band folder), so that every band sample and every folder is the
// tool's. What is here belongs to NumPy: arrays, dtypes, the GIL. Each concern has its own file:
//   Bank         the module opened, the settings checked, the splitter made; what both classes show
//   Analyzer     streaming analysis           Synthesizer  streaming synthesis, whole or one band
//   Folders      sound files, band folders    SettingsTable the settings table and keyword defaults
//   Arrays       samples in, bands out        Values       manifest values as Python's
//   Threads      the GIL and one-thread use   Errors       failures as Python exceptions
//
// Threads: an object is used by one thread at a time (a second thread entering it gets a RuntimeError
// instead of a race); separate objects run in parallel, since the processing releases the GIL and the
// host finds the effect of a callback through the calling thread.
#define SBZ_NUMPY_IMPORT
#include "python/src/NumPy.h"
#include <pybind11/pybind11.h>

#include "python/src/Analyzer.h"
#include "python/src/Errors.h"
#include "python/src/Folders.h"
#include "python/src/SettingsTable.h"
#include "python/src/Synthesizer.h"

namespace py = pybind11;

PYBIND11_MODULE(_core, m) {
  m.doc() = "The Subbandizer effect driven through the reference host, as the subbandize tool drives it.";
  m.attr("version") = SBZ_VERSION;
  if (_import_array() < 0) throw py::error_already_set();
  py::register_exception_translator(&core::Translate);
  core::BindFolders(m);
  core::BindSettings(m);
  core::BindAnalyzer(m);
  core::BindSynthesizer(m);
}
