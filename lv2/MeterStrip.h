#pragma once
// The inline display's picture: a strip of band meters, one column per band the stage count has, in
// ascending frequency from the left, each in its band's colour (Palette.h); a stereo plug-in's column
// holds the left channel's meter, then the right's. A meter lights from the bottom up to its level on a
// dB scale from BandMeters::kFloorDb (nothing lit) to 0 dBFS (lit to the top); the unlit rest of a
// column is its colour dimmed. Plain pixel writes into a buffer made once, at the largest size
// (kMostWidth x kMostHeight); no toolkit.
#include <cstdint>
#include <vector>

#include "lv2/BandMeters.h"
#include "lv2/HarrisonExtensions.h"
#include "lv2/Palette.h"

namespace sbzlv2 {

class MeterStrip {
 public:
  static constexpr int kMostWidth = 1024, kMostHeight = 256;
  static constexpr uint32_t kBackground = 0xff1c1c1c;  // ARGB32, opaque

  // [allocates] The pixel buffer at the largest size; false when it cannot be had (nothing thrown).
  bool Allocate();

  // [host's GUI thread] The strip for the meters' levels as they are now, at most w x h (and the largest
  // size): the width given, a height of a third of it (at least 16 rows), neither above the host's. Null
  // for a zero size or before Allocate.
  InlineDisplaySurface* Render(const BandMeters& meters, int32_t channels, uint32_t w, uint32_t h);

  // ARGB32 of a band's lit pixels, and of its unlit ones: a quarter of its colour over three quarters of
  // the background, per component.
  static constexpr uint32_t Lit(int band) { return 0xff000000u | BandColour(band); }
  static constexpr uint32_t Unlit(int band) {
    const uint32_t c = BandColour(band);
    uint32_t mixed = 0xff000000u;
    for (int shift = 0; shift <= 16; shift += 8)
      mixed |= ((((c >> shift) & 0xffu) + 3 * ((kBackground >> shift) & 0xffu)) / 4) << shift;
    return mixed;
  }
  // Rows lit of `height` for a level (linear amplitude).
  static int LitRows(float level, int height);

 private:
  std::vector<uint32_t> pixels_;
  InlineDisplaySurface surface_{};
};

}  // namespace sbzlv2
