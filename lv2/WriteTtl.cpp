// Writes the bundle's Turtle files from Ports.h, the settings table (stages, filter) and the engine (gain
// range, latency), so that the ports the host reads are the ports the plug-in has:  sbz_lv2_ttl BUNDLE_DIR BINARY MINOR MICRO
// (manifest.ttl and each plug-in's file into BUNDLE_DIR; BINARY the shared object's file name).
#include <cstdio>
#include <fstream>
#include <string>

#include "PlugIn/Algorithms/Multirate/Design.h"
#include "lv2/HarrisonExtensions.h"
#include "lv2/Ports.h"
#include "pipeline/Settings.h"

namespace {

using namespace sbzlv2;
using pipeline::Engine;

// The latency port's maximum: the deepest tree with the longest prototype.
int64_t MostLatency(const Variant& v) {
  // The stage count comes from the variant, which took it from the settings table, so a change of
  // the table's maximum reaches this figure without an edit here.
  return Engine::LatencyOf(pipeline::TreeShape{v.octave, v.maxStages, Engine::kBlock, 48000, sbz::kMostTaps});
}

// Goes first in each plug-in's file, since Turtle resolves a prefixed name only after its prefix
// is declared; a term from a new vocabulary needs its prefix added here. The two Harrison macros
// must expand to string literals, because they are joined to their neighbours at compile time.
const char* const kPrefixes =
    "@prefix doap:  <http://usefulinc.com/ns/doap#> .\n"
    "@prefix foaf:  <http://xmlns.com/foaf/0.1/> .\n"
    "@prefix hrt:   <" SBZ_HARRISON_ROUTING "> .\n"
    "@prefix idpy:  <" SBZ_HARRISON_INLINE_DISPLAY "> .\n"
    "@prefix lv2:   <http://lv2plug.in/ns/lv2core#> .\n"
    "@prefix pg:    <http://lv2plug.in/ns/ext/port-groups#> .\n"
    "@prefix rdf:   <http://www.w3.org/1999/02/22-rdf-syntax-ns#> .\n"
    "@prefix rdfs:  <http://www.w3.org/2000/01/rdf-schema#> .\n"
    "@prefix units: <http://lv2plug.in/ns/extensions/units#> .\n\n";

// Makes one bracketed node of the lv2:port list. The text in rest lands straight after the name's
// closing quote, so it must open with its own " ;" and end without a separator. Symbol and name go
// between quotes as they are, so they must hold no quote or backslash.
std::string Port(const char* kinds, uint32_t index, const std::string& symbol, const std::string& name,
                 const std::string& rest = "") {
  return "    [\n        a " + std::string(kinds) + " ;\n        lv2:index " + std::to_string(index) +
         " ;\n        lv2:symbol \"" + symbol + "\" ;\n        lv2:name \"" + name + "\"" + rest + "\n    ]";
}

// For controls the host sets. The latency port is a control output, so Plugin calls Port directly
// for it.
std::string Control(uint32_t index, const std::string& symbol, const std::string& name, const std::string& rest) {
  return Port("lv2:InputPort, lv2:ControlPort", index, symbol, name, rest);
}

// Port groups, so that a host can show the band outputs together and each band's gain, mute and solo
// together: one output group of every band output, and one group per band of its controls. A stereo
// plug-in's input and output are stereo groups (its main input and output), and so is each band's pair of
// outputs, a sub-group of the bands' group.
std::string BandsGroup(const Variant& v) { return std::string(v.uri) + "_bands"; }
// Band 3 of the mono octave plug-in gives a URI ending in "#octave_band3". The port entries and
// Groups both build their URIs with these helpers, so a port's pg:group names a group that is
// defined.
std::string ControlsGroup(const Variant& v, int32_t b) { return std::string(v.uri) + "_band" + std::to_string(b); }
// Groups defines these for stereo plug-ins alone; a mono band output must name the bands' group
// instead.
std::string BandOutGroup(const Variant& v, int32_t b) { return ControlsGroup(v, b) + "_out"; }
std::string InputGroup(const Variant& v) { return std::string(v.uri) + "_in"; }
std::string OutputGroup(const Variant& v) { return std::string(v.uri) + "_out"; }
// Opens with the separator, so it can be appended to a port's properties or stand as the whole of
// rest.
std::string MemberOf(const std::string& group) { return " ;\n        pg:group <" + group + ">"; }
// A stereo port's group and its side.
std::string StereoMemberOf(const std::string& group, int32_t channel) {
  // Channel 0 is left here, as in ChannelSuffix and in the L and R of the port names; the three
  // must agree or a host would show one side under the other's name.
  return MemberOf(group) + " ;\n        lv2:designation " + (channel == 0 ? "pg:left" : "pg:right");
}

// Returns complete statements, each closed by its own full stop, so they can follow the plug-in's
// statement in the file.
std::string Groups(const Variant& v) {
  // Written for mono too: mono band outputs belong to this group directly, stereo ones through
  // their pair's sub-group.
  std::string text = "<" + BandsGroup(v) + ">\n    a pg:OutputGroup, pg:DiscreteGroup ;\n    lv2:symbol \"bands\" ;\n" +
                     "    rdfs:label \"Bands\" .\n";
  if (v.channels == 2) {
    text += "\n<" + InputGroup(v) + ">\n    a pg:InputGroup, pg:StereoGroup ;\n    lv2:symbol \"in\" ;\n" +
            "    rdfs:label \"In\" .\n";
    text += "\n<" + OutputGroup(v) + ">\n    a pg:OutputGroup, pg:StereoGroup ;\n    lv2:symbol \"out\" ;\n" +
            "    rdfs:label \"Out\" .\n";
    for (int32_t b = 0; b < v.maxBands; ++b)
      text += "\n<" + BandOutGroup(v, b) + ">\n    a pg:OutputGroup, pg:StereoGroup ;\n    lv2:symbol \"band" +
              std::to_string(b) + "_out\" ;\n    rdfs:label \"Band " + std::to_string(b) + " out\" ;\n" +
              "    pg:subGroupOf <" + BandsGroup(v) + "> .\n";
  }
  // One group per band even in stereo, because a band's gain, mute and solo serve both channels.
  for (int32_t b = 0; b < v.maxBands; ++b)
    text += "\n<" + ControlsGroup(v, b) + ">\n    a pg:InputGroup ;\n    lv2:symbol \"band" + std::to_string(b) +
            "_controls\" ;\n    rdfs:label \"Band " + std::to_string(b) + "\" .\n";
  return text;
}

// The Harrison extensions' terms, typed for validators (lv2-dev does not describe them).
const char* const kHarrisonTerms =
    "hrt:connectAllOutputs\n    a lv2:Feature .\n\nidpy:queue_draw\n    a lv2:Feature .\n\n"
    "idpy:interface\n    a lv2:ExtensionData .\n\n";

// Collects the port list first, then sets it into the plug-in's statement. Minor and micro are
// pasted in unquoted as Turtle numbers, so the caller must pass plain digits.
std::string Plugin(const Variant& v, const std::string& minor, const std::string& micro) {
  std::string ports;
  // The comma goes before each port but the first, so the list ends clean for the full stop that
  // closes the statement.
  auto add = [&](const std::string& p) { ports += (ports.empty() ? "" : " ,\n") + p; };
  const bool stereo = v.channels == 2;
  const char* const sides[] = {" L", " R"};
  // The blocks from here to the solo ports follow ascending index, but each index comes from
  // Ports.h and not from a count kept here, so the order of the text cannot shift a port.
  for (int32_t c = 0; c < v.channels; ++c)
    add(Port("lv2:InputPort, lv2:AudioPort", InPort(v, c), InSymbol(v, c), std::string("In") + (stereo ? sides[c] : ""),
             stereo ? StereoMemberOf(InputGroup(v), c) : ""));
  for (int32_t c = 0; c < v.channels; ++c)
    add(Port("lv2:OutputPort, lv2:AudioPort", OutPort(v, c), OutSymbol(v, c), std::string("Out") + (stereo ? sides[c] : ""),
             " ;\n        rdfs:comment \"The bands after gain, mute and solo, summed\"" +
                 (stereo ? StereoMemberOf(OutputGroup(v), c) : "")));
  // The same table entry that filled the variant, so the port's maximum equals v.maxStages, the
  // count the band ports are sized for.
  const pipeline::StageRange stages = pipeline::StagesFor(pipeline::Face::kPlugin, v.octave);
  add(Control(StagesPort(v), pipeline::kStagesSetting.symbol, pipeline::kStagesSetting.label,
              " ;\n        lv2:portProperty lv2:integer ;\n        lv2:default " + std::to_string(stages.fallback) +
                  " ;\n        lv2:minimum " + std::to_string(stages.minimum) + " ;\n        lv2:maximum " +
                  std::to_string(stages.maximum)));
  const pipeline::Setting& filter = pipeline::kFilterSetting;
  std::string points;
  // One scale point per choice, with commas between them only; together they are the object of the
  // lv2:scalePoint that ends the text below.
  for (int32_t f = 0; f < filter.choiceCount; ++f)
    points += std::string(f ? " ,\n" : "") + "            [ rdfs:label \"" + filter.choices[f].label +
              "\" ; rdf:value " + std::to_string(filter.choices[f].value) + " ]";
  // Minimum and maximum are the first and last choices' values, so the settings table must list
  // the choices in ascending order of value.
  add(Control(FilterPort(v), filter.symbol, filter.label,
              " ;\n        lv2:portProperty lv2:integer, lv2:enumeration ;\n        lv2:default " +
                  std::to_string(pipeline::DefaultChoice(filter).value) + " ;\n        lv2:minimum " +
                  std::to_string(filter.choices[0].value) + " ;\n        lv2:maximum " +
                  std::to_string(filter.choices[filter.choiceCount - 1].value) + " ;\n        lv2:scalePoint\n" + points));
  // The designation lets a host drive this port from its own bypass switch; it starts at 1,
  // processing.
  add(Control(EnabledPort(v), "enabled", "Enabled",
              " ;\n        lv2:designation lv2:enabled ;\n        lv2:portProperty lv2:toggled ;\n"
              "        lv2:default 1 ;\n        lv2:minimum 0 ;\n        lv2:maximum 1"));
  // The designation and lv2:reportsLatency tell the host to read its delay compensation, in
  // frames, from this port.
  add(Port("lv2:OutputPort, lv2:ControlPort", LatencyPort(v), "latency", "Latency",
           " ;\n        lv2:designation lv2:latency ;\n        lv2:portProperty lv2:reportsLatency, lv2:integer ;\n"
           "        lv2:minimum 0 ;\n        lv2:maximum " + std::to_string(MostLatency(v)) +
               " ;\n        units:unit units:frame"));
  // Every band up to maxBands gets its ports whatever the stage count, because an LV2 plug-in's
  // port list is fixed. Band outside and channel inside matches BandPort: in the stereo octave
  // plug-in band 3 right is 8 + 2*3 + 1 = 15.
  for (int32_t b = 0; b < v.maxBands; ++b)
    for (int32_t c = 0; c < v.channels; ++c)
      add(Port("lv2:OutputPort, lv2:AudioPort", BandPort(v, b, c), BandSymbol(v, b, c),
               "Band " + std::to_string(b) + (stereo ? sides[c] : ""),
               " ;\n        rdfs:comment \"Band " + std::to_string(b) +
                   " alone at the input rate, bands in ascending frequency; silent beyond the stage count's bands\"" +
                   (stereo ? StereoMemberOf(BandOutGroup(v, b), c) : MemberOf(BandsGroup(v)))));
  // The limits are cut to whole numbers and given ".0", so the engine's gain limits must be whole
  // decibels: 12.5 would be written as 12.0. With stereo octave, gain0 is 8 + 2*9 = 26, mute0 35
  // and solo0 44, 53 ports in all.
  for (int32_t b = 0; b < v.maxBands; ++b)
    add(Control(GainPort(v, b), "gain" + std::to_string(b), "Band " + std::to_string(b) + " gain",
                " ;\n        lv2:default 0.0 ;\n        lv2:minimum " + std::to_string(static_cast<int>(Engine::kMinGainDb)) +
                    ".0 ;\n        lv2:maximum " + std::to_string(static_cast<int>(Engine::kMaxGainDb)) +
                    ".0 ;\n        units:unit units:db" + MemberOf(ControlsGroup(v, b))));
  for (int32_t b = 0; b < v.maxBands; ++b)
    add(Control(MutePort(v, b), "mute" + std::to_string(b), "Band " + std::to_string(b) + " mute",
                " ;\n        lv2:portProperty lv2:toggled ;\n        lv2:default 0 ;\n        lv2:minimum 0 ;\n"
                "        lv2:maximum 1" + MemberOf(ControlsGroup(v, b))));
  for (int32_t b = 0; b < v.maxBands; ++b)
    add(Control(SoloPort(v, b), "solo" + std::to_string(b), "Band " + std::to_string(b) + " solo",
                " ;\n        lv2:portProperty lv2:toggled ;\n        lv2:default 0 ;\n        lv2:minimum 0 ;\n"
                "        lv2:maximum 1" + MemberOf(ControlsGroup(v, b))));
  // The std::string comes first because two character pointers cannot be joined with +. The
  // features are optional, so hosts without the Harrison extensions can still load the plug-in.
  // Main input and output are named for stereo only, as Groups defines those groups only there.
  return std::string(kPrefixes) + kHarrisonTerms + "<" + kProjectUri + "#maintainer>\n    a foaf:Person ;\n" +
         "    foaf:name \"Subbandizer maintainers\" ;\n    foaf:homepage <" + kProjectUri + "> .\n\n<" + v.uri +
         ">\n    a lv2:Plugin, lv2:FilterPlugin, doap:Project ;\n    doap:name \"" + v.name + "\" ;\n" +
         "    doap:license <http://opensource.org/licenses/isc> ;\n    doap:maintainer <" + kProjectUri +
         "#maintainer> ;\n    lv2:minorVersion " + minor + " ;\n    lv2:microVersion " + micro + " ;\n" +
         "    rdfs:comment \"Sub-band analysis: the input split by a tree of two-band QMF stages (" +
         (v.octave ? "octave" : "uniform") +
         "-spaced), each band rebuilt alone at the input rate" + (stereo ? ", for each of two channels" : "") +
         ".\" ;\n"
         "    lv2:optionalFeature lv2:hardRTCapable, hrt:connectAllOutputs, idpy:queue_draw ;\n"
         "    lv2:extensionData idpy:interface ;\n" +
         (stereo ? "    pg:mainInput <" + InputGroup(v) + "> ;\n    pg:mainOutput <" + OutputGroup(v) + "> ;\n" : "") +
         "    lv2:port\n" + ports + " .\n\n" + Groups(v);
}

// Binary mode keeps the line ends the same on every platform. The folder must exist already, as a
// stream creates none; a failed open also fails the insertion, so the one test at the end covers
// it.
bool Write(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
  return static_cast<bool>(out);
}

}  // namespace

// Exits with 2 for wrong arguments, 1 for a file that could not be written and 0 otherwise, so a
// build step can stop on failure.
int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: sbz_lv2_ttl BUNDLE_DIR BINARY MINOR MICRO\n");
    return 2;
  }
  const std::string dir = argv[1], binary = argv[2];
  std::string manifest = "@prefix lv2:  <http://lv2plug.in/ns/lv2core#> .\n"
                         "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n";
  for (const Variant& v : kVariants) {
    // The binary and the plug-in's file are relative references, resolved against the manifest's
    // own place, so both must lie in the bundle folder under these names.
    manifest += std::string("\n<") + v.uri + ">\n    a lv2:Plugin ;\n    lv2:binary <" + binary +
                "> ;\n    rdfs:seeAlso <" + v.ttl + "> .\n";
    // Stops at the first failure; the manifest is written last, so no new one then points to a
    // plug-in file that failed.
    if (!Write(dir + "/" + v.ttl, Plugin(v, argv[3], argv[4]))) return 1;
  }
  return Write(dir + "/manifest.ttl", manifest) ? 0 : 1;
}
