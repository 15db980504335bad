// subbandize end to end: the built tool, run as a user runs it on small generated files, against the
// module beside it. Each case looks at what the tool leaves behind: band files, stdout, stderr, status.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host/Blocks.h"
#include "support/BuiltModule.h"
#include "tests/tool/PictureFiles.h"
#include "pipeline/Synthesis.h"

namespace fs = std::filesystem;

namespace {

struct Result {
  int status = -1;
  std::string out, err;
};

struct Audio {
  int rate = 0, channels = 0;
  int64_t frames = 0;
  std::vector<double> samples;  // interleaved
  double At(int64_t frame, int channel) const { return samples[static_cast<size_t>(frame * channels + channel)]; }
};

std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

Audio ReadAudio(const fs::path& p) {
  SF_INFO info{};
  SNDFILE* f = sf_open(p.c_str(), SFM_READ, &info);
  Audio a;
  if (!f) {
    ADD_FAILURE() << "cannot read " << p << ": " << sf_strerror(nullptr);
    return a;
  }
  a.rate = info.samplerate;
  a.channels = info.channels;
  a.frames = info.frames;
  a.samples.resize(static_cast<size_t>(info.frames * info.channels));
  sf_readf_double(f, a.samples.data(), info.frames);
  sf_close(f);
  return a;
}

void WriteAudio(const fs::path& p, int rate, int channels, const std::vector<double>& interleaved) {
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = channels;
  info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
  SNDFILE* f = sf_open(p.c_str(), SFM_WRITE, &info);
  ASSERT_TRUE(f) << sf_strerror(nullptr);
  sf_writef_double(f, interleaved.data(), static_cast<sf_count_t>(interleaved.size() / static_cast<size_t>(channels)));
  sf_close(f);
}

// Channel c holds a sine of frequencies[c] at half scale.
std::vector<double> Tones(int rate, int64_t frames, const std::vector<double>& frequencies) {
  const size_t channels = frequencies.size();
  std::vector<double> x(static_cast<size_t>(frames) * channels);
  for (int64_t n = 0; n < frames; ++n)
    for (size_t c = 0; c < channels; ++c)
      x[static_cast<size_t>(n) * channels + c] =
          0.5 * std::sin(2 * M_PI * frequencies[c] * static_cast<double>(n) / rate);
  return x;
}

// Uniform noise in [-a, a), channels interleaved, from a fixed seed.
std::vector<double> Noise(int64_t frames, int channels, double a = 0.5, uint32_t seed = 12345) {
  std::vector<double> x(static_cast<size_t>(frames * channels));
  for (double& v : x) {
    seed = seed * 1664525u + 1013904223u;
    v = a * (2.0 * static_cast<double>(seed >> 8) / (1 << 24) - 1.0);
  }
  return x;
}

double SnrDb(const std::vector<double>& reference, const std::vector<double>& test, size_t from = 0) {
  double signal = 0, noise = 0;
  for (size_t i = from; i < reference.size() && i < test.size(); ++i) {
    signal += reference[i] * reference[i];
    noise += (reference[i] - test[i]) * (reference[i] - test[i]);
  }
  return 10 * std::log10(signal / noise);
}

class Subbandize : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "." + info->name();
    for (char& c : name)
      if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    dir_ = fs::temp_directory_path() / ("subbandize-test-" + std::to_string(getpid())) / name;
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    if (!HasFailure()) fs::remove_all(dir_);
  }

  // Runs the tool in the test's folder; arguments are passed through the shell, quoted.
  // `shell`: commands run before the tool in the same shell (a limit, a pipe into it).
  Result Run(const std::vector<std::string>& args, const std::string& shell = "") {
    std::string command = "cd '" + dir_.string() + "' && " + shell + "'" + host::ExecutableDirectory() + "/subbandize'";
    for (const auto& a : args) command += " '" + a + "'";
    command += " >stdout.txt 2>stderr.txt";
    Result r;
    const int raw = std::system(command.c_str());
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.out = ReadAll(dir_ / "stdout.txt");
    r.err = ReadAll(dir_ / "stderr.txt");
    fs::remove(dir_ / "stdout.txt");
    fs::remove(dir_ / "stderr.txt");
    return r;
  }

  // Files the tool left in the test's folder, recursively, inputs excluded.
  std::vector<std::string> Left(const std::vector<std::string>& inputs = {}) {
    std::vector<std::string> left;
    for (const auto& e : fs::recursive_directory_iterator(dir_)) {
      const std::string rel = fs::relative(e.path(), dir_).string();
      if (std::find(inputs.begin(), inputs.end(), rel) == inputs.end()) left.push_back(rel);
    }
    std::sort(left.begin(), left.end());
    return left;
  }

  // Band files of a parallel run, in band order.
  std::vector<fs::path> BandFiles(const std::string& out = "subbands") {
    std::vector<fs::path> files;
    if (!fs::is_directory(dir_ / out)) return files;
    for (const auto& e : fs::directory_iterator(dir_ / out))
      if (e.path().filename().string().rfind("band", 0) == 0) files.push_back(e.path());
    std::sort(files.begin(), files.end());
    return files;
  }

  fs::path dir_;
};

// The text the tool printed for a property: the line `NAME  "TEXT"`.
std::string PrintedText(const std::string& out, const std::string& name) {
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind(name, 0) != 0) continue;
    const auto first = line.find('"'), last = line.rfind('"');
    if (first != std::string::npos && last > first) return line.substr(first + 1, last - first - 1);
  }
  return "(no line for " + name + ")";
}

// ---------------------------------------------------------------------------------------------------------
// Band files: count, rates, lengths and channels follow the tree.

struct Shape {
  std::string tree;
  int stages;
  int frame;
  int rate;
  int channels;
  int64_t frames;
  // Expected per band: the decimation factor (input samples per band sample).
  std::vector<int> decimation;
};

class BandFilesTest : public Subbandize, public ::testing::WithParamInterface<Shape> {};

TEST_P(BandFilesTest, FollowTheTree) {
  const Shape s = GetParam();
  std::vector<double> freqs;
  for (int c = 0; c < s.channels; ++c) freqs.push_back(300.0 * (c + 1));
  WriteAudio(dir_ / "in.wav", s.rate, s.channels, Tones(s.rate, s.frames, freqs));
  const Result r =
      Run({"in.wav", "--tree", s.tree, "--stages", std::to_string(s.stages), "--frame", std::to_string(s.frame)});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto files = BandFiles();
  ASSERT_EQ(files.size(), s.decimation.size());
  // The input's blocks, then zero blocks until the bank delay of the 32-tap filter has passed.
  const int64_t inputBlocks = (s.frames + s.frame - 1) / s.frame, padding = inputBlocks * s.frame - s.frames;
  const int64_t delay = 31 * ((int64_t{1} << s.stages) - 1);
  const int64_t blocks = inputBlocks + (std::max<int64_t>(0, delay - padding) + s.frame - 1) / s.frame;
  for (size_t b = 0; b < files.size(); ++b) {
    const Audio a = ReadAudio(files[b]);
    SCOPED_TRACE(files[b].filename().string());
    EXPECT_EQ(a.channels, s.channels);
    EXPECT_EQ(a.rate, static_cast<int>(std::lround(static_cast<double>(s.rate) / s.decimation[b])));
    EXPECT_EQ(a.frames, blocks * s.frame / s.decimation[b]);
  }
  EXPECT_NE(r.out.find("blocks   " + std::to_string(blocks) + " of " + std::to_string(s.frame) + " samples: the input, then " +
                       std::to_string(padding) + " samples of zero padding"),
            std::string::npos)
      << r.out;
}

INSTANTIATE_TEST_SUITE_P(Trees, BandFilesTest,
                         ::testing::Values(Shape{"octave", 4, 1024, 48000, 1, 10000, {16, 16, 8, 4, 2}},
                                           Shape{"octave", 1, 64, 44100, 2, 4410, {2, 2}},
                                           Shape{"uniform", 3, 256, 22050, 3, 5000, {8, 8, 8, 8, 8, 8, 8, 8}},
                                           Shape{
                                               "octave", 8, 512, 48000, 1, 2048, {256, 256, 128, 64, 32, 16, 8, 4, 2}}),
                         [](const auto& info) {
                           return info.param.tree + std::to_string(info.param.stages) + "_" +
                                  std::to_string(info.param.channels) + "ch";
                         });

// What the files hold is exactly what the module delivers to a host that drives it block by block.
TEST_F(Subbandize, FilesHoldWhatTheModuleDelivers) {
  const int rate = 48000, frame = 256;
  std::vector<double> x = Tones(rate, 3 * frame, {1234.5});
  for (size_t n = 0; n < x.size(); ++n) x[n] += 0.25 * std::cos(0.37 * static_cast<double>(n * n % 1000));
  WriteAudio(dir_ / "in.wav", rate, 1, x);
  ASSERT_EQ(Run({"in.wav", "--frame", std::to_string(frame), "--format", "f64", "--filter", "E64"}).status, 0);
  const auto files = BandFiles();
  ASSERT_EQ(files.size(), 5u);

  auto effect = testsupport::LoadBuilt(frame, rate);
  const int32_t e64 = 3;
  effect->SetInt(3, e64);
  host::PinBlocks in({frame});
  host::PinBlocks out(host::PublishedLengths(effect->outputPins()));
  ASSERT_EQ(out.count(), 5);
  std::vector<std::vector<double>> expected(5);
  effect->StartProcessing();
  for (int k = 0; k < 3; ++k) {
    for (int n = 0; n < frame; ++n) in.block(0)[n] = static_cast<float>(x[static_cast<size_t>(k * frame + n)]);
    effect->ProcessBlock(in.pins(), out.pins());
    for (int b = 0; b < 5; ++b)
      expected[static_cast<size_t>(b)].insert(expected[static_cast<size_t>(b)].end(), out.block(b),
                                              out.block(b) + out.length(b));
  }
  effect->StopProcessing();
  for (size_t b = 0; b < 5; ++b) {
    std::vector<double> held = ReadAudio(files[b]).samples;
    ASSERT_GE(held.size(), expected[b].size());
    held.resize(expected[b].size());  // the flush blocks after these
    EXPECT_EQ(held, expected[b]) << "band " << b;
  }
}

// The synthesis's own copy of the prototypes is the module's: with one stage, an impulse at sample 0
// brings the even lowpass taps out of band 0 and one at sample 1 the odd ones (blocks of 64 samples take
// the filter's direct form, whose products with 1.0 are exact).
class PrototypeTest : public Subbandize, public ::testing::WithParamInterface<std::string> {};

TEST_P(PrototypeTest, ModuleTapsEqualTheToolsCopy) {
  const auto proto = pipeline::PrototypeForKey(GetParam());
  ASSERT_TRUE(proto);
  std::vector<double> impulses(2 * 256, 0.0);  // channel 0: impulse at 0; channel 1: at 1
  impulses[0] = 1.0;
  impulses[2 * 1 + 1] = 1.0;
  WriteAudio(dir_ / "in.wav", 48000, 2, impulses);
  ASSERT_EQ(Run({"in.wav", "--stages", "1", "--frame", "64", "--filter", GetParam(), "--format", "f64"}).status, 0);
  const auto files = BandFiles();
  ASSERT_EQ(files.size(), 2u);
  const Audio low = ReadAudio(files[0]);
  const size_t n = proto->h0.size();
  for (size_t t = 0; t < n; ++t)
    EXPECT_EQ(low.At(static_cast<int64_t>((t + 1) / 2), static_cast<int>(t % 2)), proto->h0[t]) << "tap " << t;
}

INSTANTIATE_TEST_SUITE_P(Designs, PrototypeTest, ::testing::Values("C", "D", "E", "E64"));

// ---------------------------------------------------------------------------------------------------------
// A tone lands in its band: the band holds nearly all of the energy, counted per input sample.

struct Tone {
  std::string tree;
  int stages;
  double frequency;
  size_t band;
};

class ToneTest : public Subbandize, public ::testing::WithParamInterface<Tone> {};

TEST_P(ToneTest, LandsInItsBand) {
  const Tone t = GetParam();
  WriteAudio(dir_ / "in.wav", 48000, 1, Tones(48000, 16384, {t.frequency}));
  ASSERT_EQ(Run({"in.wav", "--tree", t.tree, "--stages", std::to_string(t.stages)}).status, 0);
  const auto files = BandFiles();
  std::vector<double> energy;
  double total = 0;
  for (const auto& f : files) {
    const Audio a = ReadAudio(f);
    double e = 0;
    for (double v : a.samples) e += v * v;
    energy.push_back(e * 48000 / a.rate);
    total += energy.back();
  }
  ASSERT_LT(t.band, energy.size());
  EXPECT_GT(energy[t.band] / total, 0.99) << "band " << t.band << " of " << files.size();
}

INSTANTIATE_TEST_SUITE_P(Bands, ToneTest,
                         ::testing::Values(Tone{"octave", 4, 440, 0}, Tone{"octave", 4, 2100, 1},
                                           Tone{"octave", 4, 4200, 2}, Tone{"octave", 4, 8500, 3},
                                           Tone{"octave", 4, 17000, 4}, Tone{"uniform", 3, 11 * 48000.0 / 32, 5},
                                           Tone{"uniform", 3, 3 * 48000.0 / 32, 1}),
                         [](const auto& info) {
                           return info.param.tree + "_" + std::to_string(static_cast<int>(info.param.frequency)) + "Hz";
                         });

// ---------------------------------------------------------------------------------------------------------
// The three texts, printed exactly as the module returns them.

TEST_F(Subbandize, PrintsTheTextsTheModuleReturns) {
  WriteAudio(dir_ / "in.wav", 44100, 1, Tones(44100, 4096, {1000}));
  struct Setting {
    std::string tree;
    int32_t treeValue;
    int stages;
    std::string filter;
    int32_t filterValue;
  };
  for (const Setting& s :
       {Setting{"octave", 1, 4, "C", 0}, Setting{"uniform", 0, 8, "E64", 3}, Setting{"octave", 1, 1, "D", 1}}) {
    SCOPED_TRACE(s.tree + " " + std::to_string(s.stages) + " " + s.filter);
    const Result r =
        Run({"in.wav", "--tree", s.tree, "--stages", std::to_string(s.stages), "--filter", s.filter, "--frame", "256"});
    ASSERT_EQ(r.status, 0) << r.err;
    auto effect = testsupport::LoadBuilt(256, 44100);
    effect->SetInt(0, s.treeValue);
    effect->SetInt(1, s.stages);
    effect->SetInt(3, s.filterValue);
    for (const auto& [id, name] :
         std::map<int32_t, std::string>{{2, "Info ORVS"}, {6, "Subband Sample Rate"}, {7, "Subband Range"}}) {
      std::vector<char> text(1024, '\0');
      effect->GetPropertyValue(id, text.data());
      EXPECT_EQ(PrintedText(r.out, name), std::string(text.data())) << r.out;
    }
  }
}

// ---------------------------------------------------------------------------------------------------------
// Resynthesis of the built-in signal: the bank delay found by cross-correlation, and the SNR targets.

struct Rebuild {
  std::string tree;
  int stages;
  std::string filter;
  int64_t delay;
  double targetDb;
};

class ResynthesisTest : public Subbandize, public ::testing::WithParamInterface<Rebuild> {};

TEST_P(ResynthesisTest, FindsTheBankDelayAndMeetsItsTarget) {
  const Rebuild c = GetParam();
  const Result r = Run(
      {"--tree", c.tree, "--stages", std::to_string(c.stages), "--filter", c.filter, "--resynthesize", "rebuilt.wav"});
  ASSERT_EQ(r.status, 0) << r.err << r.out;
  const auto at = r.out.find("  delay ");
  ASSERT_NE(at, std::string::npos) << r.out;
  long long found = -1, said = -1;
  double snr = 0;
  ASSERT_EQ(std::sscanf(r.out.c_str() + at, "  delay %lld samples (\"Info ORVS\" says %lld: equal)", &found, &said), 2)
      << r.out;
  const auto snrAt = r.out.find("  SNR ", at);
  ASSERT_NE(snrAt, std::string::npos) << r.out;
  ASSERT_EQ(std::sscanf(r.out.c_str() + snrAt, "  SNR %lf dB over 288000 samples", &snr), 1) << r.out;
  EXPECT_EQ(found, c.delay);
  EXPECT_EQ(said, c.delay);
  EXPECT_EQ(pipeline::TargetSnrDb(c.filter, c.tree == "octave", c.stages), c.targetDb);
  EXPECT_GE(snr, c.targetDb);
  EXPECT_EQ(PrintedText(r.out, "Info ORVS"), "A/S Bank delay: " + std::to_string(c.delay) + " samples");
  const Audio rebuilt = ReadAudio(dir_ / "rebuilt.wav");
  EXPECT_EQ(rebuilt.rate, 48000);
  EXPECT_EQ(rebuilt.frames, 288000);
}

INSTANTIATE_TEST_SUITE_P(Designs, ResynthesisTest,
                         ::testing::Values(Rebuild{"octave", 4, "C", 465, 60}, Rebuild{"octave", 4, "D", 465, 52},
                                           Rebuild{"octave", 4, "E", 465, 35}, Rebuild{"octave", 4, "E64", 945, 53},
                                           Rebuild{"uniform", 3, "C", 217, 58}),
                         [](const auto& info) {
                           return info.param.tree + std::to_string(info.param.stages) + "_" + info.param.filter;
                         });

// A filter value outside the four designs gives bands no synthesis can invert: said, no SNR, no file.
TEST_F(Subbandize, RefusesToInvertAnUnknownFilter) {
  WriteAudio(dir_ / "in.wav", 48000, 1, Tones(48000, 4096, {1000}));
  const Result r = Run({"in.wav", "--filter-value", "7", "--resynthesize", "rebuilt.wav"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("cannot be resynthesized"), std::string::npos) << r.out;
  for (auto at = r.out.find("SNR "); at != std::string::npos; at = r.out.find("SNR ", at + 1))
    EXPECT_FALSE(std::isdigit(static_cast<unsigned char>(r.out[at + 4])) || r.out[at + 4] == '-') << r.out;
  EXPECT_FALSE(fs::exists(dir_ / "rebuilt.wav"));
}

// A steady tone correlates equally well every period, so no correlation can single out its delay; the
// delay measured with an impulse through a fresh effect can, and the tone rebuilds over its whole length.
TEST_F(Subbandize, FindsATonesDelayExactly) {
  WriteAudio(dir_ / "in.wav", 48000, 1, Tones(48000, 48000, {1000}));
  const Result r = Run({"in.wav", "--resynthesize", "rebuilt.wav"});
  ASSERT_EQ(r.status, 0) << r.err << r.out;
  EXPECT_NE(r.out.find("delay 465 samples (\"Info ORVS\" says 465: equal)"), std::string::npos) << r.out;
  double snr = 0;
  const auto at = r.out.find("SNR ");
  ASSERT_NE(at, std::string::npos) << r.out;
  ASSERT_EQ(std::sscanf(r.out.c_str() + at, "SNR %lf dB over 48000 samples", &snr), 1) << r.out;
  EXPECT_GT(snr, 55) << r.out;
}

// --json carries the same report, as JSON that parses.
TEST_F(Subbandize, JsonCarriesTheReport) {
  WriteAudio(dir_ / "in.wav", 48000, 2, Tones(48000, 5000, {1000, 5000}));
  const Result r = Run({"in.wav", "--json", "--tree", "uniform", "--stages", "2", "--resynthesize", "rebuilt.wav"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::ofstream(dir_ / "report.json") << r.out;
  const std::string command = std::string("'") + SBZ_PYTHON +
                              "' -c \"import json, sys; d = json.load(open(sys.argv[1])); " +
                              "print(len(d['bands']), d['input']['channels'], d['texts']['Info ORVS'], " +
                              "len(d['resynthesis']['channels']))\" '" + (dir_ / "report.json").string() + "'";
  FILE* p = popen(command.c_str(), "r");
  ASSERT_TRUE(p);
  char line[256] = {0};
  const bool read = std::fgets(line, sizeof line, p) != nullptr;
  EXPECT_EQ(pclose(p), 0) << r.out;
  ASSERT_TRUE(read);
  EXPECT_EQ(std::string(line), "4 2 A/S Bank delay: 93 samples 2\n");
}

// ---------------------------------------------------------------------------------------------------------
// Serial layout: one file at the input rate holding the pin as received, the bands one after another.

TEST_F(Subbandize, SerialLayoutWritesThePinAsReceived) {
  const int frame = 512;
  WriteAudio(dir_ / "in.wav", 48000, 2, Tones(48000, 3000, {700, 9000}));
  ASSERT_EQ(Run({"in.wav", "--frame", std::to_string(frame), "--format", "f64", "--out", "par"}).status, 0);
  const Result r = Run({"in.wav", "--frame", std::to_string(frame), "--format", "f64", "--layout", "serial", "--out",
                        "ser", "--resynthesize", "rebuilt.wav"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("delay 465 samples"), std::string::npos) << r.out;
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir_ / "ser")) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  ASSERT_EQ(names, (std::vector<std::string>{"all-bands.wav", "subbands.json"}));
  const Audio pin = ReadAudio(dir_ / "ser" / "all-bands.wav");
  EXPECT_EQ(pin.rate, 48000);
  EXPECT_EQ(pin.channels, 2);
  ASSERT_EQ(pin.frames, 7 * frame);  // 6 blocks of input, one of flush
  const auto bands = BandFiles("par");
  ASSERT_EQ(bands.size(), 5u);
  // Band b of block k lies at offset k*frame + offset(b) on the pin.
  const int offsets[] = {0, 32, 64, 128, 256}, lengths[] = {32, 32, 64, 128, 256};
  for (size_t b = 0; b < 5; ++b) {
    const Audio band = ReadAudio(bands[b]);
    for (int64_t k = 0; k < 7; ++k)
      for (int i = 0; i < lengths[b]; ++i)
        for (int c = 0; c < 2; ++c)
          ASSERT_EQ(pin.At(k * frame + offsets[b] + i, c), band.At(k * lengths[b] + i, c))
              << "band " << b << " block " << k;
  }
}

// ---------------------------------------------------------------------------------------------------------
// Errors: one line naming the problem, the exit status, and nothing written.

struct Misuse {
  std::string name;
  std::vector<std::string> args;
  int status;
  std::string message;
};

class ErrorTest : public Subbandize, public ::testing::WithParamInterface<Misuse> {};

TEST_P(ErrorTest, SaysWhatIsWrongAndWritesNothing) {
  const Misuse m = GetParam();
  WriteAudio(dir_ / "in.wav", 48000, 1, Tones(48000, 4096, {1000}));
  std::ofstream(dir_ / "corrupt.wav") << std::string("RIFF\x10\0\0\0WAVEjunk", 16);  // a header cut short
  fs::copy_file(fs::path(host::ExecutableDirectory()) / "sbz_not_a_module.so", dir_ / "other.so");
  std::vector<std::string> args = m.args;
  for (const char* a : {"--plot-response", "r.svg", "--plot-energy", "e.svg", "--resynthesize", "rebuilt.wav"})
    args.push_back(a);
  const Result r = Run(args);
  EXPECT_EQ(r.status, m.status);
  EXPECT_NE(r.err.find(m.message), std::string::npos) << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  EXPECT_EQ(r.err.rfind("subbandize: ", 0), 0u) << r.err;
  // One sentence: one full stop, at its end.
  EXPECT_EQ(r.err.substr(r.err.size() - std::min<size_t>(r.err.size(), 2)), ".\n") << r.err;
  EXPECT_EQ(r.err.find(". "), std::string::npos) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(Left({"in.wav", "corrupt.wav", "other.so"}), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ErrorTest,
    ::testing::Values(
        Misuse{"FilterNotRegistered",
               {"in.wav", "--filter", "F"},
               2,
               "not one of the choices the module registered for \"QMF filter\": C, D, E, E64"},
        Misuse{"TreeNotRegistered", {"in.wav", "--tree", "binary"}, 2, "\"Tree structure\": octave, uniform"},
        Misuse{"LayoutNotRegistered", {"in.wav", "--layout", "both"}, 2, "\"Output structure\": parallel, serial"},
        Misuse{"StagesOutOfRange",
               {"in.wav", "--stages", "9"},
               2,
               "--stages 9 is outside 1 to 8, the stage counts the module offers."},
        Misuse{"FrameNotAMultiple",
               {"in.wav", "--frame", "1000"},
               2,
               "--frame 1000 is not a multiple of 2^4 = 16, which 4 stages need; the nearest valid frames are 992 and "
               "1008."},
        Misuse{"FrameNotANumber", {"in.wav", "--frame", "abc"}, 2, "--frame 'abc' is not a number"},
        Misuse{"StagesNotANumber", {"in.wav", "--stages", "2.5"}, 2, "--stages '2.5' is not a number; give the number of stages."},
        Misuse{"FrameTooLong", {"in.wav", "--frame", "1048576"}, 2, "--frame 1048576 is outside 1 to 65536"},
        Misuse{"UnknownFormat", {"in.wav", "--format", "mp3"}, 2, "--format 'mp3' is not one of f32, f64, pcm24, pcm16."},
        Misuse{"UnknownOption", {"in.wav", "--colour"}, 2, "--colour"},
        Misuse{"MissingFile", {"missing.wav"}, 1, "input 'missing.wav' does not exist"},
        Misuse{"CorruptFile", {"corrupt.wav"}, 1, "cannot read input 'corrupt.wav'"},
        Misuse{"MissingModule",
               {"in.wav", "--module", "nowhere/Subbandizer.so"},
               1,
               "cannot load module 'nowhere/Subbandizer.so'"},
        Misuse{"ModuleWithoutExports", {"in.wav", "--module", "./other.so"}, 1, "does not export LoadEffect"}),
    [](const auto& info) { return info.param.name; });

// ---------------------------------------------------------------------------------------------------------
// --version: the tool's, then the module's name and version as the loaded module reports them.

TEST_F(Subbandize, VersionNamesToolAndModule) {
  const Result r = Run({"--version"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, std::string("subbandize ") + SBZ_PROJECT_VERSION + "\nmodule Subbandizer " + SBZ_PROJECT_VERSION +
                       ", loaded from " + host::ModuleBesideExecutable("Subbandizer") + "\n");
  EXPECT_EQ(r.err, "");

  fs::copy_file(fs::path(host::ExecutableDirectory()) / "sbz_not_a_module.so", dir_ / "other.so");
  const Result other = Run({"--version", "--module", "other.so"});
  EXPECT_EQ(other.status, 1);
  EXPECT_EQ(other.out, std::string("subbandize ") + SBZ_PROJECT_VERSION + "\n");
  EXPECT_NE(other.err.find("module './other.so' does not export LoadEffect"), std::string::npos) << other.err;

  // The band folder's manifest names the module the same way, also when it is given by path.
  WriteAudio(dir_ / "in.wav", 48000, 1, Tones(48000, 2048, {1000}));
  ASSERT_EQ(Run({"in.wav", "--module", host::ModuleBesideExecutable("Subbandizer")}).status, 0);
  const auto m = nlohmann::json::parse(ReadAll(dir_ / "subbands" / "subbands.json"));
  EXPECT_EQ(m["module"]["name"], "Subbandizer");
  EXPECT_EQ(m["module"]["version"], SBZ_PROJECT_VERSION);
  EXPECT_EQ(m["tool"]["version"], SBZ_PROJECT_VERSION);
}

// ---------------------------------------------------------------------------------------------------------
// Pictures: the format follows each destination's extension; the response names the bank, the energy map
// the input.

TEST_F(Subbandize, PicturesFollowTheirExtensions) {
  WriteAudio(dir_ / "in.wav", 48000, 1, Tones(48000, 8192, {3000}));
  const Result r = Run({"in.wav", "--tree", "uniform", "--stages", "2", "--plot-response", "r.pdf", "--plot-energy",
                        "e.png", "--out", "bands"});
  ASSERT_EQ(r.status, 0) << r.err;
  const pictures::PdfReading response = pictures::ReadPdf(dir_ / "r.pdf");
  EXPECT_EQ(response.pages, 1);
  EXPECT_NE(response.text.find("uniform tree, 2 stages, 32 Taps - Johnston 'C', frame 1024, fs 48000 Hz"),
            std::string::npos)
      << response.text;
  EXPECT_EQ(response.text.find("in.wav"), std::string::npos) << response.text;
  const pictures::Raster energy = pictures::DecodePng(ReadAll(dir_ / "e.png"));
  ASSERT_TRUE(energy.ok) << energy.error;
  EXPECT_GT(energy.inked, 0.3);

  // The other way round, and SVG, into the band folder the run creates.
  const Result s = Run({"in.wav", "--plot-response", "bands2/r.svg", "--plot-energy", "e.pdf", "--out", "bands2"});
  ASSERT_EQ(s.status, 0) << s.err;
  const pictures::Command svg = pictures::RunCommand(std::string("'") + SBZ_PYTHON + "' '" + SBZ_SVG_CHECK + "' " +
                                                     pictures::Quote(dir_ / "bands2" / "r.svg"));
  EXPECT_EQ(svg.status, 0) << svg.out;
  EXPECT_NE(svg.out.find("viewBox 0 0 960 560"), std::string::npos) << svg.out;
  const pictures::PdfReading e = pictures::ReadPdf(dir_ / "e.pdf");
  EXPECT_NE(e.text.find("in.wav; octave tree, 4 stages"), std::string::npos) << e.text;
  EXPECT_NE(e.text.find("shifted back by its path delay"), std::string::npos) << e.text;
}

// A destination the tool cannot draw to is refused before anything is read, processed or written.
TEST_F(Subbandize, RefusesPictureDestinationsBeforeAnyWork) {
  WriteAudio(dir_ / "in.wav", 48000, 1, Tones(48000, 4096, {1000}));
  const struct {
    std::vector<std::string> args;
    int status;
    std::string message;
  } cases[] = {
      {{"--plot-response", "r.jpg"}, 2, "--plot-response 'r.jpg': the picture's format follows the name's extension"},
      {{"--plot-energy", "energy"}, 2, "give a name ending in .svg, .png or .pdf"},
      {{"--plot-energy", "pictures/e.png"}, 1, "--plot-energy 'pictures/e.png': the folder 'pictures' does not exist"},
      {{"--plot-response", "r.svg", "--plot-energy", "a/b/e.pdf"}, 1, "the folder 'a/b' does not exist"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"in.wav", "--resynthesize", "rebuilt.wav"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Result r = Run(args);
    SCOPED_TRACE(c.message);
    EXPECT_EQ(r.status, c.status);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(Left({"in.wav"}), std::vector<std::string>{});
  }
}

// ---------------------------------------------------------------------------------------------------------
// The whole signal: the bank is flushed, the rebuilt file is exactly as long as the input and lines up
// with it to its last sample, inputs of any length.

TEST_F(Subbandize, RebuildsInputsOfAnyLengthToTheirLastSample) {
  for (const int64_t frames : {int64_t{1}, int64_t{7}, int64_t{464}, int64_t{1025}, int64_t{5000}}) {
    SCOPED_TRACE(frames);
    const std::vector<double> x = Noise(frames, 2);
    WriteAudio(dir_ / "in.wav", 48000, 2, x);
    const Result r = Run({"in.wav", "--format", "f64", "--resynthesize", "rebuilt.wav", "--json"});
    ASSERT_EQ(r.status, 0) << r.err << r.out;
    const auto j = nlohmann::json::parse(r.out);
    EXPECT_EQ(j["resynthesis"]["measuredDelay"], 465);
    const Audio y = ReadAudio(dir_ / "rebuilt.wav");
    ASSERT_EQ(y.frames, frames);
    EXPECT_GT(SnrDb(x, y.samples), 55);
    // The end too: the last 465 samples came out of the bank only with the flush.
    if (frames > 465) {
      EXPECT_GT(SnrDb(x, y.samples, x.size() - 2 * 465), 55);
    }
    // Every input sample is in the bands: the band files reach past the input by the bank delay.
    const int64_t blocks = j["blocks"]["count"];
    EXPECT_GE(blocks * 1024, frames + 465);
    EXPECT_EQ(j["blocks"]["padding"].get<int64_t>() + j["blocks"]["flush"].get<int64_t>(), blocks * 1024 - frames);
    fs::remove_all(dir_ / "subbands");
  }
}

TEST_F(Subbandize, NoFlushKeepsTheBandsToTheInputsBlocks) {
  const std::vector<double> x = Noise(3 * 1024, 1);
  WriteAudio(dir_ / "in.wav", 48000, 1, x);
  const Result r = Run({"in.wav", "--no-flush", "--format", "f64", "--resynthesize", "rebuilt.wav", "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto j = nlohmann::json::parse(r.out);
  EXPECT_EQ(j["blocks"]["count"], 3);
  EXPECT_EQ(j["blocks"]["flush"], 0);
  EXPECT_EQ(ReadAudio(BandFiles()[4]).frames, 3 * 512);
  const Audio y = ReadAudio(dir_ / "rebuilt.wav");
  ASSERT_EQ(y.frames, 3 * 1024);
  // All but the last bank delay rebuilds; the tail is what the bank still held.
  std::vector<double> head(x.begin(), x.end() - 465), rebuilt(y.samples.begin(), y.samples.end() - 465);
  EXPECT_GT(SnrDb(head, rebuilt), 55);
}

// ---------------------------------------------------------------------------------------------------------
// Nothing half-done: a failure or a signal mid-run leaves no output of the run and no temporary, and the
// files of an earlier run as they were.

std::map<std::string, std::string> Contents(const fs::path& dir) {
  std::map<std::string, std::string> m;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file()) m[fs::relative(e.path(), dir).string()] = ReadAll(e.path());
  return m;
}

// Each file's size and hash: a mismatch names the files without printing them.
std::map<std::string, std::string> Fingerprints(const fs::path& dir) {
  std::map<std::string, std::string> m;
  for (const auto& [name, bytes] : Contents(dir))
    m[name] = std::to_string(bytes.size()) + " bytes, hash " + std::to_string(std::hash<std::string>{}(bytes));
  return m;
}

TEST_F(Subbandize, AFailureMidRunLeavesTheEarlierRunAsItWas) {
  WriteAudio(dir_ / "in.wav", 48000, 2, Noise(48000, 2));
  ASSERT_EQ(Run({"in.wav", "--stages", "2", "--out", "earlier"}).status, 0);
  fs::create_directories(dir_ / "out");
  fs::rename(dir_ / "earlier", dir_ / "out" / "bands");
  std::ofstream(dir_ / "out" / "rebuilt.wav") << "an earlier rebuilt file";
  const auto before = Contents(dir_ / "out");
  // A file size limit stands in for a full disk: writes past 64 KiB fail.
  const Result r = Run({"in.wav", "--out", "out/bands", "--resynthesize", "out/rebuilt.wav"}, "trap '' XFSZ; ulimit -f 128; ");
  EXPECT_EQ(r.status, 1) << r.err << r.out;
  EXPECT_NE(r.err.find("cannot write 'out/"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find(".partial"), std::string::npos) << r.err;
  EXPECT_EQ(Contents(dir_ / "out"), before);
}

// A rename that fails part-way through a commit (an I/O error; the rebuilt file's is made to fail, after the
// band files' and the manifest's) puts back what the others replaced: the earlier run's files as they were,
// and neither a temporary nor a moved-aside file left.
TEST_F(Subbandize, ARenameFailingMidCommitPutsTheEarlierRunBack) {
  WriteAudio(dir_ / "in.wav", 48000, 1, Noise(4096, 1));
  ASSERT_EQ(Run({"in.wav", "--out", "out/bands", "--resynthesize", "out/rebuilt.wav"}).status, 0);
  const auto before = Fingerprints(dir_ / "out");
  const std::string preload = "SBZ_FAIL_RENAME_TO=rebuilt.wav LD_PRELOAD='" + host::ExecutableDirectory() +
                              "/sbz_rename_fails.so' ASAN_OPTIONS=\"$ASAN_OPTIONS:verify_asan_link_order=0\" ";
  const Result r = Run({"in.wav", "--out", "out/bands", "--filter", "D", "--resynthesize", "out/rebuilt.wav"}, preload);
  EXPECT_EQ(r.status, 1) << r.err << r.out;
  EXPECT_NE(r.err.find("cannot rename a temporary to 'out/rebuilt.wav'"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("nothing was changed"), std::string::npos) << r.err;
  EXPECT_EQ(Fingerprints(dir_ / "out"), before);
  for (const auto& name : Left({"in.wav"})) {
    EXPECT_EQ(name.find(".partial"), std::string::npos) << name;
    EXPECT_EQ(name.find(".previous"), std::string::npos) << name;
  }
  // The same run without the failure replaces the folder.
  ASSERT_EQ(Run({"in.wav", "--out", "out/bands", "--filter", "D", "--resynthesize", "out/rebuilt.wav"}).status, 0);
  EXPECT_NE(Fingerprints(dir_ / "out"), before);
}

// A destination the commit could not replace (a folder of that name) is found before the first rename, so
// that the run's band files do not replace the earlier run's while its rebuilt file fails.
TEST_F(Subbandize, ACommitThatCannotCompleteRenamesNothing) {
  WriteAudio(dir_ / "in.wav", 48000, 1, Noise(4096, 1));
  ASSERT_EQ(Run({"in.wav", "--out", "out/bands", "--filter", "D"}).status, 0);
  fs::create_directories(dir_ / "out" / "rebuilt.wav" / "inside");
  const auto before = Contents(dir_ / "out");
  const Result r = Run({"in.wav", "--out", "out/bands", "--resynthesize", "out/rebuilt.wav"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("cannot write 'out/rebuilt.wav'"), std::string::npos) << r.err;
  EXPECT_EQ(Contents(dir_ / "out"), before);
  for (const auto& name : Left({"in.wav"})) EXPECT_EQ(name.find(".partial"), std::string::npos) << name;
}

class SignalTest : public Subbandize, public ::testing::WithParamInterface<int> {};

// Standard input is a pipe the test holds open: the run waits mid-way with its temporaries written.
TEST_P(SignalTest, StopsCleanlyWithTheShellsStatus) {
  const int sig = GetParam();
  WriteAudio(dir_ / "in.wav", 48000, 1, Noise(4096, 1));
  ASSERT_EQ(Run({"in.wav", "--out", "bands"}).status, 0);
  const auto before = Contents(dir_ / "bands");
  // A WAV header announcing 10 s, then 1 s of samples.
  SF_INFO info{};
  info.samplerate = 48000;
  info.channels = 1;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  const std::string wav = (dir_ / "long.wav").string();
  SNDFILE* f = sf_open(wav.c_str(), SFM_WRITE, &info);
  ASSERT_TRUE(f);
  const auto samples = Noise(480000, 1);
  sf_writef_double(f, samples.data(), 480000);
  sf_close(f);
  const std::string data = ReadAll(wav).substr(0, 44 + 96000);
  int in[2];
  ASSERT_EQ(pipe(in), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    close(in[1]);
    if (chdir(dir_.c_str()) != 0) _exit(99);
    freopen("stdout.txt", "w", stdout);
    freopen("stderr.txt", "w", stderr);
    const std::string tool = host::ExecutableDirectory() + "/subbandize";
    execl(tool.c_str(), tool.c_str(), "-", "--out", "bands", "--resynthesize", "rebuilt.wav", "--plot-energy", "e.svg",
          static_cast<char*>(nullptr));
    _exit(98);
  }
  close(in[0]);
  signal(SIGPIPE, SIG_IGN);  // a tool that stopped early must fail the test, not end it
  EXPECT_EQ(write(in[1], data.data(), data.size()), static_cast<ssize_t>(data.size()));
  // Wait for the run's temporaries.
  bool partial = false;
  for (int i = 0; i < 200 && !partial; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    for (const auto& e : fs::directory_iterator(dir_ / "bands"))
      partial = partial || e.path().filename().string().find(".partial") != std::string::npos;
  }
  EXPECT_TRUE(partial);
  kill(pid, sig);
  int status = 0;
  waitpid(pid, &status, 0);
  close(in[1]);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 128 + sig);
  fs::remove(dir_ / "stdout.txt");
  fs::remove(dir_ / "stderr.txt");
  fs::remove(dir_ / "long.wav");
  EXPECT_EQ(Contents(dir_ / "bands"), before);
  EXPECT_EQ(Left({"in.wav"}).size(), before.size() + 1) << "only the earlier run's folder";
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalTest, ::testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const auto& info) { return std::string(strsignal(info.param)).substr(0, 4) + std::to_string(info.param); });

// ---------------------------------------------------------------------------------------------------------
// What happened to the samples: clipping counted, a cut-short file read to its end, JSON on error.

TEST_F(Subbandize, CountsClippingAndWarnsOnce) {
  // A full-scale square wave: the band-limited bands ring beyond full scale.
  std::vector<double> x(24000);
  for (size_t n = 0; n < x.size(); ++n) x[n] = (n / 24) % 2 ? -1.0 : 1.0;
  WriteAudio(dir_ / "in.wav", 48000, 1, x);
  for (const std::string format : {"pcm16", "pcm24", "f32"}) {
    SCOPED_TRACE(format);
    const Result r = Run({"in.wav", "--format", format, "--json", "--resynthesize", "rebuilt.wav"});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto j = nlohmann::json::parse(r.out);
    int64_t clipped = 0;
    double peak = -1000;
    for (const auto& b : j["bands"]) clipped += b["clipped"].get<int64_t>(), peak = std::max(peak, b["peakDbfs"].get<double>());
    EXPECT_GT(peak, 0.0) << "the peak before clipping";
    if (format == "f32") {
      EXPECT_EQ(clipped, 0);
      EXPECT_EQ(r.err, "");
      continue;
    }
    EXPECT_GT(clipped, 0);
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_NE(r.err.find("clipped in subbands/band"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("--format f32"), std::string::npos) << r.err;
    EXPECT_EQ(j["warnings"].size(), 1u);
  }
}

TEST_F(Subbandize, ReadsACutShortFileToItsEnd) {
  WriteAudio(dir_ / "whole.wav", 48000, 1, Noise(8000, 1));
  const std::string bytes = ReadAll(dir_ / "whole.wav");
  std::ofstream(dir_ / "cut.wav", std::ios::binary) << bytes.substr(0, bytes.size() - 4 * 3000);
  const Result r = Run({"cut.wav", "--json", "--resynthesize", "rebuilt.wav"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("header announces 8000 samples, the file holds 5000"), std::string::npos) << r.err;
  const auto j = nlohmann::json::parse(r.out);
  EXPECT_EQ(j["input"]["samples"], 5000);
  EXPECT_EQ(j["input"]["announced"], 8000);
  EXPECT_EQ(ReadAudio(dir_ / "rebuilt.wav").frames, 5000);
}

TEST_F(Subbandize, JsonSaysWhenItFailed) {
  WriteAudio(dir_ / "in.wav", 48000, 1, Noise(1000, 1));
  for (const auto& [args, status] : std::vector<std::pair<std::vector<std::string>, int>>{
           {{"missing.wav", "--json"}, 1}, {{"in.wav", "--json", "--frame", "abc"}, 2}, {{"--json", "--colour"}, 2}}) {
    const Result r = Run(args);
    EXPECT_EQ(r.status, status);
    const auto j = nlohmann::json::parse(r.out);
    EXPECT_EQ(j["status"], "error");
    EXPECT_EQ(j["exit_code"], status);
    EXPECT_EQ(j["warnings"], nlohmann::json::array());
    EXPECT_EQ("subbandize: " + j["message"].get<std::string>() + "\n", r.err);
  }
  const auto ok = nlohmann::json::parse(Run({"in.wav", "--json"}).out);
  EXPECT_EQ(ok["status"], "ok");
}

// ---------------------------------------------------------------------------------------------------------
// Band folders: the manifest, and an earlier run's folder replaced as a whole.

TEST_F(Subbandize, ManifestDescribesTheFolder) {
  WriteAudio(dir_ / "in.wav", 44100, 2, Noise(3000, 2));
  ASSERT_EQ(Run({"in.wav", "--stages", "2", "--frame", "256", "--filter", "E64", "--format", "pcm24"}).status, 0);
  const auto m = nlohmann::json::parse(ReadAll(dir_ / "subbands" / "subbands.json"));
  EXPECT_EQ(m["format"], "subbandize band folder");
  EXPECT_EQ(m["format_version"], 1);
  EXPECT_EQ(m["settings"]["filter"], "E64");
  EXPECT_EQ(m["settings"]["frame"], 256);
  EXPECT_EQ(m["input"]["name"], "in.wav");
  EXPECT_EQ(m["input"]["frames"], 3000);
  EXPECT_EQ(m["input"]["sample_format"], "FLOAT");
  EXPECT_EQ(m["bank_delay"], 63 * 3);
  EXPECT_EQ(m["padding"], 72);
  EXPECT_EQ(m["flush"], 256);
  EXPECT_EQ(m["blocks"], 13);
  EXPECT_EQ(m["sample_format"], "pcm24");
  EXPECT_EQ(m["sign_rule"], "per-block");
  ASSERT_EQ(m["bands"].size(), 3u);
  std::vector<std::string> files;
  for (const auto& b : m["bands"]) {
    const Audio a = ReadAudio(dir_ / "subbands" / b["file"].get<std::string>());
    EXPECT_EQ(a.frames, b["samples"].get<int64_t>());
    EXPECT_EQ(a.frames, 13 * b["samples_per_block"].get<int64_t>());
    EXPECT_EQ(a.rate, std::lround(b["rate"].get<double>()));
    files.push_back(b["file"]);
  }
  EXPECT_EQ(m["files"], files);
}

TEST_F(Subbandize, ReplacesAnEarlierRunsFolderAsAWhole) {
  WriteAudio(dir_ / "in.wav", 48000, 1, Noise(3000, 1));
  ASSERT_EQ(Run({"in.wav", "--stages", "4"}).status, 0);
  std::ofstream(dir_ / "subbands" / "notes.txt") << "mine";
  std::ofstream(dir_ / "subbands" / "band9_mine.wav") << "not a run's";
  const Result r = Run({"in.wav", "--stages", "2"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir_ / "subbands")) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"band0_0-6000Hz.wav", "band1_6000-12000Hz.wav", "band2_12000-24000Hz.wav",
                                             "band9_mine.wav", "notes.txt", "subbands.json"}));
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  EXPECT_NE(r.err.find("1 band file that no subbands.json lists (band9_mine.wav)"), std::string::npos) << r.err;
}

// ---------------------------------------------------------------------------------------------------------
// Edit and rebuild: a band folder back into the signal.

TEST_F(Subbandize, RebuildsAFolderAndAZeroedBandIsGone) {
  const int rate = 48000;
  const std::vector<double> x = Noise(24000, 2);
  WriteAudio(dir_ / "in.wav", rate, 2, x);
  ASSERT_EQ(Run({"in.wav", "--format", "f64"}).status, 0);
  // Unedited: the input back, within the target.
  Result r = Run({"--from-bands", "subbands", "--resynthesize", "whole.wav"});
  ASSERT_EQ(r.status, 0) << r.err;
  const Audio whole = ReadAudio(dir_ / "whole.wav");
  ASSERT_EQ(whole.frames, 24000);
  EXPECT_GT(SnrDb(x, whole.samples), *pipeline::TargetSnrDb("C", true, 4));
  // Band 2 (3 - 6 kHz) zeroed, written as 16-bit PCM the way an editor might save it.
  const fs::path band2 = dir_ / "subbands" / "band2_3000-6000Hz.wav";
  const Audio b2 = ReadAudio(band2);
  SF_INFO info{};
  info.samplerate = b2.rate;
  info.channels = 2;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  SNDFILE* f = sf_open(band2.c_str(), SFM_WRITE, &info);
  ASSERT_TRUE(f);
  const std::vector<double> zeros(b2.samples.size(), 0.0);
  sf_writef_double(f, zeros.data(), b2.frames);
  sf_close(f);
  r = Run({"--from-bands", "subbands", "--resynthesize", "edited.wav", "--format", "f64"});
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(ReadAudio(dir_ / "edited.wav").frames, 24000);
  // Split both again, and compare band by band: band 2's energy is gone; every other band holds what it
  // held, its neighbours within what their transition bands share with band 2 (above 40 dB on this half
  // second, above 50 dB for the others; about 60 dB and more on a minute of noise).
  ASSERT_EQ(Run({"whole.wav", "--out", "a", "--format", "f64"}).status, 0);
  ASSERT_EQ(Run({"edited.wav", "--out", "b", "--format", "f64"}).status, 0);
  const auto before = BandFiles("a"), after = BandFiles("b");
  ASSERT_EQ(before.size(), 5u);
  ASSERT_EQ(after.size(), 5u);
  double kept = 0, left = 0;
  for (double v : ReadAudio(before[2]).samples) kept += v * v;
  for (double v : ReadAudio(after[2]).samples) left += v * v;
  EXPECT_LT(left / kept, 1e-4) << "band 2 holds " << 10 * std::log10(left / kept) << " dB of its energy";
  for (size_t b : {0u, 1u, 3u, 4u})
    EXPECT_GT(SnrDb(ReadAudio(before[b]).samples, ReadAudio(after[b]).samples), b == 1 || b == 3 ? 40 : 50) << "band " << b;
}

TEST_F(Subbandize, RebuildsAFolderWrittenWithoutFlush) {
  const std::vector<double> x = Noise(5000, 1);
  WriteAudio(dir_ / "in.wav", 48000, 1, x);
  ASSERT_EQ(Run({"in.wav", "--no-flush", "--layout", "serial", "--format", "f64"}).status, 0);
  const Result r = Run({"--from-bands", "subbands", "--resynthesize", "rebuilt.wav", "--format", "f64", "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(nlohmann::json::parse(r.out)["flush"], 0);
  const Audio y = ReadAudio(dir_ / "rebuilt.wav");
  ASSERT_EQ(y.frames, 5000);
  // 5 blocks of 1024 hold all but the last 5120 - 465 = 4655 samples of the input exactly.
  const std::vector<double> head(x.begin(), x.begin() + 4655), rebuilt(y.samples.begin(), y.samples.begin() + 4655);
  EXPECT_GT(SnrDb(head, rebuilt), 55);
}

TEST_F(Subbandize, RefusesABandFileThatNoLongerMatches) {
  WriteAudio(dir_ / "in.wav", 48000, 1, Noise(5000, 1));
  ASSERT_EQ(Run({"in.wav"}).status, 0);
  WriteAudio(dir_ / "subbands" / "band2_3000-6000Hz.wav", 6000, 1, Noise(100, 1));
  const Result r = Run({"--from-bands", "subbands", "--resynthesize", "rebuilt.wav"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("band2_3000-6000Hz.wav has 100 frames; the manifest lists 768."), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(dir_ / "rebuilt.wav"));
}

// ---------------------------------------------------------------------------------------------------------
// Batches, standard input, and the rebuilt file in the format its name asks for.

TEST_F(Subbandize, BatchCommitsEachInputByItself) {
  WriteAudio(dir_ / "a.wav", 48000, 1, Noise(3000, 1));
  WriteAudio(dir_ / "c.wav", 22050, 2, Noise(2000, 2));
  std::ofstream(dir_ / "b.wav") << std::string("RIFF\x10\0\0\0WAVEjunk", 16);
  const Result r = Run({"a.wav", "b.wav", "c.wav", "--out", "all", "--jobs", "2", "--resynthesize", "rebuilt.wav", "--json"});
  EXPECT_EQ(r.status, 1) << r.err;
  const auto j = nlohmann::json::parse(r.out);
  EXPECT_EQ(j["status"], "error");
  ASSERT_EQ(j["inputs"].size(), 3u);
  EXPECT_EQ(j["inputs"][0]["status"], "ok");
  EXPECT_EQ(j["inputs"][1]["status"], "error");
  EXPECT_EQ(j["inputs"][2]["status"], "ok");
  for (const char* stem : {"a", "c"}) {
    EXPECT_TRUE(fs::exists(dir_ / "all" / stem / "subbands.json")) << stem;
    EXPECT_TRUE(fs::exists(dir_ / "all" / stem / "rebuilt.wav")) << stem;
  }
  EXPECT_FALSE(fs::exists(dir_ / "all" / "b"));
  EXPECT_NE(r.err.find("b.wav: cannot read input 'b.wav'"), std::string::npos) << r.err;
  // The text summary.
  const Result t = Run({"a.wav", "b.wav", "--out", "all2"});
  EXPECT_EQ(t.status, 1);
  EXPECT_NE(t.out.find("b.wav  FAILED  cannot read input"), std::string::npos) << t.out;
}

TEST_F(Subbandize, RefusesTwoInputsOfOneStemBeforeAnyWork) {
  fs::create_directories(dir_ / "x");
  WriteAudio(dir_ / "a.wav", 48000, 1, Noise(3000, 1));
  WriteAudio(dir_ / "x" / "a.wav", 48000, 1, Noise(3000, 1));
  const Result r = Run({"a.wav", "x/a.wav", "--out", "all"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("share the name a"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(dir_ / "all"));
}

TEST_F(Subbandize, ReadsStandardInputFromAPipe) {
  const std::vector<double> x = Noise(3000, 2);
  SF_INFO info{};
  info.samplerate = 32000;
  info.channels = 2;
  info.format = SF_FORMAT_AU | SF_FORMAT_FLOAT;
  SNDFILE* f = sf_open((dir_ / "in.au").c_str(), SFM_WRITE, &info);
  ASSERT_TRUE(f);
  sf_writef_double(f, x.data(), 3000);
  sf_close(f);
  const Result r = Run({"-", "--resynthesize", "rebuilt.flac", "--format", "pcm24"}, "cat in.au | ");
  ASSERT_EQ(r.status, 0) << r.err;
  const auto m = nlohmann::json::parse(ReadAll(dir_ / "subbands" / "subbands.json"));
  EXPECT_EQ(m["input"]["name"], "-");
  EXPECT_EQ(m["input"]["frames"], 3000);
  const Audio y = ReadAudio(dir_ / "rebuilt.flac");
  EXPECT_EQ(y.frames, 3000);
  EXPECT_EQ(y.rate, 32000);
  EXPECT_GT(SnrDb(x, y.samples), 50);
}

// The input is still being read when the outputs are committed: an output of its name would replace it.
TEST_F(Subbandize, KeepsTheInputWhenAnOutputWouldReplaceIt) {
  WriteAudio(dir_ / "in.wav", 48000, 1, Noise(3000, 1));
  const std::string before = ReadAll(dir_ / "in.wav");
  const Result r = Run({"in.wav", "--resynthesize", "./in.wav"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("--resynthesize './in.wav' is the input"), std::string::npos) << r.err;
  EXPECT_EQ(ReadAll(dir_ / "in.wav"), before);
  EXPECT_EQ(Left({"in.wav"}), std::vector<std::string>{});
}

TEST_F(Subbandize, WritesTheRebuiltFileInTheFormatItsNameAsks) {
  WriteAudio(dir_ / "in.wav", 48000, 1, Noise(3000, 1));
  for (const char* name : {"r.aiff", "r.flac", "r.w64"}) {
    const Result r = Run({"in.wav", "--format", "pcm16", "--resynthesize", name});
    ASSERT_EQ(r.status, 0) << name << r.err;
    EXPECT_EQ(ReadAudio(dir_ / name).frames, 3000) << name;
  }
  Result r = Run({"in.wav", "--resynthesize", "r.xyz"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find(".wav"), std::string::npos) << r.err;
  r = Run({"in.wav", "--format", "f32", "--resynthesize", "r.flac"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("cannot hold f32 samples"), std::string::npos) << r.err;
}


// ---------------------------------------------------------------------------------------------------------
// Progress: on a terminal only, each stage labelled and ending at 100 %, erased before the report; nothing
// of it in stdout.

TEST_F(Subbandize, ProgressStaysOnTheTerminal) {
  for (const bool quiet : {false, true}) {
    std::string command = std::string("'") + SBZ_PYTHON + "' '" + SBZ_PROGRESS_CHECK + "' '" + host::ExecutableDirectory() +
                          "/subbandize' '" + dir_.string() + "'" + (quiet ? " --quiet" : "");
    FILE* p = popen(command.c_str(), "r");
    ASSERT_TRUE(p);
    std::string shown(1 << 16, '\0'), tail(256, '\0');
    ASSERT_TRUE(std::fgets(shown.data(), static_cast<int>(shown.size()), p));
    ASSERT_TRUE(std::fgets(tail.data(), static_cast<int>(tail.size()), p));
    pclose(p);
    shown.resize(shown.find('\n'));
    EXPECT_EQ(tail.rfind("status 0 stdout ", 0), 0u) << tail;
    EXPECT_NE(tail.find("carriage returns 0"), std::string::npos) << tail;
    if (quiet) {
      EXPECT_EQ(shown, "''");
      continue;
    }
    for (const char* stage : {"analysis and resynthesis [##############################] 100 %",
                              "response measurement [##############################] 100 %"})
      EXPECT_NE(shown.find(stage), std::string::npos) << shown;
    EXPECT_EQ(shown.substr(shown.size() - 7), "\\x1b[K'") << shown;  // erased at the end
  }
}
}  // namespace

// ---------------------------------------------------------------------------------------------------------
// A module whose "Info ORVS" text is wrong (sbz_wrong_delay_text.so: the real effect, its text 1024 samples
// past its bank's delay). The delay the tool goes by is the one an impulse shows, so the folder is the
// real module's, byte for byte, and it rebuilds lined up with the input.

struct WrongText {
  std::string tree;
  int stages;
  std::string filter;
  int64_t delay;  // the bank's true delay
};

class WrongTextTest : public Subbandize, public ::testing::WithParamInterface<WrongText> {};

TEST_P(WrongTextTest, TheFolderFollowsTheMeasuredDelay) {
  const WrongText c = GetParam();
  const std::vector<std::string> bank = {SBZ_RECORDING, "--tree", c.tree, "--stages", std::to_string(c.stages),
                                         "--filter", c.filter};
  const auto with = [&](std::vector<std::string> more) {
    std::vector<std::string> args = bank;
    args.insert(args.end(), more.begin(), more.end());
    return args;
  };
  const std::string wrong = host::ExecutableDirectory() + "/sbz_wrong_delay_text.so";
  ASSERT_EQ(Run(with({"--out", "real"})).status, 0);
  const Result r = Run(with({"--module", wrong, "--out", "wrong"}));
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string text = std::to_string(c.delay + 1024);
  EXPECT_EQ(PrintedText(r.out, "Info ORVS"), "A/S Bank delay: " + text + " samples");
  EXPECT_EQ(r.err, "subbandize: warning: the bank delay measured with an impulse is " + std::to_string(c.delay) +
                       " samples, but \"Info ORVS\" says " + text + "; the flush follows the measured delay.\n");
  EXPECT_EQ(Fingerprints(dir_ / "wrong"), Fingerprints(dir_ / "real"));
  const auto m = nlohmann::json::parse(ReadAll(dir_ / "wrong" / "subbands.json"));
  EXPECT_EQ(m["bank_delay"], c.delay);
  EXPECT_GE(m["padding"].get<int64_t>() + m["flush"].get<int64_t>(), c.delay);
  // Rebuilt from the folder: every sample of the input back in its place, to its last.
  ASSERT_EQ(Run({"--from-bands", "wrong", "--resynthesize", "rebuilt.wav", "--format", "f64"}).status, 0);
  const Audio x = ReadAudio(SBZ_RECORDING), y = ReadAudio(dir_ / "rebuilt.wav");
  ASSERT_EQ(y.frames, x.frames);
  EXPECT_GT(SnrDb(x.samples, y.samples), *pipeline::TargetSnrDb(c.filter, c.tree == "octave", c.stages));
  // A run that rebuilds would rest on one of the two delays: the tool names both and writes nothing.
  const Result refused = Run(with({"--module", wrong, "--out", "again", "--stems", "stems"}));
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("; the module's bank or its text is wrong"), std::string::npos) << refused.err;
  EXPECT_FALSE(fs::exists(dir_ / "again"));
  EXPECT_FALSE(fs::exists(dir_ / "stems"));
}

INSTANTIATE_TEST_SUITE_P(Banks, WrongTextTest,
                         ::testing::Values(WrongText{"octave", 4, "C", 465}, WrongText{"uniform", 3, "E64", 441}),
                         [](const auto& info) {
                           return info.param.tree + std::to_string(info.param.stages) + "_" + info.param.filter;
                         });
