#pragma once
// The band colours, as 0xRRGGBB: band b is kBandColours[b % kBandColourCount]. The page draws its bands
// in the same colours, in this order (`colours` in web/app/main.js); the LV2 tests check that the two
// lists agree, so that a band looks the same in the browser and in a DAW's mixer strip.
#include <cstdint>

namespace sbzlv2 {

inline constexpr uint32_t kBandColours[] = {0x2f5fd0, 0xd0602f, 0x2f9d57, 0x9b3fc4, 0xc4a13f,
                                            0x3fb3c4, 0xc43f7a, 0x6b7a2f, 0x7a4b2f};
constexpr int kBandColourCount = sizeof kBandColours / sizeof kBandColours[0];
constexpr uint32_t BandColour(int band) { return kBandColours[band % kBandColourCount]; }

}  // namespace sbzlv2
