#pragma once
// The effect linked into the test program (its exports, as a module file gives them), driven through
// the reference host like a loaded one. Link the program with sbz_effect_hooked_exports.
#include <memory>

#include "PlugIn/Algorithms/Multirate/Exports.h"
#include "host/Module.h"

namespace testsupport {

inline const host::Module& LinkedModule() {
  static const std::unique_ptr<host::Module> module =
      host::Module::FromExports({&LoadEffect, &UnLoadEffect, &QVORVSDefProps});
  return *module;
}

}  // namespace testsupport
