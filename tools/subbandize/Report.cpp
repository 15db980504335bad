/*
 * Turns the record of a finished run, or of a batch of runs, into the text or JSON shown to the
 * user; the functions return strings and write nothing themselves. One builder makes the JSON
 * object of a run, and the single report and the batch report both use it, so a run looks the same
 * in either. The text report walks the same record on its own, so a new field has to be added in
 * both places. Levels arrive as linear values and become decibels here; silence becomes minus
 * infinity, which text prints as "-inf" and JSON gives as null.
 */
#include "tools/subbandize/Report.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <nlohmann/json.hpp>
#include <sstream>

#include "tools/subbandize/Plots.h"

namespace fs = std::filesystem;

namespace subbandize {

using namespace pipeline;  // the tool is a face over the pipeline: its names, unqualified, in this file

namespace {

using Json = nlohmann::ordered_json;

// The format must take exactly one double. Infinities are spelled out here, so their text does not
// depend on the format or the C library.
std::string Fmt(const char* format, double v) {
  if (!std::isfinite(v)) return v < 0 ? "-inf" : "inf";
  char buf[64];
  std::snprintf(buf, sizeof buf, format, v);
  return buf;
}

// JSON has no infinity, so the level of a silent band becomes null.
Json Number(double v) { return std::isfinite(v) ? Json(v) : Json(nullptr); }
// An empty optional becomes null instead of a missing key, so readers find the same keys in every
// report.
template <typename T>
Json Maybe(const std::optional<T>& v) {
  return v ? Json(*v) : Json(nullptr);
}
Json TextOrNull(const std::string& s) { return s.empty() ? Json(nullptr) : Json(s); }

// Takes an amplitude, hence the factor 20, where Db() takes a power and uses 10: a peak of 0.5 and
// a power of 0.25 both give about -6.02 dB.
double PeakDb(double peak) { return peak > 0 ? 20 * std::log10(peak) : -std::numeric_limits<double>::infinity(); }
// A band without samples would divide zero by zero; it is reported as silent instead.
double RmsDb(const BandLevels& b) { return b.count ? Db(b.sumSquares / static_cast<double>(b.count)) : Db(0); }

// The band file's path; none in the serial layout, where every band is in the one file.
std::string BandPath(const RunReport& r, const pipeline::BandFolder::Band& band) {
  return r.manifest.serial ? std::string() : (fs::path(r.folder) / band.file).string();
}
std::string SerialPath(const RunReport& r) {
  return r.manifest.serial ? (fs::path(r.folder) / pipeline::kSerialFileName).string() : std::string();
}

// Keys come out in the order they are assigned, because Json is the ordered variant. Each band's
// levels are found by its index, so r.levels must have an entry for every index in the manifest.
Json Object(const RunReport& r) {
  const pipeline::BandFolder& m = r.manifest;
  Json j;
  j["status"] = "ok";
  j["warnings"] = r.warnings;
  j["module"] = r.module;
  j["input"] = {{"name", r.input},        {"format", r.inputFormat}, {"sampleFormat", m.inputSampleFormat},
                {"channels", m.channels}, {"sampleRate", m.rate},    {"samples", m.frames},
                {"announced", Maybe(r.announced)}};
  j["blocks"] = {{"frame", m.frame}, {"count", m.blocks}, {"padding", m.padding}, {"flush", m.flush}};
  j["settings"] = {{"tree", r.settings.treeLabel},
                   {"stages", m.stages},
                   {"filter", r.settings.filterLabel},
                   {"layout", r.settings.layoutLabel}};
  // Starting from an explicit object makes an empty set come out as {} and not null; the arrays
  // below are made explicit for the same reason.
  Json texts = Json::object();
  for (const auto& [name, text] : r.texts) texts[name] = text;
  j["texts"] = texts;
  // The delay the module's text states, repeated below as moduleDelay; the measured one appears
  // only under resynthesis.
  j["bankDelay"] = Maybe(r.textDelay);
  Json bands = Json::array();
  for (const auto& b : m.bands) {
    const BandLevels& l = r.levels[static_cast<size_t>(b.index)];
    bands.push_back({{"index", b.index},
                     {"low", b.low},
                     {"high", b.high},
                     {"sampleRate", b.rate},
                     {"samples", b.samples},
                     {"peakDbfs", Number(PeakDb(l.peak))},
                     {"rmsDbfs", Number(RmsDb(l))},
                     {"energyShare", l.share},
                     {"clipped", l.clipped},
                     {"file", TextOrNull(BandPath(r, b))}});
  }
  j["bands"] = bands;
  j["outputFormat"] = m.sampleFormat;
  j["folder"] = TextOrNull(r.folder);
  j["serialFile"] = TextOrNull(SerialPath(r));
  j["pictures"] = r.pictures;
  j["stems"] = r.stems;
  const auto& rs = r.resynthesis;
  // Null means that no resynthesis was requested. One that was requested but refused is still an
  // object, with the reason in "refusal" and a null measuredDelay.
  if (!rs.asked) {
    j["resynthesis"] = nullptr;
  } else {
    Json channels = Json::array();
    for (const auto& c : rs.channels) channels.push_back({{"snrDb", Number(c.snrDb)}, {"compared", c.compared}});
    j["resynthesis"] = {{"refusal", TextOrNull(rs.refusal)},
                        {"file", TextOrNull(rs.file)},
                        {"moduleDelay", Maybe(r.textDelay)},
                        {"measuredDelay", rs.refusal.empty() ? Json(rs.measuredDelay) : Json(nullptr)},
                        {"targetDb", Maybe(rs.targetDb)},
                        {"peakDbfs", Number(PeakDb(rs.peak))},
                        {"clipped", rs.clipped},
                        {"channels", channels}};
  }
  j["violations"] = r.violations;
  return j;
}

}  // namespace

double Db(double power) { return power > 0 ? 10 * std::log10(power) : -std::numeric_limits<double>::infinity(); }

std::string TextReport(const RunReport& r) {
  const pipeline::BandFolder& m = r.manifest;
  std::ostringstream s;
  s << "module   " << r.module << "\n"
    << "input    " << r.input << " (" << r.inputFormat << "): " << m.channels
    << (m.channels == 1 ? " channel, " : " channels, ") << m.rate << " Hz, " << m.frames << " samples, "
    << Fmt("%.3f", static_cast<double>(m.frames) / m.rate) << " s\n"
    << "blocks   " << m.blocks << " of " << m.frame << " samples";
  // With padding and flush both zero, no note is added. A flush of zero has two readings: it was
  // switched off, or the padding alone was long enough for the bank delay. For example, 1000
  // samples in blocks of 512 need 24 of padding, which covers a delay of up to 24.
  if (m.padding || m.flush) {
    s << ": the input, then " << m.padding << " samples of zero padding completing its last block";
    if (m.flush)
      s << " and " << m.flush << " samples of flush, so that the bank delay has passed";
    else if (r.noFlush)
      s << " (no flush: the bands end with the input's last block)";
    else
      s << ", which the bank delay has passed";
  }
  s << "\nsettings " << r.settings.treeLabel << ", " << m.stages << " stages, " << r.settings.filterLabel << ", "
    << r.settings.layoutLabel
    << " output, one effect per channel\n\n";
  // The longest name sets the column, so the unsigned subtraction below cannot wrap.
  size_t width = 0;
  for (const auto& t : r.texts) width = std::max(width, t.first.size());
  for (const auto& t : r.texts)
    s << t.first << std::string(width - t.first.size() + 2, ' ') << "\"" << t.second << "\"\n";
  s << "\n band  range [Hz]               rate [Hz]    samples  peak [dBFS]  RMS [dBFS]  energy\n";
  bool rounded = false, clipped = false;
  for (const auto& b : m.bands) {
    const BandLevels& l = r.levels[static_cast<size_t>(b.index)];
    char line[256];
    const std::string range = FormatHz(b.low) + " - " + FormatHz(b.high);
    // The tolerance absorbs floating-point error in the division. A rate of 5512.5 gets a star and
    // calls for the footnote; 6000 gets a blank of the same width, which keeps the columns
    // aligned.
    const bool whole = std::fabs(b.rate - std::round(b.rate)) < 1e-9;
    rounded = rounded || !whole;
    // The share is a fraction, printed as a percentage: 0.25 shows as 25.0 %. The JSON keeps the
    // fraction.
    std::snprintf(line, sizeof line, "%5d  %-22s %11s%s %10lld  %11s  %10s  %5.1f %%", b.index, range.c_str(),
                  FormatHz(b.rate).c_str(), whole ? " " : "*", static_cast<long long>(b.samples),
                  Fmt("%.1f", PeakDb(l.peak)).c_str(), Fmt("%.1f", RmsDb(l)).c_str(), 100 * l.share);
    s << line;
    // The comma keeps both actions under the if, so the footnote flag is set only when a band
    // clipped.
    if (l.clipped) s << "  " << l.clipped << " samples clipped", clipped = true;
    s << "\n";
  }
  if (rounded) s << "  * not a whole number of hertz: the WAV header holds it rounded\n";
  if (clipped) s << "  peaks are before clipping: what the bands hold beyond full scale\n";
  s << "\nfiles (" << m.sampleFormat << ")\n";
  if (m.serial) s << "  " << SerialPath(r) << "  (serial layout: all bands on one pin, as the host receives it)\n";
  for (const auto& b : m.bands)
    if (!m.serial) s << "  " << BandPath(r, b) << "\n";
  if (!r.folder.empty()) s << "  " << r.folder << "/subbands.json  (what the folder holds, for --from-bands)\n";
  for (const auto& p : r.pictures) s << "  " << p << "\n";
  if (!r.stems.empty()) {
    s << "\nstems (each band alone at " << m.rate << " Hz, lined up with the input; together they rebuild it)\n";
    for (const auto& f : r.stems) s << "  " << f << "\n";
  }
  const auto& rs = r.resynthesis;
  if (rs.asked) {
    s << "\nresynthesis\n";
    if (!rs.refusal.empty()) s << "  " << rs.refusal << "\n";
    if (rs.refusal.empty()) {
      s << "  delay " << rs.measuredDelay << " samples (";
      if (r.textDelay)
        s << "\"Info ORVS\" says " << *r.textDelay << (rs.measuredDelay == *r.textDelay ? ": equal" : ": DIFFERENT");
      else
        s << "\"Info ORVS\" gives no bank delay";
      s << "), measured with an impulse through a fresh effect\n";
    }
    for (size_t c = 0; c < rs.channels.size(); ++c) {
      const auto& a = rs.channels[c];
      s << "  " << (rs.channels.size() > 1 ? "channel " + std::to_string(c) + ": " : "") << "SNR "
        << Fmt("%.2f", a.snrDb) << " dB over " << a.compared << " samples";
      // An infinite SNR prints as "inf" and meets any finite target.
      if (rs.targetDb)
        s << " (target " << Fmt("%.0f", *rs.targetDb) << " dB: " << (a.snrDb >= *rs.targetDb ? "met" : "NOT met")
          << ")";
      s << "\n";
    }
    if (!rs.file.empty()) {
      s << "  " << rs.file << "  (rebuilt signal, as long as the input and aligned with it)";
      if (rs.clipped) s << "; " << rs.clipped << " samples clipped, peak " << Fmt("%.2f", PeakDb(rs.peak)) << " dBFS";
      s << "\n";
    }
  }
  for (const auto& v : r.violations) s << "warning: the module breached the host contract: " << v << "\n";
  return s.str();
}

std::string JsonObject(const RunReport& r) { return Object(r).dump(2); }

std::string JsonReport(const RunReport& r) { return Object(r).dump(2) + "\n"; }

// Opens with the same "status" and "warnings" keys as a successful report, so a reader can test
// the status before anything else.
std::string JsonError(const std::string& message, int exitCode, const std::vector<std::string>& warnings) {
  Json j;
  j["status"] = "error";
  j["warnings"] = warnings;
  j["message"] = message;
  j["exit_code"] = exitCode;
  return j.dump(2) + "\n";
}

std::string BatchText(const std::vector<BatchEntry>& entries) {
  std::ostringstream s;
  // Starts at the length of the heading "input", so width - 5 cannot wrap when every name is
  // shorter.
  size_t width = 5;
  for (const auto& e : entries) width = std::max(width, e.input.size());
  s << "input" << std::string(width - 5 + 2, ' ') << "status  folder or problem\n";
  for (const auto& e : entries) {
    s << e.input << std::string(width - e.input.size() + 2, ' ') << (e.status == 0 ? "ok    " : "FAILED") << "  "
      << (e.status == 0 ? e.folder : e.message) << "\n";
  }
  return s.str();
}

// One failed entry turns the overall status to "error", while the others keep their own status and
// report. An empty batch is "ok" with an empty list.
std::string BatchJson(const std::vector<BatchEntry>& entries) {
  Json j;
  bool failed = false;
  Json inputs = Json::array();
  std::vector<std::string> warnings;
  for (const auto& e : entries) {
    Json i;
    i["input"] = e.input;
    i["folder"] = e.folder;
    i["status"] = e.status == 0 ? "ok" : "error";
    if (e.status != 0) {
      i["message"] = e.message;
      i["exit_code"] = e.status;
      failed = true;
    }
    i["report"] = e.report ? Object(*e.report) : Json(nullptr);
    // Warnings are gathered at the top with their input's name in front, and also stay inside each
    // nested report.
    if (e.report)
      for (const auto& w : e.report->warnings) warnings.push_back(e.input + ": " + w);
    inputs.push_back(i);
  }
  j["status"] = failed ? "error" : "ok";
  j["warnings"] = warnings;
  // The overall code is 1 whatever the entries failed with; each entry carries its own.
  if (failed) {
    j["message"] = "some inputs failed; see each input's message";
    j["exit_code"] = 1;
  }
  j["inputs"] = inputs;
  return j.dump(2) + "\n";
}

}  // namespace subbandize
