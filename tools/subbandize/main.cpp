// subbandize: runs the Subbandizer effect on audio files (or a built-in signal) the way the host does,
// writes every band as an audio file at its own rate with a manifest, reports levels, draws the bands, and
// proves the bank by rebuilding the input from them; or rebuilds a signal from a band folder.
#include <CLI/CLI.hpp>
#include <cstring>
#include <iostream>

#include "pipeline/Cleanup.h"
#include "pipeline/Failure.h"
#include "pipeline/Settings.h"
#include "tools/subbandize/Identity.h"
#include "tools/subbandize/Report.h"
#include "tools/subbandize/Run.h"

namespace {

// One sentence, one full stop.
std::string Sentence(std::string s) {
  while (!s.empty() && (s.back() == '.' || s.back() == ' ' || s.back() == '\n')) s.pop_back();
  // Trailing stops, spaces and newlines go first, so "no such file.\n" and "no such file" both end
  // as "no such file."; an empty text gives a lone ".".
  return s + ".";
}

// Reports on standard error in either mode; with json set, the same sentence also goes to standard
// output as a JSON error. Returns the status it was given, so main can report and leave in one
// statement.
int Stop(bool json, const std::string& message, int status) {
  const std::string line = Sentence(message);
  std::cerr << "subbandize: " << line << "\n";
  if (json) std::cout << subbandize::JsonError(line, status, {}) << std::flush;
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace subbandize;
  using namespace pipeline;
  cleanup::Install();
  // The parser writes straight into this object through references, so it must outlive app.parse.
  // What its fields hold at this point is what capture_default_str shows as defaults in the help.
  Options o;
  CLI::App app{
      "Runs the Subbandizer effect on audio as the Orvex host does: one effect per channel, one file per\n"
      "band at the band's own rate with a manifest (subbands.json), a report of the bands, pictures, and a\n"
      "resynthesis that proves the bank. With no input it uses a built-in signal (log sweep 20 Hz to\n"
      "23.9 kHz, then tones, 48 kHz). Several inputs go to a folder each; --from-bands rebuilds a signal\n"
      "from a band folder, edited or not.",
      "subbandize"};
  app.get_formatter()->column_width(34);
  // A name without dashes makes this a positional argument in CLI11.
  app.add_option("input", o.inputs,
                 "Audio files (WAV, FLAC, AIFF, Ogg, ... anything libsndfile reads); - reads standard input")
      ->type_name("FILE...");
  app.add_option("--module", o.module,
                 "The effect module to load (default: Subbandizer.so beside this program, or in "
                 "../lib/subbandizer/ from it, where cmake --install puts it)")
      ->type_name("PATH");
  // The option's name and help come from the setting's constant, so a change there changes the
  // command line too.
  app.add_option(kTreeSetting.option, o.request.tree, ToolHelp(kTreeSetting))
      ->type_name("NAME")
      ->capture_default_str();
  // The limits are only printed in the help here: no check is attached, so the parser lets a
  // number outside them through.
  app.add_option(kStagesSetting.option, o.stages,
                 ToolHelp(kStagesSetting) + ", " + std::to_string(kStagesSetting.minimum) + " to " +
                     std::to_string(kStagesSetting.maximum))
      ->type_name("N")
      ->capture_default_str();
  // The pointer is kept so that --filter-value below can exclude this option.
  auto* filter = app.add_option(kFilterSetting.option, o.request.filter, ToolHelp(kFilterSetting))
                     ->type_name("NAME")
                     ->capture_default_str();
  // A callback sets filterValue only when the option is given; otherwise the request keeps its
  // initial value. Giving it together with the named filter is a parse error.
  app.add_option_function<int32_t>(
         "--filter-value", [&o](const int32_t& v) { o.request.filterValue = v; },
         "Raw \"QMF filter\" value, unchecked (a value outside the designs gives the module's unit-tap filter)")
      ->type_name("N")
      ->excludes(filter);
  app.add_option(kLayoutSetting.option, o.request.layout, ToolHelp(kLayoutSetting))
      ->type_name("NAME")
      ->capture_default_str();
  // The permitted sizes depend on another option: 3 stages need a multiple of 8, 4 stages a
  // multiple of 16.
  app.add_option(kFrameSetting.option, o.frame,
                 ToolHelp(kFrameSetting) + "; a multiple of 2^stages, at most " + std::to_string(kFrameSetting.maximum))
      ->type_name("N")
      ->capture_default_str();
  app.add_flag(kFlushSetting.option, o.noFlush, ToolHelp(kFlushSetting));
  app.add_option("--out", o.out, "Folder for the band files (several inputs: a folder each inside it)")
      ->type_name("DIR")
      ->capture_default_str();
  app.add_option(kFormatSetting.option, o.format, ToolHelp(kFormatSetting))
      ->type_name("NAME")
      ->capture_default_str();
  app.add_flag("--json", o.json, "Print the report as JSON (an error too)");
  app.add_option("--plot-response", o.plotResponse,
                 "Write the measured response of every band to FILE (.svg, .png or .pdf)")
      ->type_name("FILE");
  app.add_option("--plot-energy", o.plotEnergy, "Write the band energy over time to FILE (.svg, .png or .pdf)")
      ->type_name("FILE");
  app.add_option("--resynthesize", o.resynthesize,
                 "Rebuild the input from the bands into FILE (.wav, .flac, .aiff, ... by extension); print delay "
                 "and SNR")
      ->type_name("FILE");
  app.add_option("--stems", o.stems,
                 "Write one file per band into DIR, each band alone at the input rate, lined up with the input "
                 "and as long as it: together they rebuild it")
      ->type_name("DIR");
  app.add_option("--from-bands", o.fromBands,
                 "Rebuild from the band folder DIR (with --resynthesize FILE, --stems DIR or both)")
      ->type_name("DIR");
  // Zero and negative counts fail in the parser, which ends the run with kExitUsage.
  app.add_option("--jobs", o.jobs, "Inputs processed at once (default: the number of cores)")
      ->type_name("N")
      ->check(CLI::Range(1, 1024));
  app.add_flag("-q,--quiet", o.quiet, "No progress bar");
  bool version = false;
  app.add_flag("--version", version, "Print the tool's version and the module's name and version, then stop");
  bool web = false;
  app.add_flag("--web", web, "Print where the installed page is (open it in a browser), then stop");
  app.footer(
      "Exit status: 0 done; 1 the input, the module or an output file failed (in a batch: any input);\n"
      "2 a bad option value; 128 + N stopped by signal N (130 for Ctrl-C), nothing of the run left behind.\n"
      "Example: subbandize --plot-response response.svg --plot-energy energy.svg --resynthesize rebuilt.wav");

  // Looked up in the raw arguments because a failed parse may leave o.json unset, and that error
  // must still come out as JSON.
  bool json = false;
  for (int i = 1; i < argc; ++i) json = json || std::strcmp(argv[i], "--json") == 0;
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    return Stop(json, std::string(e.what()) + "; see subbandize --help", kExitUsage);
  }
  // Both flags act only after a successful parse, so a bad option beside them still fails; with
  // both given, the version wins.
  if (version) return PrintVersion(o.module);
  if (web) return PrintWebPage();
  try {
    return Run(o);
  } catch (const Failure& f) {
    // A Failure carries its own exit status; other standard exceptions end as kExitFailure.
    return Stop(json, f.what(), f.status());
  } catch (const std::exception& e) {
    return Stop(json, e.what(), kExitFailure);
  }
}
