// subbandizer._core: the Subbandizer effect on NumPy arrays, driven through the reference host with the
// subbandize tool's own driver, so that every band sample is the one the tool writes.
//
// Threads: an object is used by one thread at a time (a second thread entering it gets a RuntimeError
// instead of a race); separate objects run in parallel, since the processing releases the GIL and the
// host finds the effect of a callback through the calling thread.
#include <dlfcn.h>
// NumPy's own C API makes the band arrays: at 1024-sample chunks every call's overhead counts.
#define NPY_NO_DEPRECATED_API NPY_1_7_API_VERSION
#include <numpy/arrayobject.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "host/Module.h"
#include "pipeline/Audio.h"
#include "pipeline/Driver.h"
#include "pipeline/Failure.h"
#include "pipeline/BandFolder.h"
#include "tools/subbandize/Run.h"
#include "pipeline/Signal.h"
#include "pipeline/Synthesis.h"
#include "pipeline/Tree.h"

namespace py = pybind11;
namespace fs = std::filesystem;
using subbandize::Failure;

namespace {

constexpr int kMaxStages = 8;
// Channels a sound file can hold (libsndfile's limit), so the most the tool ever runs. Every channel is an
// effect instance: an array passed as (channels, frames) would otherwise load one per sample.
constexpr int64_t kMaxChannels = 1024;

[[noreturn]] void ValueError(const std::string& line) { throw py::value_error(line); }

void CheckChannels(const std::string& name, int64_t channels) {
  if (channels > kMaxChannels)
    ValueError(name + " has " + std::to_string(channels) + " channels, more than the " + std::to_string(kMaxChannels) +
               " a sound file holds; pass (frames, channels), not (channels, frames)");
}

// The tool names its options "--frame 1000 ..."; a Python user passed frame=1000.
std::string AsKeyword(std::string line) {
  if (line.rfind("--", 0) != 0) return line;
  const auto space = line.find(' ');
  if (space == std::string::npos) return line;
  std::string name = line.substr(2, space - 2);
  std::replace(name.begin(), name.end(), '-', '_');
  return name + "=" + line.substr(space + 1);
}

// This extension's file, for the module installed beside it.
std::string ExtensionDirectory() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&ExtensionDirectory), &info) == 0 || !info.dli_fname) return ".";
  return fs::path(info.dli_fname).parent_path().string();
}

std::unique_ptr<host::Module> OpenModule(const std::optional<std::string>& path, std::string* used) {
  std::string p = path ? *path : ExtensionDirectory() + "/Subbandizer.so";
  // A bare file name would send the loader searching the system's library paths instead of this folder.
  if (p.find('/') == std::string::npos) p = "./" + p;
  *used = p;
  std::string error;
  auto module = host::Module::Open(p, &error);
  if (!module)
    subbandize::RunError(error + (path ? "; check the path given as module" : "; reinstall the subbandizer package"));
  return module;
}

// The GIL given away for a scope, with CPython's two calls alone (pybind11's guard also looks up its
// own thread state, a noticeable part of a short call).
class ThreadsAllowed {
 public:
  ThreadsAllowed() : state_(PyEval_SaveThread()) {}
  ~ThreadsAllowed() { PyEval_RestoreThread(state_); }
  ThreadsAllowed(const ThreadsAllowed&) = delete;
  ThreadsAllowed& operator=(const ThreadsAllowed&) = delete;

 private:
  PyThreadState* state_;
};

// Exclusive use by one thread; a second one is refused rather than left to corrupt the stream.
class Exclusive {
 public:
  explicit Exclusive(std::atomic<bool>& busy, const char* what) : busy_(busy) {
    if (busy_.exchange(true))
      throw std::runtime_error(std::string("this ") + what +
                               " is in use by another thread; give every thread its own instance");
  }
  ~Exclusive() { busy_ = false; }
  Exclusive(const Exclusive&) = delete;
  Exclusive& operator=(const Exclusive&) = delete;

 private:
  std::atomic<bool>& busy_;
};

// Samples as float64, C order (frames, channels), converted at most once. Only real floating-point
// arrays are taken: integers carry no scale (a sound file's PCM is read as +-1), complex values would
// lose their imaginary part.
py::array Samples(const py::handle& x, const char* name) {
  if (PyArray_Check(x.ptr())) {
    auto* p = reinterpret_cast<PyArrayObject*>(x.ptr());
    if (PyArray_TYPE(p) == NPY_DOUBLE && PyArray_ISCARRAY_RO(p) && PyArray_ISNOTSWAPPED(p) &&
        (PyArray_NDIM(p) == 1 || PyArray_NDIM(p) == 2))
      return py::reinterpret_borrow<py::array>(x);
  }
  py::array a = py::array::ensure(x);
  if (!a) ValueError(std::string(name) + " is not an array of samples; pass a NumPy array of floats");
  const char kind = a.dtype().kind();
  if (kind != 'f')
    ValueError(std::string(name) + " has dtype " + py::str(a.dtype()).cast<std::string>() +
               "; pass floating-point samples (float32 or float64, scaled to +-1)");
  if (a.ndim() < 1 || a.ndim() > 2)
    ValueError(std::string(name) + " has " + std::to_string(a.ndim()) +
               " dimensions; pass (frames,) for one channel or (frames, channels)");
  using Doubles = py::array_t<double, py::array::c_style | py::array::forcecast>;
  if (!Doubles::check_(a)) a = Doubles::ensure(a);
  if (!a) throw py::error_already_set();
  return a;
}

py::array NewBand(int64_t samples, int channels, bool twoD) {
  npy_intp dims[2] = {static_cast<npy_intp>(samples), static_cast<npy_intp>(channels)};
  PyObject* a = PyArray_SimpleNew(twoD ? 2 : 1, dims, NPY_DOUBLE);
  if (!a) throw py::error_already_set();
  return py::reinterpret_steal<py::array>(a);
}

// The settings, checked as the tool checks them and in its order: frame against the stages before the
// module is loaded, then the names against the choices the module registers.
struct Configured {
  std::unique_ptr<host::Module> module;
  std::string modulePath;
  subbandize::Registration registration;
  subbandize::Settings settings;
  subbandize::TreeShape shape;
  std::unique_ptr<subbandize::Instance> first;  // channel 0's effect, registered and configured
  std::vector<std::pair<std::string, std::string>> texts;
  int64_t bankDelay = 0;
  int rate = 0;
};

Configured Configure(double rate, const std::string& tree, int stages, const std::string& filter,
                     std::optional<int32_t> filterValue, int frame, const std::string& layout,
                     const std::optional<std::string>& modulePath) {
  if (!(rate > 0 && rate <= std::numeric_limits<int32_t>::max()) || rate != std::floor(rate))
    ValueError("rate=" + py::repr(py::float_(rate)).cast<std::string>() +
               " is not a sample rate the host can announce; give a positive whole number of hertz");
  if (stages < 1 || stages > kMaxStages)
    ValueError("stages=" + std::to_string(stages) + " is outside 1 ... 8, the stage counts the module offers");
  subbandize::Request request;
  request.tree = tree;
  request.stages = stages;
  request.filter = filter;
  request.filterValue = filterValue;
  request.layout = layout;
  request.frame = subbandize::ParseFrame(std::to_string(frame), stages);
  Configured c;
  c.rate = static_cast<int>(rate);
  c.module = OpenModule(modulePath, &c.modulePath);
  c.first = subbandize::Instance::Load(*c.module, frame, c.rate);
  c.registration = c.first->Register();
  c.settings = subbandize::Resolve(c.registration, request);
  c.shape.octave = c.settings.tree == 1;
  c.shape.stages = c.settings.stages;
  c.shape.frame = frame;
  c.shape.rate = rate;
  c.shape.taps = c.settings.prototype ? static_cast<int>(c.settings.prototype->h0.size())
                                      : (c.settings.filter == 3 ? 64 : 32);
  c.first->Configure(c.registration, c.settings);
  c.first->CheckPins(c.shape, c.settings.serial != 0);
  for (const char* name : {subbandize::kInfoProperty, subbandize::kRatesProperty, subbandize::kRangesProperty})
    c.texts.emplace_back(name, c.first->Text(c.registration.Get(name)));
  const auto delay = subbandize::BankDelayFromText(c.texts[0].second);
  c.bankDelay = delay ? *delay : c.shape.BankDelay();
  return c;
}

// The bank's metadata, shared by Analyzer and Synthesizer.
class Described {
 public:
  explicit Described(Configured c) : c_(std::move(c)) {
    for (int b = 0; b < bandCount(); ++b) lengths_.push_back(c_.shape.BandBlockLength(b));
    offsets_ = c_.shape.SerialOffsets();
  }

  const subbandize::TreeShape& shape() const { return c_.shape; }
  int rate() const { return c_.rate; }
  std::string tree() const { return c_.shape.octave ? "octave" : "uniform"; }
  int stages() const { return c_.shape.stages; }
  int frame() const { return c_.shape.frame; }
  // The design's short name; None for a raw filter value that names none.
  std::optional<std::string> filter() const {
    for (const auto& ch : c_.registration.Get(subbandize::kFilterProperty).choices)
      if (ch.value == c_.settings.filter) return ch.key;
    return std::nullopt;
  }
  const std::string& filterLabel() const { return c_.settings.filterLabel; }
  int filterValue() const { return c_.settings.filter; }
  std::string layout() const { return c_.settings.serial ? "serial" : "parallel"; }
  int bandCount() const { return c_.shape.BandCount(); }
  int64_t bankDelay() const { return c_.bankDelay; }
  const std::string& modulePath() const { return c_.modulePath; }
  int taps() const { return c_.shape.taps; }
  py::dict texts() const {
    py::dict d;
    for (const auto& [name, text] : c_.texts) d[py::str(name)] = text;
    return d;
  }
  std::vector<std::pair<double, double>> ranges() const {
    std::vector<std::pair<double, double>> v;
    for (int b = 0; b < bandCount(); ++b) v.emplace_back(c_.shape.BandLow(b), c_.shape.BandHigh(b));
    return v;
  }
  std::vector<double> rates() const {
    std::vector<double> v;
    for (int b = 0; b < bandCount(); ++b) v.push_back(c_.shape.BandRate(b));
    return v;
  }
  const std::vector<int>& samplesPerBlock() const { return lengths_; }
  const std::vector<int>& offsets() const { return offsets_; }
  // Zero samples fed after the input so that the bank delay comes out of the bands, as the tool flushes.
  int64_t FlushSamples(int64_t padding) const { return subbandize::FlushSamples(c_.bankDelay, padding, frame()); }

 protected:
  Configured c_;
  std::vector<int> lengths_, offsets_;  // per band: samples per block, offset on the serial pin
};

// Streaming analysis: any number of samples in, the band samples of every block they complete out.
// One effect per channel, as the tool runs a file.
// By default a block is read from the caller's array in place (one channel, the block whole in the
// chunk) and the module writes its bands straight into the arrays returned (one channel, one pin per
// band); with check_pins every block goes through the tool's guarded pin copies instead, as subbandize
// runs it, and a module that writes past a pin is reported. The tests hold both ways to the same bits.
class Analyzer : public Described {
 public:
  Analyzer(Configured c, bool checkPins) : Described(std::move(c)), checkPins_(checkPins) {
    effects_.push_back(std::move(c_.first));
  }
  ~Analyzer() { Stop(); }

  py::list Process(const py::handle& x) {
    Exclusive use(busy_, "Analyzer");
    CheckUsable();
    py::array a = Samples(x, "x");
    const bool twoD = a.ndim() == 2;
    const int64_t n = a.shape(0);
    const int64_t ch = twoD ? a.shape(1) : 1;
    if (ch < 1) ValueError("x has 0 channels; pass (frames, channels) with at least one channel");
    CheckChannels("x", ch);
    if (channels_ != 0 && ch != channels_)
      ValueError("x has " + std::to_string(ch) + " channels, but this stream has " + std::to_string(channels_) +
                 "; feed every chunk of a stream with the same channels (flush() ends a stream)");
    if (channels_ == 0) Begin(static_cast<int>(ch));
    twoD_ = twoD;
    const py::list out = Run(static_cast<const double*>(a.data()), n);
    frames_ += n;
    return out;
  }

  // Ends the stream: the last block zero-padded, then zero blocks until the bank delay has come out
  // (with delay=False the padded block alone). The next process() starts a new stream.
  py::list Flush(bool delay) {
    Exclusive use(busy_, "Analyzer");
    CheckUsable();
    py::list out;
    if (frames_ == 0) {
      // Nothing was fed: no block, no delay to bring out.
      for (int b = 0; b < bandCount(); ++b) out.append(NewBand(0, channels_ ? channels_ : 1, twoD_));
      lastPadding_ = lastFlush_ = 0;
      Stop();
      channels_ = 0;
      return out;
    }
    const int64_t padding = (frame() - pending_) % frame();
    const int64_t flush = delay ? FlushSamples(padding) : 0;
    const std::vector<double> zeros(static_cast<size_t>((padding + flush) * channels_), 0.0);
    out = Run(zeros.data(), padding + flush);
    lastPadding_ = padding;
    lastFlush_ = flush;
    Stop();
    channels_ = 0;
    frames_ = 0;
    return out;
  }

  std::optional<int> channels() const { return channels_ ? std::optional<int>(channels_) : std::nullopt; }
  int64_t frames() const { return frames_; }
  int64_t pending() const { return pending_; }
  int64_t lastPadding() const { return lastPadding_; }
  int64_t lastFlush() const { return lastFlush_; }
  bool checkPins() const { return checkPins_; }

 private:
  void CheckUsable() const {
    if (broken_) throw std::runtime_error("this Analyzer stopped after a module failure; make a new one");
  }

  void Begin(int channels) {
    while (static_cast<int>(effects_.size()) < channels) {
      auto e = subbandize::Instance::Load(*c_.module, frame(), rate());
      e->Register();
      e->Configure(c_.registration, c_.settings);
      e->CheckPins(shape(), c_.settings.serial != 0);
      effects_.push_back(std::move(e));
    }
    for (int i = 0; i < channels; ++i) effects_[static_cast<size_t>(i)]->Start();
    channels_ = channels;
    pending_ = 0;
    held_.assign(static_cast<size_t>(frame()) * static_cast<size_t>(channels), 0.0);
    channel_.assign(static_cast<size_t>(frame()), 0.0);
    // The pins' blocks when the bands are rearranged after the module: the serial pin, or one per band.
    const bool serial = c_.settings.serial != 0;
    stage_.assign(static_cast<size_t>(frame()), 0.0);
    stageCells_.clear();
    for (int b = 0, at = 0; b < (serial ? 1 : bandCount()); at += lengths_[static_cast<size_t>(b)], ++b)
      stageCells_.push_back(stage_.data() + at);
    cells_.assign(static_cast<size_t>(bandCount()), nullptr);
    unproven_ = true;
  }

  void Stop() {
    for (auto& e : effects_) e->Stop();
  }

  // n frames of x (interleaved, channels_ wide) after the held partial block; every block completed
  // goes through the effects, the rest is held. The band arrays are made with the GIL held, filled
  // without it.
  py::list Run(const double* x, int64_t n) {
    const int L = frame();
    const int64_t blocks = (pending_ + n) / L;
    const int bands = bandCount();
    dest_.resize(static_cast<size_t>(bands));
    py::list out = blocks > 0 ? NewBands(blocks) : EmptyBands();
    try {
      if (blocks > 0) {
        const ThreadsAllowed release;
        Blocks(x, n, blocks, dest_);
      } else {
        Blocks(x, n, blocks, dest_);  // a partial block is only held: not worth giving the GIL away
      }
    } catch (const Failure&) {
      broken_ = true;
      throw;
    }
    return out;
  }

  // One buffer for the chunk, every band a view of it: per band only an array header is made, which at
  // 256 bands of 16 samples a block is most of the cost of the call. The buffer is owned by a capsule,
  // a lighter object than an array. It is not cleared: every sample is written by the module or by the
  // copies of Blocks (which sees to a module that writes nothing).
  py::list NewBands(int64_t blocks) {
    const int bands = bandCount();
    const auto doubles = static_cast<size_t>(blocks * frame() * channels_);
    auto* base = static_cast<double*>(std::malloc(std::max<size_t>(doubles, 1) * sizeof(double)));
    if (!base) throw std::bad_alloc();
    PyObject* owner = PyCapsule_New(base, nullptr, [](PyObject* c) { std::free(PyCapsule_GetPointer(c, nullptr)); });
    if (!owner) {
      std::free(base);
      throw py::error_already_set();
    }
    const auto buffer = py::reinterpret_steal<py::object>(owner);
    py::list out(static_cast<size_t>(bands));
    int64_t at = 0;
    for (int b = 0; b < bands; ++b) {
      const int64_t samples = blocks * lengths_[static_cast<size_t>(b)];
      npy_intp dims[2] = {static_cast<npy_intp>(samples), static_cast<npy_intp>(channels_)};
      double* data = base + at * channels_;
      PyArray_Descr* descr = PyArray_DescrFromType(NPY_DOUBLE);  // the reference goes to the view
      PyObject* view = PyArray_NewFromDescr(&PyArray_Type, descr, twoD_ ? 2 : 1, dims, nullptr, data,
                                            NPY_ARRAY_CARRAY, nullptr);
      if (!view) throw py::error_already_set();
      Py_INCREF(owner);
      if (PyArray_SetBaseObject(reinterpret_cast<PyArrayObject*>(view), owner) < 0) {
        Py_DECREF(view);
        throw py::error_already_set();
      }
      PyList_SET_ITEM(out.ptr(), b, view);
      dest_[static_cast<size_t>(b)] = data;
      at += samples;
    }
    return out;
  }

  // A chunk that completes no block gets empty bands; they are made once per layout and shared
  // (read-only, they hold nothing to write).
  py::list EmptyBands() {
    auto& cached = empty_[twoD_ ? 1 : 0];
    if (!cached || (twoD_ && PyArray_DIM(reinterpret_cast<PyArrayObject*>(PyList_GET_ITEM(cached.ptr(), 0)), 1) !=
                                 channels_)) {
      py::list l(static_cast<size_t>(bandCount()));
      for (int b = 0; b < bandCount(); ++b) {
        py::array a = NewBand(0, channels_, twoD_);
        PyArray_CLEARFLAGS(reinterpret_cast<PyArrayObject*>(a.ptr()), NPY_ARRAY_WRITEABLE);
        PyList_SET_ITEM(l.ptr(), b, a.release().ptr());
      }
      cached = std::move(l);
    }
    return py::reinterpret_steal<py::list>(PyList_GetSlice(cached.ptr(), 0, bandCount()));
  }

  void Blocks(const double* x, int64_t n, int64_t blocks, const std::vector<double*>& dest) {
    const int L = frame(), C = channels_, bands = bandCount();
    const bool serial = c_.settings.serial != 0;
    // Nothing to rearrange: every band's block goes where the module writes it.
    const bool direct = !checkPins_ && C == 1 && !serial;
    int64_t used = 0;  // frames of x taken
    for (int64_t k = 0; k < blocks; ++k) {
      // The block: held frames, then frames of x; one channel's contiguous block is used in place.
      const double* block = x + used * C;
      const int64_t take = L - pending_;
      if (pending_ > 0 || C > 1) {
        std::memcpy(held_.data() + pending_ * C, x + used * C, static_cast<size_t>(take * C) * sizeof(double));
        block = held_.data();
      }
      used += take;
      pending_ = 0;
      for (int c = 0; c < C; ++c) {
        const double* input = block;
        if (C > 1) {
          for (int i = 0; i < L; ++i) channel_[static_cast<size_t>(i)] = block[static_cast<size_t>(i) * C + c];
          input = channel_.data();
        }
        auto& effect = *effects_[static_cast<size_t>(c)];
        if (direct) {
          for (int b = 0; b < bands; ++b)
            cells_[static_cast<size_t>(b)] = dest[static_cast<size_t>(b)] + k * lengths_[static_cast<size_t>(b)];
          if (!unproven_) {
            effect.ProcessInto(input, cells_.data());
            continue;
          }
          // The first block of a run: the module skips every block of a run whose buffers it could not
          // get at the start, and the arrays would then hold whatever the allocator left. Filled with the
          // guard value first, a block it left untouched is seen.
          for (int b = 0; b < bands; ++b)
            std::fill_n(cells_[static_cast<size_t>(b)], lengths_[static_cast<size_t>(b)], host::PinBlocks::kGuard);
          effect.ProcessInto(input, cells_.data());
          bool untouched = true;
          for (int b = 0; b < bands && untouched; ++b)
            untouched = std::all_of(cells_[static_cast<size_t>(b)],
                                    cells_[static_cast<size_t>(b)] + lengths_[static_cast<size_t>(b)],
                                    [](double v) { return v == host::PinBlocks::kGuard; });
          if (untouched)
            subbandize::RunError("the module wrote no band of the first block, so it could not start processing; "
                                 "free some memory and make a new Analyzer");
          unproven_ = false;
          continue;
        }
        if (checkPins_)
          effect.Process(input);
        else
          effect.ProcessInto(input, stageCells_.data());
        auto pin = [&](int p) -> const double* {
          return checkPins_ ? effect.Output(p) : stageCells_[static_cast<size_t>(p)];
        };
        for (int b = 0; b < bands; ++b) {
          const int m = lengths_[static_cast<size_t>(b)];
          const double* y = serial ? pin(0) + offsets_[static_cast<size_t>(b)] : pin(b);
          double* d = dest[static_cast<size_t>(b)] + k * m * C + c;
          if (C == 1)
            std::memcpy(d, y, static_cast<size_t>(m) * sizeof(double));
          else
            for (int i = 0; i < m; ++i) d[static_cast<size_t>(i) * C] = y[i];
        }
      }
    }
    const int64_t rest = n - used;
    std::memcpy(held_.data() + pending_ * C, x + used * C, static_cast<size_t>(rest * C) * sizeof(double));
    pending_ += rest;
  }

  std::vector<std::unique_ptr<subbandize::Instance>> effects_;
  int channels_ = 0;  // of the current stream; 0 before its first chunk
  bool twoD_ = false;
  int64_t pending_ = 0;  // frames held in held_, short of a block
  int64_t frames_ = 0;   // fed in this stream
  int64_t lastPadding_ = 0, lastFlush_ = 0;
  bool checkPins_ = false;
  bool unproven_ = true;  // no block of this run has come out of the module yet
  std::vector<double> held_, channel_, stage_;
  std::vector<double*> dest_, cells_, stageCells_;  // pin blocks handed to the module
  py::object empty_[2];  // EmptyBands of 1-D and 2-D chunks; null until needed
  bool broken_ = false;
  std::atomic<bool> busy_{false};
};

// Streaming synthesis with the tool's StreamingSynthesizer, one per channel: band samples in (any amount,
// buffered to whole blocks), the rebuilt signal out, advanced by the bank delay so that output sample n
// stands for input sample n. With `frames` the output ends at that many samples, as the tool's rebuild
// does; flush() runs the synthesis on silent bands up to there (or, without `frames`, until the bank
// delay has come out).
class Synthesizer : public Described {
 public:
  Synthesizer(Configured c, std::optional<int64_t> frames) : Described(std::move(c)), frames_(frames) {
    c_.first.reset();  // the effect was needed for its choices only
    if (!c_.settings.prototype)
      ValueError("\"" + std::string(subbandize::kFilterProperty) + "\" is " + c_.settings.filterLabel +
                 ", none of the four designs the synthesis can invert (C, D, E, E64)");
    if (frames_ && *frames_ < 0) ValueError("frames=" + std::to_string(*frames_) + " is negative");
  }

  py::array Process(const py::sequence& bands) {
    Exclusive use(busy_, "Synthesizer");
    const int B = bandCount();
    if (static_cast<int>(py::len(bands)) != B)
      ValueError("there are " + std::to_string(py::len(bands)) + " bands; this bank has " + std::to_string(B));
    std::vector<py::array> arrays;
    int channels = 0;
    bool twoD = false;
    for (int b = 0; b < B; ++b) {
      const std::string name = "band " + std::to_string(b);
      arrays.push_back(Samples(bands[static_cast<size_t>(b)], name.c_str()));
      const auto& a = arrays.back();
      const int ch = a.ndim() == 2 ? static_cast<int>(a.shape(1)) : 1;
      if (ch < 1) ValueError(name + " has 0 channels; pass (samples, channels) with at least one channel");
      CheckChannels(name, ch);
      if (b == 0) channels = ch, twoD = a.ndim() == 2;
      if (ch != channels || (a.ndim() == 2) != twoD)
        ValueError(name + " has another channel layout than band 0; give every band the same channels");
    }
    if (channels_ != 0 && channels != channels_)
      ValueError("the bands have " + std::to_string(channels) + " channels, but this stream has " +
                 std::to_string(channels_) + "; feed every chunk of a stream with the same channels");
    if (channels_ == 0) Begin(channels);
    twoD_ = twoD;
    for (int b = 0; b < B; ++b) {
      const auto& a = arrays[static_cast<size_t>(b)];
      const auto* d = static_cast<const double*>(a.data());
      held_[static_cast<size_t>(b)].insert(held_[static_cast<size_t>(b)].end(), d, d + a.shape(0) * channels);
    }
    int64_t blocks = std::numeric_limits<int64_t>::max();
    for (int b = 0; b < B; ++b)
      blocks = std::min<int64_t>(blocks, static_cast<int64_t>(held_[static_cast<size_t>(b)].size()) / channels /
                                             lengths_[static_cast<size_t>(b)]);
    return Run(blocks, false, frames_ ? *frames_ : std::numeric_limits<int64_t>::max());
  }

  py::array Flush() {
    Exclusive use(busy_, "Synthesizer");
    if (channels_ == 0) return NewBand(0, 1, twoD_);
    for (int b = 0; b < bandCount(); ++b)
      if (!held_[static_cast<size_t>(b)].empty())
        ValueError("band " + std::to_string(b) + " holds " +
                   std::to_string(held_[static_cast<size_t>(b)].size() / static_cast<size_t>(channels_)) +
                   " samples past the last block all bands complete; give every band whole blocks");
    const int64_t end = frames_ ? *frames_ : blocks_ * frame();
    const int64_t missing = std::max<int64_t>(0, end - written_);
    const int64_t zeros = (missing + skip_ + frame() - 1) / frame();
    py::array out = Run(zeros, true, end);
    channels_ = 0;
    return out;
  }

  std::optional<int64_t> framesLimit() const { return frames_; }
  int64_t written() const { return written_; }

 private:
  void Begin(int channels) {
    synthesizers_.assign(static_cast<size_t>(channels),
                         subbandize::StreamingSynthesizer(shape(), c_.settings.prototype->h0));
    held_.assign(static_cast<size_t>(bandCount()), {});
    channels_ = channels;
    skip_ = bankDelay();
    written_ = 0;
    blocks_ = 0;
  }

  // `blocks` blocks through the synthesis, from the held bands or (silent) zero bands; returns the
  // rebuilt samples they give after the delay is skipped, up to `end` samples in the stream.
  py::array Run(int64_t blocks, bool silent, int64_t end) {
    const int L = frame(), C = channels_, B = bandCount();
    const int64_t limit = end - written_;
    const int64_t from = std::min<int64_t>(skip_, blocks * L);
    const int64_t count = std::max<int64_t>(0, std::min<int64_t>(blocks * L - from, limit));
    py::array out = NewBand(count, C, twoD_);
    auto* y = static_cast<double*>(PyArray_DATA(reinterpret_cast<PyArrayObject*>(out.ptr())));
    {
      py::gil_scoped_release release;
      std::vector<std::vector<double>> block(static_cast<size_t>(B));
      std::vector<const double*> pointers(static_cast<size_t>(B));
      std::vector<double> rebuilt(static_cast<size_t>(L));
      int64_t produced = 0, put = 0;  // samples of this call: made, and kept in `out`
      for (int64_t k = 0; k < blocks; ++k) {
        for (int c = 0; c < C; ++c) {
          for (int b = 0; b < B; ++b) {
            const int m = lengths_[static_cast<size_t>(b)];
            if (silent) {
              pointers[static_cast<size_t>(b)] = nullptr;
              continue;
            }
            auto& v = block[static_cast<size_t>(b)];
            v.resize(static_cast<size_t>(m));
            const double* h = held_[static_cast<size_t>(b)].data() + k * m * C + c;
            for (int i = 0; i < m; ++i) v[static_cast<size_t>(i)] = h[static_cast<size_t>(i) * C];
            pointers[static_cast<size_t>(b)] = v.data();
          }
          synthesizers_[static_cast<size_t>(c)].Push(pointers.data(), rebuilt.data());
          for (int n = 0; n < L; ++n) {
            const int64_t at = produced + n - from;
            if (at >= 0 && at < count) y[at * C + c] = rebuilt[static_cast<size_t>(n)];
          }
        }
        produced += L;
      }
      put = count;
      if (!silent) {
        for (int b = 0; b < B; ++b) {
          auto& h = held_[static_cast<size_t>(b)];
          h.erase(h.begin(), h.begin() + blocks * lengths_[static_cast<size_t>(b)] * C);
        }
        blocks_ += blocks;
      }
      skip_ -= from;
      written_ += put;
    }
    return out;
  }

  std::optional<int64_t> frames_;
  std::vector<subbandize::StreamingSynthesizer> synthesizers_;
  std::vector<std::vector<double>> held_;  // per band, interleaved samples short of a whole block
  int channels_ = 0;
  bool twoD_ = false;
  int64_t skip_ = 0;     // rebuilt samples still to drop: the bank delay
  int64_t written_ = 0;  // rebuilt samples returned in this stream
  int64_t blocks_ = 0;   // blocks of bands taken in this stream
  std::atomic<bool> busy_{false};
};

// A sound file as libsndfile reads it (PCM scaled to +-1): (frames, channels) float64, its rate and a
// description of its format.
py::tuple ReadSound(const std::string& path) {
  subbandize::Input in = subbandize::Input::Open(path);
  const int channels = in.channels();
  std::vector<double> samples;
  {
    py::gil_scoped_release release;
    std::vector<double> chunk(static_cast<size_t>(65536) * static_cast<size_t>(channels));
    for (int64_t got; (got = in.Read(chunk.data(), 65536)) > 0;)
      samples.insert(samples.end(), chunk.begin(), chunk.begin() + got * channels);
  }
  const auto frames = static_cast<py::ssize_t>(samples.size() / static_cast<size_t>(channels));
  py::array_t<double> a({frames, static_cast<py::ssize_t>(channels)});
  std::copy(samples.begin(), samples.end(), a.mutable_data());
  return py::make_tuple(a, in.rate(), in.subtype());
}

// Sound files and texts written together, as the tool writes a run: each under a temporary name, all
// renamed when every one is complete, none left behind on a failure. sounds: (path, rate, samples of
// shape (frames, channels) float64, format name); texts: (path, text). The files an earlier run's
// manifest in `folder` lists and this one does not write are removed at the commit, as the tool
// replaces a folder as a whole.
void WriteFiles(const std::vector<std::tuple<std::string, double, py::array_t<double, py::array::c_style>,
                                             std::string>>& sounds,
                const std::vector<std::pair<std::string, std::string>>& texts, const std::string& folder) {
  struct Job {
    std::string path;
    double rate;
    const double* data;
    int64_t frames;
    int channels;
    subbandize::SampleFormat format;
  };
  std::vector<Job> jobs;
  for (const auto& [path, rate, samples, format] : sounds) {
    if (samples.ndim() != 2) ValueError("the samples for " + path + " are not (frames, channels)");
    jobs.push_back({path, rate, samples.data(), samples.shape(0), static_cast<int>(samples.shape(1)),
                    subbandize::SampleFormatFromName(format)});
  }
  py::gil_scoped_release release;
  subbandize::Outputs outputs;
  for (const auto& j : jobs) outputs.AddSound(j.path, j.rate, j.channels, j.format)->Write(j.data, j.frames);
  for (const auto& [path, text] : texts) outputs.AddText(path, text);
  if (const auto earlier = subbandize::ListedFiles(folder)) {
    std::vector<fs::path> written;
    for (const auto& j : jobs) written.push_back(fs::path(j.path).lexically_normal());
    for (const auto& name : *earlier) {
      const fs::path old = (fs::path(folder) / name).lexically_normal();
      if (std::find(written.begin(), written.end(), old) == written.end()) outputs.RemoveAtCommit(old);
    }
  }
  outputs.Commit();
}

void Translate(std::exception_ptr p) {
  try {
    if (p) std::rethrow_exception(p);
  } catch (const Failure& f) {
    const std::string line = AsKeyword(f.what());
    PyErr_SetString(f.status() == subbandize::kExitUsage ? PyExc_ValueError : PyExc_OSError, line.c_str());
  }
}

// The Python error for an exception leaving a plain CPython entry, as pybind11 would set it.
void SetPythonError(std::exception_ptr p) {
  try {
    std::rethrow_exception(p);
  } catch (py::error_already_set& e) {
    e.restore();
  } catch (const py::builtin_exception& e) {
    e.set_error();
  } catch (const Failure&) {
    Translate(std::current_exception());
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
  } catch (const std::exception& e) {
    PyErr_SetString(PyExc_RuntimeError, e.what());
  } catch (...) {
    PyErr_SetString(PyExc_RuntimeError, "unknown C++ exception in subbandizer");
  }
}

PyTypeObject* analyzerType = nullptr;  // set once, when the extension is imported

// Analyzer.process as a vectorcall method: pybind11's dispatch took about 0.3 us of a 4 us call at
// 1024-sample chunks of the default bank.
PyObject* AnalyzerProcess(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  const Py_ssize_t keywords = kwnames ? PyTuple_GET_SIZE(kwnames) : 0;
  const bool byName = nargs == 0 && keywords == 1 &&
                      PyUnicode_CompareWithASCIIString(PyTuple_GET_ITEM(kwnames, 0), "x") == 0;
  if (!(nargs == 1 && keywords == 0) && !byName) {
    PyErr_SetString(PyExc_TypeError, "process() takes one argument, x");
    return nullptr;
  }
  try {
    // The class itself (not a subclass): its object holds the Analyzer in pybind11's simple layout, read
    // without pybind11's type lookup. Anything else goes through the full cast.
    Analyzer* analyzer = nullptr;
    if (Py_TYPE(self) == analyzerType) {
      auto vh = reinterpret_cast<py::detail::instance*>(self)->get_value_and_holder();
      if (vh.holder_constructed()) analyzer = vh.value_ptr<Analyzer>();
    }
    if (!analyzer) analyzer = &py::handle(self).cast<Analyzer&>();
    return analyzer->Process(args[0]).release().ptr();
  } catch (...) {
    SetPythonError(std::current_exception());
    return nullptr;
  }
}

}  // namespace

PYBIND11_MODULE(_core, m) {
  m.doc() = "The Subbandizer effect driven through the reference host, as the subbandize tool drives it.";
  m.attr("version") = SBZ_VERSION;
  if (_import_array() < 0) throw py::error_already_set();
  py::register_exception_translator(&Translate);

  m.def("read_sound", &ReadSound, py::arg("path"));
  // The tool's built-in test signal (mono, 48 kHz) and the SNR its resynthesis reaches on it.
  m.def("built_in_signal", [] {
    const auto x = subbandize::BuiltInSignal();
    return py::array_t<double>(static_cast<py::ssize_t>(x.size()), x.data());
  });
  m.def("target_snr_db", &subbandize::TargetSnrDb, py::arg("filter"), py::arg("octave"), py::arg("stages"));
  // The synthesis's copy of a design's lowpass taps (all N of them), by its short name.
  m.def(
      "prototype",
      [](const std::string& key) {
        const auto p = subbandize::PrototypeForKey(key);
        if (!p) ValueError("filter='" + key + "' is none of the designs C, D, E, E64");
        return py::array_t<double>(static_cast<py::ssize_t>(p->h0.size()), p->h0.data());
      },
      py::arg("filter"));
  m.def("write_files", &WriteFiles, py::arg("sounds"), py::arg("texts"), py::arg("folder"));

  py::class_<Analyzer> analyzer(m, "Analyzer",
                       "Streaming analysis through the module, one effect per channel, as subbandize runs it.\n\n"
                       "process(x) takes any number of samples, (frames,) or (frames, channels), and returns\n"
                       "the band samples of every block they complete, one array per band in the same layout;\n"
                       "flush() ends the stream: the last block zero-padded, then zero blocks until the bank\n"
                       "delay has come out (delay=False: the padded block only).\n\n"
                       "check_pins=True runs every block through guarded pin copies, as subbandize does, and\n"
                       "reports a module that writes past a pin: slower, the same bands.");
  analyzer
      .def(py::init([](double rate, const std::string& tree, int stages, const std::string& filter, int frame,
                       const std::string& layout, std::optional<int32_t> filterValue,
                       std::optional<std::string> module, bool checkPins) {
             return std::make_unique<Analyzer>(
                 Configure(rate, tree, stages, filter, filterValue, frame, layout, module), checkPins);
           }),
           py::arg("rate"), py::arg("tree") = "octave", py::arg("stages") = 4, py::arg("filter") = "C",
           py::arg("frame") = 1024, py::arg("layout") = "parallel", py::kw_only(),
           py::arg("filter_value") = py::none(), py::arg("module") = py::none(), py::arg("check_pins") = false)
      .def("flush", &Analyzer::Flush, py::arg("delay") = true)
      .def_property_readonly("rate", &Analyzer::rate)
      .def_property_readonly("tree", &Analyzer::tree)
      .def_property_readonly("stages", &Analyzer::stages)
      .def_property_readonly("filter", &Analyzer::filter)
      .def_property_readonly("filter_label", &Analyzer::filterLabel)
      .def_property_readonly("filter_value", &Analyzer::filterValue)
      .def_property_readonly("frame", &Analyzer::frame)
      .def_property_readonly("layout", &Analyzer::layout)
      .def_property_readonly("taps", &Analyzer::taps)
      .def_property_readonly("band_count", &Analyzer::bandCount)
      .def_property_readonly("band_ranges", &Analyzer::ranges)
      .def_property_readonly("band_rates", &Analyzer::rates)
      .def_property_readonly("samples_per_block", &Analyzer::samplesPerBlock)
      .def_property_readonly("serial_offsets", &Analyzer::offsets)
      .def_property_readonly("bank_delay", &Analyzer::bankDelay)
      .def_property_readonly("texts", &Analyzer::texts)
      .def_property_readonly("module_path", &Analyzer::modulePath)
      .def_property_readonly("channels", &Analyzer::channels)
      .def_property_readonly("frames", &Analyzer::frames)
      .def_property_readonly("pending", &Analyzer::pending)
      .def_property_readonly("last_padding", &Analyzer::lastPadding)
      .def_property_readonly("last_flush", &Analyzer::lastFlush)
      .def_property_readonly("check_pins", [](const Analyzer& a) { return a.checkPins(); });
  static PyMethodDef process = {
      "process", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&AnalyzerProcess)),
      METH_FASTCALL | METH_KEYWORDS,
      "process(x): the band samples of every block x completes, one array per band (x: (frames,) or\n"
      "(frames, channels) samples, any number of them)."};
  py::object method = py::reinterpret_steal<py::object>(
      PyDescr_NewMethod(reinterpret_cast<PyTypeObject*>(analyzer.ptr()), &process));
  if (!method) throw py::error_already_set();
  analyzer.attr("process") = method;
  analyzerType = reinterpret_cast<PyTypeObject*>(analyzer.ptr());

  py::class_<Synthesizer>(m, "Synthesizer",
                          "Streaming QMF synthesis, the tool's: process(bands) takes any number of samples of\n"
                          "every band and returns the rebuilt samples the completed blocks give, advanced by the\n"
                          "bank delay (output sample n stands for input sample n); with frames=N the output ends\n"
                          "at N samples, and flush() runs on silent bands up to there.")
      .def(py::init([](double rate, const std::string& tree, int stages, const std::string& filter, int frame,
                       const std::string& layout, std::optional<int32_t> filterValue, std::optional<int64_t> frames,
                       std::optional<std::string> module) {
             return std::make_unique<Synthesizer>(
                 Configure(rate, tree, stages, filter, filterValue, frame, layout, module), frames);
           }),
           py::arg("rate"), py::arg("tree") = "octave", py::arg("stages") = 4, py::arg("filter") = "C",
           py::arg("frame") = 1024, py::arg("layout") = "parallel", py::kw_only(),
           py::arg("filter_value") = py::none(), py::arg("frames") = py::none(), py::arg("module") = py::none())
      .def("process", &Synthesizer::Process, py::arg("bands"))
      .def("flush", &Synthesizer::Flush)
      .def_property_readonly("rate", &Synthesizer::rate)
      .def_property_readonly("tree", &Synthesizer::tree)
      .def_property_readonly("stages", &Synthesizer::stages)
      .def_property_readonly("filter", &Synthesizer::filter)
      .def_property_readonly("frame", &Synthesizer::frame)
      .def_property_readonly("layout", &Synthesizer::layout)
      .def_property_readonly("band_count", &Synthesizer::bandCount)
      .def_property_readonly("samples_per_block", &Synthesizer::samplesPerBlock)
      .def_property_readonly("bank_delay", &Synthesizer::bankDelay)
      .def_property_readonly("frames", &Synthesizer::framesLimit)
      .def_property_readonly("written", &Synthesizer::written);
}
