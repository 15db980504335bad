#pragma once
// subbandize from parsed options to files and a report on stdout: one input into a band folder, several
// into a folder each, or a band folder back into a signal.
#include <string>
#include <vector>

#include "pipeline/Driver.h"

namespace subbandize {

struct Options {
  std::vector<std::string> inputs;  // none: the built-in signal; "-": standard input
  std::string module;               // empty: the module beside this program
  pipeline::Request request;
  std::string stages = std::to_string(pipeline::kStagesSetting.fallback);  // as typed, checked by Run
  std::string frame = std::to_string(pipeline::kFrameSetting.fallback);    // as typed, checked by Run
  std::string out = "subbands";
  std::string format = pipeline::DefaultChoice(pipeline::kFormatSetting).name;
  bool json = false;
  std::string plotResponse, plotEnergy, resynthesize;
  bool quiet = false;
  bool noFlush = false;
  int jobs = 0;           // 0: the number of cores
  std::string fromBands;  // rebuild from this band folder instead of splitting
  std::string stems;      // folder for one file per band, each alone at the input rate
};

// Returns the exit status; throws Failure for every problem that stops the run (nothing is written then).
// Warnings go to stderr as they are found, and into the report.
int Run(const Options& options);

// --from-bands: a band folder back into one signal, or its stems (FromBands.cpp).
int RunFromBands(const Options& options);

}  // namespace subbandize
