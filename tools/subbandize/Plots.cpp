#include "tools/subbandize/Plots.h"

#include <cairo-pdf.h>
#include <cairo-svg.h>
#include <cairo.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <limits>

#include "pipeline/Failure.h"
#include "pipeline/Settings.h"

namespace fs = std::filesystem;

namespace subbandize {

using namespace pipeline;  // the tool is a face over the pipeline: its names, unqualified, in this file

namespace {

constexpr char kFont[] = "sans-serif";
constexpr char kMinus[] = "\u2212";
constexpr char kDash[] = "\u2013";

struct Colour {
  double r, g, b;
};
constexpr Colour kInk{0.13, 0.13, 0.13}, kGrey{0.4, 0.4, 0.4}, kGrid{0.87, 0.87, 0.87}, kGridStrong{0.73, 0.73, 0.73};

Colour Hex(unsigned rgb) { return {((rgb >> 16) & 255) / 255.0, ((rgb >> 8) & 255) / 255.0, (rgb & 255) / 255.0}; }

// Distinct colours for up to nine bands (no grey, which would read as grid), a hue ramp from blue to red
// for more.
Colour BandColour(int band, int count) {
  static const unsigned palette[] = {0x1f77b4, 0xff7f0e, 0x2ca02c, 0xd62728, 0x9467bd,
                                     0x8c564b, 0xe377c2, 0xbcbd22, 0x17becf};
  if (count <= static_cast<int>(std::size(palette))) return Hex(palette[band]);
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
  return {(40 + 180 * r) / 255, (40 + 160 * g) / 255, (40 + 180 * b) / 255};
}

// Dark to light through purple and orange; t in 0..1.
Colour HeatColour(double t) {
  static const double stops[][3] = {{0, 0, 4}, {80, 18, 123}, {182, 54, 121}, {251, 136, 97}, {252, 253, 191}};
  t = std::clamp(t, 0.0, 1.0) * 4.0;
  const int i = std::min(3, static_cast<int>(t));
  const double f = t - i;
  auto mix = [&](int k) { return (stops[i][k] + f * (stops[i + 1][k] - stops[i][k])) / 255; };
  return {mix(0), mix(1), mix(2)};
}

// A whole number of decibels with a real minus sign, and never a signed zero.
std::string Decibels(double db) {
  const long v = std::lround(db);
  return v < 0 ? kMinus + std::to_string(-v) : std::to_string(v);
}

// Axis ticks in hertz: "500", "1k", "1.5k", "24k".
std::string HzTick(double hz) { return hz >= 1000 ? FormatHz(hz / 1000) + "k" : FormatHz(hz); }

std::string RangeLabel(const TreeShape& shape, int band) {
  return "band " + std::to_string(band) + ": " + FormatHz(shape.BandLow(band)) + kDash + FormatHz(shape.BandHigh(band)) +
         " Hz";
}

// The smallest step of 1, 2 or 5 times a power of ten that cuts `span` into at most `most` pieces.
double NiceStep(double span, int most) {
  const double raw = span / most;
  const double decade = std::pow(10.0, std::floor(std::log10(raw)));
  for (double m : {1.0, 2.0, 2.5, 5.0, 10.0})
    if (m * decade >= raw) return m * decade;
  return 10 * decade;
}

cairo_status_t Append(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

// One picture being drawn, in units of 1/96 inch for SVG (pixels), points for PDF, and kPngScale
// pixels per unit for PNG; y grows downwards.
class Canvas {
 public:
  Canvas(PictureFormat format, double width, double height, const std::string& title) : format_(format) {
    switch (format) {
      case PictureFormat::kSvg:
        surface_ = cairo_svg_surface_create_for_stream(Append, &bytes_, width, height);
        cairo_svg_surface_set_document_unit(surface_, CAIRO_SVG_UNIT_PX);
        break;
      case PictureFormat::kPdf:
        surface_ = cairo_pdf_surface_create_for_stream(Append, &bytes_, width, height);
        cairo_pdf_surface_set_metadata(surface_, CAIRO_PDF_METADATA_TITLE, title.c_str());
        cairo_pdf_surface_set_metadata(surface_, CAIRO_PDF_METADATA_CREATOR, "subbandize");
        break;
      case PictureFormat::kPng:
        surface_ = cairo_image_surface_create(CAIRO_FORMAT_RGB24, static_cast<int>(std::ceil(width * kPngScale)),
                                              static_cast<int>(std::ceil(height * kPngScale)));
        break;
    }
    cr_ = cairo_create(surface_);
    if (format == PictureFormat::kPng) cairo_scale(cr_, kPngScale, kPngScale);
    cairo_select_font_face(cr_, kFont, CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    SetColour({1, 1, 1});
    cairo_paint(cr_);
  }
  ~Canvas() {
    if (cr_) cairo_destroy(cr_);
    if (surface_) cairo_surface_destroy(surface_);
  }
  Canvas(const Canvas&) = delete;
  Canvas& operator=(const Canvas&) = delete;

  cairo_t* cr() const { return cr_; }

  void SetColour(Colour c) { cairo_set_source_rgb(cr_, c.r, c.g, c.b); }

  // Text with its baseline at y; `align` 0 puts x at the left end, 0.5 at the middle, 1 at the right end.
  void Text(double x, double y, const std::string& s, double align = 0, double size = 12, Colour c = kInk,
            bool bold = false) {
    cairo_select_font_face(cr_, kFont, CAIRO_FONT_SLANT_NORMAL, bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr_, size);
    cairo_text_extents_t e;
    cairo_text_extents(cr_, s.c_str(), &e);
    SetColour(c);
    cairo_move_to(cr_, x - align * e.x_advance, y);
    cairo_show_text(cr_, s.c_str());
  }
  // Text turned a quarter anticlockwise, centred on (x, y).
  void TextUp(double x, double y, const std::string& s, double size = 12) {
    cairo_save(cr_);
    cairo_translate(cr_, x, y);
    cairo_rotate(cr_, -M_PI / 2);
    Text(0, 0, s, 0.5, size);
    cairo_restore(cr_);
  }
  double TextWidth(const std::string& s, double size = 12) {
    cairo_set_font_size(cr_, size);
    cairo_text_extents_t e;
    cairo_text_extents(cr_, s.c_str(), &e);
    return e.x_advance;
  }
  void Line(double xa, double ya, double xb, double yb, Colour c, double width = 1) {
    SetColour(c);
    cairo_set_line_width(cr_, width);
    cairo_move_to(cr_, xa, ya);
    cairo_line_to(cr_, xb, yb);
    cairo_stroke(cr_);
  }
  void Frame(double x0, double y0, double x1, double y1) {
    SetColour(kInk);
    cairo_set_line_width(cr_, 1);
    cairo_rectangle(cr_, x0, y0, x1 - x0, y1 - y0);
    cairo_stroke(cr_);
  }
  void Fill(double x, double y, double w, double h, Colour c) {
    SetColour(c);
    cairo_rectangle(cr_, x, y, w, h);
    cairo_fill(cr_);
  }
  void Titles(const std::string& title, const std::string& subtitle, double width) {
    Text(width / 2, 24, title, 0.5, 16, kInk, true);
    Text(width / 2, 43, subtitle, 0.5, 12, kGrey);
  }

  // The file's bytes; a run error when cairo could not draw or encode it.
  std::string Finish() {
    cairo_status_t status = cairo_status(cr_);
    cairo_destroy(cr_);
    cr_ = nullptr;
    if (status == CAIRO_STATUS_SUCCESS) {
      if (format_ == PictureFormat::kPng) status = cairo_surface_write_to_png_stream(surface_, Append, &bytes_);
      cairo_surface_finish(surface_);
      if (status == CAIRO_STATUS_SUCCESS) status = cairo_surface_status(surface_);
    }
    if (status != CAIRO_STATUS_SUCCESS) RunError(std::string("cannot draw a picture: ") + cairo_status_to_string(status));
    return std::move(bytes_);
  }

 private:
  PictureFormat format_;
  cairo_surface_t* surface_ = nullptr;
  cairo_t* cr_ = nullptr;
  std::string bytes_;
};

}  // namespace

PictureFormat PictureFormatOf(const std::string& option, const std::string& destination) {
  std::string extension = fs::path(destination).extension().string();
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (extension == ".svg") return PictureFormat::kSvg;
  if (extension == ".png") return PictureFormat::kPng;
  if (extension == ".pdf") return PictureFormat::kPdf;
  UsageError(option + " '" + destination +
             "': the picture's format follows the name's extension; give a name ending in .svg, .png or .pdf");
}

PictureFormat CheckPictureDestination(const std::string& option, const std::string& destination,
                                      const std::string& bandFolder) {
  const PictureFormat format = PictureFormatOf(option, destination);
  const fs::path folder = fs::path(destination).parent_path();
  std::error_code ec;
  const bool isBandFolder = folder.lexically_normal() == fs::path(bandFolder).lexically_normal() ||
                            folder.lexically_normal() == (fs::path(bandFolder) / "").lexically_normal();
  if (!folder.empty() && !isBandFolder && !fs::is_directory(folder, ec))
    RunError(option + " '" + destination + "': the folder '" + folder.string() +
             "' does not exist; create it or choose another");
  return format;
}

std::string ResponsePicture(PictureFormat format, const TreeShape& shape, const std::string& subtitle,
                            const std::vector<double>& frequencies, const std::vector<std::vector<double>>& gainDb) {
  const int bands = shape.BandCount();
  // Every band gets a legend line up to 64 bands (the picture grows to hold them); beyond, a colour ramp.
  const bool everyBand = bands <= 64;
  const double legendLine = 16;
  const double width = kPictureWidth;
  const double height = std::max(560.0, everyBand ? 64 + 24 + legendLine * bands + 10 + 64 : 0.0);
  const double x0 = 74, x1 = width - 230, y0 = 64, y1 = height - 64;
  const bool logAxis = shape.octave;
  const double fLo = logAxis ? frequencies.front() : 0, fHi = shape.rate / 2;
  const double dbTop = 10, dbFloor = -120;
  auto X = [&](double f) {
    return logAxis ? x0 + (x1 - x0) * std::log10(f / fLo) / std::log10(fHi / fLo) : x0 + (x1 - x0) * f / fHi;
  };
  // Silence (-inf) and anything unmeasurable sit on the floor.
  auto Y = [&](double db) {
    if (std::isnan(db)) db = dbFloor;
    return y0 + (y1 - y0) * (dbTop - std::clamp(db, dbFloor, dbTop)) / (dbTop - dbFloor);
  };

  const std::string title = "Magnitude response of every band, measured through the module";
  Canvas canvas(format, width, height, title);
  cairo_t* cr = canvas.cr();
  canvas.Titles(title, subtitle, width);

  // Grid: decades with their 2..9 multiples on the log axis, 1-2-5 steps on the linear one; 10 dB steps.
  if (logAxis) {
    for (double decade = std::pow(10.0, std::floor(std::log10(fLo))); decade < fHi; decade *= 10)
      for (int m = 1; m < 10; ++m) {
        const double f = decade * m;
        if (f < fLo || f > fHi) continue;
        canvas.Line(X(f), y0, X(f), y1, m == 1 ? kGridStrong : kGrid);
        if (m == 1 || m == 2 || m == 5) canvas.Text(X(f), y1 + 17, HzTick(f), 0.5);
      }
  } else {
    // Ticks on the band edges while they are far enough apart to label, 1-2-5 steps beyond that.
    const double step = bands <= 16 ? fHi / bands : NiceStep(fHi, 12);
    if (bands > 16 && bands <= 64)
      for (int b = 1; b < bands; ++b) canvas.Line(X(shape.BandLow(b)), y0, X(shape.BandLow(b)), y1, kGrid);
    for (double f = 0; f <= fHi * (1 + 1e-9); f += step) {
      canvas.Line(X(f), y0, X(f), y1, kGridStrong);
      canvas.Text(X(f), y1 + 17, HzTick(f), 0.5);
    }
  }
  for (double db = dbTop; db >= dbFloor; db -= 10) canvas.Line(x0, Y(db), x1, Y(db), kGrid);
  for (double db = 0; db >= dbFloor; db -= 20) canvas.Text(x0 - 7, Y(db) + 4, Decibels(db), 1);
  canvas.Text((x0 + x1) / 2, y1 + 38,
              logAxis ? "frequency of the input sine [Hz], log scale" : "frequency of the input sine [Hz]", 0.5);
  canvas.TextUp(22, (y0 + y1) / 2, "band power relative to the input sine [dB]");

  // The 0 dB line with its label, then the curves over it, so that the passbands keep their colours.
  canvas.Line(x0, Y(0), x1, Y(0), kGrey, 1);
  canvas.Text(x0 + 6, Y(0) - 5, "0 dB: the input sine's own power", 0, 11, kGrey);
  cairo_save(cr);
  cairo_rectangle(cr, x0, y0, x1 - x0, y1 - y0);
  cairo_clip(cr);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  cairo_set_line_width(cr, bands > 32 ? 1.0 : 1.6);
  for (int b = 0; b < bands; ++b) {
    const auto& gain = gainDb[static_cast<size_t>(b)];
    for (size_t i = 0; i < frequencies.size() && i < gain.size(); ++i) {
      if (i == 0)
        cairo_move_to(cr, X(frequencies[i]), Y(gain[i]));
      else
        cairo_line_to(cr, X(frequencies[i]), Y(gain[i]));
    }
    canvas.SetColour(BandColour(b, bands));
    cairo_stroke(cr);
  }
  cairo_restore(cr);
  canvas.Frame(x0, y0, x1, y1);

  // Legend.
  const double lx = x1 + 18;
  canvas.Text(lx, y0 + 4, "bands", 0, 12, kInk, true);
  if (everyBand) {
    for (int b = 0; b < bands; ++b) {
      const double ly = y0 + 24 + legendLine * b;
      canvas.Line(lx, ly - 4, lx + 22, ly - 4, BandColour(b, bands), 3);
      canvas.Text(lx + 28, ly, RangeLabel(shape, b), 0, 11);
    }
  } else {
    // A vertical ramp from band 0 (bottom) to the last band (top), with band ranges at a few heights.
    const double top = y0 + 22, bottom = y1 - 30, bw = 14;
    for (int b = 0; b < bands; ++b) {
      const double h = (bottom - top) / bands;
      canvas.Fill(lx, bottom - h * (b + 1), bw, h + 0.3, BandColour(b, bands));
    }
    for (int b = 0; b < bands; b += bands / 8) {
      const double y = bottom - (bottom - top) * (b + 0.5) / bands;
      canvas.Text(lx + bw + 6, y + 4, RangeLabel(shape, b), 0, 11);
    }
    const double y = bottom - (bottom - top) * (bands - 0.5) / bands;
    canvas.Text(lx + bw + 6, y + 4, RangeLabel(shape, bands - 1), 0, 11);
  }
  canvas.Text(lx, y1 + 38, "values below " + Decibels(dbFloor) + " dB drawn at " + Decibels(dbFloor), 0, 10, kGrey);
  return canvas.Finish();
}

std::string EnergyPicture(PictureFormat format, const TreeShape& shape, const std::string& subtitle,
                          double columnSeconds, const std::vector<std::vector<double>>& energyDb) {
  const int bands = shape.BandCount();
  const int columns = energyDb.empty() ? 0 : static_cast<int>(energyDb[0].size());
  const double rowHeight = std::clamp(420.0 / bands, 2.0, 56.0);
  // Row labels: every band when rows are tall enough, otherwise every 2nd, 4th, ...
  int every = 1;
  while (every * rowHeight < 13) every *= 2;
  double longest = 0;
  {
    Canvas measure(PictureFormat::kPng, 1, 1, "");
    for (int b = 0; b < bands; b += every) longest = std::max(longest, measure.TextWidth(RangeLabel(shape, b), 11));
  }
  const double width = kPictureWidth;
  const double x0 = std::max(120.0, 36 + longest), x1 = width - 110, y0 = 64, y1 = y0 + rowHeight * bands;
  const double height = y1 + 58;
  double top = -std::numeric_limits<double>::infinity();
  for (const auto& row : energyDb)
    for (double v : row) top = std::max(top, v);
  if (!std::isfinite(top)) top = 0;
  top = std::ceil(top / 10) * 10;
  const double range = 90;  // dB shown below the loudest cell
  const int levels = 64;    // colour steps; equal neighbours merge into one rectangle
  auto Level = [&](double v) {
    return std::isfinite(v) ? std::clamp(static_cast<int>((v - (top - range)) / range * levels), 0, levels) : 0;
  };

  const std::string title = "Band energy over time";
  Canvas canvas(format, width, height, title);
  canvas.Titles(title, subtitle, width);
  const double cw = (x1 - x0) / std::max(1, columns);
  for (int b = 0; b < bands; ++b) {
    // Band 0 at the bottom: frequency rises upwards.
    const double y = y1 - rowHeight * (b + 1);
    const auto& row = energyDb[static_cast<size_t>(b)];
    for (int c = 0; c < columns;) {
      const int level = Level(row[static_cast<size_t>(c)]);
      int end = c + 1;
      while (end < columns && Level(row[static_cast<size_t>(end)]) == level) ++end;
      // A hair wider and taller than the cell, so that no background shows between neighbours.
      canvas.Fill(x0 + c * cw, y, (end - c) * cw + 0.3, rowHeight + 0.3, HeatColour(static_cast<double>(level) / levels));
      c = end;
    }
  }
  canvas.Frame(x0, y0, x1, y1);
  for (int b = 0; b < bands; b += every) {
    const double y = y1 - rowHeight * (b + 0.5);
    canvas.Text(x0 - 7, y + 4, RangeLabel(shape, b), 1, 11);
    if (rowHeight >= 6 && b > 0) canvas.Line(x0 - 4, y1 - rowHeight * b, x0, y1 - rowHeight * b, kInk);
  }
  canvas.TextUp(14, (y0 + y1) / 2, "band", 12);

  // Time axis.
  const double seconds = columnSeconds * columns;
  static const double steps[] = {0.01, 0.02, 0.05, 0.1, 0.2, 0.5, 1, 2, 5, 10, 20, 30, 60, 120, 300, 600, 1800, 3600};
  double step = 7200;
  for (double candidate : steps)
    if (seconds / candidate <= 12) {
      step = candidate;
      break;
    }
  for (double t = 0; seconds > 0 && t <= seconds + 1e-9; t += step) {
    const double x = x0 + (x1 - x0) * t / seconds;
    canvas.Line(x, y1, x, y1 + 5, kInk);
    canvas.Text(x, y1 + 19, FormatHz(std::round(t * 1000) / 1000), 0.5);
  }
  canvas.Text((x0 + x1) / 2, y1 + 40,
              "time [s]; each band shifted back by its path delay through the tree, so that a transient lines up "
              "across the bands",
              0.5);

  // Colour bar: top − 90 dB to top, labelled every 30 dB.
  const double bx = x1 + 26, bw = 16;
  for (int i = 0; i < levels; ++i)
    canvas.Fill(bx, y1 - (y1 - y0) * (i + 1) / levels, bw, (y1 - y0) / levels + 0.3,
                HeatColour(static_cast<double>(i) / (levels - 1)));
  canvas.Frame(bx, y0, bx + bw, y1);
  for (double db = top; db >= top - range; db -= 30) {
    const double y = y1 - (y1 - y0) * (db - (top - range)) / range;
    canvas.Line(bx + bw, y, bx + bw + 4, y, kInk);
    canvas.Text(bx + bw + 7, y + 4, Decibels(db), 0, 11);
  }
  canvas.Text(bx, y0 - 8, "dBFS", 0, 11);
  return canvas.Finish();
}

}  // namespace subbandize
