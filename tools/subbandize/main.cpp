// subbandize: runs the Subbandizer effect on an audio file (or a built-in signal) the way the host does,
// writes every band as an audio file at its own rate, reports levels, draws the bands, and proves the
// bank by rebuilding the input from them.
#include <CLI/CLI.hpp>
#include <iostream>

#include "tools/subbandize/Failure.h"
#include "tools/subbandize/Identity.h"
#include "tools/subbandize/Run.h"

int main(int argc, char** argv) {
  using namespace subbandize;
  Options o;
  CLI::App app{
      "Runs the Subbandizer effect on audio as the Orvex host does: one effect per channel, one file per\n"
      "band at the band's own rate, a report of the bands, pictures, and a resynthesis that proves\n"
      "the bank. With no input it uses a built-in signal (log sweep 20 Hz to 23.9 kHz, then tones, 48 kHz).",
      "subbandize"};
  app.get_formatter()->column_width(34);
  app.add_option("input", o.input, "Audio file (WAV, FLAC, AIFF, Ogg, ... anything libsndfile reads)")
      ->type_name("FILE");
  app.add_option("--module", o.module,
                 "The effect module to load (default: Subbandizer.so beside this program, or in "
                 "../lib/subbandizer/ from it, where cmake --install puts it)")
      ->type_name("PATH");
  app.add_option("--tree", o.request.tree, "Tree structure: octave or uniform")
      ->type_name("NAME")
      ->capture_default_str();
  app.add_option("--stages", o.request.stages, "Number of stages")
      ->type_name("N")
      ->check(CLI::Range(1, 8))
      ->capture_default_str();
  auto* filter = app.add_option("--filter", o.request.filter, "Prototype filter: C, D, E (32 taps) or E64 (64 taps)")
                     ->type_name("NAME")
                     ->capture_default_str();
  app.add_option_function<int32_t>(
         "--filter-value", [&o](const int32_t& v) { o.request.filterValue = v; },
         "Raw \"QMF filter\" value, unchecked (a value outside the designs gives the module's unit-tap filter)")
      ->type_name("N")
      ->excludes(filter);
  app.add_option("--layout", o.request.layout, "Output structure: parallel (a pin per band) or serial (one pin)")
      ->type_name("NAME")
      ->capture_default_str();
  app.add_option("--frame", o.request.frame, "Samples per block; a multiple of 2^stages")
      ->type_name("N")
      ->check(CLI::Range(1, 1 << 24))
      ->capture_default_str();
  app.add_option("--out", o.out, "Folder for the band files")->type_name("DIR")->capture_default_str();
  app.add_option("--format", o.format, "Sample format of the files written")
      ->check(CLI::IsMember({"f32", "f64", "pcm24", "pcm16"}))
      ->capture_default_str();
  app.add_flag("--json", o.json, "Print the report as JSON");
  app.add_option("--plot-response", o.plotResponse,
                 "Write the measured response of every band to FILE (.svg, .png or .pdf)")
      ->type_name("FILE");
  app.add_option("--plot-energy", o.plotEnergy, "Write the band energy over time to FILE (.svg, .png or .pdf)")
      ->type_name("FILE");
  app.add_option("--resynthesize", o.resynthesize,
                 "Rebuild the input from the bands into FILE (.wav); print delay and SNR")
      ->type_name("FILE");
  app.add_flag("-q,--quiet", o.quiet, "No progress bar");
  bool version = false;
  app.add_flag("--version", version, "Print the tool's version and the module's name and version, then stop");
  app.footer(
      "Exit status: 0 done; 1 the input, the module or an output file failed; 2 a bad option value.\n"
      "Example: subbandize --plot-response response.png --plot-energy energy.pdf --resynthesize rebuilt.wav");

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    std::cerr << "subbandize: " << e.what() << "; see subbandize --help\n";
    return kExitUsage;
  }
  if (version) return PrintVersion(o.module);
  try {
    return Run(o);
  } catch (const Failure& f) {
    std::cerr << "subbandize: " << f.what() << "\n";
    return f.status();
  } catch (const std::exception& e) {
    std::cerr << "subbandize: " << e.what() << "\n";
    return kExitFailure;
  }
}
