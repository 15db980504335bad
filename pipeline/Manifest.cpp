#include "pipeline/Manifest.h"

#include <fstream>

#include "pipeline/Failure.h"

namespace fs = std::filesystem;

namespace pipeline {

namespace {

using Json = ManifestValue;
constexpr const char* kFormat = "subbandize band folder";

// A field that is one member, of a type JSON holds as it is.
template <typename Record, auto M>
ManifestField<Record> Member(const char* group, const char* key, const char* name, bool required = true) {
  return {group, key, name, required, [](const Record& r) { return Json(r.*M); },
          [](Record& r, const Json& v) { v.get_to(r.*M); }};
}

Json Parse(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) RunError("cannot read '" + file.string() + "'; a band folder holds the subbands.json its run wrote");
  try {
    return Json::parse(in);
  } catch (const std::exception& e) {
    RunError("'" + file.string() + "' is not valid JSON (" + e.what() + ")", FailureKind::kBadContent);
  }
}

// Where a field sits in `record`, made when missing (for writing).
template <typename Record>
Json& Slot(Json& record, const ManifestField<Record>& field) {
  Json& group = field.group ? record[field.group] : record;
  return group[field.key];
}

// The field's value in `record`; null when it is not there.
template <typename Record>
const Json* Find(const Json& record, const ManifestField<Record>& field) {
  const Json* v = &record;
  for (const char* k : {field.group, field.key}) {
    if (!k) continue;
    if (!v->is_object() || !v->contains(k)) return nullptr;
    v = &(*v)[k];
  }
  return v;
}

template <typename Record>
std::string PathOf(const ManifestField<Record>& field) {
  return field.group ? std::string(field.group) + "." + field.key : std::string(field.key);
}

template <typename Record>
Json Named(const Record& r, const std::vector<ManifestField<Record>>& fields) {
  Json j = Json::object();
  for (const auto& field : fields)
    if (field.name) j[field.name] = field.get(r);
  return j;
}

}  // namespace

const std::vector<ManifestField<BandFolder>>& FolderFields() {
  using F = BandFolder;
  static const std::vector<ManifestField<F>> fields = {
      {"tool", "name", nullptr, false, [](const F&) { return Json("subbandize"); }, nullptr},
      Member<F, &F::toolVersion>("tool", "version", nullptr),
      Member<F, &F::moduleName>("module", "name", "module_name"),
      {"module", "version", "module_version", true,
       [](const F& f) { return f.moduleVersion.empty() ? Json(nullptr) : Json(f.moduleVersion); },
       [](F& f, const Json& v) { f.moduleVersion = v.is_null() ? "" : v.get<std::string>(); }},
      {"settings", "tree", "tree", true, [](const F& f) { return Json(f.octave ? "octave" : "uniform"); },
       [](F& f, const Json& v) { f.octave = v.get<std::string>() == "octave"; }},
      Member<F, &F::stages>("settings", "stages", "stages"),
      {"settings", "filter", "filter", true, [](const F& f) { return f.filter ? Json(*f.filter) : Json(nullptr); },
       [](F& f, const Json& v) {
         if (v.is_null())
           f.filter.reset();
         else
           f.filter = v.get<std::string>();
       }},
      Member<F, &F::filterLabel>("settings", "filter_label", "filter_label"),
      Member<F, &F::filterValue>("settings", "filter_value", "filter_value"),
      {"settings", "layout", "layout", true, [](const F& f) { return Json(f.serial ? "serial" : "parallel"); },
       [](F& f, const Json& v) { f.serial = v.get<std::string>() == "serial"; }},
      Member<F, &F::frame>("settings", "frame", "frame"),
      Member<F, &F::inputName>("input", "name", "input_name"),
      Member<F, &F::frames>("input", "frames", "frames"),
      Member<F, &F::channels>("input", "channels", "channels"),
      Member<F, &F::rate>("input", "rate", "rate"),
      Member<F, &F::inputSampleFormat>("input", "sample_format", "input_sample_format"),
      Member<F, &F::bankDelay>(nullptr, "bank_delay", "bank_delay"),
      Member<F, &F::padding>(nullptr, "padding", "padding"),
      Member<F, &F::flush>(nullptr, "flush", "flush"),
      Member<F, &F::blocks>(nullptr, "blocks", "blocks"),
      Member<F, &F::signRule>(nullptr, "sign_rule", "sign_rule", false),
      Member<F, &F::sampleFormat>(nullptr, "sample_format", "sample_format"),
      Member<F, &F::files>(nullptr, "files", "files", false),
  };
  return fields;
}

const std::vector<ManifestField<BandFolder::Band>>& BandFields() {
  using B = BandFolder::Band;
  static const std::vector<ManifestField<B>> fields = {
      Member<B, &B::index>(nullptr, "index", "index"),
      // A face's bands before they are written have no file yet (null); the writer names them.
      {nullptr, "file", "file", true, [](const B& b) { return Json(b.file); },
       [](B& b, const Json& v) { b.file = v.is_null() ? "" : v.get<std::string>(); }},
      Member<B, &B::low>(nullptr, "low_hz", "low_hz"),
      Member<B, &B::high>(nullptr, "high_hz", "high_hz"),
      Member<B, &B::rate>(nullptr, "rate", "rate"),
      Member<B, &B::samples>(nullptr, "samples", "samples"),
      Member<B, &B::samplesPerBlock>(nullptr, "samples_per_block", "samples_per_block"),
      Member<B, &B::offset>(nullptr, "offset", "offset", false),
  };
  return fields;
}

std::string ManifestJson(const BandFolder& f) {
  Json j;
  j["format"] = kFormat;
  j["format_version"] = kManifestVersion;
  for (const auto& field : FolderFields()) Slot(j, field) = field.get(f);
  Json bands = Json::array();
  for (const auto& b : f.bands) {
    Json band;
    for (const auto& field : BandFields()) Slot(band, field) = field.get(b);
    bands.push_back(std::move(band));
  }
  j["bands"] = std::move(bands);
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
  const std::string lacks = "lacks a key or holds a value of the wrong type (";
  if (!j.is_object() || !j.contains("format") || j["format"] != kFormat) bad("does not describe a band folder");
  if (!j.contains("format_version") || j["format_version"] != kManifestVersion)
    bad("has format_version " + (j.contains("format_version") ? j["format_version"].dump() : "null") +
        ", which this subbandizer does not know (it reads " + std::to_string(kManifestVersion) + ")");
  BandFolder f;
  for (const auto& field : FolderFields()) {
    if (!field.set) continue;
    const Json* v = Find(j, field);
    if (!v) {
      if (field.required) bad(lacks + "no \"" + PathOf(field) + "\")");
      continue;
    }
    try {
      field.set(f, *v);
    } catch (const nlohmann::json::exception& e) {
      bad(lacks + e.what() + ")");
    }
  }
  if (!j.contains("bands") || !j["bands"].is_array()) bad(lacks + "no \"bands\" list)");
  for (const auto& b : j["bands"]) {
    BandFolder::Band band;
    for (const auto& field : BandFields()) {
      const Json* v = Find(b, field);
      try {
        if (v)
          field.set(band, *v);
        else if (field.required)
          bad(lacks + "a band without '" + field.key + "')");
      } catch (const nlohmann::json::exception&) {
        bad(lacks + "a band without '" + field.key + "')");
      }
    }
    f.bands.push_back(band);
  }
  return f;
}

ManifestValue ManifestNamed(const BandFolder& f) {
  Json j = Named(f, FolderFields());
  Json bands = Json::array();
  for (const auto& b : f.bands) bands.push_back(Named(b, BandFields()));
  j["bands"] = std::move(bands);
  return j;
}

BandFolder ManifestFromNamed(const ManifestValue& named, const std::string& where) {
  auto bad = [&](const std::string& what) { RunError(where + " " + what, FailureKind::kBadContent); };
  // Every field of a record by its name: a missing required one, or one of the wrong type, is refused.
  auto take = [&](auto& record, const Json& from, const auto& fields, const std::string& of) {
    for (const auto& field : fields) {
      if (!field.name || !field.set) continue;
      if (!from.is_object() || !from.contains(field.name)) {
        if (field.required) bad("lacks " + of + "'" + field.name + "'");
        continue;
      }
      try {
        field.set(record, from[field.name]);
      } catch (const nlohmann::json::exception&) {
        bad("gives " + of + "'" + field.name + "' a value of the wrong type (" + from[field.name].dump() + ")");
      }
    }
  };
  BandFolder f;
  take(f, named, FolderFields(), "");
  if (!named.is_object() || !named.contains("bands") || !named["bands"].is_array()) bad("lacks a list 'bands'");
  for (const auto& b : named["bands"]) {
    BandFolder::Band band;
    take(band, b, BandFields(), "a band ");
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

bool PlainName(const std::string& name) {
  return !name.empty() && name.find('/') == std::string::npos && name.find('\\') == std::string::npos &&
         name != "." && name != "..";
}

}  // namespace pipeline
