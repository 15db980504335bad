// A batch's folders (pipeline/Batch): each input's out/<stem>/, decided before any work, and two inputs
// that would write one folder refused before either is read.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pipeline/Batch.h"
#include "pipeline/Failure.h"

namespace pipeline {
namespace {

TEST(BatchFolders, EachInputGetsItsStemInOrder) {
  const struct {
    std::vector<std::string> inputs;
    std::string out;
    std::vector<std::string> folders;
  } cases[] = {
      {{"song.flac", "b/take.wav"}, "out", {"out/song", "out/take"}},  // the folder part goes
      {{"-", "x.wav"}, "bands/", {"bands/stdin", "bands/x"}},          // standard input is "stdin"
      {{"a.tar.gz", "noextension"}, "o", {"o/a.tar", "o/noextension"}},  // only the last extension goes
      {{"z.wav", "a.wav"}, "o", {"o/z", "o/a"}},                       // the inputs' order, not sorted
      {{}, "o", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(BatchFolders(c.inputs, c.out), c.folders) << c.out;
}

TEST(BatchFolders, TwoInputsOfOneStemAreRefusedNamingBoth) {
  const struct {
    std::vector<std::string> inputs;
    std::string first, second, folder;
  } cases[] = {
      {{"x/a.wav", "y/a.flac"}, "x/a.wav", "y/a.flac", "out/a"},
      {{"stdin.wav", "-"}, "stdin.wav", "-", "out/stdin"},
      {{"a.wav", "b.wav", "a.wav"}, "a.wav", "a.wav", "out/a"},
  };
  for (const auto& c : cases) {
    try {
      BatchFolders(c.inputs, "out");
      ADD_FAILURE() << c.first << " and " << c.second << " accepted";
    } catch (const Failure& f) {
      EXPECT_EQ(f.status(), kExitUsage);
      EXPECT_EQ(std::string(f.what()), "inputs '" + c.first + "' and '" + c.second + "' share the name " +
                                           c.folder.substr(4) + ", so both would write " + c.folder + "; rename one");
    }
  }
}

}  // namespace
}  // namespace pipeline
