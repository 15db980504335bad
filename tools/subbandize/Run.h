#pragma once
// One run of subbandize, from parsed options to files and a report on stdout.
#include <string>

#include "tools/subbandize/Driver.h"

namespace subbandize {

struct Options {
  std::string input;   // empty: the built-in signal
  std::string module;  // empty: the module beside this program
  Request request;
  std::string out = "subbands";
  std::string format = "f32";
  bool json = false;
  std::string plotResponse, plotEnergy, resynthesize;
  bool quiet = false;
};

// Returns the exit status; throws Failure for every problem that stops the run (nothing is written then).
int Run(const Options& options);

}  // namespace subbandize
