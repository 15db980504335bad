#pragma once
// The pipeline's settings table as Python sees it: the keyword arguments with the table's defaults, and
// the table itself (settings()).
#include <pybind11/pybind11.h>

#include "pipeline/Settings.h"

namespace core {

namespace py = pybind11;

// A setting's keyword argument, its default the settings table's.
py::arg_v Keyword(const pipeline::Setting& setting);

// Adds settings() to the extension.
void BindSettings(py::module_& m);

}  // namespace core
