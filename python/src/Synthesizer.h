#pragma once
// subbandizer.Synthesizer: streaming synthesis through the pipeline's rebuild, whole or one band alone.
#include <pybind11/pybind11.h>

namespace core {

// Adds the class to the extension.
void BindSynthesizer(pybind11::module_& m);

}  // namespace core
