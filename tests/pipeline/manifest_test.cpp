// The manifest's text alone (no files): every name the settings table gives is read only as one of the
// table's names, from the text and from a face's named form; anything else is refused naming the field.
#include <gtest/gtest.h>

#include <string>

#include "pipeline/Failure.h"
#include "pipeline/Manifest.h"
#include "pipeline/Settings.h"

namespace pipeline {
namespace {

BandFolder Small() {
  BandFolder f;
  f.toolVersion = "9.8.7.6";
  f.moduleName = "Subbandizer";
  f.stages = 1;
  f.filter = "E64";
  f.filterLabel = "64 Taps - Johnston 'E'";
  f.filterValue = 3;
  f.frame = 16;
  f.inputName = "in.wav";
  f.frames = 40;
  f.channels = 1;
  f.rate = 8000;
  f.bankDelay = 63;
  f.blocks = 3;
  f.sampleFormat = "pcm24";
  BandFolder::Band low, high;
  low.rate = high.rate = 4000;
  high.index = 1;
  f.bands = {low, high};
  return f;
}

// Every choice of the table is written by its name and read back as it was.
TEST(ManifestNames, EveryChoiceOfTheTableReadsBack) {
  for (int32_t serial = 0; serial < 2; ++serial)
    for (const Choice& tree : kTrees)
      for (const Choice& filter : kFilters)
        for (const Choice& format : kSampleFormats) {
          BandFolder f = Small();
          f.octave = tree.value == kTrees[0].value;
          f.serial = serial != 0;
          f.filter = filter.name;
          f.sampleFormat = format.name;
          const std::string text = ManifestJson(f);
          EXPECT_EQ(ManifestJson(ParseManifest(text, "the text")), text);
          EXPECT_EQ(ManifestJson(ManifestFromNamed(ManifestNamed(f), "the info")), ManifestJson([&] {
                      BandFolder g = f;
                      g.toolVersion.clear();  // the writing tool's fields are no face's
                      return g;
                    }()));
        }
}

TEST(ManifestNames, AnUnknownNameIsRefusedNamingItsField) {
  const struct {
    const char* group;
    const char* key;
    const char* name;  // the named form's
    const char* given;
    const char* names;  // the table's, in the message
  } cases[] = {
      {"settings", "tree", "tree", "Octave", "octave, uniform"},  // names are written in one case only
      {"settings", "tree", "tree", "wavelet", "octave, uniform"},
      {"settings", "filter", "filter", "F", "C, D, E, E64"},
      {"settings", "filter", "filter", "", "C, D, E, E64"},
      {"settings", "layout", "layout", "interleaved", "parallel, serial"},
      {nullptr, "sample_format", "sample_format", "f16", "f32, f64, pcm24, pcm16"},
      {nullptr, "sample_format", "sample_format", "FLOAT", "f32, f64, pcm24, pcm16"},
  };
  for (const auto& c : cases) {
    const std::string path = c.group ? std::string(c.group) + "." + c.key : c.key;
    SCOPED_TRACE(path + " = " + c.given);
    ManifestValue text = ManifestValue::parse(ManifestJson(Small()));
    (c.group ? text[c.group] : text)[c.key] = c.given;
    const std::string wanted = "'" + std::string(c.given) + "', which is not one of " + c.names;
    try {
      ParseManifest(text.dump(2), "'x/subbands.json'");
      ADD_FAILURE() << "read";
    } catch (const Failure& e) {
      EXPECT_EQ(e.kind(), FailureKind::kBadContent);
      EXPECT_EQ(std::string(e.what()), "'x/subbands.json' gives \"" + path + "\" " + wanted);
    }
    ManifestValue named = ManifestNamed(Small());
    named[c.name] = c.given;
    try {
      ManifestFromNamed(named, "the info");
      ADD_FAILURE() << "read from the named form";
    } catch (const Failure& e) {
      EXPECT_EQ(std::string(e.what()), "the info gives '" + std::string(c.name) + "' " + wanted);
    }
  }
}

// The text's own checks, with no file behind it.
TEST(ManifestText, WhatIsNoManifestIsRefused) {
  const struct {
    std::string text, message;
  } cases[] = {
      {"{", "is not valid JSON"},
      {"[]", "does not describe a band folder"},
      {R"({"format": "subbandize band folder", "format_version": 2})", "has format_version 2"},
  };
  for (const auto& c : cases) {
    try {
      ParseManifest(c.text, "here");
      ADD_FAILURE() << c.text;
    } catch (const Failure& e) {
      EXPECT_EQ(std::string(e.what()).rfind("here " + c.message, 0), 0u) << e.what();
    }
  }
}

}  // namespace
}  // namespace pipeline
