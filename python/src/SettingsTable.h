#pragma once
// The pipeline's settings table as Python sees it: the keyword arguments with the table's defaults, the
// table itself (settings()) and a design's lowpass taps (prototype()).
#include <pybind11/pybind11.h>

#include "pipeline/Settings.h"

namespace core {

namespace py = pybind11;

// A setting's keyword argument, its default the settings table's.
py::arg_v Keyword(const pipeline::Setting& setting);

// Adds settings() and prototype() to the extension.
void BindSettings(py::module_& m);

}  // namespace core
