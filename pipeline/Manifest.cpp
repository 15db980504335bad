/*
 * Converts a BandFolder to and from two JSON forms: the nested text of the manifest and a flat
 * object keyed by dictionary names. Four functions walk the same field tables, calling each row's
 * get to write and its set to read, so none of them knows the fields themselves. A set signals a
 * bad value by throwing, and the reader around it turns that into a Failure that says which field
 * was at fault. The readers check presence, types and table names; whether the numbers agree with
 * one another is left to FolderShape.
 */
#include "pipeline/Manifest.h"

#include "pipeline/Failure.h"
#include "pipeline/Settings.h"

namespace pipeline {

namespace {

using Json = ManifestValue;

// A name that is none of the settings table's choices for a field, thrown by a field's set and reported
// by the reader with the field's place.
struct NotInTable {
  // Not derived from std::exception, so a handler for JSON exceptions does not catch it.
  // ParseManifest's band loop has no handler for it because no set in BandFields() looks a name up
  // in the settings table.
  std::string given, names;
};

// The choice of `setting` that `v` names exactly, as the writer spells it.
const Choice& TableChoice(const Setting& setting, const Json& v) {
  // A value that is not a string throws nlohmann's type error here, so the reader reports a wrong
  // type rather than an unknown name.
  const std::string name = v.get<std::string>();
  for (int32_t i = 0; i < setting.choiceCount; ++i)
    if (name == setting.choices[i].name) return setting.choices[i];
  throw NotInTable{name, ChoiceNames(setting)};
}

std::string NotInTableText(const std::string& field, const NotInTable& e) {
  return "gives " + field + " " + Quoted(e.given) + ", which is not one of " + e.names;
}

// A field that is one member, of a type JSON holds as it is.
template <typename Record, auto M>
ManifestField<Record> Member(const char* group, const char* key, const char* name, bool required = true) {
  // M is a template argument, so neither lambda captures anything and both convert to the plain
  // function pointers ManifestField holds.
  return {group, key, name, required, [](const Record& r) { return Json(r.*M); },
          [](Record& r, const Json& v) { v.get_to(r.*M); }};
}

// Where a field sits in `record`, made when missing (for writing).
template <typename Record>
Json& Slot(Json& record, const ManifestField<Record>& field) {
  // Indexing a missing key inserts it, and ordered_json keeps insertion order, so the order of the
  // table rows becomes the order in the text. The reference should be assigned at once, since a
  // later insertion can move the members.
  Json& group = field.group ? record[field.group] : record;
  return group[field.key];
}

// The field's value in `record`; null when it is not there.
template <typename Record>
const Json* Find(const Json& record, const ManifestField<Record>& field) {
  const Json* v = &record;
  for (const char* k : {field.group, field.key}) {
    // A top-level field has no group, so the walk takes one step instead of two.
    if (!k) continue;
    // Both tests come before the indexing: a const JSON value must not be indexed by a key it
    // lacks, and a group that is not an object counts as a missing field.
    if (!v->is_object() || !v->contains(k)) return nullptr;
    v = &(*v)[k];
  }
  return v;
}

template <typename Record>
std::string PathOf(const ManifestField<Record>& field) {
  // Gives "settings.tree" for a grouped field and "bank_delay" for a top-level one.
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
  // Built on the first call and shared afterwards; the language makes that first construction safe
  // across threads. In each row the get and set must mirror each other: an empty module version
  // goes out as null and comes back as an empty string, and the tree name comes back as true when
  // its choice has the value of the first entry in kTrees.
  static const std::vector<ManifestField<F>> fields = {
      {"tool", "name", nullptr, false, [](const F&) { return Json("subbandize"); }, nullptr},
      Member<F, &F::toolVersion>("tool", "version", nullptr),
      Member<F, &F::moduleName>("module", "name", "module_name"),
      {"module", "version", "module_version", true,
       [](const F& f) { return f.moduleVersion.empty() ? Json(nullptr) : Json(f.moduleVersion); },
       [](F& f, const Json& v) { f.moduleVersion = v.is_null() ? "" : v.get<std::string>(); }},
      {"settings", "tree", "tree", true, [](const F& f) { return Json(TreeName(f.octave)); },
       [](F& f, const Json& v) { f.octave = TableChoice(kTreeSetting, v).value == kTrees[0].value; }},
      Member<F, &F::stages>("settings", "stages", "stages"),
      {"settings", "filter", "filter", true, [](const F& f) { return f.filter ? Json(*f.filter) : Json(nullptr); },
       [](F& f, const Json& v) {
         if (v.is_null())
           f.filter.reset();
         else
           f.filter = TableChoice(kFilterSetting, v).name;
       }},
      Member<F, &F::filterLabel>("settings", "filter_label", "filter_label"),
      Member<F, &F::filterValue>("settings", "filter_value", "filter_value"),
      {"settings", "layout", "layout", true, [](const F& f) { return Json(LayoutName(f.serial)); },
       [](F& f, const Json& v) { f.serial = TableChoice(kLayoutSetting, v).value != 0; }},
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
      {nullptr, "sample_format", "sample_format", true, [](const F& f) { return Json(f.sampleFormat); },
       [](F& f, const Json& v) { f.sampleFormat = TableChoice(kFormatSetting, v).name; }},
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
  j["format"] = kManifestFormat;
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

BandFolder ParseManifest(const std::string& text, const std::string& where) {
  // Does not return, because RunError throws; the code after each call relies on that. The Failure
  // also passes through the handlers for nlohmann exceptions below, as it is not one of them.
  auto bad = [&](const std::string& what) { RunError(where + " " + what, FailureKind::kBadContent); };
  Json j;
  try {
    j = Json::parse(text);
  } catch (const std::exception& e) {
    bad(std::string("is not valid JSON (") + e.what() + ")");
  }
  const std::string lacks = "lacks a key or holds a value of the wrong type (";
  // The format and then the version are settled before any field is read, so a manifest of version
  // 2 is refused for its version and not for some key it lacks. contains() goes first because
  // indexing this non-const value would add the key.
  if (!j.is_object() || !j.contains("format") || j["format"] != kManifestFormat) bad("does not describe a band folder");
  if (!j.contains("format_version") || j["format_version"] != kManifestVersion)
    bad("has format_version " + (j.contains("format_version") ? j["format_version"].dump() : "null") +
        ", which this subbandizer does not know (it reads " + std::to_string(kManifestVersion) + ")");
  BandFolder f;
  for (const auto& field : FolderFields()) {
    if (!field.set) continue;
    const Json* v = Find(j, field);
    if (!v) {
      if (field.required) bad(lacks + "no \"" + PathOf(field) + "\")");
      // The record keeps its default: without "sign_rule", signRule stays "per-block".
      continue;
    }
    try {
      field.set(f, *v);
    } catch (const nlohmann::json::exception& e) {
      bad(lacks + e.what() + ")");
    } catch (const NotInTable& e) {
      bad(NotInTableText("\"" + PathOf(field) + "\"", e));
    }
  }
  if (!j.contains("bands") || !j["bands"].is_array()) bad(lacks + "no \"bands\" list)");
  for (const auto& b : j["bands"]) {
    BandFolder::Band band;
    for (const auto& field : BandFields()) {
      // An entry that is not an object yields null for each field, so it is refused at the first
      // required one, "index".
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
  // Rows without a dictionary name are skipped, and the groups disappear, so the dictionary names
  // must be unique across the whole table.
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
      // Rows without a name or a set cannot be read from this form, so they are passed over even
      // if the object has such a key.
      if (!field.name || !field.set) continue;
      // The object test also covers a value that is no object at all, which then fails as lacking
      // its first required field. With `where` "the info", a band without an index reads "the info
      // lacks a band 'index'".
      if (!from.is_object() || !from.contains(field.name)) {
        if (field.required) bad("lacks " + of + "'" + field.name + "'");
        continue;
      }
      try {
        field.set(record, from[field.name]);
      } catch (const nlohmann::json::exception&) {
        bad("gives " + of + "'" + field.name + "' a value of the wrong type (" + from[field.name].dump() + ")");
      } catch (const NotInTable& e) {
        bad(NotInTableText(of + "'" + field.name + "'", e));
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
// Both separators are refused on every platform, so a name means the same wherever the folder is
// opened. "low.wav" passes; "a/low.wav", "a\low.wav" and the empty name do not.
bool PlainName(const std::string& name) {
  return !name.empty() && name.find('/') == std::string::npos && name.find('\\') == std::string::npos &&
         name != "." && name != "..";
}

}  // namespace pipeline
