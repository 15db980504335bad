#include "pipeline/Manifest.h"

#include <fstream>
#include <nlohmann/json.hpp>

#include "pipeline/Failure.h"

namespace fs = std::filesystem;

namespace pipeline {

namespace {

using Json = nlohmann::ordered_json;

Json Parse(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) RunError("cannot read '" + file.string() + "'; a band folder holds the subbands.json its run wrote");
  try {
    return Json::parse(in);
  } catch (const std::exception& e) {
    RunError("'" + file.string() + "' is not valid JSON (" + e.what() + ")");
  }
}

}  // namespace

std::string ManifestJson(const BandFolder& f) {
  Json j;
  j["format"] = "subbandize band folder";
  j["format_version"] = kManifestVersion;
  j["tool"] = {{"name", "subbandize"}, {"version", f.toolVersion}};
  j["module"] = {{"name", f.moduleName}, {"version", f.moduleVersion.empty() ? Json(nullptr) : Json(f.moduleVersion)}};
  j["settings"] = {{"tree", f.octave ? "octave" : "uniform"},
                   {"stages", f.stages},
                   {"filter", f.filter ? Json(*f.filter) : Json(nullptr)},
                   {"filter_label", f.filterLabel},
                   {"filter_value", f.filterValue},
                   {"layout", f.serial ? "serial" : "parallel"},
                   {"frame", f.frame}};
  j["input"] = {{"name", f.inputName},
                {"frames", f.frames},
                {"channels", f.channels},
                {"rate", f.rate},
                {"sample_format", f.inputSampleFormat}};
  j["bank_delay"] = f.bankDelay;
  j["padding"] = f.padding;
  j["flush"] = f.flush;
  j["blocks"] = f.blocks;
  j["sign_rule"] = "per-block";
  j["sample_format"] = f.sampleFormat;
  j["files"] = f.files;
  Json bands = Json::array();
  for (const auto& b : f.bands)
    bands.push_back({{"index", b.index},
                     {"file", b.file},
                     {"low_hz", b.low},
                     {"high_hz", b.high},
                     {"rate", b.rate},
                     {"samples", b.samples},
                     {"samples_per_block", b.samplesPerBlock},
                     {"offset", b.offset}});
  j["bands"] = bands;
  return j.dump(2) + "\n";
}

BandFolder ReadManifest(const fs::path& dir) {
  const fs::path file = dir / kManifestName;
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) RunError("--from-bands '" + dir.string() + "' is not a folder");
  if (!fs::exists(file, ec))
    RunError("'" + dir.string() + "' holds no " + kManifestName + "; give a folder that subbandize wrote");
  const Json j = Parse(file);
  const std::string where = "'" + file.string() + "'";
  try {
    if (j.value("format", "") != "subbandize band folder") RunError(where + " does not describe a band folder");
    const int version = j.at("format_version").get<int>();
    if (version != kManifestVersion)
      RunError(where + " has format_version " + std::to_string(version) + ", which this subbandize does not know (it reads " +
               std::to_string(kManifestVersion) + ")");
    BandFolder f;
    if (j.contains("tool")) f.toolVersion = j["tool"].value("version", "");
    const auto& s = j.at("settings");
    f.octave = s.at("tree").get<std::string>() == "octave";
    f.stages = s.at("stages").get<int>();
    if (!s.at("filter").is_null()) f.filter = s.at("filter").get<std::string>();
    f.filterLabel = s.value("filter_label", "");
    f.filterValue = s.value("filter_value", 0);
    f.serial = s.at("layout").get<std::string>() == "serial";
    f.frame = s.at("frame").get<int>();
    const auto& in = j.at("input");
    f.inputName = in.value("name", "");
    f.frames = in.at("frames").get<int64_t>();
    f.channels = in.at("channels").get<int>();
    f.rate = in.at("rate").get<int>();
    f.inputSampleFormat = in.value("sample_format", "");
    f.bankDelay = j.at("bank_delay").get<int64_t>();
    f.padding = j.at("padding").get<int64_t>();
    f.flush = j.at("flush").get<int64_t>();
    f.blocks = j.value("blocks", int64_t{0});
    f.sampleFormat = j.value("sample_format", "");
    f.files = j.value("files", std::vector<std::string>{});
    for (const auto& b : j.at("bands")) {
      BandFolder::Band band;
      band.index = b.at("index").get<int>();
      band.file = b.at("file").get<std::string>();
      band.low = b.value("low_hz", 0.0);
      band.high = b.value("high_hz", 0.0);
      band.rate = b.at("rate").get<double>();
      band.samples = b.at("samples").get<int64_t>();
      band.samplesPerBlock = b.at("samples_per_block").get<int>();
      band.offset = b.value("offset", 0);
      f.bands.push_back(band);
    }
    return f;
  } catch (const nlohmann::json::exception& e) {
    RunError(where + " lacks a key or holds a value of the wrong type (" + e.what() + ")");
  }
}

std::optional<std::vector<std::string>> ListedFiles(const fs::path& dir) {
  const fs::path file = dir / kManifestName;
  std::error_code ec;
  if (!fs::is_regular_file(file, ec)) return std::nullopt;
  try {
    std::ifstream in(file, std::ios::binary);
    const Json j = Json::parse(in);
    if (j.value("format", "") != "subbandize band folder") return std::nullopt;
    std::vector<std::string> files;
    for (const auto& f : j.at("files")) {
      const std::string name = f.get<std::string>();
      // Only plain names inside the folder: a manifest must not make a run remove files elsewhere.
      if (!name.empty() && name.find('/') == std::string::npos && name.find('\\') == std::string::npos &&
          name != "." && name != "..")
        files.push_back(name);
    }
    return files;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace pipeline
