/*
 * Turns the levels held by BandMeters into a picture that the host reads straight from this
 * object's memory. Allocate must succeed before Render yields anything. Render then reuses one
 * buffer and one surface record, so each call overwrites the picture returned before.
 */
#include "lv2/MeterStrip.h"

#include <algorithm>
#include <cmath>
#include <new>


namespace sbzlv2 {

bool MeterStrip::Allocate() {
  try {
    pixels_.assign(static_cast<size_t>(kMostWidth) * kMostHeight, kBackground);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

int MeterStrip::LitRows(float level, int height) {
  // Zero, negative and NaN levels stop here, before log10. A level of 0.1 is -20 dB: at height 60,
  // 40/60 of the range lights 40 rows.
  if (!(level > 0)) return 0;
  const double db = 20 * std::log10(static_cast<double>(level));
  const double share = (db - BandMeters::kFloorDb) / (0.0 - BandMeters::kFloorDb);
  return static_cast<int>(std::lround(std::clamp(share, 0.0, 1.0) * height));
}

InlineDisplaySurface* MeterStrip::Render(const BandMeters& meters, int32_t channels, uint32_t w, uint32_t h) {
  if (pixels_.empty() || w == 0 || h == 0) return nullptr;
  const int width = static_cast<int>(std::min<uint32_t>(w, kMostWidth));
  // Width 300 gives 100 rows; width 30 gives 16, unless h is smaller.
  const int height = static_cast<int>(std::min<uint32_t>({h, kMostHeight, static_cast<uint32_t>(std::max(16, width / 3))}));
  uint32_t* const pixels = pixels_.data();
  std::fill(pixels, pixels + static_cast<size_t>(width) * static_cast<size_t>(height), kBackground);
  const int bands = std::clamp(meters.Bands(), 0, static_cast<int>(kMostBands));
  for (int b = 0; b < bands; ++b) {
    // Integer edges share out the remainder: 100 pixels over 3 bands split at 33 and 66.
    int left = b * width / bands, right = (b + 1) * width / bands;
    if (right - left >= 4) --right;  // a background column between bands
    for (int c = 0; c < channels; ++c) {
      const int x0 = left + c * (right - left) / channels, x1 = left + (c + 1) * (right - left) / channels;
      const int lit = LitRows(meters.Level(c, b), height);
      for (int y = 0; y < height; ++y) {
        const uint32_t colour = y >= height - lit ? Lit(b) : Unlit(b);
        std::fill(pixels + static_cast<size_t>(y) * width + x0, pixels + static_cast<size_t>(y) * width + x1, colour);
      }
    }
  }
  surface_.data = reinterpret_cast<unsigned char*>(pixels);
  surface_.width = width;
  surface_.height = height;
  // Rows are packed at the current width, not at kMostWidth.
  surface_.stride = width * static_cast<int>(sizeof(uint32_t));
  return &surface_;
}

}  // namespace sbzlv2
