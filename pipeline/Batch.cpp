/*
 * Turns the inputs of a batch into one output folder each, in the same order, and refuses names
 * that would collide.
 */
#include "pipeline/Batch.h"

#include <filesystem>
#include <map>

#include "pipeline/Failure.h"

namespace pipeline {

std::vector<std::string> BatchFolders(const std::vector<std::string>& inputs, const std::string& out) {
  std::map<std::string, std::string> stems;  // stem -> the input that took it
  std::vector<std::string> folders;
  for (const auto& input : inputs) {
    const std::string stem = input == "-" ? "stdin" : std::filesystem::path(input).stem().string();
    const std::string folder = (std::filesystem::path(out) / stem).string();
    // The extension is already gone, so a/x.wav and b/x.flac clash, and so do "-" and stdin.wav.
    if (stems.count(stem))
      UsageError("inputs '" + stems[stem] + "' and '" + input + "' share the name " + stem + ", so both would write " +
                 folder + "; rename one");
    stems[stem] = input;
    folders.push_back(folder);
  }
  return folders;
}

}  // namespace pipeline
