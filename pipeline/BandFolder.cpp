#include "pipeline/BandFolder.h"

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <map>
#include <set>

#include "pipeline/Failure.h"
#include "pipeline/Settings.h"
#include "pipeline/Synthesis.h"

namespace fs = std::filesystem;

namespace pipeline {

namespace {

using Json = nlohmann::ordered_json;
constexpr const char* kFormat = "subbandize band folder";

Json Parse(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) RunError("cannot read '" + file.string() + "'; a band folder holds the subbands.json its run wrote");
  try {
    return Json::parse(in);
  } catch (const std::exception& e) {
    RunError("'" + file.string() + "' is not valid JSON (" + e.what() + ")", FailureKind::kBadContent);
  }
}

// A name inside the folder: no folder part, neither "." nor "..".
bool PlainName(const std::string& name) {
  return !name.empty() && name.find('/') == std::string::npos && name.find('\\') == std::string::npos &&
         name != "." && name != "..";
}

bool BandLike(const std::string& name) { return name.rfind("band", 0) == 0 || name.rfind("all-bands", 0) == 0; }

std::string SfMessage(SNDFILE* file) {
  std::string s = sf_strerror(file);
  while (!s.empty() && (s.back() == '.' || s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

}  // namespace

std::string ManifestJson(const BandFolder& f) {
  Json j;
  j["format"] = kFormat;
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
  j["sign_rule"] = f.signRule;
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
  if (!fs::is_directory(dir, ec))
    RunError("'" + dir.string() + "' is not a folder; give a folder that subbandize wrote", FailureKind::kNotAFolder);
  if (!fs::exists(file, ec))
    RunError("'" + dir.string() + "' holds no " + kManifestName + "; give a folder that subbandize wrote",
             FailureKind::kNotFound);
  const Json j = Parse(file);
  const std::string where = "'" + file.string() + "'";
  auto bad = [&](const std::string& what) { RunError(where + " " + what, FailureKind::kBadContent); };
  if (!j.is_object() || !j.contains("format") || j["format"] != kFormat) bad("does not describe a band folder");
  if (!j.contains("format_version") || j["format_version"] != kManifestVersion)
    bad("has format_version " + (j.contains("format_version") ? j["format_version"].dump() : "null") +
        ", which this subbandizer does not know (it reads " + std::to_string(kManifestVersion) + ")");
  // Every key is required but those a reader can do without (sign_rule, files, a band's offset).
  auto at = [&](const Json& from, std::initializer_list<const char*> keys) -> const Json& {
    const Json* v = &from;
    std::string path;
    for (const char* k : keys) {
      path += (path.empty() ? "" : ".") + std::string(k);
      if (!v->is_object() || !v->contains(k)) bad("lacks a key or holds a value of the wrong type (no \"" + path + "\")");
      v = &(*v)[k];
    }
    return *v;
  };
  BandFolder f;
  try {
    f.toolVersion = at(j, {"tool", "version"}).get<std::string>();
    f.moduleName = at(j, {"module", "name"}).get<std::string>();
    const Json& moduleVersion = at(j, {"module", "version"});
    f.moduleVersion = moduleVersion.is_null() ? "" : moduleVersion.get<std::string>();
    f.octave = at(j, {"settings", "tree"}).get<std::string>() == "octave";
    f.stages = at(j, {"settings", "stages"}).get<int>();
    const Json& filter = at(j, {"settings", "filter"});
    if (!filter.is_null()) f.filter = filter.get<std::string>();
    f.filterLabel = at(j, {"settings", "filter_label"}).get<std::string>();
    f.filterValue = at(j, {"settings", "filter_value"}).get<int32_t>();
    f.serial = at(j, {"settings", "layout"}).get<std::string>() == "serial";
    f.frame = at(j, {"settings", "frame"}).get<int>();
    f.inputName = at(j, {"input", "name"}).get<std::string>();
    f.frames = at(j, {"input", "frames"}).get<int64_t>();
    f.channels = at(j, {"input", "channels"}).get<int>();
    f.rate = at(j, {"input", "rate"}).get<int>();
    f.inputSampleFormat = at(j, {"input", "sample_format"}).get<std::string>();
    f.bankDelay = at(j, {"bank_delay"}).get<int64_t>();
    f.padding = at(j, {"padding"}).get<int64_t>();
    f.flush = at(j, {"flush"}).get<int64_t>();
    f.blocks = at(j, {"blocks"}).get<int64_t>();
    f.sampleFormat = at(j, {"sample_format"}).get<std::string>();
    f.signRule = j.value("sign_rule", "per-block");
    f.files = j.value("files", std::vector<std::string>{});
  } catch (const nlohmann::json::exception& e) {
    bad(std::string("lacks a key or holds a value of the wrong type (") + e.what() + ")");
  }
  const Json& bands = at(j, {"bands"});
  if (!bands.is_array()) bad("lacks a key or holds a value of the wrong type (no \"bands\" list)");
  for (const auto& b : bands) {
    BandFolder::Band band;
    const char* key = "index";
    try {
      auto get = [&](const char* k) -> const Json& {
        key = k;
        return b.at(k);
      };
      band.index = get("index").get<int>();
      band.low = get("low_hz").get<double>();
      band.high = get("high_hz").get<double>();
      band.rate = get("rate").get<double>();
      band.samples = get("samples").get<int64_t>();
      band.samplesPerBlock = get("samples_per_block").get<int>();
      band.file = get("file").get<std::string>();
      key = "offset";
      band.offset = b.value("offset", 0);
    } catch (const nlohmann::json::exception&) {
      bad(std::string("lacks a key or holds a value of the wrong type (a band without '") + key + "')");
    }
    f.bands.push_back(band);
  }
  return f;
}

std::optional<std::vector<std::string>> ListedFiles(const fs::path& dir) {
  const fs::path file = dir / kManifestName;
  std::error_code ec;
  if (!fs::is_regular_file(file, ec)) return std::nullopt;
  try {
    std::ifstream in(file, std::ios::binary);
    const Json j = Json::parse(in);
    if (!j.is_object() || j.value("format", "") != kFormat) return std::nullopt;
    std::vector<std::string> files;
    for (const auto& f : j.at("files")) {
      const std::string name = f.get<std::string>();
      // Only plain names inside the folder: a manifest must not make a run remove files elsewhere.
      if (PlainName(name)) files.push_back(name);
    }
    return files;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::string FormatHz(double hz) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.6g", hz);
  return buf;
}

std::string BandFileName(const TreeShape& shape, int band) {
  const int digits = static_cast<int>(std::to_string(shape.BandCount() - 1).size());
  std::string index = std::to_string(band);
  index = std::string(static_cast<size_t>(digits) - index.size(), '0') + index;
  return "band" + index + "_" + FormatHz(shape.BandLow(band)) + "-" + FormatHz(shape.BandHigh(band)) + "Hz.wav";
}

std::vector<BandFolder::Band> BandEntries(const TreeShape& shape, bool serial, int64_t blocks) {
  std::vector<BandFolder::Band> bands;
  const auto offsets = shape.SerialOffsets();
  for (int b = 0; b < shape.BandCount(); ++b) {
    BandFolder::Band band;
    band.index = b;
    band.file = serial ? kSerialFileName : BandFileName(shape, b);
    band.low = shape.BandLow(b);
    band.high = shape.BandHigh(b);
    band.rate = shape.BandRate(b);
    band.samplesPerBlock = shape.BandBlockLength(b);
    band.samples = blocks * band.samplesPerBlock;
    band.offset = serial ? offsets[static_cast<size_t>(b)] : 0;
    bands.push_back(band);
  }
  return bands;
}

FolderWriter::FolderWriter(Outputs& outputs, fs::path folder, const TreeShape& shape, bool serial, int channels,
                           SampleFormat format)
    : outputs_(outputs), folder_(std::move(folder)), shape_(shape), serial_(serial), channels_(channels) {
  earlier_ = ListedFiles(folder_);
  if (serial) {
    paths_.push_back(folder_ / kSerialFileName);
    files_.push_back(outputs_.AddSound(paths_.back(), shape.rate, channels, format));
    frames_.resize(static_cast<size_t>(shape.frame) * static_cast<size_t>(channels));
    return;
  }
  for (int b = 0; b < shape.BandCount(); ++b) {
    paths_.push_back(folder_ / BandFileName(shape, b));
    files_.push_back(outputs_.AddSound(paths_.back(), shape.BandRate(b), channels, format));
  }
}

void FolderWriter::Write(const double* const* bands, int64_t blocks) {
  const auto C = static_cast<size_t>(channels_);
  if (!serial_) {
    for (int b = 0; b < shape_.BandCount(); ++b)
      files_[static_cast<size_t>(b)]->Write(bands[b], blocks * shape_.BandBlockLength(b));
    return;
  }
  // The single pin as the host receives it: per block, every band's block at its offset, in band order.
  const auto offsets = shape_.SerialOffsets();
  for (int64_t k = 0; k < blocks; ++k) {
    for (int b = 0; b < shape_.BandCount(); ++b) {
      const auto m = static_cast<size_t>(shape_.BandBlockLength(b));
      std::copy_n(bands[b] + static_cast<size_t>(k) * m * C, m * C,
                  frames_.begin() + static_cast<long>(static_cast<size_t>(offsets[static_cast<size_t>(b)]) * C));
    }
    files_[0]->Write(frames_.data(), shape_.frame);
  }
}

std::optional<std::string> FolderWriter::Finish(BandFolder manifest, const std::vector<fs::path>& others,
                                                const std::function<bool(const fs::path&)>& keep) {
  const fs::path folder = fs::absolute(folder_).lexically_normal();
  manifest.files.clear();
  std::vector<fs::path> all = paths_;
  all.insert(all.end(), others.begin(), others.end());
  for (const auto& p : all)
    if (fs::absolute(p).lexically_normal().parent_path() == folder) manifest.files.push_back(p.filename().string());
  outputs_.AddText(folder_ / kManifestName, ManifestJson(manifest));
  const std::set<std::string> now(manifest.files.begin(), manifest.files.end());
  std::set<std::string> listed;
  if (earlier_)
    for (const auto& name : *earlier_) {
      listed.insert(name);
      if (!now.count(name) && !(keep && keep(folder_ / name))) outputs_.RemoveAtCommit(folder_ / name);
    }
  std::vector<std::string> strays;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder_, ec)) {
    const std::string name = e.path().filename().string();
    if (e.is_regular_file(ec) && BandLike(name) && !now.count(name) && !listed.count(name)) strays.push_back(name);
  }
  if (strays.empty()) return std::nullopt;
  std::sort(strays.begin(), strays.end());
  return folder_.string() + " holds " + std::to_string(strays.size()) + " band file" + (strays.size() > 1 ? "s" : "") +
         " that no " + kManifestName + " lists (" + strays[0] + (strays.size() > 1 ? ", ..." : "") +
         "); they were left as they are";
}

// One band file opened for reading, checked against what the manifest says of it.
class FolderReader::File {
 public:
  File(const fs::path& dir, const std::string& name, int channels, int rate, int64_t frames) : name_(name) {
    const fs::path path = dir / name;
    std::error_code ec;
    if (!PlainName(name) || !fs::is_regular_file(path, ec))
      RunError("cannot read '" + path.string() + "', which the manifest lists: no such file in the folder",
               FailureKind::kNotFound);
    SF_INFO info{};
    std::string error;
    file_ = OpenSound(path.string(), SFM_READ, &info, &error);
    if (!file_) RunError("cannot read '" + path.string() + "', which the manifest lists: " + error);
    auto differs = [&](const std::string& what, int64_t has, int64_t listed) {
      if (has == listed) return;
      sf_close(file_);  // a throwing constructor runs no destructor
      file_ = nullptr;
      RunError(name_ + " has " + std::to_string(has) + " " + what + "; the manifest lists " + std::to_string(listed),
               FailureKind::kBadContent);
    };
    differs("channels", info.channels, channels);
    differs("Hz as its rate", info.samplerate, rate);
    differs("frames", info.frames, frames);
    channels_ = info.channels;
  }
  ~File() {
    if (file_) sf_close(file_);
  }
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  void Read(double* interleaved, int64_t n) {
    const sf_count_t got = sf_readf_double(file_, interleaved, n);
    if (got < 0) RunError("cannot read " + name_ + ": " + SfMessage(file_));
    std::fill(interleaved + got * channels_, interleaved + n * channels_, 0.0);
  }

 private:
  SNDFILE* file_ = nullptr;
  std::string name_;
  int channels_ = 0;
};

FolderReader::FolderReader(const fs::path& dir) : dir_(dir), manifest_(ReadManifest(dir)) {
  const BandFolder& f = manifest_;
  const std::string where = "'" + (dir / kManifestName).string() + "'";
  shape_.octave = f.octave;
  shape_.stages = f.stages;
  shape_.frame = f.frame;
  shape_.rate = f.rate;
  const auto prototype = f.filter ? PrototypeForKey(*f.filter) : std::nullopt;
  if (prototype) shape_.taps = static_cast<int>(prototype->h0.size());
  if (StagesProblem(f.stages, Face::kTool) || FrameProblem(f.frame, f.stages, Face::kTool) || f.channels < 1 ||
      f.rate < 1 || f.frames < 1 || f.blocks < 1 || f.bankDelay < 0 ||
      static_cast<int>(f.bands.size()) != shape_.BandCount())
    RunError(where + " describes no bank of the Subbandizer effect", FailureKind::kBadContent);
  blocks_ = f.blocks;
  for (int b = 0; b < shape_.BandCount(); ++b) {
    const auto& band = f.bands[static_cast<size_t>(b)];
    if (band.samplesPerBlock != shape_.BandBlockLength(b))
      RunError(where + " gives band " + std::to_string(b) + " " + std::to_string(band.samplesPerBlock) +
                   " samples per block, where its settings give " + std::to_string(shape_.BandBlockLength(b)),
               FailureKind::kBadContent);
    if (band.samples != blocks_ * band.samplesPerBlock)
      RunError(where + " gives band " + std::to_string(b) + " " + std::to_string(band.samples) +
                   " samples, which is not " + std::to_string(blocks_) + " blocks of " +
                   std::to_string(band.samplesPerBlock),
               FailureKind::kBadContent);
  }
  if (f.serial) {
    files_.push_back(std::make_unique<File>(dir, f.bands[0].file, f.channels, f.rate, blocks_ * f.frame));
    frames_.resize(static_cast<size_t>(f.frame) * static_cast<size_t>(f.channels));
  } else {
    for (const auto& band : f.bands)
      files_.push_back(std::make_unique<File>(dir, band.file, f.channels, static_cast<int>(std::lround(band.rate)),
                                              band.samples));
  }
}

FolderReader::~FolderReader() = default;

bool FolderReader::Read(double* const* bands) {
  if (read_ >= blocks_) return false;
  const auto C = static_cast<size_t>(manifest_.channels);
  if (manifest_.serial) {
    files_[0]->Read(frames_.data(), shape_.frame);
    for (int b = 0; b < shape_.BandCount(); ++b) {
      const auto& band = manifest_.bands[static_cast<size_t>(b)];
      std::copy_n(frames_.begin() + static_cast<long>(static_cast<size_t>(band.offset) * C),
                  static_cast<size_t>(band.samplesPerBlock) * C, bands[b]);
    }
  } else {
    for (int b = 0; b < shape_.BandCount(); ++b) files_[static_cast<size_t>(b)]->Read(bands[b], shape_.BandBlockLength(b));
  }
  ++read_;
  return true;
}

BandFolder SplitManifest(const Splitter& splitter, const host::Module& module, const Input& input, int64_t frames,
                         const Splitter::Tail& tail, const std::string& format, const std::string& toolVersion) {
  const Settings& settings = splitter.settings();
  const TreeShape& shape = splitter.shape();
  BandFolder f;
  f.toolVersion = toolVersion;
  const host::Module::Identity id = module.Identify();
  f.moduleName = id.name;
  f.moduleVersion = id.version;
  f.octave = shape.octave;
  f.stages = shape.stages;
  if (settings.prototype) f.filter = settings.prototype->key;
  f.filterLabel = settings.filterLabel;
  f.filterValue = settings.filter;
  f.serial = splitter.serial();
  f.frame = shape.frame;
  f.inputName = input.fileName();
  f.frames = frames;
  f.channels = input.channels();
  f.rate = input.rate();
  f.inputSampleFormat = input.subtype();
  f.bankDelay = splitter.delay();
  f.padding = tail.padding;
  f.flush = tail.flush;
  f.blocks = (frames + tail.frames()) / shape.frame;
  f.sampleFormat = format;
  f.bands = BandEntries(shape, f.serial, f.blocks);
  return f;
}

std::vector<std::string> BatchFolders(const std::vector<std::string>& inputs, const std::string& out) {
  std::map<std::string, std::string> stems;  // stem -> the input that took it
  std::vector<std::string> folders;
  for (const auto& input : inputs) {
    const std::string stem = input == "-" ? "stdin" : std::filesystem::path(input).stem().string();
    const std::string folder = (std::filesystem::path(out) / stem).string();
    if (stems.count(stem))
      UsageError("inputs '" + stems[stem] + "' and '" + input + "' share the name " + stem + ", so both would write " +
                 folder + "; rename one");
    stems[stem] = input;
    folders.push_back(folder);
  }
  return folders;
}

}  // namespace pipeline
