// sbz-probe [MODULE] [FRAME_SIZE] [SAMPLE_RATE]: loads the module as the host does and prints what the
// host learns from it.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host/Effect.h"
#include "host/Module.h"

// Arguments are positional: a sample rate can follow only a module path and a frame size, and
// whatever is left out keeps its HostSettings value. The exit status is 1 when the module does not
// open, no effect loads or a contract breach was recorded, otherwise 0.
int main(int argc, char** argv) {
  const std::string path = argc > 1 ? argv[1] : host::ModuleBesideExecutable("Subbandizer");
  host::HostSettings settings;
  if (argc > 2) settings.frameSize = std::atoi(argv[2]);
  if (argc > 3) settings.sampleRate = std::atoi(argv[3]);

  std::string error;
  auto module = host::Module::Open(path, &error);
  if (!module) {
    std::fprintf(stderr, "sbz-probe: %s\n", error.c_str());
    return 1;
  }
  char name[64];
  // Zeroed so that a name shorter than the buffer still ends when printed, even if no terminator
  // was written with it.
  std::memset(name, 0, sizeof name);
  int32_t number = 0;
  DefProps props{};
  // Asked of the bare module, before any effect is loaded from it.
  module->exports().defProps(name, &number, &props);
  std::printf("module        %s\n", path.c_str());
  std::printf("name          \"%s\"\n", name);
  std::printf("DefProps      number %d; inputs %d, outputs %d, words %d %d\n", number, props.inputPinCount,
              props.outputPinCount, props.word12, props.word16);

  auto effect = host::Effect::Load(*module, settings);
  if (!effect) {
    std::fprintf(stderr, "sbz-probe: LoadEffect returned null\n");
    return 1;
  }
  std::printf("construction  (frame size %d, sample rate %d)\n", settings.frameSize, settings.sampleRate);
  // No audio has been processed at this point, so these records come from loading alone.
  for (const auto& r : effect->records()) {
    std::printf("  code %3d (%ld, %s)", r.code, static_cast<long>(r.a), r.hasPin ? "PinFormat" : std::to_string(r.b).c_str());
    if (r.hasPin) std::printf("  flags %d, length %d", r.pin.formatFlags, r.pin.length);
    std::printf("\n");
  }
  for (const auto& v : effect->violations()) std::printf("  contract breach: %s\n", v.c_str());
  return effect->violations().empty() ? 0 : 1;
}
