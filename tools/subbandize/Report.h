#pragma once
// What a run found, and its two renderings on stdout: a readable report and the same as JSON.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "pipeline/Driver.h"
#include "pipeline/Manifest.h"


namespace subbandize {

// What the tool measures of one band as it streams past, beside what the band folder says of it.
struct BandLevels {
  double peak = 0;        // largest magnitude over all channels
  double sumSquares = 0;  // over all channels
  int64_t count = 0;      // samples over all channels
  double share = 0;       // of the total energy, 0..1
  int64_t clipped = 0;    // samples beyond full scale, stored clipped (pcm formats; parallel layout only)
};

struct ChannelRebuild {
  double snrDb = 0;  // over the whole input
  int64_t compared = 0;
};

struct ResynthesisReport {
  bool asked = false;
  std::string refusal;  // why there is none (a filter the tool cannot invert)
  std::string file;
  std::vector<ChannelRebuild> channels;
  int64_t measuredDelay = 0;           // an impulse through a fresh effect, then the synthesis
  std::optional<double> targetDb;      // the built-in signal's target for these settings
  double peak = 0;
  int64_t clipped = 0;
};

// A run is its band folder (the manifest it wrote: settings, input, blocks, bands, files) and what only
// the report tells: the names a user gave and sees, the module's texts, the levels, the other outputs.
struct RunReport {
  pipeline::BandFolder manifest;
  pipeline::Settings settings;         // as resolved: the labels the module registered
  std::string module;                  // the path it was loaded from
  std::string input, inputFormat;      // as the user knows them: a path or "standard input", the container
  std::optional<int64_t> announced;    // by the header, when it differs from what the file holds
  bool noFlush = false;
  std::optional<int64_t> textDelay;    // the bank delay "Info ORVS" gives
  std::vector<std::pair<std::string, std::string>> texts;  // name, text exactly as the module returned it
  std::vector<BandLevels> levels;      // per band
  std::string folder;                  // the band folder's path, as given
  std::vector<std::string> pictures;
  std::vector<std::string> stems;  // one file per band, each alone at the input rate
  ResynthesisReport resynthesis;
  std::vector<std::string> violations;  // contract breaches the host noticed
  std::vector<std::string> warnings;    // one line each, also printed on stderr
};

std::string TextReport(const RunReport& r);
std::string JsonReport(const RunReport& r);
// The JSON object of a report, for a batch's list (nlohmann::ordered_json as text, no trailing newline).
std::string JsonObject(const RunReport& r);
// A run that stopped: valid JSON carrying the message and the exit status.
std::string JsonError(const std::string& message, int exitCode, const std::vector<std::string>& warnings);

// One input of a batch, for its summary.
struct BatchEntry {
  std::string input, folder;
  int status = 0;
  std::string message;  // when it failed
  std::optional<RunReport> report;
};
std::string BatchText(const std::vector<BatchEntry>& entries);
std::string BatchJson(const std::vector<BatchEntry>& entries);

double Db(double power);  // 10 log10, -inf for 0

}  // namespace subbandize
