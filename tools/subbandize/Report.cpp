#include "tools/subbandize/Report.h"

#include <cmath>
#include <cstdio>
#include <limits>
#include <sstream>

#include "tools/subbandize/Plots.h"

namespace subbandize {

namespace {

std::string Fmt(const char* format, double v) {
  if (!std::isfinite(v)) return v < 0 ? "-inf" : "inf";
  char buf[64];
  std::snprintf(buf, sizeof buf, format, v);
  return buf;
}

std::string Quote(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\')
      out += '\\', out += static_cast<char>(c);
    else if (c == '\n')
      out += "\\n";
    else if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else
      out += static_cast<char>(c);
  }
  return out + "\"";
}

std::string JsonNumber(double v) {
  if (!std::isfinite(v)) return "null";
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.10g", v);
  return buf;
}

double PeakDb(const BandReport& b) {
  return b.peak > 0 ? 20 * std::log10(b.peak) : -std::numeric_limits<double>::infinity();
}
double RmsDb(const BandReport& b) { return b.count ? Db(b.sumSquares / static_cast<double>(b.count)) : Db(0); }

}  // namespace

double Db(double power) { return power > 0 ? 10 * std::log10(power) : -std::numeric_limits<double>::infinity(); }

bool ResynthesisReport::DelayMatches() const {
  if (!moduleDelay) return false;
  for (const auto& c : channels)
    if (c.delay != *moduleDelay) return false;
  return !channels.empty();
}

std::string TextReport(const RunReport& r) {
  std::ostringstream s;
  s << "module   " << r.module << "\n"
    << "input    " << r.input << " (" << r.inputFormat << "): " << r.channels
    << (r.channels == 1 ? " channel, " : " channels, ") << r.rate << " Hz, " << r.frames << " samples, "
    << Fmt("%.3f", static_cast<double>(r.frames) / r.rate) << " s\n"
    << "blocks   " << r.blocks << " of " << r.frame << " samples";
  if (r.padding)
    s << "; the last block held " << r.frame - r.padding << " samples and was zero-padded with " << r.padding;
  s << "\nsettings " << r.tree << ", " << r.stages << " stages, " << r.filter << ", " << r.layout
    << " output, one effect per channel\n\n";
  size_t width = 0;
  for (const auto& t : r.texts) width = std::max(width, t.first.size());
  for (const auto& t : r.texts)
    s << t.first << std::string(width - t.first.size() + 2, ' ') << "\"" << t.second << "\"\n";
  s << "\n band  range [Hz]               rate [Hz]    samples  peak [dBFS]  RMS [dBFS]  energy\n";
  bool rounded = false;
  for (const auto& b : r.bands) {
    char line[256];
    const std::string range = FormatHz(b.low) + " - " + FormatHz(b.high);
    const bool whole = std::fabs(b.rate - std::round(b.rate)) < 1e-9;
    rounded = rounded || !whole;
    std::snprintf(line, sizeof line, "%5d  %-22s %11s%s %10lld  %11s  %10s  %5.1f %%\n", b.index, range.c_str(),
                  FormatHz(b.rate).c_str(), whole ? " " : "*", static_cast<long long>(b.samples),
                  Fmt("%.1f", PeakDb(b)).c_str(), Fmt("%.1f", RmsDb(b)).c_str(), 100 * b.share);
    s << line;
  }
  if (rounded) s << "  * not a whole number of hertz: the WAV header holds it rounded\n";
  s << "\nfiles (" << r.outputFormat << ")\n";
  if (!r.serialFile.empty())
    s << "  " << r.serialFile << "  (serial layout: all bands on one pin, as the host receives it)\n";
  for (const auto& b : r.bands)
    if (!b.file.empty()) s << "  " << b.file << "\n";
  for (const auto& p : r.pictures) s << "  " << p << "\n";
  const auto& rs = r.resynthesis;
  if (rs.asked) {
    s << "\nresynthesis\n";
    if (!rs.refusal.empty()) s << "  " << rs.refusal << "\n";
    for (size_t c = 0; c < rs.channels.size(); ++c) {
      const auto& a = rs.channels[c];
      s << "  " << (rs.channels.size() > 1 ? "channel " + std::to_string(c) + ": " : "") << "delay " << a.delay
        << " samples (";
      if (rs.moduleDelay)
        s << "\"Info ORVS\" says " << *rs.moduleDelay << (a.delay == *rs.moduleDelay ? ": equal" : ": DIFFERENT");
      else
        s << "\"Info ORVS\" gives no bank delay";
      if (a.Ambiguous())
        s << "; one of " << a.peaks.size()
          << " equal correlation peaks: the input is too narrow-band to single out one";
      s << "), SNR " << Fmt("%.2f", a.snrDb) << " dB over " << a.compared << " samples";
      if (rs.targetDb)
        s << " (target " << Fmt("%.0f", *rs.targetDb) << " dB: " << (a.snrDb >= *rs.targetDb ? "met" : "NOT met")
          << ")";
      s << "\n";
    }
    if (!rs.file.empty())
      s << "  " << rs.file << "  (rebuilt signal, advanced by the measured delay to line up with the input)\n";
  }
  for (const auto& v : r.violations) s << "warning: the module breached the host contract: " << v << "\n";
  return s.str();
}

std::string JsonReport(const RunReport& r) {
  std::ostringstream s;
  s << "{\n  \"module\": " << Quote(r.module) << ",\n  \"input\": {\"name\": " << Quote(r.input)
    << ", \"format\": " << Quote(r.inputFormat) << ", \"channels\": " << r.channels << ", \"sampleRate\": " << r.rate
    << ", \"samples\": " << r.frames << "},\n  \"blocks\": {\"frame\": " << r.frame << ", \"count\": " << r.blocks
    << ", \"padding\": " << r.padding << "},\n  \"settings\": {\"tree\": " << Quote(r.tree)
    << ", \"stages\": " << r.stages << ", \"filter\": " << Quote(r.filter) << ", \"layout\": " << Quote(r.layout)
    << "},\n  \"texts\": {";
  for (size_t i = 0; i < r.texts.size(); ++i)
    s << (i ? ", " : "") << Quote(r.texts[i].first) << ": " << Quote(r.texts[i].second);
  s << "},\n  \"bands\": [\n";
  for (size_t i = 0; i < r.bands.size(); ++i) {
    const auto& b = r.bands[i];
    s << "    {\"index\": " << b.index << ", \"low\": " << JsonNumber(b.low) << ", \"high\": " << JsonNumber(b.high)
      << ", \"sampleRate\": " << JsonNumber(b.rate) << ", \"samples\": " << b.samples
      << ", \"peakDbfs\": " << JsonNumber(PeakDb(b)) << ", \"rmsDbfs\": " << JsonNumber(RmsDb(b))
      << ", \"energyShare\": " << JsonNumber(b.share) << ", \"file\": " << (b.file.empty() ? "null" : Quote(b.file))
      << "}" << (i + 1 < r.bands.size() ? "," : "") << "\n";
  }
  s << "  ],\n  \"outputFormat\": " << Quote(r.outputFormat)
    << ",\n  \"serialFile\": " << (r.serialFile.empty() ? "null" : Quote(r.serialFile)) << ",\n  \"pictures\": [";
  for (size_t i = 0; i < r.pictures.size(); ++i) s << (i ? ", " : "") << Quote(r.pictures[i]);
  s << "],\n  \"resynthesis\": ";
  const auto& rs = r.resynthesis;
  if (!rs.asked)
    s << "null";
  else {
    s << "{\"refusal\": " << (rs.refusal.empty() ? "null" : Quote(rs.refusal))
      << ", \"file\": " << (rs.file.empty() ? "null" : Quote(rs.file))
      << ", \"moduleDelay\": " << (rs.moduleDelay ? std::to_string(*rs.moduleDelay) : "null")
      << ", \"targetDb\": " << (rs.targetDb ? JsonNumber(*rs.targetDb) : "null") << ", \"channels\": [";
    for (size_t c = 0; c < rs.channels.size(); ++c)
      s << (c ? ", " : "") << "{\"delay\": " << rs.channels[c].delay
        << ", \"snrDb\": " << JsonNumber(rs.channels[c].snrDb) << ", \"compared\": " << rs.channels[c].compared
        << ", \"ambiguous\": " << (rs.channels[c].Ambiguous() ? "true" : "false") << "}";
    s << "]}";
  }
  s << ",\n  \"violations\": [";
  for (size_t i = 0; i < r.violations.size(); ++i) s << (i ? ", " : "") << Quote(r.violations[i]);
  s << "]\n}\n";
  return s.str();
}

}  // namespace subbandize
