// Preloaded into the tool by a test: a rename of a temporary (".partial") onto a path that ends in
// $SBZ_FAIL_RENAME_TO fails with EIO, as on a failing disk; every other rename is the C library's.
#include <dlfcn.h>
#include <errno.h>

#include <cstdlib>
#include <cstring>

namespace {

bool EndsWith(const char* s, const char* suffix) {
  const std::size_t n = std::strlen(s), k = std::strlen(suffix);
  return n >= k && std::strcmp(s + n - k, suffix) == 0;
}

}  // namespace

extern "C" int rename(const char* from, const char* to) {
  using Rename = int (*)(const char*, const char*);
  static const Rename real = reinterpret_cast<Rename>(dlsym(RTLD_NEXT, "rename"));
  const char* fail = std::getenv("SBZ_FAIL_RENAME_TO");
  if (fail && *fail && EndsWith(from, ".partial") && EndsWith(to, fail)) {
    errno = EIO;
    return -1;
  }
  return real(from, to);
}
