#pragma once
// The band folder's manifest, subbands.json: what it says (BandFolder) and its format. Each field is
// described once, in FolderFields() and BandFields(): where it sits in the JSON, the name a face's
// dictionary gives it (the Python package's BandInfo), and how it reaches the struct and back. The
// writer, the reader and every face's conversion walk those tables, so a field is added in one row.
//
// Readers ignore keys they do not know and refuse a format_version they do not know. A manifest names
// files inside its own folder only: a name with a folder part is refused, never followed.
//
// Names that come from the settings table (tree, filter, layout, the band files' sample format) are
// written as the table names them and read only as one of its names: anything else is refused, naming
// the field.
//
// The text only: reading a folder's file is BandFolder.h's (ReadManifest). Standard library and
// nlohmann-json (header-only), so every face links it, the page included.
//
// Threads: every function here may run on any thread; none keeps state between calls. All allocate.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace pipeline {

inline constexpr const char* kManifestName = "subbands.json";
inline constexpr const char* kManifestFormat = "subbandize band folder";  // its "format"
inline constexpr int kManifestVersion = 1;
inline constexpr const char* kSerialFileName = "all-bands.wav";

// What subbands.json holds.
struct BandFolder {
  std::string toolVersion, moduleName;
  std::string moduleVersion;  // empty: the module's file carries none (null in the JSON)
  // settings
  bool octave = true;
  int stages = 4;
  std::optional<std::string> filter;  // "C", "D", "E", "E64"; none for a raw value outside the designs
  std::string filterLabel;
  int32_t filterValue = 0;
  bool serial = false;
  int frame = 1024;
  // input
  std::string inputName;  // file name only; "-" for stdin, "built-in", "array" for samples from Python
  int64_t frames = 0;
  int channels = 0;
  int rate = 0;
  std::string inputSampleFormat;  // libsndfile's subtype name: "PCM_16", "FLOAT", "DOUBLE", ...
  int64_t bankDelay = 0, padding = 0, flush = 0, blocks = 0;
  std::string signRule = "per-block";
  std::string sampleFormat;        // of the band files: f32, f64, pcm24, pcm16
  std::vector<std::string> files;  // every file the run wrote in the folder, manifest excluded
  struct Band {
    int index = 0;
    std::string file;
    double low = 0, high = 0, rate = 0;  // Hz; rate exact
    int64_t samples = 0;                 // per channel
    int samplesPerBlock = 0;
    int offset = 0;                      // serial layout: where the band starts in each block of the pin
  };
  std::vector<Band> bands;
};

using ManifestValue = nlohmann::ordered_json;

// One field of a manifest record (BandFolder, or one of its bands).
template <typename Record>
struct ManifestField {
  const char* group;  // the object the key sits in ("settings", "input", ...); null: the record's top level
  const char* key;    // in the JSON
  const char* name;   // in a face's dictionary; null: not there (the tool's own name and version)
  bool required;      // a manifest without it is refused; without, the reader keeps the struct's default
  ManifestValue (*get)(const Record&);
  // Takes the value into the record; nlohmann::json::exception for a value of the wrong type. Null for a
  // field whose value is fixed (the writing tool's name).
  void (*set)(Record&, const ManifestValue&);
};

// The fields in the order the JSON holds them; "format" and "format_version" come first, and "bands"
// (BandFields for each) last.
const std::vector<ManifestField<BandFolder>>& FolderFields();
const std::vector<ManifestField<BandFolder::Band>>& BandFields();

// A record's fields by their dictionary names (JSON null for an empty module version, none for a raw
// filter value), bands included as a list of such objects: what a face turns into its own dictionary.
ManifestValue ManifestNamed(const BandFolder& folder);
// The record of such an object, every required field given. `where` begins each message ("the info").
// BadContent naming a missing or mistyped field.
BandFolder ManifestFromNamed(const ManifestValue& named, const std::string& where);

std::string ManifestJson(const BandFolder& folder);
// The record a manifest's text holds. `where` begins each message ("'bands/subbands.json'"). kBadContent
// for text that is no JSON, of another format or version, lacks a required key, holds a value of the
// wrong type or a name the settings table does not have (naming the field).
BandFolder ParseManifest(const std::string& text, const std::string& where);
// A name inside the folder: no folder part, neither "." nor "..".
bool PlainName(const std::string& name);

}  // namespace pipeline
