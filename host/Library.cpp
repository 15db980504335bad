// Modules loaded from files: dlopen or LoadLibrary, the exports resolved by name, the version read from
// the file. A build without a loader (WebAssembly) leaves this file out and links its module in.
#include "host/Module.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <link.h>
#include <unistd.h>
#endif

#include <climits>
#include <cstring>
#include <vector>

#include "sdk/ModuleVersion.h"

namespace host {
namespace {

#if defined(_WIN32)
// Text for the calling thread's last error. If the system has no message for the code, the zeroed
// buffer leaves just the " (error N)" part.
std::string LastErrorText() {
  char text[512] = {0};
  // Read first, since later system calls may replace the thread's error code.
  DWORD code = GetLastError();
  // Inserts are ignored because no arguments are passed for placeholders in the message.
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
// FILEVERSION of the version resource, "a.b.c.d"; empty without one.
std::string FileVersion(void* handle) {
  char path[MAX_PATH] = {0};
  if (!GetModuleFileNameA(static_cast<HMODULE>(handle), path, sizeof path)) return {};
  DWORD ignored = 0;
  // Zero means that no version information could be found, which ends as an empty version rather
  // than an error.
  const DWORD size = GetFileVersionInfoSizeA(path, &ignored);
  if (!size) return {};
  std::vector<char> data(size);
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  // The root block "\\" is the fixed, language-independent part. The pointer received points into
  // data, so it is usable only while that vector lives.
  if (!GetFileVersionInfoA(path, 0, size, data.data()) ||
      !VerQueryValueA(data.data(), "\\", reinterpret_cast<void**>(&fixed), &length) || length < sizeof *fixed)
    return {};
  // Each 32-bit half packs two 16-bit numbers, high word first: an MS of 0x00010002 gives "1.2".
  return std::to_string(HIWORD(fixed->dwFileVersionMS)) + "." + std::to_string(LOWORD(fixed->dwFileVersionMS)) + "." +
         std::to_string(HIWORD(fixed->dwFileVersionLS)) + "." + std::to_string(LOWORD(fixed->dwFileVersionLS));
}
#else
void* OpenLibrary(const std::string& path, std::string* why) {
  // RTLD_NOW makes unresolved functions fail here instead of at their first call. RTLD_LOCAL keeps
  // the module's symbols from satisfying those of libraries loaded later, so modules with equal
  // export names stay apart.
  void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!h) {
    // dlerror clears its state when called, so the result is kept and tested rather than asked for
    // twice.
    const char* e = dlerror();
    *why = e ? e : "unknown error";
  }
  return h;
}
void* FindSymbol(void* handle, const char* name) { return dlsym(handle, name); }
void CloseLibrary(void* handle) { dlclose(handle); }
// The version note in the loaded module's PT_NOTE segments; empty without one.
std::string FileVersion(void* handle) {
  struct Search {
    const link_map* map;
    std::string version;
  } search{nullptr, {}};
  link_map* map = nullptr;
  if (dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || !map) return {};
  search.map = map;
  // Visits the loaded objects until the callback returns non-zero. The lambda captures nothing, as
  // a C callback requires, so the wanted object and the result travel through search.
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) {
        auto* s = static_cast<Search*>(data);
        // Both load address and name must match the handle's link map; returning 0 moves on to the
        // next object.
        if (info->dlpi_addr != s->map->l_addr || std::strcmp(info->dlpi_name, s->map->l_name) != 0) return 0;
        for (int i = 0; i < info->dlpi_phnum; ++i) {
          const ElfW(Phdr)& ph = info->dlpi_phdr[i];
          if (ph.p_type != PT_NOTE) continue;
          // Notes are padded to the segment's alignment: 4 bytes, or 8 for the 8-aligned kind.
          const size_t align = ph.p_align == 8 ? 8 : 4;
          // Rounds up to a multiple of align: with 4, a size of 5 becomes 8 and 8 stays 8.
          auto pad = [align](size_t n) { return (n + align - 1) / align * align; };
          const auto* at = reinterpret_cast<const unsigned char*>(info->dlpi_addr + ph.p_vaddr);
          const unsigned char* end = at + ph.p_memsz;
          // A note starts with three 32-bit words: owner size, content size and type. The walk
          // needs all 12 bytes of them inside the segment.
          while (at + 12 <= end) {
            uint32_t word[3];
            std::memcpy(word, at, sizeof word);
            const unsigned char* owner = at + 12;
            const unsigned char* text = owner + pad(word[0]);
            const unsigned char* next = text + pad(word[1]);
            // A note reaching past the segment, or one that would not advance, ends the walk
            // before its owner or text is read.
            if (next > end || next <= at) break;
            // strnlen drops a terminator and anything after it, yet stays within the content size
            // if there is none.
            if (word[2] == kVersionNoteType && word[0] == sizeof kVersionNoteOwner &&
                std::memcmp(owner, kVersionNoteOwner, sizeof kVersionNoteOwner) == 0 && word[1] > 0)
              s->version.assign(reinterpret_cast<const char*>(text), strnlen(reinterpret_cast<const char*>(text), word[1]));
            at = next;
          }
        }
        // The object has been found, so iteration stops whether or not it held a version.
        return 1;
      },
      &search);
  return search.version;
}
#endif

template <class Fn>
Fn AsFunction(void* symbol) {
  // Copies the pointer's bytes, because a direct cast from an object pointer to a function pointer
  // is only conditionally supported in C++.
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
  // The module owns the handle before any lookup, so the early return below unloads the library
  // through ~Module.
  module->handle_ = handle;
  module->close_ = CloseLibrary;
  module->path_ = path;
  const char* names[] = {kExportLoadEffect, kExportUnLoadEffect, kExportDefProps};
  void* symbols[3];
  for (int i = 0; i < 3; ++i) {
    // The order of names fixes the casts below: symbols[0] must be the load function, [1] the
    // unload function and [2] the properties function.
    symbols[i] = FindSymbol(handle, names[i]);
    if (!symbols[i]) {
      if (error) *error = "module '" + path + "' does not export " + names[i] + "; is it a Subbandizer module?";
      return nullptr;
    }
  }
  module->exports_.loadEffect = AsFunction<LoadEffectFn>(symbols[0]);
  module->exports_.unloadEffect = AsFunction<UnLoadEffectFn>(symbols[1]);
  module->exports_.defProps = AsFunction<DefPropsFn>(symbols[2]);
  module->version_ = FileVersion(handle);
  return module;
}

std::string ExecutableDirectory() {
#if defined(_WIN32)
  std::vector<char> buffer(MAX_PATH * 4);
  DWORD n = GetModuleFileNameA(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
  std::string path(buffer.data(), n);
  auto cut = path.find_last_of("\\/");
#else
  std::vector<char> buffer(PATH_MAX + 1);
  // readlink writes no terminator, so the path is built from the returned length; a failure gives
  // an empty path and thus ".".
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
