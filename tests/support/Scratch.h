/*
 * Creates an empty folder on construction and deletes it on destruction. Two objects alive in one
 * test need different prefixes, or the second empties the first's folder.
 */
#pragma once
// A scratch folder per test, named for the test and the process, removed afterwards.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

namespace support {

class Scratch {
 public:
  explicit Scratch(const std::string& prefix = "sbz") {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = std::filesystem::temp_directory_path() /
           (prefix + "-" + std::string(info->name()) + "-" + std::to_string(::getpid()));
    // Process ids come round again, so anything left under the same name is cleared before the
    // test starts.
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  ~Scratch() {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(dir_, ec);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

  const std::filesystem::path& dir() const { return dir_; }
  void Write(const std::string& name, const std::string& text) const { std::ofstream(dir_ / name) << text; }
  std::string Read(const std::string& name) const {
    // A file that cannot be opened reads as an empty string.
    std::ifstream in(dir_ / name);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Every name in the folder, hidden ones included.
  std::set<std::string> Names() const {
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir_)) names.insert(e.path().filename().string());
    return names;
  }

 private:
  std::filesystem::path dir_;
};

}  // namespace support
