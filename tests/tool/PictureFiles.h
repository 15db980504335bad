#pragma once
// Pictures opened the way their readers open them: PNG with cairo's own decoder, PDF with poppler's
// pdfinfo, pdftotext and pdftoppm, SVG with Python's XML parser (svg_check.py).
#include <cairo.h>
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>

namespace pictures {

struct Command {
  int status = -1;
  std::string out;
};

// Runs a shell command and collects its standard output.
inline Command RunCommand(const std::string& command) {
  Command c;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return c;
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) c.out.append(buf, n);
  const int raw = pclose(p);
  c.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return c;
}

inline std::string Quote(const std::filesystem::path& p) { return "'" + p.string() + "'"; }

inline std::string FileBytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A decoded image: its size and how much of it is not the white background.
struct Raster {
  bool ok = false;
  int width = 0, height = 0;
  double inked = 0;  // fraction of pixels that are not white
  std::string error;
  cairo_surface_t* surface = nullptr;

  Raster() = default;
  Raster(const Raster&) = delete;
  Raster& operator=(const Raster&) = delete;
  Raster(Raster&& o) noexcept { *this = std::move(o); }
  Raster& operator=(Raster&& o) noexcept {
    std::swap(ok, o.ok), std::swap(width, o.width), std::swap(height, o.height), std::swap(inked, o.inked);
    std::swap(error, o.error), std::swap(surface, o.surface);
    return *this;
  }
  ~Raster() {
    if (surface) cairo_surface_destroy(surface);
  }

  // 0xRRGGBB of pixel (x, y).
  unsigned Pixel(int x, int y) const {
    const unsigned char* row = cairo_image_surface_get_data(surface) + y * cairo_image_surface_get_stride(surface);
    uint32_t v;
    std::memcpy(&v, row + 4 * x, 4);
    return v & 0xffffff;
  }
  // Pixels within `tolerance` (per channel, of 255) of the colour.
  int Count(unsigned rgb, int tolerance = 2) const {
    int n = 0;
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        const unsigned p = Pixel(x, y);
        bool near = true;
        for (int shift : {0, 8, 16})
          near = near && std::abs(static_cast<int>((p >> shift) & 255) - static_cast<int>((rgb >> shift) & 255)) <=
                             tolerance;
        n += near;
      }
    return n;
  }
};

inline Raster DecodePng(const std::string& bytes) {
  Raster r;
  if (bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0) {
    r.error = "no PNG signature";
    return r;
  }
  struct Reader {
    const std::string* bytes;
    size_t at;
  } reader{&bytes, 0};
  r.surface = cairo_image_surface_create_from_png_stream(
      [](void* closure, unsigned char* data, unsigned int length) {
        auto* rd = static_cast<Reader*>(closure);
        if (rd->at + length > rd->bytes->size()) return CAIRO_STATUS_READ_ERROR;
        std::memcpy(data, rd->bytes->data() + rd->at, length);
        rd->at += length;
        return CAIRO_STATUS_SUCCESS;
      },
      &reader);
  if (cairo_surface_status(r.surface) != CAIRO_STATUS_SUCCESS) {
    r.error = cairo_status_to_string(cairo_surface_status(r.surface));
    return r;
  }
  cairo_surface_flush(r.surface);
  r.width = cairo_image_surface_get_width(r.surface);
  r.height = cairo_image_surface_get_height(r.surface);
  int64_t inked = 0;
  for (int y = 0; y < r.height; ++y)
    for (int x = 0; x < r.width; ++x) inked += r.Pixel(x, y) != 0xffffff;
  r.inked = r.width > 0 && r.height > 0 ? static_cast<double>(inked) / (static_cast<double>(r.width) * r.height) : 0;
  r.ok = true;
  return r;
}

// What poppler makes of a PDF file: its page count and size, its text, and page 1 rendered at 36 dpi.
struct PdfReading {
  int pages = 0;
  std::string pageSize;  // "960 x 560 pts"
  std::string text;
  Raster page;
};

inline PdfReading ReadPdf(const std::filesystem::path& pdf) {
  PdfReading r;
  const Command info = RunCommand("pdfinfo " + Quote(pdf) + " 2>&1");
  EXPECT_EQ(info.status, 0) << info.out;
  std::istringstream lines(info.out);
  for (std::string line; std::getline(lines, line);) {
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    const std::string key = line.substr(0, colon);
    std::string value = line.substr(colon + 1);
    value.erase(0, value.find_first_not_of(' '));
    if (key == "Pages") r.pages = std::atoi(value.c_str());
    if (key == "Page size") r.pageSize = value;
  }
  const Command text = RunCommand("pdftotext -layout " + Quote(pdf) + " - 2>&1");
  EXPECT_EQ(text.status, 0) << text.out;
  r.text = text.out;
  const auto stem = pdf.parent_path() / (pdf.stem().string() + "-page");
  const Command render = RunCommand("pdftoppm -png -r 36 -singlefile " + Quote(pdf) + " " + Quote(stem) + " 2>&1");
  EXPECT_EQ(render.status, 0) << render.out;
  r.page = DecodePng(FileBytes(stem.string() + ".png"));
  std::filesystem::remove(stem.string() + ".png");
  return r;
}

}  // namespace pictures
