// Sound files in and out (pipeline/Audio): what each sample format stores and clips, what an input says of
// itself, which containers take which formats, and the rule that a run's files all take their names at
// its commit or none do.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "pipeline/Audio.h"
#include "pipeline/Failure.h"
#include "support/Scratch.h"

namespace fs = std::filesystem;

namespace pipeline {
namespace {

using support::Scratch;

// Names beginning with a dot: a run's temporaries and the files it moves aside.
std::set<std::string> Hidden(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.path().filename().string()[0] == '.') names.insert(e.path().filename().string());
  return names;
}

std::vector<double> ReadAll(Input& in) {
  std::vector<double> all(static_cast<size_t>(*in.announced() * in.channels()) + 8);
  const int64_t got = in.Read(all.data(), *in.announced() + 1);
  all.resize(static_cast<size_t>(got * in.channels()));
  return all;
}

// Every format against what it can hold: floats keep values beyond full scale, integer formats clip
// them (and count them) and round the rest to their step; the peak is always the value given.
TEST(Sound, EachFormatStoresWhatItCanHoldAndCountsWhatItClips) {
  const std::vector<double> given = {0.0, 0.5, -0.25, 1.5, -2.0, 0.1, 1e-9, -1.0};  // 4 frames of 2 channels
  const struct {
    SampleFormat format;
    const char* subtype;
    double step;  // the error allowed on an in-range sample: one integer step (libsndfile scales by 2^(n-1) - 1
                  // writing and 2^(n-1) reading); 0: exact
  } cases[] = {
      {SampleFormat::kFloat64, "DOUBLE", 0},
      {SampleFormat::kFloat32, "FLOAT", 0},  // compared with the float the value rounds to
      {SampleFormat::kPcm24, "PCM_24", 1.0 / 8388608},
      {SampleFormat::kPcm16, "PCM_16", 1.0 / 32768},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.subtype);
    Scratch s("sbz-audio");
    int64_t clipped = -1;
    double peak = -1;
    {
      Outputs outputs;
      Outputs::Sound* sound = outputs.AddSound(s.dir() / "x.wav", 1500.6, 2, c.format);
      sound->Write(given.data(), 4);
      clipped = sound->clipped();
      peak = sound->peak();
      outputs.Commit();
    }
    EXPECT_EQ(peak, 2.0);
    EXPECT_EQ(clipped, Clips(c.format) ? 2 : 0);
    EXPECT_EQ(clipped, Clips(c.format) ? ClippedSamples(given.data(), 8) : 0);
    Input in = Input::Open((s.dir() / "x.wav").string());
    EXPECT_EQ(in.subtype(), c.subtype);
    EXPECT_EQ(in.rate(), 1501);  // a header holds whole hertz
    EXPECT_EQ(in.channels(), 2);
    ASSERT_EQ(in.announced(), 4);
    const std::vector<double> back = ReadAll(in);
    ASSERT_EQ(back.size(), given.size());
    for (size_t i = 0; i < given.size(); ++i) {
      const double v = given[i];
      if (c.format == SampleFormat::kFloat64)
        EXPECT_EQ(back[i], v) << i;
      else if (c.format == SampleFormat::kFloat32)
        EXPECT_EQ(back[i], static_cast<double>(static_cast<float>(v))) << i;
      else
        EXPECT_NEAR(back[i], std::fmax(-1.0, std::fmin(1.0, v)), c.step * 1.0001) << i;
    }
  }
}

TEST(Input, SaysWhatItIsAndReadsToItsEnd) {
  Scratch s("sbz-audio");
  const std::vector<double> ramp = [] {
    std::vector<double> v(3000);
    for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<double>(i) / 4096;
    return v;
  }();
  {
    Outputs outputs;
    outputs.AddSound(s.dir() / "mono.wav", 8000, 1, SampleFormat::kFloat64)->Write(ramp.data(), 3000);
    outputs.Commit();
  }
  const std::string path = (s.dir() / "mono.wav").string();
  Input in = Input::Open(path);
  EXPECT_EQ(in.name(), path);
  EXPECT_EQ(in.fileName(), "mono.wav");
  EXPECT_EQ(in.rate(), 8000);
  EXPECT_EQ(in.announced(), 3000);
  // Reads in pieces that do not divide the length; read() follows, and the end reads as 0.
  std::vector<double> got, piece(1024);
  for (int64_t n; (n = in.Read(piece.data(), 1024)) > 0;) {
    got.insert(got.end(), piece.begin(), piece.begin() + n);
    EXPECT_EQ(in.read(), static_cast<int64_t>(got.size()));
  }
  EXPECT_EQ(got, ramp);
  EXPECT_EQ(in.Read(piece.data(), 1024), 0);

  Input builtIn = Input::BuiltIn();
  EXPECT_EQ(builtIn.fileName(), "built-in");
  EXPECT_EQ(builtIn.rate(), 48000);
  EXPECT_EQ(builtIn.channels(), 1);
  ASSERT_TRUE(builtIn.announced());
  EXPECT_EQ(static_cast<int64_t>(ReadAll(builtIn).size()), *builtIn.announced());
}

TEST(Input, RefusesWhatHoldsNoSoundNamingIt) {
  Scratch s("sbz-audio");
  s.Write("text.wav", "not a sound file");
  {
    Outputs outputs;
    outputs.AddSound(s.dir() / "empty.wav", 48000, 1, SampleFormat::kPcm16);
    outputs.Commit();
  }
  const struct {
    fs::path path;
    const char* says;
  } cases[] = {
      {s.dir() / "missing.wav", "does not exist"},
      {s.dir(), "is a directory"},
      {s.dir() / "text.wav", "cannot read input"},
      {s.dir() / "empty.wav", "holds no samples"},
  };
  for (const auto& c : cases) {
    try {
      Input::Open(c.path.string());
      ADD_FAILURE() << c.path << " opened";
    } catch (const Failure& f) {
      EXPECT_EQ(f.status(), kExitFailure) << c.path;
      EXPECT_NE(std::string(f.what()).find(c.path.string()), std::string::npos) << f.what();
      EXPECT_NE(std::string(f.what()).find(c.says), std::string::npos) << f.what();
    }
  }
}

TEST(ContainerFor, TheExtensionNamesTheContainerWhichMustHoldTheFormat) {
  const int wav = ContainerFor("a.wav", SampleFormat::kFloat32, 2, "--resynthesize");
  EXPECT_NE(wav, 0);
  EXPECT_EQ(ContainerFor("A.WAV", SampleFormat::kFloat32, 2, "--resynthesize"), wav);  // any letter case
  EXPECT_EQ(ContainerFor("a.aif", SampleFormat::kPcm16, 1, "--resynthesize"),
            ContainerFor("a.aiff", SampleFormat::kPcm16, 1, "--resynthesize"));
  EXPECT_NE(ContainerFor("a.flac", SampleFormat::kPcm24, 1, "--resynthesize"), wav);
  const struct {
    const char* path;
    SampleFormat format;
    const char* says;
  } refused[] = {
      {"a.flac", SampleFormat::kFloat64, "cannot hold f64 samples"},  // FLAC holds integers only
      {"a.xyz", SampleFormat::kFloat32, "the extension names no format"},
      {"a", SampleFormat::kFloat32, "the extension names no format"},
  };
  for (const auto& c : refused) {
    try {
      ContainerFor(c.path, c.format, 1, "--resynthesize");
      ADD_FAILURE() << c.path << " taken";
    } catch (const Failure& f) {
      EXPECT_EQ(f.status(), kExitUsage) << c.path;
      const std::string what = f.what();
      EXPECT_EQ(what.rfind(std::string("--resynthesize '") + c.path + "'", 0), 0u) << what;
      EXPECT_NE(what.find(c.says), std::string::npos) << what;
      EXPECT_NE(what.find(" one of ."), std::string::npos) << what;  // the list of what would do
    }
  }
}

// Until the commit every file is a temporary beside its final name; the commit gives them all their
// names, replaces what was there, removes the stale files and leaves no temporary.
TEST(Outputs, TheCommitNamesEveryFileAtOnce) {
  Scratch s("sbz-audio");
  s.Write("a.json", "earlier");
  s.Write("stale.wav", "an earlier run's band");
  s.Write("other.txt", "not the run's");
  const std::vector<double> x(64, 0.25);
  Outputs outputs;
  outputs.AddSound(s.dir() / "new" / "b.wav", 48000, 1, SampleFormat::kFloat32)->Write(x.data(), 64);
  outputs.AddText(s.dir() / "a.json", "this run");
  outputs.RemoveAtCommit(s.dir() / "stale.wav");
  EXPECT_EQ(s.Read("a.json"), "earlier");
  EXPECT_FALSE(fs::exists(s.dir() / "new" / "b.wav"));
  EXPECT_EQ(Hidden(s.dir()).size(), 2u);  // the two temporaries
  outputs.Commit();
  EXPECT_EQ(s.Read("a.json"), "this run");
  EXPECT_TRUE(fs::is_regular_file(s.dir() / "new" / "b.wav"));
  EXPECT_EQ(s.Names(), (std::set<std::string>{"a.json", "new", "other.txt"}));
  EXPECT_TRUE(Hidden(s.dir()).empty());
}

// A run that ends without its commit (an error, an exception) leaves the folder as it found it: no
// temporary, no folder it created, every earlier file as it was.
TEST(Outputs, WithoutTheCommitNothingIsLeft) {
  Scratch s("sbz-audio");
  s.Write("a.json", "earlier");
  const std::vector<double> x(64, 0.25);
  {
    Outputs outputs;
    outputs.AddSound(s.dir() / "new" / "deeper" / "b.wav", 48000, 2, SampleFormat::kPcm16)->Write(x.data(), 32);
    outputs.AddText(s.dir() / "a.json", "this run");
    outputs.RemoveAtCommit(s.dir() / "a.json");
    EXPECT_TRUE(fs::is_directory(s.dir() / "new" / "deeper"));
  }
  EXPECT_EQ(s.Names(), std::set<std::string>{"a.json"});
  EXPECT_EQ(s.Read("a.json"), "earlier");
}

}  // namespace
}  // namespace pipeline
