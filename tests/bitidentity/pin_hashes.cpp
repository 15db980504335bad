// pin_hashes [MODULE]: drives the module (default: the one beside this program) through the reference host
// over a fixed set of configurations and prints, per configuration, an FNV-1a hash of the three texts and
// of every output pin's bytes over all its blocks. Two builds of the effect process alike on a target
// when their outputs are equal line for line (scripts/pin-hashes compares them).
//
// Configurations: both trees, 1..8 stages, the four filters and one outside the list, parallel and
// serial, block lengths 2^S, 3 * 2^S (odd last-stage lengths), 8 * 2^S and a bad one; 200 blocks of
// seeded noise each, with a stop and a start (histories cleared) before block 150.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "host/Blocks.h"
#include "host/Effect.h"
#include "host/Module.h"

namespace {
struct Fnv {
  unsigned long long h = 1469598103934665603ULL;
  void Add(const void* p, size_t n) {
    const unsigned char* b = static_cast<const unsigned char*>(p);
    for (size_t i = 0; i < n; ++i) { h ^= b[i]; h *= 1099511628211ULL; }
  }
};
struct Rng {
  unsigned long long s;
  double Next() {
    s ^= s << 13; s ^= s >> 7; s ^= s << 17;
    return static_cast<double>(s >> 11) * (2.0 / 9007199254740992.0) - 1.0;
  }
};
}  // namespace

int main(int argc, char** argv) {
  const std::string path = argc > 1 ? argv[1] : host::ModuleBesideExecutable("Subbandizer");
  std::string error;
  auto module = host::Module::Open(path, &error);
  if (!module) { std::fprintf(stderr, "%s\n", error.c_str()); return 2; }
  const int filters[] = {0, 1, 2, 3, 7};
  const int multiples[] = {1, 3, 8, -1};  // -1: a bad length (2^S * 3 + 2)
  int configs = 0;
  for (int tree = 1; tree >= 0; --tree)
    for (int stages = 1; stages <= 8; ++stages)
      for (int filter : filters)
        for (int serial = 0; serial <= 1; ++serial)
          for (int m : multiples) {
            const int length = m > 0 ? (1 << stages) * m : (1 << stages) * 3 + 2;
            host::HostSettings settings;
            settings.frameSize = length;
            settings.sampleRate = 44100 + 100 * stages;
            auto e = host::Effect::Load(*module, settings);
            e->SetInt(0, tree);
            e->SetInt(1, stages);
            e->SetInt(3, filter);
            e->SetByte(5, static_cast<uint8_t>(serial));
            Fnv texts;
            for (int id : {2, 6, 7}) {
              char buffer[1024];
              std::memset(buffer, 0x5a, sizeof buffer);
              e->GetPropertyValue(id, buffer);
              texts.Add(buffer, std::strlen(buffer));
            }
            std::vector<int32_t> lengths = host::PublishedLengths(e->outputPins());
            host::PinBlocks input({length});
            host::PinBlocks output(lengths, 0.0);
            std::vector<Fnv> pins(lengths.size());
            Rng rng{0x9e3779b97f4a7c15ULL ^ static_cast<unsigned long long>(configs)};
            e->StartProcessing();
            for (int block = 0; block < 200; ++block) {
              if (block == 150) { e->StopProcessing(); e->StartProcessing(); }
              for (int i = 0; i < length; ++i) input.block(0)[i] = rng.Next();
              output.Fill(0.0);
              e->ProcessBlock(input.pins(), output.pins());
              for (size_t k = 0; k < lengths.size(); ++k)
                pins[k].Add(output.block(static_cast<int32_t>(k)), sizeof(double) * static_cast<size_t>(lengths[k]));
            }
            e->StopProcessing();
            std::printf("tree=%d stages=%d filter=%d serial=%d length=%d texts=%016llx pins=%zu", tree, stages, filter,
                        serial, length, texts.h, lengths.size());
            for (size_t k = 0; k < lengths.size(); ++k) std::printf(" %d:%016llx", lengths[k], pins[k].h);
            std::printf("\n");
            ++configs;
          }
  std::fprintf(stderr, "%d configurations\n", configs);
  return 0;
}
