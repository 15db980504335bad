#pragma once
// Audio in and out through libsndfile, and the rule that a failed run leaves nothing behind: every file is
// written under a temporary name beside its final one, and only a completed run renames them all.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

struct sf_private_tag;

namespace subbandize {

// The input: a file libsndfile reads, or the built-in signal. Samples come as doubles, PCM scaled to +-1.
class Input {
 public:
  static Input Open(const std::string& path);  // RunError naming the file when it cannot be read
  static Input BuiltIn();
  Input(Input&&) noexcept;
  Input& operator=(Input&&) noexcept;
  ~Input();

  int rate() const { return rate_; }
  int channels() const { return channels_; }
  int64_t frames() const { return frames_; }
  const std::string& name() const { return name_; }  // the path, or "built-in signal"
  const std::string& format() const { return format_; }
  // Reads up to `frames` interleaved frames; returns how many were read (0 at the end).
  int64_t Read(double* interleaved, int64_t frames);

 private:
  Input() = default;
  sf_private_tag* file_ = nullptr;
  std::vector<double> builtIn_;
  int64_t position_ = 0;
  int rate_ = 0, channels_ = 0;
  int64_t frames_ = 0;
  std::string name_, format_;
};

enum class SampleFormat { kFloat32, kFloat64, kPcm24, kPcm16 };
SampleFormat SampleFormatFromName(const std::string& name);  // "f32", "f64", "pcm24", "pcm16"

// Files of one run. Until Commit every file lives under a temporary name; destruction without Commit
// deletes them, and the directories the run created when they are left empty.
class Outputs {
 public:
  class Sound;
  Outputs() = default;
  Outputs(const Outputs&) = delete;
  Outputs& operator=(const Outputs&) = delete;
  ~Outputs();

  // A WAV file at `path` (its rate rounded to whole hertz, the most the header holds).
  Sound* AddSound(const std::filesystem::path& path, double rate, int channels, SampleFormat format);
  void AddText(const std::filesystem::path& path, const std::string& text);
  // Closes every file and renames each to its final name.
  void Commit();
  std::vector<std::filesystem::path> Finals() const;

 private:
  struct Entry {
    std::filesystem::path temp, final;
    std::unique_ptr<Sound> sound;
  };
  std::filesystem::path TempFor(const std::filesystem::path& final);
  void MakeDirectories(const std::filesystem::path& dir);
  std::vector<Entry> entries_;
  std::vector<std::filesystem::path> createdDirs_;
  bool committed_ = false;
};

class Outputs::Sound {
 public:
  Sound(const std::filesystem::path& temp, const std::filesystem::path& final, double rate, int channels,
        SampleFormat format);
  ~Sound();
  void Write(const double* interleaved, int64_t frames);
  void Close();

 private:
  sf_private_tag* file_ = nullptr;
  std::string finalName_;
};

}  // namespace subbandize
