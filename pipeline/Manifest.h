#pragma once
// subbands.json: what a band folder holds, written beside the band files so that the folder can be read
// back (--from-bands, and the Python package). Readers ignore keys they do not know and refuse a
// format_version they do not know.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace pipeline {

inline constexpr const char* kManifestName = "subbands.json";
inline constexpr int kManifestVersion = 1;

struct BandFolder {
  std::string toolVersion, moduleName, moduleVersion;
  // settings
  bool octave = true;
  int stages = 4;
  std::optional<std::string> filter;  // "C", "D", "E", "E64"; none for a raw value outside the designs
  std::string filterLabel;
  int32_t filterValue = 0;
  bool serial = false;
  int frame = 1024;
  // input
  std::string inputName;  // file name only; "-" for stdin, "built-in"
  int64_t frames = 0;
  int channels = 0;
  int rate = 0;
  std::string inputSampleFormat;
  int64_t bankDelay = 0, padding = 0, flush = 0, blocks = 0;
  std::string sampleFormat;        // of the band files: f32, f64, pcm24, pcm16
  std::vector<std::string> files;  // every file the run wrote in the folder, manifest excluded
  struct Band {
    int index = 0;
    std::string file;
    double low = 0, high = 0, rate = 0;
    int64_t samples = 0;
    int samplesPerBlock = 0;
    int offset = 0;
  };
  std::vector<Band> bands;
};

std::string ManifestJson(const BandFolder& folder);
// The manifest of `dir`; RunError naming the file when it is missing, unreadable or of another version.
BandFolder ReadManifest(const std::filesystem::path& dir);
// The files an earlier run's manifest in `dir` lists; none when there is no manifest it can read.
std::optional<std::vector<std::string>> ListedFiles(const std::filesystem::path& dir);

}  // namespace pipeline
