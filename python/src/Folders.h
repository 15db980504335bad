#pragma once
// Sound files and band folders from Python: read_sound, write_bands, read_bands, split_sound (the tool's
// folder, byte for byte), and the batch's folder rule and recovery that split_files uses.
#include <pybind11/pybind11.h>

namespace core {

// Adds the functions to the extension.
void BindFolders(pybind11::module_& m);

}  // namespace core
