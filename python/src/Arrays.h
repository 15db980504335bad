#pragma once
// Samples between NumPy and the pipeline: what arrays are taken, and the band arrays made.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstdint>
#include <string>

namespace core {

namespace py = pybind11;

// Channels a sound file can hold (libsndfile's limit), so the most the tool ever runs. Every channel is an
// effect instance: an array passed as (channels, frames) would otherwise load one per sample.
inline constexpr int64_t kMaxChannels = 1024;

[[noreturn]] inline void ValueError(const std::string& line) { throw py::value_error(line); }

// ValueError when `channels` is more than a sound file holds (`name` names the array).
void CheckChannels(const std::string& name, int64_t channels);

// Samples as float64, C order (frames, channels), converted at most once. Only real floating-point
// arrays are taken: integers carry no scale (a sound file's PCM is read as +-1), complex values would
// lose their imaginary part.
py::array Samples(const py::handle& x, const char* name);

// A new float64 array of `samples` rows: (samples, channels), or (samples,) unless `twoD`.
py::array NewBand(int64_t samples, int channels, bool twoD);

}  // namespace core
