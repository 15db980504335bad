#pragma once
// A band folder's manifest values (JSON) as Python's, and back.
#include <pybind11/pybind11.h>

#include <string>

#include "pipeline/Manifest.h"

namespace core {

namespace py = pybind11;

// A manifest's value as Python's: None, bool, int, float, str, list, dict.
py::object ToPython(const pipeline::ManifestValue& v);
// Python's value as a manifest's; NumPy's scalars count as the numbers they are. ValueError naming it by
// `name` for a type a manifest cannot hold.
pipeline::ManifestValue FromPython(const py::handle& o, const std::string& name);

}  // namespace core
