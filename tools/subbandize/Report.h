#pragma once
// What a run found, and its two renderings on stdout: a readable report and the same as JSON.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>


namespace subbandize {

struct BandReport {
  int index = 0;
  double low = 0, high = 0;  // Hz
  double rate = 0;           // Hz, exact; the file header holds it rounded to whole hertz
  int64_t samples = 0;       // per channel
  int samplesPerBlock = 0;
  int offset = 0;            // serial layout: where the band starts inside each block of the pin
  double peak = 0;           // largest magnitude over all channels
  double sumSquares = 0;     // over all channels
  int64_t count = 0;         // samples over all channels
  double share = 0;          // of the total energy, 0..1
  int64_t clipped = 0;       // samples beyond full scale, stored clipped (pcm formats)
  std::string file;          // parallel layout only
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
  std::optional<int64_t> moduleDelay;  // from "Info ORVS"
  int64_t measuredDelay = 0;           // an impulse through a fresh effect, then the synthesis
  std::optional<double> targetDb;      // the built-in signal's target for these settings
  double peak = 0;
  int64_t clipped = 0;
};

struct RunReport {
  std::string module, input, inputFormat, sampleFormat;
  int rate = 0, channels = 0;
  int64_t frames = 0;                  // as read
  std::optional<int64_t> announced;    // by the header, when it differs from what the file holds
  int frame = 0;
  int64_t blocks = 0;                  // in all: input, padding and flush
  int64_t padding = 0, flush = 0;      // zero samples after the input: completing its last block, then flushing
  bool noFlush = false;
  std::string tree, filter, layout;
  int stages = 0;
  std::optional<int64_t> bankDelay;    // "Info ORVS"
  std::vector<std::pair<std::string, std::string>> texts;  // name, text exactly as the module returned it
  std::vector<BandReport> bands;
  std::string folder;
  std::string serialFile;  // serial layout: the one file holding the pin as received
  std::string outputFormat;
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
