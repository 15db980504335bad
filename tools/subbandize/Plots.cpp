#include "tools/subbandize/Plots.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <sstream>

namespace subbandize {

namespace {

constexpr int kWidth = 960;

std::string Escape(const std::string& s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string Num(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f", v);
  return buf;
}

std::string Rgb(double r, double g, double b) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "#%02x%02x%02x", static_cast<int>(std::lround(std::clamp(r, 0.0, 255.0))),
                static_cast<int>(std::lround(std::clamp(g, 0.0, 255.0))),
                static_cast<int>(std::lround(std::clamp(b, 0.0, 255.0))));
  return buf;
}

// Distinct colours for a few bands, a hue ramp from blue to red for many.
std::string BandColour(int band, int count) {
  static const char* palette[] = {"#1f77b4", "#ff7f0e", "#2ca02c", "#d62728", "#9467bd",
                                  "#8c564b", "#e377c2", "#7f7f7f", "#bcbd22", "#17becf"};
  if (count <= 10) return palette[band];
  const double hue = 240.0 * (1.0 - static_cast<double>(band) / (count - 1));  // degrees, 240 blue .. 0 red
  const double x = 1.0 - std::fabs(std::fmod(hue / 60.0, 2.0) - 1.0);
  double r = 0, g = 0, b = 0;
  if (hue < 60)
    r = 1, g = x;
  else if (hue < 120)
    r = x, g = 1;
  else if (hue < 180)
    g = 1, b = x;
  else
    b = 1, g = x;
  return Rgb(40 + 180 * r, 40 + 160 * g, 40 + 180 * b);
}

// Dark to light through purple and orange; t in 0..1.
std::string HeatColour(double t) {
  static const double stops[][3] = {{0, 0, 4}, {80, 18, 123}, {182, 54, 121}, {251, 136, 97}, {252, 253, 191}};
  t = std::clamp(t, 0.0, 1.0) * 4.0;
  const int i = std::min(3, static_cast<int>(t));
  const double f = t - i;
  return Rgb(stops[i][0] + f * (stops[i + 1][0] - stops[i][0]), stops[i][1] + f * (stops[i + 1][1] - stops[i][1]),
             stops[i][2] + f * (stops[i + 1][2] - stops[i][2]));
}

std::string Header(int height, const std::string& title, const std::string& subtitle) {
  std::ostringstream s;
  s << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << kWidth << "\" height=\"" << height << "\" viewBox=\"0 0 "
    << kWidth << " " << height << "\" font-family=\"Helvetica, Arial, sans-serif\" font-size=\"12\">\n"
    << "<title>" << Escape(title) << "</title>\n"
    << "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n"
    << "<text x=\"" << kWidth / 2 << "\" y=\"22\" text-anchor=\"middle\" font-size=\"16\" font-weight=\"bold\">"
    << Escape(title) << "</text>\n"
    << "<text x=\"" << kWidth / 2 << "\" y=\"40\" text-anchor=\"middle\" fill=\"#444\">" << Escape(subtitle)
    << "</text>\n";
  return s.str();
}

std::string RangeLabel(const TreeShape& shape, int band) {
  return "band " + std::to_string(band) + ": " + FormatHz(shape.BandLow(band)) + "\u2013" +
         FormatHz(shape.BandHigh(band)) + " Hz";
}

}  // namespace

std::string FormatHz(double hz) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.6g", hz);
  return buf;
}

std::string ResponseSvg(const TreeShape& shape, const std::string& subtitle, const std::vector<double>& frequencies,
                        const std::vector<std::vector<double>>& gainDb) {
  const int height = 560;
  const double x0 = 70, x1 = kWidth - 230, y0 = 60, y1 = height - 60;
  const double fLo = frequencies.front(), fHi = shape.rate / 2;
  const double dbTop = 10, dbFloor = -120;
  auto X = [&](double f) { return x0 + (x1 - x0) * std::log10(f / fLo) / std::log10(fHi / fLo); };
  auto Y = [&](double db) { return y0 + (y1 - y0) * (dbTop - std::clamp(db, dbFloor, dbTop)) / (dbTop - dbFloor); };
  std::ostringstream s;
  s << Header(height, "Magnitude response of every band, measured through the module", subtitle);
  // Grid and axes: decades and their 2..9 multiples; 10 dB steps.
  s << "<g stroke=\"#ddd\" stroke-width=\"1\">\n";
  for (double decade = std::pow(10.0, std::floor(std::log10(fLo))); decade < fHi; decade *= 10)
    for (int m = 1; m < 10; ++m) {
      const double f = decade * m;
      if (f < fLo || f > fHi) continue;
      s << "<line x1=\"" << Num(X(f)) << "\" y1=\"" << y0 << "\" x2=\"" << Num(X(f)) << "\" y2=\"" << y1 << "\""
        << (m == 1 ? " stroke=\"#bbb\"" : "") << "/>\n";
    }
  for (double db = dbTop; db >= dbFloor; db -= 10)
    s << "<line x1=\"" << x0 << "\" y1=\"" << Num(Y(db)) << "\" x2=\"" << x1 << "\" y2=\"" << Num(Y(db)) << "\"/>\n";
  s << "</g>\n<g fill=\"#222\">\n";
  for (double decade = std::pow(10.0, std::ceil(std::log10(fLo))); decade <= fHi; decade *= 10)
    s << "<text x=\"" << Num(X(decade)) << "\" y=\"" << y1 + 16 << "\" text-anchor=\"middle\">"
      << (decade >= 1000 ? FormatHz(decade / 1000) + "k" : FormatHz(decade)) << "</text>\n";
  for (double db = dbTop; db >= dbFloor; db -= 20)
    s << "<text x=\"" << x0 - 6 << "\" y=\"" << Num(Y(db) + 4) << "\" text-anchor=\"end\">" << db << "</text>\n";
  s << "<text x=\"" << (x0 + x1) / 2 << "\" y=\"" << y1 + 36
    << "\" text-anchor=\"middle\">frequency of the input sine [Hz], log scale</text>\n"
    << "<text transform=\"translate(20 " << (y0 + y1) / 2
    << ") rotate(-90)\" text-anchor=\"middle\">band power relative to the input sine [dB]</text>\n"
    << "</g>\n<rect x=\"" << x0 << "\" y=\"" << y0 << "\" width=\"" << x1 - x0 << "\" height=\"" << y1 - y0
    << "\" fill=\"none\" stroke=\"#222\"/>\n";
  const int bands = shape.BandCount();
  s << "<g fill=\"none\" stroke-width=\"1.5\" stroke-linejoin=\"round\">\n";
  for (int b = 0; b < bands; ++b) {
    s << "<polyline class=\"band\" data-band=\"" << b << "\" stroke=\"" << BandColour(b, bands) << "\" points=\"";
    for (size_t i = 0; i < frequencies.size(); ++i)
      s << (i ? " " : "") << Num(X(frequencies[i])) << "," << Num(Y(gainDb[static_cast<size_t>(b)][i]));
    s << "\"><title>" << Escape(RangeLabel(shape, b)) << "</title></polyline>\n";
  }
  s << "</g>\n";
  // Legend: every band when they fit, otherwise the colour ramp's two ends.
  const double lx = x1 + 20;
  s << "<g>\n<text x=\"" << lx << "\" y=\"" << y0 + 4 << "\" font-weight=\"bold\">bands</text>\n";
  const int shown = bands <= 24 ? bands : 0;
  for (int b = 0; b < shown; ++b) {
    const double ly = y0 + 22 + 17 * b;
    s << "<line x1=\"" << lx << "\" y1=\"" << ly - 4 << "\" x2=\"" << lx + 22 << "\" y2=\"" << ly - 4 << "\" stroke=\""
      << BandColour(b, bands) << "\" stroke-width=\"3\"/>\n<text x=\"" << lx + 28 << "\" y=\"" << ly << "\">"
      << Escape(RangeLabel(shape, b)) << "</text>\n";
  }
  if (!shown)
    s << "<text x=\"" << lx << "\" y=\"" << y0 + 22 << "\">" << bands << " bands of " << FormatHz(shape.BandHigh(0))
      << " Hz,</text>\n<text x=\"" << lx << "\" y=\"" << y0 + 39 << "\" fill=\"" << BandColour(0, bands)
      << "\">band 0 blue</text>\n<text x=\"" << lx << "\" y=\"" << y0 + 56 << "\" fill=\""
      << BandColour(bands - 1, bands) << "\">to band " << bands - 1 << " red</text>\n";
  s << "<text x=\"" << lx << "\" y=\"" << y1 << "\" fill=\"#666\" font-size=\"10\">floor at " << dbFloor
    << " dB</text>\n";
  s << "</g>\n</svg>\n";
  return s.str();
}

std::string EnergySvg(const TreeShape& shape, const std::string& subtitle, double columnSeconds,
                      const std::vector<std::vector<double>>& energyDb) {
  const int bands = shape.BandCount();
  const int columns = energyDb.empty() ? 0 : static_cast<int>(energyDb[0].size());
  const double rowHeight = std::clamp(420.0 / bands, 2.0, 56.0);
  size_t longest = 0;
  for (int b = 0; b < bands; ++b) longest = std::max(longest, RangeLabel(shape, b).size());
  // Room for the row labels at about 6.5 px a character of the 12 px font.
  const double x0 = std::max(150.0, 16 + 6.5 * static_cast<double>(longest)), x1 = kWidth - 110, y0 = 60,
               y1 = y0 + rowHeight * bands;
  const int height = static_cast<int>(y1) + 70;
  double top = -std::numeric_limits<double>::infinity();
  for (const auto& row : energyDb)
    for (double v : row) top = std::max(top, v);
  if (!std::isfinite(top)) top = 0;
  top = std::ceil(top / 10) * 10;
  const double range = 90;  // dB shown below the loudest cell
  const int levels = 64;    // colour steps; equal neighbours merge into one rectangle
  std::ostringstream s;
  s << Header(height, "Band energy over time", subtitle);
  const double cw = (x1 - x0) / std::max(1, columns);
  for (int b = 0; b < bands; ++b) {
    // Band 0 at the bottom: frequency rises upwards.
    const double y = y1 - rowHeight * (b + 1);
    s << "<g class=\"band\" data-band=\"" << b << "\"><title>" << Escape(RangeLabel(shape, b)) << "</title>";
    int c = 0;
    while (c < columns) {
      const double v = energyDb[static_cast<size_t>(b)][static_cast<size_t>(c)];
      const int level =
          std::isfinite(v) ? std::clamp(static_cast<int>((v - (top - range)) / range * levels), 0, levels) : 0;
      int end = c + 1;
      while (end < columns) {
        const double w = energyDb[static_cast<size_t>(b)][static_cast<size_t>(end)];
        const int l =
            std::isfinite(w) ? std::clamp(static_cast<int>((w - (top - range)) / range * levels), 0, levels) : 0;
        if (l != level) break;
        ++end;
      }
      s << "<rect x=\"" << Num(x0 + c * cw) << "\" y=\"" << Num(y) << "\" width=\"" << Num((end - c) * cw + 0.3)
        << "\" height=\"" << Num(rowHeight + 0.3) << "\" fill=\"" << HeatColour(static_cast<double>(level) / levels)
        << "\"/>";
      c = end;
    }
    s << "</g>\n";
  }
  s << "<rect x=\"" << x0 << "\" y=\"" << y0 << "\" width=\"" << x1 - x0 << "\" height=\"" << y1 - y0
    << "\" fill=\"none\" stroke=\"#222\"/>\n<g fill=\"#222\">\n";
  // Row labels: every band when rows are tall enough, otherwise a selection.
  const int every = std::max(1, static_cast<int>(std::ceil(13.0 / rowHeight)));
  for (int b = 0; b < bands; b += every)
    s << "<text x=\"" << x0 - 6 << "\" y=\"" << Num(y1 - rowHeight * (b + 0.5) + 4) << "\" text-anchor=\"end\">"
      << Escape(RangeLabel(shape, b)) << "</text>\n";
  // Time axis.
  const double seconds = columnSeconds * columns;
  static const double steps[] = {0.01, 0.02, 0.05, 0.1, 0.2, 0.5, 1, 2, 5, 10, 20, 30, 60, 120, 300, 600, 1800, 3600};
  double step = 7200;
  for (double candidate : steps)
    if (seconds / candidate <= 12) {
      step = candidate;
      break;
    }
  for (double t = 0; t <= seconds + 1e-9; t += step) {
    const double x = x0 + (x1 - x0) * t / seconds;
    s << "<line x1=\"" << Num(x) << "\" y1=\"" << Num(y1) << "\" x2=\"" << Num(x) << "\" y2=\"" << Num(y1 + 5)
      << "\" stroke=\"#222\"/><text x=\"" << Num(x) << "\" y=\"" << Num(y1 + 18) << "\" text-anchor=\"middle\">"
      << FormatHz(std::round(t * 1000) / 1000) << "</text>\n";
  }
  s << "<text x=\"" << (x0 + x1) / 2 << "\" y=\"" << Num(y1 + 36)
    << "\" text-anchor=\"middle\">time [s]; each band shifted "
    << "back by its path delay through the tree, so that a transient lines up across the bands</text>\n";
  // Colour bar.
  const double bx = x1 + 30, bw = 16;
  for (int i = 0; i < levels; ++i) {
    const double t = static_cast<double>(i) / (levels - 1);
    s << "<rect x=\"" << bx << "\" y=\"" << Num(y1 - (y1 - y0) * (i + 1) / levels) << "\" width=\"" << bw
      << "\" height=\"" << Num((y1 - y0) / levels + 0.3) << "\" fill=\"" << HeatColour(t) << "\"/>";
  }
  s << "\n";
  for (double db = top; db >= top - range; db -= 30)
    s << "<text x=\"" << bx + bw + 4 << "\" y=\"" << Num(y1 - (y1 - y0) * (db - (top - range)) / range + 4) << "\">"
      << db << "</text>\n";
  s << "<text x=\"" << bx << "\" y=\"" << y0 - 8 << "\">dBFS</text>\n</g>\n</svg>\n";
  return s.str();
}

}  // namespace subbandize
