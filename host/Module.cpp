#include "host/Module.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <unistd.h>
#endif

#include <climits>
#include <vector>

namespace host {
namespace {

#if defined(_WIN32)
std::string LastErrorText() {
  char text[512] = {0};
  DWORD code = GetLastError();
  FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, text, sizeof text, nullptr);
  std::string s(text);
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
  return s + " (error " + std::to_string(code) + ")";
}
void* OpenLibrary(const std::string& path, std::string* why) {
  HMODULE h = LoadLibraryA(path.c_str());
  if (!h) *why = LastErrorText();
  return reinterpret_cast<void*>(h);
}
void* FindSymbol(void* handle, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle), name));
}
void CloseLibrary(void* handle) { FreeLibrary(static_cast<HMODULE>(handle)); }
#else
void* OpenLibrary(const std::string& path, std::string* why) {
  void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!h) {
    const char* e = dlerror();
    *why = e ? e : "unknown error";
  }
  return h;
}
void* FindSymbol(void* handle, const char* name) { return dlsym(handle, name); }
void CloseLibrary(void* handle) { dlclose(handle); }
#endif

template <class Fn>
Fn AsFunction(void* symbol) {
  Fn fn;
  static_assert(sizeof fn == sizeof symbol);
  __builtin_memcpy(&fn, &symbol, sizeof fn);
  return fn;
}

}  // namespace

std::unique_ptr<Module> Module::Open(const std::string& path, std::string* error) {
  std::string why;
  void* handle = OpenLibrary(path, &why);
  if (!handle) {
    if (error) *error = "cannot load module '" + path + "': " + why;
    return nullptr;
  }
  std::unique_ptr<Module> module(new Module());
  module->handle_ = handle;
  module->path_ = path;
  const char* names[] = {kExportLoadEffect, kExportUnLoadEffect, kExportDefProps};
  void* symbols[3];
  for (int i = 0; i < 3; ++i) {
    symbols[i] = FindSymbol(handle, names[i]);
    if (!symbols[i]) {
      if (error) *error = "module '" + path + "' does not export " + names[i] + "; is it a Subbandizer module?";
      return nullptr;
    }
  }
  module->exports_.loadEffect = AsFunction<LoadEffectFn>(symbols[0]);
  module->exports_.unloadEffect = AsFunction<UnLoadEffectFn>(symbols[1]);
  module->exports_.defProps = AsFunction<DefPropsFn>(symbols[2]);
  return module;
}

std::unique_ptr<Module> Module::FromExports(const Exports& exports) {
  std::unique_ptr<Module> module(new Module());
  module->exports_ = exports;
  module->path_ = "(linked in)";
  return module;
}

Module::~Module() {
  if (handle_) CloseLibrary(handle_);
}

std::string ExecutableDirectory() {
#if defined(_WIN32)
  std::vector<char> buffer(MAX_PATH * 4);
  DWORD n = GetModuleFileNameA(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
  std::string path(buffer.data(), n);
  auto cut = path.find_last_of("\\/");
#else
  std::vector<char> buffer(PATH_MAX + 1);
  ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
  std::string path(buffer.data(), n > 0 ? static_cast<size_t>(n) : 0);
  auto cut = path.find_last_of('/');
#endif
  return cut == std::string::npos ? std::string(".") : path.substr(0, cut);
}

std::string ModuleBesideExecutable(const std::string& stem) {
#if defined(_WIN32)
  return ExecutableDirectory() + "\\" + stem + ".dll";
#else
  return ExecutableDirectory() + "/" + stem + ".so";
#endif
}

}  // namespace host
