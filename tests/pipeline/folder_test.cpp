// The band folder's format and the pipeline's file rules on their own: the manifest's text, its reader and
// a face's named form; the rebuild fed bands in any amounts; what a killed run leaves, put right.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "pipeline/Audio.h"
#include "pipeline/BandFolder.h"
#include "pipeline/Failure.h"
#include "pipeline/Manifest.h"
#include "pipeline/Rebuild.h"
#include "pipeline/Synthesis.h"
#include "pipeline/Tree.h"
#include "support/Noise.h"
#include "support/Scratch.h"

namespace fs = std::filesystem;

namespace pipeline {
namespace {

// A scratch folder per test, removed afterwards.
class Scratch : public support::Scratch {
 public:
  Scratch() : support::Scratch("sbz-folder") {}
};

// A two-stage octave folder of three blocks, every field away from its default.
BandFolder Small() {
  BandFolder f;
  f.toolVersion = "9.8.7.6";
  f.moduleName = "Subbandizer";
  f.moduleVersion = "2.3.0.4";
  f.stages = 2;
  f.filter = "D";
  f.filterLabel = "32 Taps - Johnston 'D'";
  f.filterValue = 1;
  f.frame = 16;
  f.inputName = "in.wav";
  f.frames = 40;
  f.channels = 2;
  f.rate = 8000;
  f.inputSampleFormat = "PCM_16";
  f.bankDelay = 93;
  f.padding = 8;
  f.flush = 96;
  f.blocks = 9;
  f.sampleFormat = "f64";
  f.files = {"band0_0-1000Hz.wav", "band1_1000-2000Hz.wav", "band2_2000-4000Hz.wav"};
  TreeShape shape;
  shape.stages = 2;
  shape.frame = 16;
  shape.rate = 8000;
  f.bands = BandEntries(shape, false, f.blocks);
  return f;
}

// The text every face writes, key for key in this order: readers of other languages compare it.
TEST(Manifest, TheTextKeepsItsKeysAndTheirOrder) {
  const std::string text = ManifestJson(Small());
  const std::vector<std::string> keys = {
      "\"format\": \"subbandize band folder\"", "\"format_version\": 1", "\"tool\"", "\"name\": \"subbandize\"",
      "\"version\": \"9.8.7.6\"", "\"module\"", "\"name\": \"Subbandizer\"", "\"version\": \"2.3.0.4\"",
      "\"settings\"", "\"tree\": \"octave\"", "\"stages\": 2", "\"filter\": \"D\"", "\"filter_label\"",
      "\"filter_value\": 1", "\"layout\": \"parallel\"", "\"frame\": 16", "\"input\"", "\"name\": \"in.wav\"",
      "\"frames\": 40", "\"channels\": 2", "\"rate\": 8000", "\"sample_format\": \"PCM_16\"", "\"bank_delay\": 93",
      "\"padding\": 8", "\"flush\": 96", "\"blocks\": 9", "\"sign_rule\": \"per-block\"", "\"sample_format\": \"f64\"",
      "\"files\"", "\"bands\"", "\"index\": 0", "\"file\": \"band0_0-1000Hz.wav\"", "\"low_hz\": 0.0",
      "\"high_hz\": 1000.0", "\"rate\": 2000.0", "\"samples\": 36", "\"samples_per_block\": 4", "\"offset\": 0"};
  size_t at = 0;
  for (const auto& key : keys) {
    const size_t found = text.find(key, at);
    ASSERT_NE(found, std::string::npos) << key << " after offset " << at << " in\n" << text;
    at = found + key.size();
  }
  EXPECT_EQ(text.substr(0, 2), "{\n");
  EXPECT_EQ(text.back(), '\n');
}

TEST(Manifest, TheTextAndTheNamedFormReadBackAsWritten) {
  const BandFolder f = Small();
  Scratch s;
  s.Write(kManifestName, ManifestJson(f));
  EXPECT_EQ(ManifestJson(ReadManifest(s.dir())), ManifestJson(f));
  const ManifestValue named = ManifestNamed(f);
  EXPECT_EQ(named["module_version"], "2.3.0.4");
  EXPECT_EQ(named["bands"][2]["samples_per_block"], 8);
  EXPECT_FALSE(named.contains("tool")) << "the writing tool's own fields are no face's";
  BandFolder back = ManifestFromNamed(named, "the info");
  back.toolVersion = f.toolVersion;
  EXPECT_EQ(ManifestJson(back), ManifestJson(f));
  // Null in the text and in the named form: an empty module version, a raw filter value.
  BandFolder raw = f;
  raw.moduleVersion.clear();
  raw.filter.reset();
  EXPECT_TRUE(ManifestNamed(raw)["module_version"].is_null());
  EXPECT_TRUE(ManifestNamed(raw)["filter"].is_null());
  s.Write(kManifestName, ManifestJson(raw));
  const BandFolder read = ReadManifest(s.dir());
  EXPECT_EQ(read.moduleVersion, "");
  EXPECT_FALSE(read.filter.has_value());
}

// Every field of the table: without it a manifest is refused naming it, unless a reader can do without
// it, which then reads the default.
TEST(Manifest, EveryRequiredFieldIsAskedForAndEveryOtherDefaults) {
  Scratch s;
  for (const auto& field : FolderFields()) {
    if (!field.set) continue;
    ManifestValue j = ManifestValue::parse(ManifestJson(Small()));
    (field.group ? j[field.group] : j).erase(field.key);
    s.Write(kManifestName, j.dump(2));
    const std::string path = field.group ? std::string(field.group) + "." + field.key : field.key;
    if (field.required) {
      try {
        ReadManifest(s.dir());
        ADD_FAILURE() << path << " is required, but a manifest without it was read";
      } catch (const Failure& e) {
        EXPECT_EQ(e.kind(), FailureKind::kBadContent);
        EXPECT_NE(std::string(e.what()).find("(no \"" + path + "\")"), std::string::npos) << e.what();
      }
    } else {
      EXPECT_EQ(field.get(ReadManifest(s.dir())), field.get(BandFolder{})) << path;
    }
  }
  for (const auto& field : BandFields()) {
    ManifestValue j = ManifestValue::parse(ManifestJson(Small()));
    j["bands"][1].erase(field.key);
    s.Write(kManifestName, j.dump(2));
    if (field.required) {
      try {
        ReadManifest(s.dir());
        ADD_FAILURE() << "a band's " << field.key << " is required, but a manifest without it was read";
      } catch (const Failure& e) {
        EXPECT_NE(std::string(e.what()).find(std::string("a band without '") + field.key + "'"), std::string::npos)
            << e.what();
      }
    } else {
      EXPECT_EQ(field.get(ReadManifest(s.dir()).bands[1]), field.get(BandFolder::Band{})) << field.key;
    }
  }
}

TEST(Manifest, TheNamedFormRefusesWhatItLacksOrCannotHold) {
  const struct {
    const char* remove;  // a top-level name, or null
    const char* name;
    ManifestValue value;
    const char* message;
  } cases[] = {
      {"frames", nullptr, nullptr, "the info lacks 'frames'"},
      {nullptr, "stages", "four", "the info gives 'stages' a value of the wrong type (\"four\")"},
      {nullptr, "files", 3, "the info gives 'files' a value of the wrong type (3)"},
  };
  for (const auto& c : cases) {
    ManifestValue named = ManifestNamed(Small());
    if (c.remove) named.erase(c.remove);
    if (c.name) named[c.name] = c.value;
    try {
      ManifestFromNamed(named, "the info");
      ADD_FAILURE() << c.message;
    } catch (const Failure& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
      EXPECT_EQ(e.kind(), FailureKind::kBadContent);
    }
  }
  ManifestValue named = ManifestNamed(Small());
  named["bands"][0].erase("samples");
  EXPECT_THROW(ManifestFromNamed(named, "the info"), Failure);
}

// The checks every reader makes of a manifest's bank, for a face that writes one as well.
TEST(Manifest, FolderShapeRefusesBandsTheSettingsDoNotGive) {
  EXPECT_EQ(FolderShape(Small(), "x").BandCount(), 3);
  EXPECT_EQ(FolderShape(Small(), "x").taps, 32);
  const struct {
    void (*damage)(BandFolder&);
    const char* message;
  } cases[] = {
      {[](BandFolder& f) { f.frame = 18; }, "the info describes no bank of the Subbandizer effect"},
      {[](BandFolder& f) { f.bands.pop_back(); }, "the info describes no bank of the Subbandizer effect"},
      {[](BandFolder& f) { f.bands[1].samplesPerBlock = 5; },
       "the info gives band 1 5 samples per block, where its settings give 4"},
      {[](BandFolder& f) { f.bands[2].samples = 71; }, "the info gives band 2 71 samples, which is not 9 blocks of 8"},
  };
  for (const auto& c : cases) {
    BandFolder f = Small();
    c.damage(f);
    try {
      FolderShape(f, "the info");
      ADD_FAILURE() << c.message;
    } catch (const Failure& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
}

// Bands given in chunks of any length, each band its own, rebuild what whole blocks pushed one at a time
// rebuild, bit for bit.
TEST(Rebuilder, BandsInAnyAmountsRebuildAsWholeBlocks) {
  TreeShape shape;
  shape.octave = false;
  shape.stages = 2;
  shape.frame = 32;
  const auto prototype = PrototypeForKey("C");
  ASSERT_TRUE(prototype);
  shape.taps = static_cast<int>(prototype->h0.size());
  const int C = 2, blocks = 23, B = shape.BandCount();
  testsupport::SeededRandom rng("rebuild-chunks");
  std::vector<std::vector<double>> bands(static_cast<size_t>(B));
  for (int b = 0; b < B; ++b) bands[static_cast<size_t>(b)] = rng.Block(blocks * shape.BandBlockLength(b) * C);

  Rebuilder whole(shape, prototype->h0, C, shape.BankDelay(), int64_t{blocks} * shape.frame - 7);
  std::vector<double> expected, out(static_cast<size_t>(shape.frame * C));
  std::vector<const double*> at(static_cast<size_t>(B));
  for (int k = 0; k < blocks; ++k) {
    for (int b = 0; b < B; ++b)
      at[static_cast<size_t>(b)] = bands[static_cast<size_t>(b)].data() + k * shape.BandBlockLength(b) * C;
    const int64_t n = whole.Push(at.data(), out.data());
    expected.insert(expected.end(), out.begin(), out.begin() + n * C);
  }
  while (!whole.done()) {
    const int64_t n = whole.PushSilent(out.data());
    expected.insert(expected.end(), out.begin(), out.begin() + n * C);
  }

  for (int round = 0; round < 4; ++round) {
    Rebuilder chunked(shape, prototype->h0, C, shape.BankDelay(), int64_t{blocks} * shape.frame - 7);
    std::vector<double> got;
    std::vector<int64_t> used(static_cast<size_t>(B), 0), take(static_cast<size_t>(B));
    for (bool left = true; left;) {
      left = false;
      for (int b = 0; b < B; ++b) {
        const int64_t total = int64_t{blocks} * shape.BandBlockLength(b), u = used[static_cast<size_t>(b)];
        take[static_cast<size_t>(b)] = std::min<int64_t>(total - u, rng.Below(3 * shape.BandBlockLength(b) + 1));
        at[static_cast<size_t>(b)] = bands[static_cast<size_t>(b)].data() + u * C;
      }
      chunked.Add(at.data(), take.data(), &got);
      int64_t complete = blocks;  // blocks every band has completed
      for (int b = 0; b < B; ++b) {
        used[static_cast<size_t>(b)] += take[static_cast<size_t>(b)];
        left = left || used[static_cast<size_t>(b)] < int64_t{blocks} * shape.BandBlockLength(b);
        complete = std::min<int64_t>(complete, used[static_cast<size_t>(b)] / shape.BandBlockLength(b));
      }
      for (int b = 0; b < B; ++b)
        EXPECT_EQ(chunked.Held(b), used[static_cast<size_t>(b)] - complete * shape.BandBlockLength(b));
    }
    for (int b = 0; b < B; ++b) EXPECT_EQ(chunked.Held(b), 0);
    chunked.Finish(&got);
    ASSERT_EQ(got.size(), expected.size()) << "round " << round;
    EXPECT_TRUE(std::equal(got.begin(), got.end(), expected.begin())) << "round " << round;
  }
}

// What a process killed during a run leaves: its temporaries go, an earlier run's file moved aside comes
// back unless the commit had already put the new one in its place; nothing else is touched.
TEST(RecoverFolder, PutsRightWhatAKilledRunLeft) {
  Scratch s;
  const struct {
    const char* name;
    bool stays;
  } files[] = {
      {".band0_0-1500Hz.wav.4242-0.partial", false},  // a temporary
      {".subbands.json.4242-7.partial", false},
      {"band1_1500-3000Hz.wav", true},                // committed, and its earlier copy aside:
      {".band1_1500-3000Hz.wav.4242-3.previous", false},
      {"notes.txt", true},
      {".notes.txt.partial", true},                   // no process and serial: not ours
      {".x.12-a.partial", true},
      {"band.partial", true},
  };
  for (const auto& f : files) s.Write(f.name, f.name);
  s.Write(".band2_3000-6000Hz.wav.4242-4.previous", "the earlier band 2");  // moved aside, nothing took its place
  RecoverFolder(s.dir());
  std::set<std::string> expected = {"band2_3000-6000Hz.wav"};
  for (const auto& f : files)
    if (f.stays) expected.insert(f.name);
  EXPECT_EQ(s.Names(), expected);
  std::ifstream back(s.dir() / "band2_3000-6000Hz.wav");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(back), {}), "the earlier band 2");
  std::ifstream kept(s.dir() / "band1_1500-3000Hz.wav");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "band1_1500-3000Hz.wav");
}

}  // namespace
}  // namespace pipeline
