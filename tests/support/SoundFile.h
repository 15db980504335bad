#pragma once
// Reading a test's sound file (libsndfile): its first channel as float.
#include <sndfile.h>

#include <cstddef>
#include <string>
#include <vector>

namespace testsupport {

// Channel 0 of a sound file, with its channel count and rate where asked; empty when it cannot be read.
inline std::vector<float> ReadChannel0(const std::string& path, int* channels = nullptr, int* rate = nullptr) {
  SF_INFO info{};
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
  if (!f) return {};
  std::vector<float> all(static_cast<size_t>(info.frames * info.channels)), y(static_cast<size_t>(info.frames));
  sf_readf_float(f, all.data(), info.frames);
  sf_close(f);
  for (size_t n = 0; n < y.size(); ++n) y[n] = all[n * static_cast<size_t>(info.channels)];
  if (channels) *channels = info.channels;
  if (rate) *rate = info.samplerate;
  return y;
}

}  // namespace testsupport
