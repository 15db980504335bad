#pragma once
// Audio in and out through libsndfile, and the rule that a failed run leaves nothing behind: every file is
// written under a temporary name beside its final one, and only a completed run renames them all.
//
// Threads: an Input, an Outputs and its Sounds are used by one thread at a time; separate ones run in
// parallel (a batch splits its inputs on several threads). Temporaries are tracked in the process's one
// cleanup list (Cleanup.h), which any thread may use. Everything here does file I/O and allocates; none
// of it is for an audio thread. An Outputs owns its Sounds: a Sound* it returns lives until the Outputs
// goes.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pipeline/Settings.h"
#include "pipeline/Splitter.h"

struct sf_private_tag;
struct SF_INFO;

namespace pipeline {

// The input: a file libsndfile reads ("-": standard input, a pipe included), or the built-in signal.
// Samples come as doubles, PCM scaled to +-1.
class Input {
 public:
  static Input Open(const std::string& path);  // RunError naming the file when it cannot be read
  static Input BuiltIn();
  Input(Input&&) noexcept;
  Input& operator=(Input&&) noexcept;
  ~Input();

  int rate() const { return rate_; }
  int channels() const { return channels_; }
  // Frames the header announces; none when it cannot tell (a stream whose length is not known ahead).
  std::optional<int64_t> announced() const { return announced_; }
  int64_t read() const { return read_; }  // frames read so far
  const std::string& name() const { return name_; }          // for messages: the path, "standard input"
  const std::string& fileName() const { return fileName_; }  // no folder; "-" for stdin, "built-in"
  const std::string& format() const { return format_; }      // readable description
  const std::string& subtype() const { return subtype_; }    // libsndfile's name: "PCM_16", "FLOAT", ...
  // Reads up to `frames` interleaved frames; returns how many were read (0 at the end).
  int64_t Read(double* interleaved, int64_t frames);

 private:
  Input() = default;
  sf_private_tag* file_ = nullptr;
  std::vector<double> builtIn_;
  int rate_ = 0, channels_ = 0;
  std::optional<int64_t> announced_;
  int64_t read_ = 0;
  std::string name_, fileName_, format_, subtype_;
};

// sf_open of `path` ("-": standard input), with libsndfile's message in *error when it fails, safe while
// other threads open files too.
sf_private_tag* OpenSound(const std::string& path, int mode, SF_INFO* info, std::string* error);

// An input that gave no frames: a RunError naming it.
[[noreturn]] void NoSamples(const Input& input);

// The sample format of this name (the settings table's); a UsageError in the face's words for any other.
SampleFormat SampleFormatNamed(const std::string& name, Face face);
bool Clips(SampleFormat format);  // integer formats hold nothing beyond full scale
// Samples beyond full scale (|x| > 1) among `count`: what an integer format stores clipped.
int64_t ClippedSamples(const double* samples, int64_t count);

// libsndfile's major format for a file name's extension (".wav", ".flac", ".aiff", ...), checked to hold
// `format` samples; a UsageError listing the extensions otherwise.
int ContainerFor(const std::filesystem::path& path, SampleFormat format, int channels, const std::string& option);

// Files of one run. Until Commit every file lives under a temporary name; destruction without Commit
// deletes them, and the folders the run created when they are left empty.
class Outputs {
 public:
  class Sound;
  Outputs() = default;
  Outputs(const Outputs&) = delete;
  Outputs& operator=(const Outputs&) = delete;
  ~Outputs();

  // An audio file at `path` (its rate rounded to whole hertz, the most a header holds); container: a
  // libsndfile major format, WAV by default.
  Sound* AddSound(const std::filesystem::path& path, double rate, int channels, SampleFormat format,
                  int container = 0);
  void AddText(const std::filesystem::path& path, const std::string& text);
  // Files of an earlier run that this one replaces: removed at the commit, after the renames.
  void RemoveAtCommit(const std::filesystem::path& path) { stale_.push_back(path); }
  // Closes every file, renames each to its final name, then removes the stale files; the renames happen
  // together, or a signal comes before them. A rename that fails undoes the others and puts back the
  // files they replaced.
  void Commit();

 private:
  struct Entry {
    std::filesystem::path temp, final;
    std::unique_ptr<Sound> sound;
  };
  // ".NAME.<pid>-<n>.KIND" beside `final`.
  static std::filesystem::path SideName(const std::filesystem::path& final, const char* kind);
  std::filesystem::path TempFor(const std::filesystem::path& final);
  void MakeDirectories(const std::filesystem::path& dir);
  std::vector<Entry> entries_;
  std::vector<std::filesystem::path> createdDirs_, stale_;
  bool committed_ = false;
};

// What a process stopped in the middle of a run left in `folder`, put right as the run's own undo would
// have: its temporaries (".NAME.<pid>-<n>.partial") are removed; a file an earlier run had moved aside at
// a commit (".NAME.<pid>-<n>.previous") goes back when nothing took its name, and is otherwise the copy
// the commit replaced, removed. Other files stay. For a caller that watched another process die.
void RecoverFolder(const std::filesystem::path& folder);

class Outputs::Sound {
 public:
  Sound(const std::filesystem::path& temp, const std::filesystem::path& final, double rate, int channels,
        SampleFormat format, int container);
  ~Sound();
  void Write(const double* interleaved, int64_t frames);
  void Close();
  int64_t clipped() const { return clipped_; }  // samples beyond full scale, stored clipped
  double peak() const { return peak_; }         // largest magnitude given, before any clipping
  const std::string& finalName() const { return finalName_; }

 private:
  sf_private_tag* file_ = nullptr;
  std::string finalName_;
  int channels_ = 0;
  bool clips_ = false;
  int64_t clipped_ = 0;
  double peak_ = 0;
};

// What a whole input gives as it streams through a splitter (SplitInput), in this order for each read:
// the input's length once a read comes short (Ended), the frames read (Read), the block they complete
// (Block) and how far the input is read (Advanced); then the tail's blocks (Block alone).
class BlockSink {
 public:
  virtual ~BlockSink() = default;
  virtual void Ended(int64_t /*frames*/) {}
  virtual void Read(const double* /*frames*/, int64_t /*count*/) {}  // interleaved, as read
  // One block of every band: bands[b] holds BandBlockLength(b) frames, channels interleaved.
  virtual void Block(const double* const* bands) = 0;
  // Frames read so far, after each block of the input.
  virtual void Advanced(int64_t /*read*/) {}
};

struct Streamed {
  int64_t frames = 0;  // read from the input
  Splitter::Tail tail;
  int64_t blocks = 0;  // in all: the input's, the padded one and the flush
};

// [allocates one block of every band] An input from its first frame through `splitter` (a stream of the input's
// channels), a block at a time, then its tail: the last block zero-padded and, with flush, zero blocks until the delay
// has come out. RunError naming the input when it holds no frames.
Streamed SplitInput(Input& input, Splitter& splitter, bool flush, BlockSink& sink);

}  // namespace pipeline
