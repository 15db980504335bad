#pragma once
// The module built beside the test program, loaded once per program as the host loads it.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "host/Effect.h"
#include "host/Module.h"

namespace testsupport {

inline const host::Module& BuiltModule() {
  static std::unique_ptr<host::Module> module = [] {
    std::string error;
    auto m = host::Module::Open(host::ModuleBesideExecutable("Subbandizer"), &error);
    if (!m) {
      ADD_FAILURE() << error;
      std::abort();
    }
    return m;
  }();
  return *module;
}

inline std::unique_ptr<host::Effect> LoadBuilt(int32_t frameSize = 1024, int32_t sampleRate = 48000) {
  host::HostSettings settings;
  settings.frameSize = frameSize;
  settings.sampleRate = sampleRate;
  auto effect = host::Effect::Load(BuiltModule(), settings);
  if (!effect) ADD_FAILURE() << "LoadEffect returned null";
  return effect;
}

}  // namespace testsupport
