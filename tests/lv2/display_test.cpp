// Ardour's inline display, as Ardour drives it: the host offers queue_draw at instantiation, run() asks for
// redraws, and render() (through extension_data) returns the meter strip's ARGB32 pixels.
#include <gtest/gtest.h>
#include <lilv/lilv.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "lv2/HarrisonExtensions.h"
#include "lv2/Lv2Host.h"
#include "lv2/MeterStrip.h"
#include "lv2/Palette.h"
#include "lv2/Ports.h"
#include "support/AllocationTrap.h"
#include "support/Noise.h"

namespace {

using lv2test::Host;
using sbzlv2::InlineDisplaySurface;
using sbzlv2::MeterStrip;
using sbzlv2::Variant;

// A host's side of the inline display: the queue_draw feature, counting the requests.
struct Display {
  long requests = 0;
  sbzlv2::InlineDisplay feature{this, [](void* self) { ++static_cast<Display*>(self)->requests; }};
  LV2_Feature entry{sbzlv2::kInlineDisplayQueueDraw, &feature};
  const LV2_Feature* features[2] = {&entry, nullptr};
};

InlineDisplaySurface* Render(const Host& host, uint32_t w, uint32_t h) {
  const auto* display = static_cast<const sbzlv2::InlineDisplayInterface*>(
      lilv_instance_get_extension_data(host.instance(), sbzlv2::kInlineDisplayInterface));
  return display ? display->render(lilv_instance_get_handle(host.instance()), w, h) : nullptr;
}

uint32_t Pixel(const InlineDisplaySurface& s, int x, int y) {
  uint32_t p;
  std::memcpy(&p, s.data + static_cast<size_t>(y) * static_cast<size_t>(s.stride) + 4 * static_cast<size_t>(x), 4);
  return p;
}

// The lit pixels of each band colour (band b's is colour b % kBandColourCount).
std::vector<long> LitPixels(const InlineDisplaySurface& s) {
  std::vector<long> lit(sbzlv2::kBandColourCount);
  for (int y = 0; y < s.height; ++y)
    for (int x = 0; x < s.width; ++x)
      for (int k = 0; k < sbzlv2::kBandColourCount; ++k) lit[static_cast<size_t>(k)] += Pixel(s, x, y) == MeterStrip::Lit(k);
  return lit;
}

// The order in which lit colours first appear along the bottom row, left to right.
std::vector<uint32_t> BottomRowColours(const InlineDisplaySurface& s) {
  std::vector<uint32_t> seen;
  for (int x = 0; x < s.width; ++x) {
    const uint32_t p = Pixel(s, x, s.height - 1);
    if (p != MeterStrip::kBackground && (seen.empty() || seen.back() != p)) seen.push_back(p);
  }
  return seen;
}

void Feed(Host& host, const std::vector<float>& x, uint32_t block) {
  for (size_t at = 0; at < x.size(); at += block) {
    const uint32_t n = static_cast<uint32_t>(std::min<size_t>(block, x.size() - at));
    for (const auto& in : host.AudioInputs()) std::copy_n(x.begin() + static_cast<long>(at), n, host.Audio(in));
    host.Run(n);
  }
}

std::vector<float> Noise(size_t n) {
  testsupport::SeededRandom random("lv2 display noise", 3);
  std::vector<float> x(n);
  for (float& v : x) v = 0.5f * static_cast<float>(random.Uniform());
  return x;
}

struct DisplayCase {
  int variant;  // index into kVariants
  int stages;
};

class InlineDisplay : public ::testing::TestWithParam<DisplayCase> {};

// Before audio the strip shows every band unlit; after noise, each band of the stage count lit in its own
// colour, in ascending order from the left, at most kDrawsPerSecond redraws asked per second; after
// silence long enough for the meters to fall below the floor, nothing lit and no more redraws asked. No
// allocation in run() with the meters on.
TEST_P(InlineDisplay, ShowsEachBandsLevelInItsColour) {
  const Variant& v = sbzlv2::kVariants[GetParam().variant];
  const int stages = GetParam().stages, bands = v.octave ? stages + 1 : 1 << stages;
  const double rate = 48000;
  Display display;
  Host host(v.uri, rate, 4096, display.features);
  host.Set("stages", static_cast<float>(stages));
  Feed(host, std::vector<float>(4096, 0.0f), 64);  // the stage count takes effect

  InlineDisplaySurface* s = Render(host, 300, 80);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->width, 300);
  EXPECT_GE(s->height, 16);
  EXPECT_LE(s->height, 80);
  EXPECT_GE(s->stride, 4 * s->width);
  for (long n : LitPixels(*s)) EXPECT_EQ(n, 0) << v.name << ": lit before any sound";
  display.requests = 0;

  long allocations = 0;
  const std::vector<float> noise = Noise(static_cast<size_t>(rate));
  {
    testsupport::AllocationTrap trap;
    Feed(host, noise, 64);
    allocations = trap.count();
  }
  EXPECT_EQ(allocations, 0) << v.name;
  // The bands sound from the latency on.
  const double sounding = 1 - host.Get("latency") / rate;
  EXPECT_LE(display.requests, sbzlv2::BandMeters::kDrawsPerSecond + 1) << v.name;
  EXPECT_GE(display.requests, std::floor(sbzlv2::BandMeters::kDrawsPerSecond * sounding) - 1) << v.name;
  s = Render(host, 300, 80);
  ASSERT_NE(s, nullptr);
  const std::vector<long> lit = LitPixels(*s);
  for (int k = 0; k < sbzlv2::kBandColourCount; ++k)
    if (k < bands) {
      EXPECT_GT(lit[static_cast<size_t>(k)], 0) << v.name << " colour " << k;
    } else {
      EXPECT_EQ(lit[static_cast<size_t>(k)], 0) << v.name << ": band " << k << ", which the stage count does not have";
    }
  std::vector<uint32_t> order;
  for (int b = 0; b < bands; ++b) order.push_back(MeterStrip::Lit(b));
  EXPECT_EQ(BottomRowColours(*s), order) << v.name << ": every band lit, in ascending order";

  // (0 dBFS - kFloorDb) at kFallDbPerSecond from a level below full scale, and a second more.
  const double fall = -sbzlv2::BandMeters::kFloorDb / sbzlv2::BandMeters::kFallDbPerSecond;
  Feed(host, std::vector<float>(static_cast<size_t>(fall * rate), 0.0f), 64);
  display.requests = 0;
  Feed(host, std::vector<float>(static_cast<size_t>(rate), 0.0f), 64);
  EXPECT_EQ(display.requests, 0) << v.name << ": redraws asked in silence";
  s = Render(host, 300, 80);
  ASSERT_NE(s, nullptr);
  for (long n : LitPixels(*s)) EXPECT_EQ(n, 0) << v.name << ": still lit after the fall";
}

INSTANTIATE_TEST_SUITE_P(Plugins, InlineDisplay,
                         ::testing::Values(DisplayCase{0, 4}, DisplayCase{0, 8}, DisplayCase{1, 3}, DisplayCase{2, 5},
                                           DisplayCase{3, 2}, DisplayCase{3, 4}),
                         [](const auto& info) {
                           const Variant& v = sbzlv2::kVariants[info.param.variant];
                           std::string name = std::string(v.ttl).substr(0, std::string(v.ttl).size() - 4);
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name + "_" + std::to_string(info.param.stages);
                         });

// A tone in one band, clear of every edge (near an edge it aliases into the band beyond, which only the
// sum cancels) and faded in (its start no click across the bands), lights that band's meter highest; the
// other bands stay below it by the bank's stopband (their meters far lower).
TEST(InlineDisplay, AToneLightsItsOwnBand) {
  const double rate = 48000, pi = std::acos(-1.0);
  for (const Variant& v : sbzlv2::kVariants) {
    if (v.channels != 2 || v.octave) continue;
    Host host(v.uri, rate, 4096);
    host.Set("stages", 3);  // 8 bands of 3 kHz; the tone in band 1, clear of the edges' transition bands
    ASSERT_NE(Render(host, 400, 100), nullptr);  // a render() turns the meters on without queue_draw
    std::vector<float> x(48000);
    const double fade = 8192;
    for (size_t n = 0; n < x.size(); ++n)
      x[n] = static_cast<float>(0.5 * std::sin(2 * pi * 4500 / rate * n) *
                                (n < fade ? 0.5 - 0.5 * std::cos(pi * static_cast<double>(n) / fade) : 1.0));
    Feed(host, x, 256);
    InlineDisplaySurface* s = Render(host, 400, 100);
    ASSERT_NE(s, nullptr);
    const std::vector<long> lit = LitPixels(*s);
    for (int b = 0; b < 8; ++b)
      if (b != 1) {
        EXPECT_LT(lit[static_cast<size_t>(b)], lit[1] / 2) << v.name << " band " << b;
      }
  }
}

// The host's sizes: the width given up to the largest, a height within the host's; nothing for zero.
TEST(InlineDisplay, FitsTheHostsSize) {
  Host host(sbzlv2::kVariants[0].uri, 48000, 64);
  struct Size {
    uint32_t w, h;
    int width, most;
  };
  for (const Size& c : {Size{1, 1, 1, 1}, Size{90, 200, 90, 200}, Size{100000, 100000, MeterStrip::kMostWidth,
                                                                         MeterStrip::kMostHeight}}) {
    InlineDisplaySurface* s = Render(host, c.w, c.h);
    ASSERT_NE(s, nullptr) << c.w << " x " << c.h;
    EXPECT_EQ(s->width, c.width);
    EXPECT_GE(s->height, 1);
    EXPECT_LE(s->height, c.most);
    EXPECT_EQ(s->stride, 4 * s->width);
  }
  EXPECT_EQ(Render(host, 0, 50), nullptr);
  EXPECT_EQ(Render(host, 50, 0), nullptr);
}

// The page draws its bands in the same colours, in the same order: its one `const colours = [...]` list
// of "#rrggbb" strings in web/app.
TEST(Palette, IsThePagesBandColours) {
  std::vector<std::string> lists;
  const std::string opening = "const colours = [";
  for (const auto& entry : std::filesystem::directory_iterator(SBZ_SOURCE_DIR "/web/app")) {
    if (entry.path().extension() != ".js") continue;
    std::ifstream in(entry.path());
    std::stringstream text;
    text << in.rdbuf();
    const std::string source = text.str();
    for (size_t at = source.find(opening); at != std::string::npos; at = source.find(opening, at + 1)) {
      const size_t end = source.find(']', at);
      std::string hex;
      for (size_t k = source.find('#', at); k < end; k = source.find('#', k + 1)) {
        std::string colour = source.substr(k + 1, 6);
        for (char& ch : colour) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        hex += colour + " ";
      }
      lists.push_back(hex);
    }
  }
  std::string ours;
  for (uint32_t c : sbzlv2::kBandColours) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "%06x", c);
    ours += std::string(hex) + " ";
  }
  ASSERT_EQ(lists.size(), 1u) << "one list of band colours in web/app";
  EXPECT_EQ(lists[0], ours);
}

}  // namespace
