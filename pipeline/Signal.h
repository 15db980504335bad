#pragma once
// The built-in test signal, so that the tool runs with no data at all. Pure functions: any thread; the
// vectors they return are allocated.
#include <vector>

namespace pipeline {

constexpr double kBuiltInRate = 48000.0;

struct BuiltInTone {
  double frequency;  // Hz
  double start;      // seconds
};

// Mono, 48 kHz, 6 s: a logarithmic sine sweep from 20 Hz to just under fs/2 (23880 Hz) over 4 s, then five
// tones of 0.4 s each (BuiltInTones), all at -6 dBFS peak with 10 ms raised-cosine fades so that no edge
// clicks.
std::vector<double> BuiltInSignal();
std::vector<BuiltInTone> BuiltInTones();

}  // namespace pipeline
