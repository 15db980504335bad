#pragma once
// A band's weight on the mix of the bands, the one rule the engine plays and the page's mix download
// writes: its gain in dB as a factor, 0 while it is muted, or while any band is soloed and it is not
// (mute wins over solo). Header only, no allocation, any thread.
#include <cmath>

namespace pipeline {

inline double GainFactor(double db) { return std::pow(10.0, db / 20.0); }
inline bool BandSilenced(bool mute, bool solo, bool anySolo) { return mute || (anySolo && !solo); }

}  // namespace pipeline
