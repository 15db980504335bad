#pragma once
// An effect module as the host holds it: loaded by path, its three exports resolved by plain name
// (host/Library.cpp, where there is a loader), or its exports linked into this program.
#include <memory>
#include <string>

#include "sdk/OperationTable.h"

namespace host {

struct Exports {
  LoadEffectFn loadEffect = nullptr;
  UnLoadEffectFn unloadEffect = nullptr;
  DefPropsFn defProps = nullptr;
};

class Module {
 public:
  // Loads the library and resolves all three exports. On failure returns null and puts one line naming
  // the problem into *error.
  static std::unique_ptr<Module> Open(const std::string& path, std::string* error);
  // Exports linked into this program (white-box tests, the page); nothing is loaded or unloaded. `version`
  // is what Identify gives, the version of the module built into the program (none: empty).
  static std::unique_ptr<Module> FromExports(const Exports& exports, std::string version = {});
  ~Module();
  Module(const Module&) = delete;
  Module& operator=(const Module&) = delete;

  // What the module says of itself without an effect: the name QVORVSDefProps copies out, and the
  // version its file carries (sdk/ModuleVersion.h); the version is empty when the file carries none.
  struct Identity {
    std::string name, version;
  };
  Identity Identify() const;

  const Exports& exports() const { return exports_; }
  const std::string& path() const { return path_; }

 private:
  Module() = default;
  void* handle_ = nullptr;            // the loaded library; null for linked exports
  void (*close_)(void*) = nullptr;    // unloads handle_
  Exports exports_;
  std::string version_;               // read from the file when it was loaded
  std::string path_;
};

// "<directory of this executable>/<stem>.dll" on Windows, ".so" elsewhere.
std::string ModuleBesideExecutable(const std::string& stem);
// The directory of the running executable, without a trailing separator.
std::string ExecutableDirectory();

}  // namespace host
