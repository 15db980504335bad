#include "pipeline/Audio.h"

#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <system_error>

#include "pipeline/Cleanup.h"
#include "pipeline/Failure.h"
#include "pipeline/Signal.h"

namespace fs = std::filesystem;

namespace pipeline {

namespace {

// libsndfile's messages can be two sentences and end with a full stop; ours go on after them, one
// sentence each.
std::string SfError(SNDFILE* file) {
  std::string s = sf_strerror(file);
  while (!s.empty() && (s.back() == '.' || s.back() == ' ' || s.back() == '\n')) s.pop_back();
  for (size_t at = s.find(". "); at != std::string::npos; at = s.find(". ", at)) s.replace(at, 2, ": ");
  return s;
}

std::string Describe(int format) {
  SF_FORMAT_INFO major{}, minor{};
  major.format = format & SF_FORMAT_TYPEMASK;
  minor.format = format & SF_FORMAT_SUBMASK;
  std::string s;
  if (sf_command(nullptr, SFC_GET_FORMAT_INFO, &major, sizeof major) == 0 && major.name) s = major.name;
  if (sf_command(nullptr, SFC_GET_FORMAT_INFO, &minor, sizeof minor) == 0 && minor.name)
    s += std::string(", ") + minor.name;
  return s;
}

// The subtype by its name in sndfile.h, without the SF_FORMAT_ prefix.
std::string SubtypeName(int format) {
  static const std::pair<int, const char*> kNames[] = {
      {SF_FORMAT_PCM_S8, "PCM_S8"},   {SF_FORMAT_PCM_16, "PCM_16"},       {SF_FORMAT_PCM_24, "PCM_24"},
      {SF_FORMAT_PCM_32, "PCM_32"},   {SF_FORMAT_PCM_U8, "PCM_U8"},       {SF_FORMAT_FLOAT, "FLOAT"},
      {SF_FORMAT_DOUBLE, "DOUBLE"},   {SF_FORMAT_ULAW, "ULAW"},           {SF_FORMAT_ALAW, "ALAW"},
      {SF_FORMAT_IMA_ADPCM, "IMA_ADPCM"}, {SF_FORMAT_MS_ADPCM, "MS_ADPCM"}, {SF_FORMAT_GSM610, "GSM610"},
      {SF_FORMAT_VORBIS, "VORBIS"},   {SF_FORMAT_ALAC_16, "ALAC_16"},     {SF_FORMAT_ALAC_24, "ALAC_24"},
  };
  for (const auto& [value, name] : kNames)
    if ((format & SF_FORMAT_SUBMASK) == value) return name;
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%04x", format & SF_FORMAT_SUBMASK);
  return hex;
}

// What the header announced when libsndfile found less data than it promises: its log then holds a line
// like "data : 4000 (should be 2000)" (bytes) for the audio chunk. None when the file is whole.
std::optional<int64_t> AnnouncedByHeader(SNDFILE* file, int64_t frames) {
  std::vector<char> log(16384, '\0');
  sf_command(file, SFC_GET_LOG_INFO, log.data(), static_cast<int>(log.size()) - 1);
  const char* at = log.data();
  for (const char* key : {"\ndata : ", "\nSSND : "}) {
    const char* line = std::strstr(at, key);
    if (!line) continue;
    long long said = 0, held = 0;
    if (std::sscanf(line + std::strlen(key), "%lld (should be %lld)", &said, &held) == 2 && held > 0 &&
        said > held && frames > 0)
      return said / (held / frames);
  }
  return std::nullopt;
}

}  // namespace

SNDFILE* OpenSound(const std::string& path, int mode, SF_INFO* info, std::string* error) {
  // libsndfile keeps the error of a failed open in one variable for the whole process: without the lock
  // an open in another thread (a batch runs inputs side by side) overwrites it before it is read.
  static std::mutex opening;
  const std::lock_guard<std::mutex> lock(opening);
  SNDFILE* file = sf_open(path.c_str(), mode, info);  // libsndfile reads "-" as standard input
  if (!file) *error = SfError(nullptr);
  return file;
}

void NoSamples(const Input& input) {
  const std::string name = input.name() == "standard input" ? input.name() : "'" + input.name() + "'";
  RunError("input " + name + " holds no samples; give a file with audio in it");
}

Input Input::Open(const std::string& path) {
  const bool stdinput = path == "-";
  std::error_code ec;
  if (!stdinput && !fs::exists(path, ec)) RunError("input '" + path + "' does not exist; check the path");
  if (!stdinput && fs::is_directory(path, ec)) RunError("input '" + path + "' is a directory; give an audio file");
  SF_INFO info{};
  std::string error;
  SNDFILE* file = OpenSound(path, SFM_READ, &info, &error);
  const std::string name = stdinput ? "standard input" : "'" + path + "'";
  if (!file)
    RunError("cannot read input " + name + ": " + error +
             "; give a WAV, FLAC, AIFF, Ogg or other file that libsndfile reads");
  Input in;
  in.file_ = file;
  in.rate_ = info.samplerate;
  in.channels_ = info.channels;
  in.name_ = stdinput ? "standard input" : path;
  in.fileName_ = stdinput ? "-" : fs::path(path).filename().string();
  in.format_ = Describe(info.format);
  in.subtype_ = SubtypeName(info.format);
  // A pipe whose writer did not know the length announces a huge count or none at all.
  const bool seekable = sf_command(file, SFC_GET_CURRENT_SF_INFO, &info, sizeof info) == 0 && info.seekable;
  if (info.frames > 0 && info.frames < (int64_t{1} << 40)) in.announced_ = info.frames;
  if (seekable) {
    if (const auto said = AnnouncedByHeader(file, info.frames)) in.announced_ = said;
    if (info.frames <= 0) RunError("input '" + path + "' holds no samples; give a file with audio in it");
  }
  if (in.rate_ <= 0) RunError("input " + name + " has no valid sample rate");
  return in;
}

Input Input::BuiltIn() {
  Input in;
  in.builtIn_ = BuiltInSignal();
  in.rate_ = static_cast<int>(kBuiltInRate);
  in.channels_ = 1;
  in.announced_ = static_cast<int64_t>(in.builtIn_.size());
  in.name_ = "built-in signal";
  in.fileName_ = "built-in";
  in.format_ = "log sweep 20 Hz to 23.9 kHz, then tones at 440, 2100, 4200, 8500 and 17000 Hz";
  in.subtype_ = "DOUBLE";
  return in;
}

Input::Input(Input&& other) noexcept { *this = std::move(other); }

Input& Input::operator=(Input&& other) noexcept {
  if (this != &other) {
    if (file_) sf_close(file_);
    file_ = other.file_;
    other.file_ = nullptr;
    builtIn_ = std::move(other.builtIn_);
    rate_ = other.rate_;
    channels_ = other.channels_;
    announced_ = other.announced_;
    read_ = other.read_;
    name_ = std::move(other.name_);
    fileName_ = std::move(other.fileName_);
    format_ = std::move(other.format_);
    subtype_ = std::move(other.subtype_);
  }
  return *this;
}

Input::~Input() {
  if (file_) sf_close(file_);
}

int64_t Input::Read(double* interleaved, int64_t frames) {
  int64_t got = 0;
  if (file_) {
    got = sf_readf_double(file_, interleaved, frames);
    // A file cut short ends early without an error: the caller compares the count with the header's.
    if (got < frames && sf_error(file_) != SF_ERR_NO_ERROR)
      RunError("cannot read input '" + name_ + "': " + SfError(file_) + "; the file is damaged");
  } else {
    got = std::min<int64_t>(frames, static_cast<int64_t>(builtIn_.size()) - read_);
    std::copy(builtIn_.begin() + read_, builtIn_.begin() + read_ + got, interleaved);
  }
  read_ += got;
  return got;
}

SampleFormat SampleFormatNamed(const std::string& name, Face face) {
  const auto format = SampleFormatFromName(name);
  if (!format) UsageError(NotAChoice(kFormatSetting, face, name));
  return *format;
}

bool Clips(SampleFormat format) { return format == SampleFormat::kPcm24 || format == SampleFormat::kPcm16; }

namespace {

int Subtype(SampleFormat format) {
  switch (format) {
    case SampleFormat::kFloat64: return SF_FORMAT_DOUBLE;
    case SampleFormat::kPcm24: return SF_FORMAT_PCM_24;
    case SampleFormat::kPcm16: return SF_FORMAT_PCM_16;
    default: return SF_FORMAT_FLOAT;
  }
}

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

int ContainerFor(const fs::path& path, SampleFormat format, int channels, const std::string& option) {
  const std::string extension = Lower(path.extension().string());
  int count = 0;
  sf_command(nullptr, SFC_GET_FORMAT_MAJOR_COUNT, &count, sizeof count);
  std::string all;
  std::vector<std::string> holding;  // extensions that hold this sample format
  for (int i = 0; i < count; ++i) {
    SF_FORMAT_INFO info{};
    info.format = i;
    if (sf_command(nullptr, SFC_GET_FORMAT_MAJOR, &info, sizeof info) != 0 || !info.extension) continue;
    SF_INFO probe{};
    probe.samplerate = 48000;
    probe.channels = channels;
    probe.format = info.format | Subtype(format);
    const bool holds = sf_format_check(&probe) != 0;
    const std::string e = std::string(".") + info.extension;
    if (std::find(holding.begin(), holding.end(), e) == holding.end() && holds) holding.push_back(e);
    // libsndfile names AIFF's extension "aiff"; ".aif" is the same container.
    if (e == extension || (extension == ".aif" && e == ".aiff")) {
      if (holds) return info.format;
      UsageError(option + " '" + path.string() + "': " + info.name + " files cannot hold " +
                 SampleFormatName(format) + " samples; choose another --format or one of " + [&] {
                   std::string list;
                   for (const auto& h : holding) list += (list.empty() ? "" : ", ") + h;
                   return list;
                 }() + " and more");
    }
  }
  std::string list;
  for (const auto& h : holding) list += (list.empty() ? "" : ", ") + h;
  UsageError(option + " '" + path.string() + "': the extension names no format libsndfile writes with " +
             SampleFormatName(format) + " samples; use one of " + list);
}

Outputs::Sound::Sound(const fs::path& temp, const fs::path& final, double rate, int channels, SampleFormat format,
                      int container)
    : finalName_(final.string()), channels_(channels), clips_(Clips(format)) {
  SF_INFO info{};
  info.samplerate = std::max(1, static_cast<int>(std::lround(rate)));
  info.channels = channels;
  info.format = (container ? container : SF_FORMAT_WAV) | Subtype(format);
  std::string error;
  file_ = OpenSound(temp.string(), SFM_WRITE, &info, &error);
  if (!file_) RunError("cannot write '" + finalName_ + "': " + error + "; check that its folder is writable");
  // Integer formats: a sample beyond full scale is clipped rather than wrapped (and counted in Write).
  if (clips_) sf_command(file_, SFC_SET_CLIPPING, nullptr, SF_TRUE);
  // A float file's PEAK chunk carries the time it was written: without it the same samples give the same
  // bytes on every run, which datasets, caches and content hashes rely on.
  sf_command(file_, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
}

Outputs::Sound::~Sound() {
  if (file_) sf_close(file_);
}

int64_t ClippedSamples(const double* samples, int64_t count) {
  int64_t clipped = 0;
  for (int64_t i = 0; i < count; ++i) clipped += std::fabs(samples[i]) > 1.0;
  return clipped;
}

void Outputs::Sound::Write(const double* interleaved, int64_t frames) {
  for (int64_t i = 0; i < frames * channels_; ++i) peak_ = std::max(peak_, std::fabs(interleaved[i]));
  if (clips_) clipped_ += ClippedSamples(interleaved, frames * channels_);
  if (sf_writef_double(file_, interleaved, frames) != frames)
    RunError("cannot write '" + finalName_ + "': " + SfError(file_) + "; is the disk full?");
}

void Outputs::Sound::Close() {
  if (file_ && sf_close(file_) != 0) {
    file_ = nullptr;
    RunError("cannot finish '" + finalName_ + "'; is the disk full?");
  }
  file_ = nullptr;
}

namespace {

// A rename can replace a file but not a folder: found before any work, and again before the first rename
// of a commit, so that a commit does not stop half-way.
void CheckReplaceable(const fs::path& final) {
  std::error_code ec;
  if (fs::is_directory(final, ec))
    RunError("cannot write '" + final.string() + "': a folder of that name is in the way",
             FailureKind::kInTheWay);
}

}  // namespace

fs::path Outputs::SideName(const fs::path& final, const char* kind) {
  static std::atomic<int> serial{0};  // runs of a batch share the process id
  return final.parent_path() / ("." + final.filename().string() + "." + std::to_string(getpid()) + "-" +
                                std::to_string(serial++) + "." + kind);
}

void RecoverFolder(const fs::path& folder) {
  std::error_code ec;
  std::vector<std::string> names;  // all of them first: the renames below add names
  for (const auto& e : fs::directory_iterator(folder, ec)) names.push_back(e.path().filename().string());
  for (const std::string& name : names) {
    // ".NAME.<pid>-<n>.KIND", as SideName makes it.
    const auto kindAt = name.rfind('.');
    if (name.size() < 2 || name[0] != '.' || kindAt == std::string::npos || kindAt == 0) continue;
    const std::string kind = name.substr(kindAt + 1);
    if (kind != "partial" && kind != "previous") continue;
    const auto serialAt = name.rfind('.', kindAt - 1);
    if (serialAt == std::string::npos || serialAt == 0) continue;
    const std::string serial = name.substr(serialAt + 1, kindAt - serialAt - 1);
    const auto dash = serial.find('-');
    const auto digits = [](const std::string& d) {
      return !d.empty() && std::all_of(d.begin(), d.end(), [](unsigned char c) { return std::isdigit(c) != 0; });
    };
    if (dash == std::string::npos || !digits(serial.substr(0, dash)) || !digits(serial.substr(dash + 1))) continue;
    const fs::path final = folder / name.substr(1, serialAt - 1);
    std::error_code ignored;
    if (kind == "previous" && !fs::exists(fs::symlink_status(final, ignored)))
      fs::rename(folder / name, final, ignored);
    else
      fs::remove(folder / name, ignored);
  }
}

fs::path Outputs::TempFor(const fs::path& final) {
  CheckReplaceable(final);
  MakeDirectories(final.parent_path());
  const fs::path temp = SideName(final, "partial");
  cleanup::Track(temp);
  return temp;
}

void Outputs::MakeDirectories(const fs::path& dir) {
  if (dir.empty()) return;
  std::error_code ec;
  if (fs::is_directory(dir, ec)) return;
  MakeDirectories(dir.parent_path());
  if (!fs::create_directory(dir, ec) && !fs::is_directory(dir))
    RunError("cannot create folder '" + dir.string() + "': " + ec.message() + "; choose another folder");
  createdDirs_.push_back(dir);
  cleanup::Track(dir);
}

Outputs::Sound* Outputs::AddSound(const fs::path& path, double rate, int channels, SampleFormat format,
                                  int container) {
  // Listed and created under the lock, so that a signal's cleanup cannot run between the two.
  const auto hold = cleanup::Hold();
  Entry e;
  e.final = path;
  e.temp = TempFor(path);
  entries_.push_back(std::move(e));
  entries_.back().sound = std::make_unique<Sound>(entries_.back().temp, path, rate, channels, format, container);
  return entries_.back().sound.get();
}

void Outputs::AddText(const fs::path& path, const std::string& text) {
  const auto hold = cleanup::Hold();
  Entry e;
  e.final = path;
  e.temp = TempFor(path);
  entries_.push_back(std::move(e));
  std::ofstream out(entries_.back().temp, std::ios::binary);
  out << text;
  out.close();
  if (!out) RunError("cannot write '" + path.string() + "'; check that its folder is writable");
}

// The renames of a commit, undone when one fails: every file of an earlier run that a new one replaces is
// first moved aside under a name of its own (".NAME.<pid>-<n>.previous"), and put back if any rename
// fails, so that a failing commit leaves the earlier run's files as they were and its own temporaries
// for the destructor to remove. Everything runs under the cleanup lock: a signal waits for the commit.
void Outputs::Commit() {
  for (auto& e : entries_)
    if (e.sound) e.sound->Close();
  for (auto& e : entries_) CheckReplaceable(e.final);
  const auto hold = cleanup::Hold();
  struct Aside {
    fs::path final, previous;
  };
  std::vector<Aside> aside;
  std::size_t renamed = 0;
  // Best effort, on the way out of a failed commit: the new files back to their temporaries, the earlier
  // ones back to their names. A file that cannot be put back is named in the error.
  const auto undo = [&](const std::string& why) {
    std::string lost;
    for (std::size_t i = 0; i < renamed; ++i) {
      std::error_code ec;
      fs::rename(entries_[i].final, entries_[i].temp, ec);
    }
    for (const auto& a : aside) {
      std::error_code ec;
      fs::rename(a.previous, a.final, ec);
      if (ec) lost += "; the earlier '" + a.final.string() + "' is kept as '" + a.previous.string() + "'";
      cleanup::Untrack(a.previous);  // kept either way: it may be the only copy left
    }
    RunError(why + (lost.empty() ? "; nothing was changed" : lost));
  };
  for (const auto& e : entries_) {
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(e.final, ec))) continue;
    Aside a{e.final, SideName(e.final, "previous")};
    cleanup::Track(a.previous);
    fs::rename(a.final, a.previous, ec);
    if (ec) {
      cleanup::Untrack(a.previous);
      undo("cannot replace '" + e.final.string() + "': " + ec.message());
    }
    aside.push_back(std::move(a));
  }
  for (; renamed < entries_.size(); ++renamed) {
    const Entry& e = entries_[renamed];
    std::error_code ec;
    fs::rename(e.temp, e.final, ec);
    if (ec) undo("cannot rename a temporary to '" + e.final.string() + "': " + ec.message());
  }
  committed_ = true;
  for (const auto& a : aside) {
    std::error_code ec;
    fs::remove(a.previous, ec);
    cleanup::Untrack(a.previous);
  }
  for (auto& e : entries_) cleanup::Untrack(e.temp);
  for (auto& d : createdDirs_) cleanup::Untrack(d);
  for (const auto& s : stale_) {
    std::error_code ec;
    fs::remove(s, ec);
  }
}

Outputs::~Outputs() {
  if (committed_) return;
  for (auto& e : entries_) {
    e.sound.reset();
    std::error_code ec;
    fs::remove(e.temp, ec);
    cleanup::Untrack(e.temp);
  }
  for (auto it = createdDirs_.rbegin(); it != createdDirs_.rend(); ++it) {
    std::error_code ec;
    if (fs::is_empty(*it, ec)) fs::remove(*it, ec);
    cleanup::Untrack(*it);
  }
}

Streamed SplitInput(Input& input, Splitter& splitter, bool flush, BlockSink& sink) {
  const TreeShape& shape = splitter.shape();
  const int L = shape.frame, C = input.channels();
  std::vector<std::vector<double>> bands(static_cast<size_t>(shape.BandCount()));
  std::vector<double*> pointers;
  for (auto& band : bands) {
    band.resize(static_cast<size_t>(shape.BandBlockLength(static_cast<int>(pointers.size())) * C));
    pointers.push_back(band.data());
  }
  Streamed s;
  const auto feed = [&](const double* x, int64_t frames) {
    const bool complete = splitter.BlocksFor(frames) == 1;  // frames never reach past one block
    splitter.Feed(x, frames, pointers.data());
    if (!complete) return;
    sink.Block(pointers.data());
    ++s.blocks;
  };
  std::vector<double> block(static_cast<size_t>(L) * static_cast<size_t>(C));
  splitter.Begin(C);
  for (;;) {
    const int64_t got = input.Read(block.data(), L);
    if (got < L) sink.Ended(input.read());
    if (got == 0) break;
    sink.Read(block.data(), got);
    feed(block.data(), got);
    sink.Advanced(input.read());
    if (got < L) break;
  }
  s.frames = input.read();
  if (s.frames == 0) NoSamples(input);
  s.tail = splitter.TailFor(flush);
  std::fill(block.begin(), block.end(), 0.0);
  feed(block.data(), s.tail.padding);
  for (int64_t k = 0; k < s.tail.flush / L; ++k) feed(block.data(), L);
  splitter.Stop();
  return s;
}

}  // namespace pipeline
