/*
 * Reads audio from a libsndfile handle or from a signal held in memory, and writes a run's sounds
 * and texts. An Input with a null handle reads from memory, so the handle alone picks the source.
 * Outputs records each file before creating it, so its destructor can find and delete partial
 * files after a failure. Callers add files, write the sounds, then call Commit, which closes
 * everything before the first rename.
 */
#include "tools/subbandize/Audio.h"

#include <sndfile.h>

#include <cmath>
#include <fstream>
#include <system_error>

#include "tools/subbandize/Failure.h"
#include "tools/subbandize/Signal.h"

namespace fs = std::filesystem;

namespace subbandize {

namespace {

// libsndfile's messages end with a full stop; ours go on after them.
std::string SfError(SNDFILE* file) {
  // With a null handle libsndfile gives the error of the last failed open, which is why the open
  // failures pass nullptr.
  std::string s = sf_strerror(file);
  while (!s.empty() && (s.back() == '.' || s.back() == ' ' || s.back() == '\n')) s.pop_back();
  return s;
}

std::string Describe(int format) {
  SF_FORMAT_INFO major{}, minor{};
  // The format word holds container and sample encoding in separate bits, so each is masked out
  // and looked up by itself.
  major.format = format & SF_FORMAT_TYPEMASK;
  minor.format = format & SF_FORMAT_SUBMASK;
  std::string s;
  if (sf_command(nullptr, SFC_GET_FORMAT_INFO, &major, sizeof major) == 0 && major.name) s = major.name;
  if (sf_command(nullptr, SFC_GET_FORMAT_INFO, &minor, sizeof minor) == 0 && minor.name)
    s += std::string(", ") + minor.name;
  return s;
}

}  // namespace

Input Input::Open(const std::string& path) {
  std::error_code ec;
  // The error_code overloads do not throw; a path that cannot be examined counts as missing here.
  if (!fs::exists(path, ec)) RunError("input '" + path + "' does not exist; check the path");
  if (fs::is_directory(path, ec)) RunError("input '" + path + "' is a directory; give an audio file");
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (!file)
    RunError("cannot read input '" + path + "': " + SfError(nullptr) +
             "; give a WAV, FLAC, AIFF, Ogg or other file that libsndfile reads");
  Input in;
  // The handle is owned from here on, so leaving through the checks below still closes it.
  in.file_ = file;
  in.rate_ = info.samplerate;
  in.channels_ = info.channels;
  in.frames_ = info.frames;
  in.name_ = path;
  in.format_ = Describe(info.format);
  if (in.frames_ <= 0) RunError("input '" + path + "' holds no samples; give a file with audio in it");
  if (in.rate_ <= 0) RunError("input '" + path + "' has no valid sample rate");
  return in;
}

// Leaves file_ null, which sends Read to the samples in memory. With one channel, the frame count
// equals the sample count.
Input Input::BuiltIn() {
  Input in;
  in.builtIn_ = BuiltInSignal();
  in.rate_ = static_cast<int>(kBuiltInRate);
  in.channels_ = 1;
  in.frames_ = static_cast<int64_t>(in.builtIn_.size());
  in.name_ = "built-in signal";
  in.format_ = "log sweep 20 Hz to 23.9 kHz, then tones at 440, 2100, 4200, 8500 and 17000 Hz";
  return in;
}

// The member initialisers have already set file_ to null, so the assignment finds no handle of its
// own to close.
Input::Input(Input&& other) noexcept { *this = std::move(other); }

Input& Input::operator=(Input&& other) noexcept {
  if (this != &other) {
    if (file_) sf_close(file_);
    file_ = other.file_;
    // Only one object may own the handle; without this both destructors would close it.
    other.file_ = nullptr;
    builtIn_ = std::move(other.builtIn_);
    position_ = other.position_;
    rate_ = other.rate_;
    channels_ = other.channels_;
    frames_ = other.frames_;
    name_ = std::move(other.name_);
    format_ = std::move(other.format_);
  }
  return *this;
}

Input::~Input() {
  if (file_) sf_close(file_);
}

int64_t Input::Read(double* interleaved, int64_t frames) {
  if (file_) {
    // Counts frames, not samples, so the buffer must hold frames times channels doubles. A short
    // count is the normal end of the file unless libsndfile also reports an error.
    const sf_count_t got = sf_readf_double(file_, interleaved, frames);
    if (got < frames && sf_error(file_) != SF_ERR_NO_ERROR)
      RunError("cannot read input '" + name_ + "': " + SfError(file_) + "; the file is damaged");
    return got;
  }
  // With 1000 samples and position 900, a request for 256 returns 100 and the next one returns 0.
  const int64_t got = std::min<int64_t>(frames, static_cast<int64_t>(builtIn_.size()) - position_);
  for (int64_t i = 0; i < got; ++i) interleaved[i] = builtIn_[static_cast<size_t>(position_ + i)];
  position_ += got;
  return got;
}

// Any other name, not just "f32", gives 32-bit float; a misspelt one is not reported here.
SampleFormat SampleFormatFromName(const std::string& name) {
  if (name == "f64") return SampleFormat::kFloat64;
  if (name == "pcm24") return SampleFormat::kPcm24;
  if (name == "pcm16") return SampleFormat::kPcm16;
  return SampleFormat::kFloat32;
}

Outputs::Sound::Sound(const fs::path& temp, const fs::path& final, double rate, int channels, SampleFormat format)
    : finalName_(final.string()) {
  SF_INFO info{};
  // A band rate of 344.53 Hz is stored as 345; the lower limit keeps a rate under half a hertz
  // from becoming 0.
  info.samplerate = std::max(1, static_cast<int>(std::lround(rate)));
  info.channels = channels;
  int sub = SF_FORMAT_FLOAT;
  if (format == SampleFormat::kFloat64) sub = SF_FORMAT_DOUBLE;
  if (format == SampleFormat::kPcm24) sub = SF_FORMAT_PCM_24;
  if (format == SampleFormat::kPcm16) sub = SF_FORMAT_PCM_16;
  info.format = SF_FORMAT_WAV | sub;
  file_ = sf_open(temp.string().c_str(), SFM_WRITE, &info);
  if (!file_)
    RunError("cannot write '" + finalName_ + "': " + SfError(nullptr) + "; check that its folder is writable");
  // Integer formats: a band slightly over full scale is clipped rather than wrapped.
  if (sub == SF_FORMAT_PCM_24 || sub == SF_FORMAT_PCM_16) sf_command(file_, SFC_SET_CLIPPING, nullptr, SF_TRUE);
}

// Closes without reporting an error; only Close can tell the caller that finishing the file
// failed.
Outputs::Sound::~Sound() {
  if (file_) sf_close(file_);
}

void Outputs::Sound::Write(const double* interleaved, int64_t frames) {
  if (sf_writef_double(file_, interleaved, frames) != frames)
    RunError("cannot write '" + finalName_ + "': " + SfError(file_) + "; is the disk full?");
}

void Outputs::Sound::Close() {
  if (file_ && sf_close(file_) != 0) {
    // Cleared before the error is raised, because the destructor would otherwise close the same
    // handle again.
    file_ = nullptr;
    RunError("cannot finish '" + finalName_ + "'; is the disk full?");
  }
  file_ = nullptr;
}

// Also creates the missing folders. "out/a.wav" becomes "out/.a.wav.partial"; staying in the same
// folder keeps the later rename within one file system.
fs::path Outputs::TempFor(const fs::path& final) {
  MakeDirectories(final.parent_path());
  return final.parent_path() / ("." + final.filename().string() + ".partial");
}

void Outputs::MakeDirectories(const fs::path& dir) {
  // Ends the recursion for a relative path, whose topmost parent is empty.
  if (dir.empty()) return;
  std::error_code ec;
  if (fs::is_directory(dir, ec)) return;
  // Parents come first, so createdDirs_ lists each folder after the one that holds it.
  MakeDirectories(dir.parent_path());
  // The second test accepts a folder that appeared after the first one.
  if (!fs::create_directory(dir, ec) && !fs::is_directory(dir))
    RunError("cannot create folder '" + dir.string() + "': " + ec.message() + "; choose another with --out");
  createdDirs_.push_back(dir);
}

Outputs::Sound* Outputs::AddSound(const fs::path& path, double rate, int channels, SampleFormat format) {
  Entry e;
  e.final = path;
  e.temp = TempFor(path);
  // Recorded before the file is opened, so that a failure in the constructor still leaves the
  // temporary name for the destructor to remove.
  entries_.push_back(std::move(e));
  entries_.back().sound = std::make_unique<Sound>(entries_.back().temp, path, rate, channels, format);
  // The Sound lives on the heap, so this pointer survives growth of entries_; Outputs keeps
  // ownership.
  return entries_.back().sound.get();
}

void Outputs::AddText(const fs::path& path, const std::string& text) {
  Entry e;
  e.final = path;
  e.temp = TempFor(path);
  entries_.push_back(std::move(e));
  std::ofstream out(entries_.back().temp, std::ios::binary);
  out << text;
  // Closing flushes the buffer, so the test below also catches a write that fails only at this
  // point.
  out.close();
  if (!out) RunError("cannot write '" + path.string() + "'; check that its folder is writable");
}

void Outputs::Commit() {
  // All files are closed before any is renamed, so an error in finishing one leaves every final
  // name untouched.
  for (auto& e : entries_)
    if (e.sound) e.sound->Close();
  for (auto& e : entries_) {
    std::error_code ec;
    fs::rename(e.temp, e.final, ec);
    if (ec) RunError("cannot rename '" + e.temp.string() + "' to '" + e.final.string() + "': " + ec.message());
  }
  committed_ = true;
}

std::vector<fs::path> Outputs::Finals() const {
  std::vector<fs::path> v;
  for (const auto& e : entries_) v.push_back(e.final);
  return v;
}

Outputs::~Outputs() {
  if (committed_) return;
  for (auto& e : entries_) {
    // Closed before removal, since some platforms refuse to delete an open file.
    e.sound.reset();
    std::error_code ec;
    fs::remove(e.temp, ec);
  }
  // Newest first, so that a nested folder is gone before its parent is tested for being empty.
  for (auto it = createdDirs_.rbegin(); it != createdDirs_.rend(); ++it) {
    std::error_code ec;
    if (fs::is_empty(*it, ec)) fs::remove(*it, ec);
  }
}

}  // namespace subbandize
