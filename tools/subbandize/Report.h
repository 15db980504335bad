#pragma once
// What a run found, and its two renderings on stdout: a readable report and the same as JSON.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tools/subbandize/Synthesis.h"

namespace subbandize {

struct BandReport {
  int index = 0;
  double low = 0, high = 0;  // Hz
  double rate = 0;           // Hz, exact; the file header holds it rounded to whole hertz
  int64_t samples = 0;       // per channel
  double peak = 0;           // largest magnitude over all channels
  double sumSquares = 0;     // over all channels
  int64_t count = 0;         // samples over all channels
  double share = 0;          // of the total energy, 0..1
  std::string file;          // parallel layout only
};

struct ResynthesisReport {
  bool asked = false;
  std::string refusal;  // why there is none (a filter the tool cannot invert)
  std::string file;
  std::vector<Alignment> channels;
  std::optional<int64_t> moduleDelay;  // from "Info ORVS"
  std::optional<double> targetDb;      // the built-in signal's target for these settings
  bool DelayMatches() const;
};

struct RunReport {
  std::string module, input, inputFormat;
  int rate = 0, channels = 0;
  int64_t frames = 0;
  int frame = 0;
  int64_t blocks = 0;
  int padding = 0;  // zero samples appended to the last block
  std::string tree, filter, layout;
  int stages = 0;
  std::vector<std::pair<std::string, std::string>> texts;  // name, text exactly as the module returned it
  std::vector<BandReport> bands;
  std::string serialFile;  // serial layout: the one file holding the pin as received
  std::string outputFormat;
  std::vector<std::string> pictures;
  ResynthesisReport resynthesis;
  std::vector<std::string> violations;  // contract breaches the host noticed
};

std::string TextReport(const RunReport& r);
std::string JsonReport(const RunReport& r);

double Db(double power);  // 10 log10, -inf for 0

}  // namespace subbandize
