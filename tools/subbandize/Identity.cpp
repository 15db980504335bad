/*
 * Finds the module and the web page relative to the executable's own folder, not the working
 * directory, and prints what was found. PrintVersion uses DefaultModulePath, which walks
 * ModulePlaces, only when it is given no module path. Results go to standard output and errors to
 * standard error.
 */
#include "tools/subbandize/Identity.h"

#include <filesystem>
#include <iostream>

#include "host/Module.h"
#include "pipeline/Driver.h"
#include "pipeline/Failure.h"

namespace fs = std::filesystem;

namespace subbandize {

using namespace pipeline;  // the tool is a face over the pipeline: its names, unqualified, in this file

const char* ToolVersion() { return SBZ_TOOL_VERSION; }

std::vector<std::string> ModulePlaces() {
  const std::string beside = host::ModuleBesideExecutable("Subbandizer");
  // Takes the file name from the first place, so both places look for the same module file.
  const fs::path installed =
      fs::path(host::ExecutableDirectory()) / SBZ_INSTALLED_MODULE_DIR / fs::path(beside).filename();
  // Folds any ".." by text alone, so it works even when nothing exists there.
  return {beside, installed.lexically_normal().string()};
}

std::string DefaultModulePath() {
  const auto places = ModulePlaces();
  for (const auto& p : places) {
    std::error_code ec;
    if (fs::is_regular_file(p, ec)) return p;
  }
  return places.front();
}

int PrintVersion(const std::string& module) {
  // Flushed before loading, so this line is out whatever happens while the module opens.
  std::cout << "subbandize " << ToolVersion() << "\n" << std::flush;
  std::string path;
  std::unique_ptr<host::Module> loaded;
  try {
    loaded = OpenModule(module.empty() ? DefaultModulePath() : module, "", &path);
  } catch (const Failure& f) {
    std::cerr << "subbandize: " << f.what() << "\n";
    return kExitFailure;
  }
  const host::Module::Identity id = loaded->Identify();
  std::cout << "module " << id.name << " " << (id.version.empty() ? "(no version in the file)" : id.version)
            << ", loaded from " << path << "\n";
  return kExitOk;
}

int PrintWebPage() {
  // Built from the executable's folder and a path fixed at build time.
  const fs::path page = (fs::path(host::ExecutableDirectory()) / SBZ_INSTALLED_WEB_PAGE).lexically_normal();
  std::error_code ec;
  if (!fs::is_regular_file(page, ec)) {
    std::cerr << "subbandize: no page at " << page.string() << "; it is installed with the wasm build\n";
    return kExitFailure;
  }
  // The bare path and nothing else, so a script can use the output directly.
  std::cout << page.string() << "\n";
  return kExitOk;
}

}  // namespace subbandize
