// The two pictures drawn from made-up measurements, in each of the three formats, and opened by real
// readers: what a person looks for (size, ink, the legend's band ranges, the axes, the labels) must be
// there in the file as drawn.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "tests/tool/PictureFiles.h"
#include "pipeline/Failure.h"
#include "pipeline/Measure.h"
#include "tools/subbandize/Plots.h"

namespace fs = std::filesystem;
using subbandize::PictureFormat;
using pipeline::TreeShape;

namespace {

TreeShape Shape(bool octave, int stages, double rate = 48000) {
  TreeShape s;
  s.octave = octave;
  s.stages = stages;
  s.rate = rate;
  s.frame = 1024;
  return s;
}

std::string Range(const TreeShape& s, int b) {
  return "band " + std::to_string(b) + ": " + pipeline::FormatHz(s.BandLow(b)) + "\u2013" +
         pipeline::FormatHz(s.BandHigh(b)) + " Hz";
}

// ---------------------------------------------------------------------------------------------------------
// The destination: its extension names the format; a missing folder is refused by name.

class Destination : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("picture-test-" + std::to_string(getpid()));
    fs::create_directories(dir_ / "there");
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(Destination, ExtensionNamesTheFormat) {
  const struct {
    std::string name;
    PictureFormat format;
  } cases[] = {{"r.svg", PictureFormat::kSvg},
               {"r.png", PictureFormat::kPng},
               {"r.pdf", PictureFormat::kPdf},
               {"R.PNG", PictureFormat::kPng},
               {(dir_ / "there" / "e.Pdf").string(), PictureFormat::kPdf},
               {"bands/r.svg", PictureFormat::kSvg}};  // the band folder, which the run creates
  for (const auto& c : cases)
    EXPECT_EQ(subbandize::CheckPictureDestination("--plot-energy", c.name, "bands"), c.format) << c.name;
}

TEST_F(Destination, RefusesOtherExtensionsAndMissingFolders) {
  const struct {
    std::string name;
    pipeline::ExitStatus status;
    std::string message;
  } cases[] = {
      {"r.jpg", pipeline::kExitUsage,
       "--plot-response 'r.jpg': the picture's format follows the name's extension; give a name ending in .svg, "
       ".png or .pdf"},
      {"r", pipeline::kExitUsage, "give a name ending in .svg, .png or .pdf"},
      {"r.svg.gz", pipeline::kExitUsage, "give a name ending in .svg, .png or .pdf"},
      {(dir_ / "nowhere" / "r.png").string(), pipeline::kExitFailure,
       "the folder '" + (dir_ / "nowhere").string() + "' does not exist"},
      {(dir_ / "there" / "r.txt" / "r.png").string(), pipeline::kExitFailure, "does not exist"},
  };
  for (const auto& c : cases) {
    try {
      subbandize::CheckPictureDestination("--plot-response", c.name, "bands");
      ADD_FAILURE() << c.name << " accepted";
    } catch (const pipeline::Failure& f) {
      EXPECT_EQ(f.status(), c.status) << c.name;
      EXPECT_NE(std::string(f.what()).find(c.message), std::string::npos) << f.what();
    }
  }
}

// ---------------------------------------------------------------------------------------------------------
// Both pictures in every format, for an octave and a uniform tree.

struct Case {
  bool octave;
  int stages;
};

class Pictures : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    shape_ = Shape(GetParam().octave, GetParam().stages);
    dir_ = fs::temp_directory_path() / ("picture-test-" + std::to_string(getpid()) + "-" +
                                        (shape_.octave ? "octave" : "uniform"));
    fs::create_directories(dir_);
    // Response: 0 dB inside each band, -80 dB outside; one silent point (-inf) and one unmeasurable (NaN),
    // which must land on the floor rather than stop the drawing.
    frequencies_ = pipeline::ResponseFrequencies(shape_);
    gain_.assign(static_cast<size_t>(shape_.BandCount()), {});
    for (int b = 0; b < shape_.BandCount(); ++b)
      for (double f : frequencies_)
        gain_[static_cast<size_t>(b)].push_back(f >= shape_.BandLow(b) && f < shape_.BandHigh(b) ? 0.0 : -80.0);
    gain_.back().back() = -std::numeric_limits<double>::infinity();
    gain_.front().back() = std::numeric_limits<double>::quiet_NaN();
    // Energy: loudest cell -3 dBFS, so that the colour bar's top is 0 dB reached from below.
    energy_.assign(static_cast<size_t>(shape_.BandCount()), std::vector<double>(200));
    for (size_t b = 0; b < energy_.size(); ++b)
      for (size_t c = 0; c < 200; ++c) energy_[b][c] = -3.0 - 90.0 * std::fabs(std::sin(0.05 * (b + 1) * c));
    energy_[0][0] = -std::numeric_limits<double>::infinity();  // a column no sample reached
  }
  void TearDown() override {
    if (!HasFailure()) fs::remove_all(dir_);
  }

  std::string Response(PictureFormat f) {
    return subbandize::ResponsePicture(f, shape_, "the bank", frequencies_, gain_);
  }
  std::string Energy(PictureFormat f) { return subbandize::EnergyPicture(f, shape_, "the input", 0.03, energy_); }
  fs::path Save(const std::string& name, const std::string& bytes) {
    std::ofstream(dir_ / name, std::ios::binary) << bytes;
    return dir_ / name;
  }

  TreeShape shape_;
  fs::path dir_;
  std::vector<double> frequencies_;
  std::vector<std::vector<double>> gain_, energy_;
};

TEST_P(Pictures, PngDecodesToAnInkedPictureOfItsSize) {
  for (const auto& [name, bytes] : {std::pair{"response", Response(PictureFormat::kPng)},
                                    std::pair{"energy", Energy(PictureFormat::kPng)}}) {
    SCOPED_TRACE(name);
    const pictures::Raster png = pictures::DecodePng(bytes);
    ASSERT_TRUE(png.ok) << png.error;
    EXPECT_EQ(png.width, subbandize::kPictureWidth * subbandize::kPngScale);
    EXPECT_GT(png.height, png.width / 3);
    EXPECT_LT(png.height, png.width * 2);
    // Not blank, not flooded: axes, curves or cells cover part of the white page.
    EXPECT_GT(png.inked, name == std::string("response") ? 0.03 : 0.3);
    EXPECT_LT(png.inked, name == std::string("response") ? 0.5 : 0.9);
  }
  // The response's page is 560 units high until the legend needs more.
  EXPECT_EQ(pictures::DecodePng(Response(PictureFormat::kPng)).height, 560 * subbandize::kPngScale);
}

TEST_P(Pictures, PdfCarriesTheLabelsAPersonReads) {
  const pictures::PdfReading response = pictures::ReadPdf(Save("r.pdf", Response(PictureFormat::kPdf)));
  EXPECT_EQ(response.pages, 1);
  EXPECT_EQ(response.pageSize, "960 x 560 pts");
  ASSERT_TRUE(response.page.ok) << response.page.error;
  EXPECT_EQ(response.page.width, 480);  // 960 points at 36 dpi
  EXPECT_GT(response.page.inked, 0.03);
  const std::string& r = response.text;
  EXPECT_NE(r.find("Magnitude response of every band"), std::string::npos) << r;
  EXPECT_NE(r.find("the bank"), std::string::npos) << r;
  EXPECT_NE(r.find("0 dB: the input sine's own power"), std::string::npos) << r;
  for (int b = 0; b < shape_.BandCount(); ++b) EXPECT_NE(r.find(Range(shape_, b)), std::string::npos) << r;
  // The octave tree's bands are octaves: a log axis with decade ticks. The uniform tree's are equal: a
  // linear axis ticked at the band edges.
  if (shape_.octave) {
    EXPECT_NE(r.find("log scale"), std::string::npos) << r;
    for (const char* tick : {" 20 ", " 100 ", " 1k ", " 10k "}) EXPECT_NE(r.find(tick), std::string::npos) << tick;
  } else {
    EXPECT_EQ(r.find("log scale"), std::string::npos) << r;
    for (const char* tick : {" 0 ", " 3k ", " 12k ", " 21k "}) EXPECT_NE(r.find(tick), std::string::npos) << tick;
  }

  const pictures::PdfReading energy = pictures::ReadPdf(Save("e.pdf", Energy(PictureFormat::kPdf)));
  EXPECT_EQ(energy.pages, 1);
  ASSERT_TRUE(energy.page.ok) << energy.page.error;
  EXPECT_GT(energy.page.inked, 0.3);
  const std::string& e = energy.text;
  EXPECT_NE(e.find("Band energy over time"), std::string::npos) << e;
  EXPECT_NE(e.find("the input"), std::string::npos) << e;
  EXPECT_NE(e.find("dBFS"), std::string::npos) << e;
  for (int b = 0; b < shape_.BandCount(); ++b) EXPECT_NE(e.find(Range(shape_, b)), std::string::npos) << e;
  // The colour bar reads 0, −30, −60, −90: no signed zero, however it is written.
  for (const char* label : {"\u221230", "\u221260", "\u221290"}) EXPECT_NE(e.find(label), std::string::npos) << label;
  EXPECT_EQ(e.find("\u22120"), std::string::npos) << e;
  EXPECT_EQ(e.find("-0"), std::string::npos) << e;
}

TEST_P(Pictures, SvgParsesWithAColourPerBand) {
  for (const auto& [name, bytes] : {std::pair{"r.svg", Response(PictureFormat::kSvg)},
                                    std::pair{"e.svg", Energy(PictureFormat::kSvg)}}) {
    SCOPED_TRACE(name);
    const fs::path path = Save(name, bytes);
    const pictures::Command check =
        pictures::RunCommand(std::string("'") + SBZ_PYTHON + "' '" + SBZ_SVG_CHECK + "' " + pictures::Quote(path));
    ASSERT_EQ(check.status, 0) << check.out;
    std::istringstream lines(check.out);
    std::string line, viewBox;
    int glyphs = 0;
    std::set<std::string> colours;
    while (std::getline(lines, line)) {
      if (line.rfind("viewBox ", 0) == 0) viewBox = line.substr(8);
      if (line.rfind("glyphs ", 0) == 0) glyphs = std::atoi(line.c_str() + 7);
      if (line.rfind("stroke #", 0) == 0) {
        const std::string c = line.substr(7);
        // Greys (axes, grid, the 0 dB line) have equal channels; band colours do not.
        if (!(c.substr(1, 2) == c.substr(3, 2) && c.substr(3, 2) == c.substr(5, 2))) colours.insert(c);
      }
    }
    EXPECT_EQ(viewBox.rfind("0 0 960 ", 0), 0u) << viewBox;
    EXPECT_GT(glyphs, 100);  // titles, ticks and labels
    if (name == std::string("r.svg")) {
      EXPECT_EQ(colours.size(), static_cast<size_t>(shape_.BandCount())) << check.out;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Trees, Pictures, ::testing::Values(Case{true, 4}, Case{false, 3}),
                         [](const auto& info) { return info.param.octave ? "octave4" : "uniform3"; });

// Many bands: the legend grows with them up to 64, the energy rows keep labels a person can read.
TEST(ManyBands, LegendGrowsAndLabelsThinOut) {
  for (const int stages : {6, 8}) {
    SCOPED_TRACE(stages);
    const TreeShape shape = Shape(false, stages);
    const auto f = pipeline::ResponseFrequencies(shape);
    const std::vector<std::vector<double>> gain(static_cast<size_t>(shape.BandCount()),
                                                std::vector<double>(f.size(), -50.0));
    const std::vector<std::vector<double>> energy(static_cast<size_t>(shape.BandCount()),
                                                  std::vector<double>(50, -40.0));
    const pictures::Raster r =
        pictures::DecodePng(subbandize::ResponsePicture(PictureFormat::kPng, shape, "", f, gain));
    ASSERT_TRUE(r.ok) << r.error;
    // 64 legend lines of 16 units need more than 560 units; 256 bands take the colour ramp instead.
    if (stages == 6) {
      EXPECT_GT(r.height, 64 * 16 * subbandize::kPngScale);
    } else {
      EXPECT_EQ(r.height, 560 * subbandize::kPngScale);
    }
    const pictures::Raster e =
        pictures::DecodePng(subbandize::EnergyPicture(PictureFormat::kPng, shape, "", 0.1, energy));
    ASSERT_TRUE(e.ok) << e.error;
    EXPECT_GT(e.inked, 0.3);
  }
}

}  // namespace
