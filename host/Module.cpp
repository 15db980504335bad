#include "host/Module.h"

#include <cstring>
#include <utility>

namespace host {

Module::Identity Module::Identify() const {
  Identity id;
  if (exports_.defProps) {
    // The module copies 12 bytes; a larger, zeroed buffer keeps a longer or unterminated name in bounds.
    char name[256] = {0};
    int32_t number = 0;
    exports_.defProps(name, &number, nullptr);
    id.name.assign(name, strnlen(name, sizeof name - 1));
  }
  id.version = version_;
  return id;
}

std::unique_ptr<Module> Module::FromExports(const Exports& exports, std::string version) {
  std::unique_ptr<Module> module(new Module());
  module->exports_ = exports;
  module->version_ = std::move(version);
  module->path_ = "(linked in)";
  return module;
}

Module::~Module() {
  if (handle_ && close_) close_(handle_);
}

}  // namespace host
