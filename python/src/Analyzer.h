#pragma once
// subbandizer.Analyzer: streaming analysis through the pipeline's splitter.
#include <pybind11/pybind11.h>

namespace core {

// Adds the class to the extension.
void BindAnalyzer(pybind11::module_& m);

}  // namespace core
