// subbandizer._core: the Subbandizer effect on NumPy arrays, a face over the pipeline the subbandize tool
// runs on (the splitter, the rebuild, the band folder), so that every band sample and every folder is the
// tool's. What is here belongs to NumPy: arrays, dtypes, the GIL.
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
#include "pipeline/BandFolder.h"
#include "pipeline/Driver.h"
#include "pipeline/Failure.h"
#include "pipeline/Rebuild.h"
#include "pipeline/Signal.h"
#include "pipeline/Splitter.h"
#include "pipeline/Synthesis.h"
#include "pipeline/Tree.h"

namespace py = pybind11;
namespace fs = std::filesystem;
using pipeline::Failure;

namespace {

// Channels a sound file can hold (libsndfile's limit), so the most the tool ever runs. Every channel is an
// effect instance: an array passed as (channels, frames) would otherwise load one per sample.
constexpr int64_t kMaxChannels = 1024;

[[noreturn]] void ValueError(const std::string& line) { throw py::value_error(line); }

void CheckChannels(const std::string& name, int64_t channels) {
  if (channels > kMaxChannels)
    ValueError(name + " has " + std::to_string(channels) + " channels, more than the " + std::to_string(kMaxChannels) +
               " a sound file holds; pass (frames, channels), not (channels, frames)");
}

// This extension's file, for the module installed beside it.
std::string ExtensionDirectory() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&ExtensionDirectory), &info) == 0 || !info.dli_fname) return ".";
  return fs::path(info.dli_fname).parent_path().string();
}

std::unique_ptr<host::Module> OpenModule(const std::optional<std::string>& path, std::string* used) {
  return path ? pipeline::OpenModule(*path, "; check the path given as module", used)
              : pipeline::OpenModule(ExtensionDirectory() + "/Subbandizer.so", "; reinstall the subbandizer package", used);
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

// A manifest's value as Python's: None, bool, int, float, str, list, dict.
py::object ToPython(const pipeline::ManifestValue& v) {
  using Type = pipeline::ManifestValue::value_t;
  switch (v.type()) {
    case Type::boolean: return py::bool_(v.get<bool>());
    case Type::number_integer: return py::int_(v.get<int64_t>());
    case Type::number_unsigned: return py::int_(v.get<uint64_t>());
    case Type::number_float: return py::float_(v.get<double>());
    case Type::string: return py::str(v.get<std::string>());
    case Type::array: {
      py::list l;
      for (const auto& e : v) l.append(ToPython(e));
      return std::move(l);
    }
    case Type::object: {
      py::dict d;
      for (const auto& [k, e] : v.items()) d[py::str(k)] = ToPython(e);
      return std::move(d);
    }
    default: return py::none();
  }
}

// Python's value as a manifest's; NumPy's scalars count as the numbers they are. `name` names it.
pipeline::ManifestValue FromPython(const py::handle& o, const std::string& name) {
  PyObject* p = o.ptr();
  if (o.is_none()) return nullptr;
  if (PyBool_Check(p)) return o.cast<bool>();
  if (PyUnicode_Check(p)) return o.cast<std::string>();
  if (PyIndex_Check(p) && !PyFloat_Check(p)) return o.cast<int64_t>();
  if (PyFloat_Check(p) || PyNumber_Check(p)) return o.cast<double>();
  if (PyDict_Check(p)) {
    pipeline::ManifestValue j = pipeline::ManifestValue::object();
    for (const auto& [k, v] : py::reinterpret_borrow<py::dict>(o)) {
      const std::string key = py::str(k).cast<std::string>();
      j[key] = FromPython(v, name + "[" + py::repr(k).cast<std::string>() + "]");
    }
    return j;
  }
  if (PyList_Check(p) || PyTuple_Check(p)) {
    pipeline::ManifestValue j = pipeline::ManifestValue::array();
    size_t i = 0;
    for (const auto& v : py::reinterpret_borrow<py::sequence>(o))
      j.push_back(FromPython(v, name + "[" + std::to_string(i++) + "]"));
    return j;
  }
  ValueError(name + " is of type " + py::str(py::type::handle_of(o).attr("__name__")).cast<std::string>() +
             ", which a band folder's manifest cannot hold");
}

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

// The settings, checked as the tool checks them and in its order, in the keywords' words: the stages and the
// frame (a number all the way to the splitter) before the module is loaded, then the names against the
// choices the module registers (the splitter's).
struct Configured {
  std::unique_ptr<host::Module> module;
  std::string modulePath;
  std::unique_ptr<pipeline::Splitter> splitter;
};

Configured Configure(double rate, const std::string& tree, int stages, const std::string& filter,
                     std::optional<int32_t> filterValue, int frame, const std::string& layout,
                     const std::optional<std::string>& modulePath, bool checkPins) {
  if (!(rate > 0 && rate <= std::numeric_limits<int32_t>::max()) || rate != std::floor(rate))
    ValueError("rate=" + py::repr(py::float_(rate)).cast<std::string>() +
               " is not a sample rate the host can announce; give a positive whole number of hertz");
  pipeline::Request request;
  request.tree = tree;
  request.stages = stages;
  request.filter = filter;
  request.filterValue = filterValue;
  request.layout = layout;
  request.frame = frame;
  request.face = pipeline::Face::kPython;
  pipeline::CheckRequest(request);
  Configured c;
  c.module = OpenModule(modulePath, &c.modulePath);
  c.splitter = std::make_unique<pipeline::Splitter>(*c.module, request, static_cast<int>(rate), checkPins);
  return c;
}

// The bank's metadata, shared by Analyzer and Synthesizer.
class Described {
 public:
  explicit Described(Configured c) : c_(std::move(c)) {
    // The flush and the rebuild follow the delay an impulse shows, as the tool's do.
    c_.splitter->MeasureDelay();
    for (int b = 0; b < bandCount(); ++b) lengths_.push_back(shape().BandBlockLength(b));
    offsets_ = shape().SerialOffsets();
    const host::Module::Identity id = c_.module->Identify();
    moduleName_ = id.name;
    moduleVersion_ = id.version;
  }

  pipeline::Splitter& splitter() { return *c_.splitter; }
  const pipeline::Splitter& splitter() const { return *c_.splitter; }
  const pipeline::TreeShape& shape() const { return splitter().shape(); }
  const pipeline::Settings& settings() const { return splitter().settings(); }
  int rate() const { return splitter().rate(); }
  std::string tree() const { return pipeline::TreeName(shape().octave); }
  int stages() const { return shape().stages; }
  int frame() const { return shape().frame; }
  // The design's short name; None for a raw filter value that names none.
  std::optional<std::string> filter() const {
    for (const auto& ch : splitter().registration().Get(pipeline::kFilterProperty).choices)
      if (ch.value == settings().filter) return ch.key;
    return std::nullopt;
  }
  const std::string& filterLabel() const { return settings().filterLabel; }
  int filterValue() const { return settings().filter; }
  std::string layout() const { return pipeline::LayoutName(splitter().serial()); }
  int bandCount() const { return shape().BandCount(); }
  // The bank delay the flush brings out: an impulse's, measured as the tool measures it (for a filter value
  // outside the designs the number in "Info ORVS", or the shape's when it has none).
  int64_t bankDelay() const { return splitter().delay(); }
  const std::string& modulePath() const { return c_.modulePath; }
  // The module's name and version, asked of the module (its name export and the version its file carries).
  const std::string& moduleName() const { return moduleName_; }
  const std::string& moduleVersion() const { return moduleVersion_; }
  int taps() const { return shape().taps; }
  int64_t warmUp() const { return splitter().WarmUp(); }
  // The BandInfo fields of `frames` frames of `channels` channels through this bank, ended by `padding`
  // and `flush` samples, as a folder's manifest describes them (no band files yet).
  py::dict Describe(int64_t frames, int channels, const std::string& sampleFormat, int64_t padding,
                    int64_t flush) const {
    const pipeline::BandFolder f = pipeline::StreamManifest(splitter(), *c_.module,
                                                            {"array", frames, channels, rate(), sampleFormat},
                                                            {padding, flush}, "", SBZ_VERSION);
    py::dict d = ToPython(pipeline::ManifestNamed(f));
    d["sample_format"] = py::none();  // of band files, and none are written
    d["texts"] = texts();
    return d;
  }
  py::dict texts() const {
    py::dict d;
    for (const auto& [name, text] : splitter().texts()) d[py::str(name)] = text;
    return d;
  }
  std::vector<std::pair<double, double>> ranges() const {
    std::vector<std::pair<double, double>> v;
    for (int b = 0; b < bandCount(); ++b) v.emplace_back(shape().BandLow(b), shape().BandHigh(b));
    return v;
  }
  std::vector<double> rates() const {
    std::vector<double> v;
    for (int b = 0; b < bandCount(); ++b) v.push_back(shape().BandRate(b));
    return v;
  }
  const std::vector<int>& samplesPerBlock() const { return lengths_; }
  const std::vector<int>& offsets() const { return offsets_; }

 protected:
  Configured c_;
  std::vector<int> lengths_, offsets_;  // per band: samples per block, offset on the serial pin
  std::string moduleName_, moduleVersion_;
};

// Streaming analysis: any number of samples in, the band samples of every block they complete out,
// through the pipeline's splitter (one effect per channel, as the tool runs a file).
// By default a block is read from the caller's array in place (one channel, the block whole in the
// chunk) and the module writes its bands straight into the arrays returned (one channel, one pin per
// band); with check_pins every block goes through guarded pin copies instead, as subbandize runs it, and
// a module that writes past a pin is reported. The tests hold both ways to the same bits.
class Analyzer : public Described {
 public:
  Analyzer(Configured c, bool checkPins) : Described(std::move(c)), checkPins_(checkPins) {}

  py::list Process(const py::handle& x) {
    Exclusive use(busy_, "Analyzer");
    CheckUsable();
    const py::array a = Chunk(x);
    Start(a);
    const py::list out = Run(static_cast<const double*>(a.data()), a.shape(0));
    frames_ += a.shape(0);
    return out;
  }

  // process() into the caller's arrays: out (a list or tuple, one array per band) takes band b of the
  // blocks this call completes in out[b], from its first row; the number of blocks is returned. Nothing
  // is allocated, so a loop over short chunks costs little more than the module's own work. An array is
  // checked when the call writes to it.
  int64_t ProcessInto(const py::handle& x, const py::handle& out) {
    Exclusive use(busy_, "Analyzer");
    CheckUsable();
    PyObject* list = out.ptr();
    const bool isList = PyList_Check(list);
    if (!isList && !PyTuple_Check(list))
      throw py::type_error("out is not a list or tuple of arrays; pass one float64 array per band");
    const Py_ssize_t given = isList ? PyList_GET_SIZE(list) : PyTuple_GET_SIZE(list);
    if (given != bandCount())
      ValueError("out holds " + std::to_string(given) + " arrays; this bank has " + std::to_string(bandCount()) +
                 " bands");
    const py::array a = Chunk(x);
    const int64_t n = a.shape(0);
    const int64_t blocks = splitter().BlocksFor(n);
    const bool twoD = a.ndim() == 2;
    const int64_t channels = twoD ? a.shape(1) : 1;
    dest_.resize(static_cast<size_t>(bandCount()));
    for (int b = 0; b < bandCount() && blocks > 0; ++b) {
      PyObject* item = isList ? PyList_GET_ITEM(list, b) : PyTuple_GET_ITEM(list, b);
      dest_[static_cast<size_t>(b)] = Target(item, b, blocks * lengths_[static_cast<size_t>(b)], twoD, channels);
    }
    Start(a);
    if (blocks > 0) {
      const ThreadsAllowed release;
      Guarded([&] { splitter().Feed(static_cast<const double*>(a.data()), n, dest_.data()); });
    } else {
      Guarded([&] { splitter().Feed(static_cast<const double*>(a.data()), n, dest_.data()); });
    }
    frames_ += n;
    return blocks;
  }

  // The padding and flush (in samples) that end a stream of `frames` frames: what flush() adds to it.
  std::pair<int64_t, int64_t> TailOf(int64_t frames, bool delay) const {
    if (frames < 0) ValueError("frames=" + std::to_string(frames) + " is negative");
    const pipeline::Splitter::Tail t = splitter().TailOf(frames, delay);
    return {t.padding, t.flush};
  }

  // Ends the stream: the last block zero-padded, then zero blocks until the bank delay has come out
  // (with delay=False the padded block alone). The next process() starts a new stream.
  py::list Flush(bool delay) {
    Exclusive use(busy_, "Analyzer");
    CheckUsable();
    py::list out;
    const int channels = splitter().channels();
    if (frames_ == 0) {
      // Nothing was fed: no block, no delay to bring out.
      for (int b = 0; b < bandCount(); ++b) out.append(NewBand(0, channels ? channels : 1, twoD_));
      lastPadding_ = lastFlush_ = 0;
      splitter().Stop();
      return out;
    }
    const pipeline::Splitter::Tail tail = splitter().TailFor(delay);
    out = NewBands(splitter().BlocksFor(tail.frames()), channels);
    {
      const ThreadsAllowed release;
      Guarded([&] { splitter().Finish(tail, dest_.data()); });
    }
    lastPadding_ = tail.padding;
    lastFlush_ = tail.flush;
    frames_ = 0;
    return out;
  }

  std::optional<int> channels() const {
    return splitter().channels() ? std::optional<int>(splitter().channels()) : std::nullopt;
  }
  int64_t frames() const { return frames_; }
  int64_t pending() const { return splitter().pending(); }
  int64_t lastPadding() const { return lastPadding_; }
  int64_t lastFlush() const { return lastFlush_; }
  bool checkPins() const { return checkPins_; }

 private:
  void CheckUsable() const {
    if (broken_) throw std::runtime_error("this Analyzer stopped after a module failure; make a new one");
  }

  // x as the stream's next chunk: float64 C order, with the stream's channels.
  py::array Chunk(const py::handle& x) const {
    py::array a = Samples(x, "x");
    const int64_t ch = a.ndim() == 2 ? a.shape(1) : 1;
    if (ch < 1) ValueError("x has 0 channels; pass (frames, channels) with at least one channel");
    CheckChannels("x", ch);
    const int channels = splitter().channels();
    if (channels != 0 && ch != channels)
      ValueError("x has " + std::to_string(ch) + " channels, but this stream has " + std::to_string(channels) +
                 "; feed every chunk of a stream with the same channels (flush() ends a stream)");
    return a;
  }

  // The stream goes on with chunk a (or starts with it).
  void Start(const py::array& a) {
    const bool twoD = a.ndim() == 2;
    if (splitter().channels() == 0) Guarded([&] { splitter().Begin(static_cast<int>(twoD ? a.shape(1) : 1)); });
    twoD_ = twoD;
  }

  // Where band b of this call goes in out[b]: a writable float64 C-order array in the chunk's layout with
  // room for `samples` rows.
  static double* Target(PyObject* item, int b, int64_t samples, bool twoD, int64_t channels) {
    // Named only for a message: a call's checks cost no string.
    const auto name = [b] { return "out[" + std::to_string(b) + "]"; };
    if (!PyArray_Check(item)) ValueError(name() + " is not a NumPy array; pass one float64 array per band");
    auto* p = reinterpret_cast<PyArrayObject*>(item);
    if (PyArray_TYPE(p) != NPY_DOUBLE || !PyArray_ISNOTSWAPPED(p))
      ValueError(name() + " is not float64; the bands are written as float64");
    if (!PyArray_ISCARRAY(p)) ValueError(name() + " is not a writable C-contiguous array");
    if (PyArray_NDIM(p) != (twoD ? 2 : 1) || (twoD && PyArray_DIM(p, 1) != channels))
      ValueError(name() + " has shape " + py::str(py::handle(item).attr("shape")).cast<std::string>() +
                 "; x of this call " +
                 (twoD ? "has " + std::to_string(channels) + " channels, so pass (samples, " +
                             std::to_string(channels) + ")"
                       : "is (frames,), so pass (samples,)"));
    if (PyArray_DIM(p, 0) < samples)
      ValueError(name() + " has room for " + std::to_string(PyArray_DIM(p, 0)) + " samples; this call gives band " +
                 std::to_string(b) + " " + std::to_string(samples));
    return static_cast<double*>(PyArray_DATA(p));
  }

  // A module failure leaves the stream where it cannot go on.
  template <typename F>
  void Guarded(F&& f) {
    try {
      f();
    } catch (const Failure&) {
      broken_ = true;
      throw;
    }
  }

  // n frames of x (interleaved) after the held partial block. The band arrays are made with the GIL
  // held, filled without it.
  py::list Run(const double* x, int64_t n) {
    const int64_t blocks = splitter().BlocksFor(n);
    const int channels = splitter().channels();
    py::list out = blocks > 0 ? NewBands(blocks, channels) : EmptyBands(channels);
    if (blocks > 0) {
      const ThreadsAllowed release;
      Guarded([&] { splitter().Feed(x, n, dest_.data()); });
    } else {
      Guarded([&] { splitter().Feed(x, n, dest_.data()); });  // a partial block is only held
    }
    return out;
  }

  // One buffer for the chunk, every band a view of it: per band only an array header is made, which at
  // 256 bands of 16 samples a block is most of the cost of the call. The buffer is owned by a capsule,
  // a lighter object than an array. It is not cleared: every sample is written by the splitter (which
  // sees to a module that writes nothing).
  py::list NewBands(int64_t blocks, int channels) {
    const int bands = bandCount();
    dest_.resize(static_cast<size_t>(bands));
    const auto doubles = static_cast<size_t>(blocks * frame() * channels);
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
      npy_intp dims[2] = {static_cast<npy_intp>(samples), static_cast<npy_intp>(channels)};
      double* data = base + at * channels;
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
  py::list EmptyBands(int channels) {
    dest_.assign(static_cast<size_t>(bandCount()), nullptr);
    auto& cached = empty_[twoD_ ? 1 : 0];
    if (!cached || (twoD_ && PyArray_DIM(reinterpret_cast<PyArrayObject*>(PyList_GET_ITEM(cached.ptr(), 0)), 1) !=
                                 channels)) {
      py::list l(static_cast<size_t>(bandCount()));
      for (int b = 0; b < bandCount(); ++b) {
        py::array a = NewBand(0, channels, twoD_);
        PyArray_CLEARFLAGS(reinterpret_cast<PyArrayObject*>(a.ptr()), NPY_ARRAY_WRITEABLE);
        PyList_SET_ITEM(l.ptr(), b, a.release().ptr());
      }
      cached = std::move(l);
    }
    return py::reinterpret_steal<py::list>(PyList_GetSlice(cached.ptr(), 0, bandCount()));
  }

  bool twoD_ = false;
  int64_t frames_ = 0;  // fed in this stream
  int64_t lastPadding_ = 0, lastFlush_ = 0;
  bool checkPins_ = false;
  std::vector<double*> dest_;  // where the splitter writes each band of the call
  py::object empty_[2];        // EmptyBands of 1-D and 2-D chunks; null until needed
  bool broken_ = false;
  std::atomic<bool> busy_{false};
};

// Streaming synthesis through the pipeline's rebuild: band samples in (any amount, buffered to whole
// blocks), the rebuilt signal out, advanced by the bank delay so that output sample n stands for input
// sample n. With `frames` the output ends at that many samples, as the tool's rebuild does; flush() runs
// the synthesis on silent bands up to there (or, without `frames`, until the bank delay has come out).
// With `band`, that band alone is rebuilt, every other band silent.
class Synthesizer : public Described {
 public:
  Synthesizer(Configured c, std::optional<int64_t> frames, std::optional<int> band)
      : Described(std::move(c)), frames_(frames), band_(band) {
    if (!settings().prototype)
      ValueError("\"" + std::string(pipeline::kFilterProperty) + "\" is " + filterLabel() + ", " + pipeline::NoDesign());
    if (frames_ && *frames_ < 0) ValueError("frames=" + std::to_string(*frames_) + " is negative");
    if (band_ && (*band_ < 0 || *band_ >= bandCount()))
      ValueError("band=" + std::to_string(*band_) + " is outside 0 ... " + std::to_string(bandCount() - 1) +
                 ", the bands of this bank");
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
    std::vector<const double*> pointers;
    std::vector<int64_t> samples;
    for (const auto& a : arrays) {
      pointers.push_back(static_cast<const double*>(a.data()));
      samples.push_back(a.shape(0));
    }
    std::vector<double> rebuilt;
    {
      const ThreadsAllowed release;
      rebuilder_->Add(pointers.data(), samples.data(), &rebuilt);
    }
    return Rebuilt(rebuilt);
  }

  py::array Flush() {
    Exclusive use(busy_, "Synthesizer");
    if (channels_ == 0) return NewBand(0, 1, twoD_);
    for (int b = 0; b < bandCount(); ++b)
      if (rebuilder_->Held(b) > 0)
        ValueError("band " + std::to_string(b) + " holds " + std::to_string(rebuilder_->Held(b)) +
                   " samples past the last block all bands complete; give every band whole blocks");
    std::vector<double> rebuilt;
    {
      const ThreadsAllowed release;
      rebuilder_->Finish(&rebuilt);
    }
    py::array out = Rebuilt(rebuilt);
    channels_ = 0;
    return out;
  }

  std::optional<int64_t> framesLimit() const { return frames_; }
  int64_t written() const { return rebuilder_ ? rebuilder_->written() : 0; }
  std::optional<int> band() const { return band_; }

 private:
  void Begin(int channels) {
    rebuilder_.emplace(shape(), settings().prototype->h0, channels, bankDelay(), frames_, band_);
    channels_ = channels;
  }

  py::array Rebuilt(const std::vector<double>& rebuilt) const {
    py::array out = NewBand(static_cast<int64_t>(rebuilt.size()) / channels_, channels_, twoD_);
    std::copy(rebuilt.begin(), rebuilt.end(), static_cast<double*>(PyArray_DATA(reinterpret_cast<PyArrayObject*>(out.ptr()))));
    return out;
  }

  std::optional<int64_t> frames_;
  std::optional<int> band_;
  std::optional<pipeline::Rebuilder> rebuilder_;
  int channels_ = 0;
  bool twoD_ = false;
  std::atomic<bool> busy_{false};
};

// A sound file as libsndfile reads it (PCM scaled to +-1): (frames, channels) float64, its rate and a
// description of its format.
py::tuple ReadSound(const std::string& path) {
  pipeline::Input in = pipeline::Input::Open(path);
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

pipeline::SampleFormat CheckFormat(const std::string& format) {
  return pipeline::SampleFormatNamed(format, pipeline::Face::kPython);
}

// A band folder written from arrays through the pipeline's folder code, as subbandize writes one: bands
// one array per band, (samples,) or (samples, channels); info the BandInfo's fields as a dict. Every file
// goes under a temporary name and is renamed when all are complete; the files an earlier folder's
// manifest lists that this one does not write are removed then.
void WriteBands(const std::string& folder, const py::sequence& bands, const py::dict& info, const std::string& format) {
  const pipeline::SampleFormat sampleFormat = CheckFormat(format);
  pipeline::ManifestValue named = FromPython(info, "info");
  named["sample_format"] = format;
  pipeline::BandFolder f = pipeline::ManifestFromNamed(named, "the info");
  if (py::len(bands) != f.bands.size())
    ValueError("there are " + std::to_string(py::len(bands)) + " bands; the bank of the info has " +
               std::to_string(f.bands.size()));
  f.toolVersion = SBZ_VERSION;
  // The checks a reader of the folder makes, before anything is written.
  const pipeline::TreeShape shape = pipeline::FolderShape(f, "the info");
  std::vector<py::array> arrays;
  std::vector<const double*> pointers;
  for (size_t b = 0; b < py::len(bands); ++b) {
    const std::string name = "band " + std::to_string(b);
    py::array a = Samples(bands[b], name.c_str());
    const int64_t samples = a.shape(0), channels = a.ndim() == 2 ? a.shape(1) : 1;
    const int64_t listed = f.bands[b].samples;
    if (samples != listed || channels != f.channels)
      ValueError(name + " has " + std::to_string(samples) + " samples of " + std::to_string(channels) +
                 " channels; the info lists " + std::to_string(listed) + " of " + std::to_string(f.channels));
    pointers.push_back(static_cast<const double*>(a.data()));
    arrays.push_back(std::move(a));
  }
  f.bands = pipeline::BandEntries(shape, f.serial, f.blocks);
  py::gil_scoped_release release;
  pipeline::Outputs outputs;
  pipeline::FolderWriter writer(outputs, folder, shape, f.serial, f.channels, sampleFormat);
  writer.Write(pointers.data(), f.blocks);
  writer.Finish(f, {});
  outputs.Commit();
}

// A sound file split into a band folder as subbandize PATH --out FOLDER does (the same files, byte for
// byte), one block at a time: the file, the splitter and the band files stream, so that memory and time do
// not go to holding the file and its bands whole. What split_files runs for every input.
py::dict SplitSound(const std::string& path, const std::string& folder, const std::string& tree, int stages,
                    const std::string& filter, std::optional<int32_t> filterValue, int frame,
                    const std::string& layout, const std::optional<std::string>& modulePath, bool checkPins,
                    const std::string& format, bool flush) {
  const pipeline::SampleFormat sampleFormat = CheckFormat(format);
  pipeline::Input in = pipeline::Input::Open(path);
  Configured c = Configure(in.rate(), tree, stages, filter, filterValue, frame, layout, modulePath, checkPins);
  pipeline::Splitter& splitter = *c.splitter;
  pipeline::BandFolder written;
  {
    const ThreadsAllowed release;
    splitter.MeasureDelay();  // as the tool does: the flush follows it
    pipeline::Outputs outputs;
    pipeline::FolderWriter writer(outputs, folder, splitter.shape(), splitter.serial(), in.channels(), sampleFormat);
    struct Sink : pipeline::BlockSink {
      explicit Sink(pipeline::FolderWriter& w) : writer(w) {}
      void Block(const double* const* bands) override { writer.Write(bands); }
      pipeline::FolderWriter& writer;
    } sink(writer);
    const pipeline::Streamed streamed = pipeline::SplitInput(in, splitter, flush, sink);
    const auto isInput = [&](const fs::path& p) {
      std::error_code ec;
      return fs::equivalent(p, path, ec);
    };
    writer.Finish(pipeline::SplitManifest(splitter, *c.module, in, streamed.frames, streamed.tail, format, SBZ_VERSION),
                  {}, isInput);
    outputs.Commit();
    written = writer.written();
  }
  // The BandInfo fields of the folder, as read_bands gives them, and the module's texts.
  py::dict d = ToPython(pipeline::ManifestNamed(written));
  py::dict texts;
  for (const auto& [name, text] : splitter.texts()) texts[py::str(name)] = text;
  d["texts"] = texts;
  return d;
}

// A band folder read through the pipeline's folder code, checked as subbandize --from-bands checks it:
// (bands, info), each band (samples,) for one channel or (samples, channels), info the BandInfo's fields.
py::tuple ReadBands(const std::string& folder) {
  std::unique_ptr<pipeline::FolderReader> reader;
  std::vector<std::vector<double>> bands;
  {
    py::gil_scoped_release release;
    reader = std::make_unique<pipeline::FolderReader>(folder);
    const pipeline::TreeShape& shape = reader->shape();
    const auto C = static_cast<size_t>(reader->manifest().channels);
    bands.resize(static_cast<size_t>(shape.BandCount()));
    for (int b = 0; b < shape.BandCount(); ++b)
      bands[static_cast<size_t>(b)].resize(static_cast<size_t>(reader->blocks() * shape.BandBlockLength(b)) * C);
    std::vector<double*> pointers(bands.size());
    for (int64_t k = 0;; ++k) {
      for (int b = 0; b < shape.BandCount(); ++b)
        pointers[static_cast<size_t>(b)] =
            bands[static_cast<size_t>(b)].data() + static_cast<size_t>(k * shape.BandBlockLength(b)) * C;
      if (!reader->Read(pointers.data())) break;
    }
  }
  const pipeline::BandFolder& f = reader->manifest();
  py::list arrays;
  for (const auto& v : bands) {
    py::array a = NewBand(static_cast<int64_t>(v.size()) / f.channels, f.channels, f.channels > 1);
    std::copy(v.begin(), v.end(), static_cast<double*>(PyArray_DATA(reinterpret_cast<PyArrayObject*>(a.ptr()))));
    arrays.append(a);
  }
  return py::make_tuple(arrays, ToPython(pipeline::ManifestNamed(f)));
}

// A setting's keyword argument, its default the settings table's.
py::arg_v Keyword(const pipeline::Setting& setting) {
  switch (setting.kind) {
    case pipeline::SettingKind::kChoice: return py::arg(setting.keyword) = std::string(DefaultChoice(setting).name);
    case pipeline::SettingKind::kNumber: return py::arg(setting.keyword) = setting.fallback;
    case pipeline::SettingKind::kSwitch: break;
  }
  return py::arg(setting.keyword) = setting.fallback != 0;
}

// The settings table as Python sees it: one dict per setting, in the order the faces check them.
py::list SettingsTable() {
  py::list table;
  for (const pipeline::Setting* s : pipeline::kSettings) {
    py::list choices;
    for (int32_t i = 0; i < s->choiceCount; ++i) {
      const pipeline::Choice& c = s->choices[i];
      choices.append(py::dict(py::arg("name") = c.name, py::arg("label") = c.label, py::arg("value") = c.value,
                              py::arg("taps") = c.taps));
    }
    const char* kinds[] = {"choice", "number", "switch"};
    py::dict row(py::arg("keyword") = s->keyword, py::arg("option") = s->option,
                 py::arg("symbol") = s->symbol ? py::object(py::str(s->symbol)) : py::object(py::none()),
                 py::arg("label") = s->label,
                 py::arg("property") = s->property ? py::object(py::str(s->property)) : py::object(py::none()),
                 py::arg("kind") = kinds[static_cast<int>(s->kind)], py::arg("choices") = choices);
    if (s->kind == pipeline::SettingKind::kChoice)
      row["default"] = DefaultChoice(*s).name;
    else if (s->kind == pipeline::SettingKind::kNumber)
      row["default"] = s->fallback, row["minimum"] = s->minimum, row["maximum"] = s->maximum;
    else
      row["default"] = s->fallback != 0;
    table.append(row);
  }
  return table;
}

void Translate(std::exception_ptr p) {
  try {
    if (p) std::rethrow_exception(p);
  } catch (const Failure& f) {
    const std::string line = f.what();
    PyObject* type = f.status() == pipeline::kExitUsage ? PyExc_ValueError : PyExc_OSError;
    switch (f.kind()) {
      case pipeline::FailureKind::kNotFound: type = PyExc_FileNotFoundError; break;
      case pipeline::FailureKind::kNotAFolder: type = PyExc_NotADirectoryError; break;
      case pipeline::FailureKind::kInTheWay: type = PyExc_IsADirectoryError; break;
      case pipeline::FailureKind::kBadContent: type = PyExc_ValueError; break;
      case pipeline::FailureKind::kGeneral: break;
    }
    PyErr_SetString(type, line.c_str());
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

// The Analyzer of a method's self. The class itself (not a subclass) holds it in pybind11's simple
// layout, read without pybind11's type lookup; anything else goes through the full cast.
Analyzer& AnalyzerOf(PyObject* self) {
  if (Py_TYPE(self) == analyzerType) {
    auto vh = reinterpret_cast<py::detail::instance*>(self)->get_value_and_holder();
    if (vh.holder_constructed()) return *vh.value_ptr<Analyzer>();
  }
  return py::handle(self).cast<Analyzer&>();
}

// The arguments of a vectorcall method taking `count` of them, positionally or by these names in order.
bool Arguments(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, const char* const* names, int count,
               PyObject** got) {
  const Py_ssize_t keywords = kwnames ? PyTuple_GET_SIZE(kwnames) : 0;
  if (nargs + keywords != count || nargs > count) return false;
  for (Py_ssize_t i = 0; i < nargs; ++i) got[i] = args[i];
  for (Py_ssize_t k = 0; k < keywords; ++k) {
    int at = -1;
    for (int i = static_cast<int>(nargs); i < count; ++i)
      if (PyUnicode_CompareWithASCIIString(PyTuple_GET_ITEM(kwnames, k), names[i]) == 0) at = i;
    if (at < 0) return false;
    got[at] = args[nargs + k];
  }
  for (int i = 0; i < count; ++i)
    if (!got[i]) return false;
  return true;
}

// Analyzer.process and process_into as vectorcall methods: pybind11's dispatch took about 0.3 us of a
// 4 us call at 1024-sample chunks of the default bank.
PyObject* AnalyzerProcess(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const char* const names[] = {"x"};
  PyObject* got[1] = {nullptr};
  if (!Arguments(args, nargs, kwnames, names, 1, got)) {
    PyErr_SetString(PyExc_TypeError, "process() takes one argument, x");
    return nullptr;
  }
  try {
    return AnalyzerOf(self).Process(got[0]).release().ptr();
  } catch (...) {
    SetPythonError(std::current_exception());
    return nullptr;
  }
}

PyObject* AnalyzerProcessInto(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const char* const names[] = {"x", "out"};
  PyObject* got[2] = {nullptr, nullptr};
  if (!Arguments(args, nargs, kwnames, names, 2, got)) {
    PyErr_SetString(PyExc_TypeError, "process_into() takes two arguments, x and out");
    return nullptr;
  }
  try {
    return PyLong_FromLongLong(AnalyzerOf(self).ProcessInto(got[0], got[1]));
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
    const auto x = pipeline::BuiltInSignal();
    return py::array_t<double>(static_cast<py::ssize_t>(x.size()), x.data());
  });
  m.def("target_snr_db", &pipeline::TargetSnrDb, py::arg("filter"), py::arg("octave"), py::arg("stages"));
  // The synthesis's copy of a design's lowpass taps (all N of them), by its short name.
  m.def(
      "prototype",
      [](const std::string& key) {
        const auto p = pipeline::PrototypeForKey(key);
        if (!p) ValueError(pipeline::NotAChoice(pipeline::kFilterSetting, pipeline::Face::kPython, key));
        return py::array_t<double>(static_cast<py::ssize_t>(p->h0.size()), p->h0.data());
      },
      py::arg("filter"));
  // The manifest's fields by their names in a BandInfo, and in each of its bands, in the manifest's order.
  m.def("manifest_fields", [] {
    py::list folder, band;
    for (const auto& f : pipeline::FolderFields())
      if (f.name) folder.append(f.name);
    for (const auto& f : pipeline::BandFields())
      if (f.name) band.append(f.name);
    return py::make_tuple(folder, band);
  });
  m.def("write_bands", &WriteBands, py::arg("folder"), py::arg("bands"), py::arg("info"), py::arg("format"));
  m.def("read_bands", &ReadBands, py::arg("folder"));
  using pipeline::kFilterSetting, pipeline::kFlushSetting, pipeline::kFormatSetting, pipeline::kFrameSetting,
      pipeline::kLayoutSetting, pipeline::kStagesSetting, pipeline::kTreeSetting;
  m.def("split_sound", &SplitSound, py::arg("path"), py::arg("folder"), Keyword(kTreeSetting),
        Keyword(kStagesSetting), Keyword(kFilterSetting), py::arg("filter_value") = py::none(),
        Keyword(kFrameSetting), Keyword(kLayoutSetting), py::arg("module") = py::none(),
        py::arg("check_pins") = false, Keyword(kFormatSetting), Keyword(kFlushSetting));
  // The settings table: every setting's keyword, tool option, plug-in port, range or choices and default.
  m.def("settings", &SettingsTable);
  // The stage counts a face offers for a tree: (minimum, maximum, default); face "tool", "python" or "plugin".
  m.def(
      "stage_range",
      [](const std::string& face, bool octave) {
        if (face != "tool" && face != "python" && face != "plugin")
          ValueError("face=" + pipeline::Quoted(face) + " is not one of tool, python, plugin");
        const pipeline::Face f = face == "plugin" ? pipeline::Face::kPlugin
                                 : face == "tool" ? pipeline::Face::kTool
                                                  : pipeline::Face::kPython;
        const pipeline::StageRange r = pipeline::StagesFor(f, octave);
        return py::make_tuple(r.minimum, r.maximum, r.fallback);
      },
      py::arg("face"), py::arg("octave"));
  // The folder of every input of a batch (the tool's rule), or ValueError when two would share one.
  m.def("batch_folders", &pipeline::BatchFolders, py::arg("inputs"), py::arg("out"));
  // What a process killed while writing into the folder left there, put right as its own undo would.
  m.def(
      "recover_folder",
      [](const std::string& folder) {
        const ThreadsAllowed release;
        pipeline::RecoverFolder(folder);
      },
      py::arg("folder"));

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
                 Configure(rate, tree, stages, filter, filterValue, frame, layout, module, checkPins), checkPins);
           }),
           py::arg("rate"), Keyword(kTreeSetting), Keyword(kStagesSetting), Keyword(kFilterSetting),
           Keyword(kFrameSetting), Keyword(kLayoutSetting), py::kw_only(),
           py::arg("filter_value") = py::none(), py::arg("module") = py::none(), py::arg("check_pins") = false)
      .def("flush", &Analyzer::Flush, py::arg("delay") = true)
      .def("tail_of", &Analyzer::TailOf, py::arg("frames"), py::arg("delay") = true,
           "(padding, flush): the samples flush(delay) adds to a stream of `frames` frames")
      .def_property_readonly("rate", &Analyzer::rate)
      .def_property_readonly("tree", &Analyzer::tree)
      .def_property_readonly("stages", &Analyzer::stages)
      .def_property_readonly("filter", &Analyzer::filter)
      .def_property_readonly("filter_label", &Analyzer::filterLabel)
      .def_property_readonly("filter_value", &Analyzer::filterValue)
      .def_property_readonly("frame", &Analyzer::frame)
      .def_property_readonly("layout", &Analyzer::layout)
      .def_property_readonly("taps", &Analyzer::taps)
      .def_property_readonly("warm_up", &Analyzer::warmUp,
                             "input samples a fresh Analyzer runs before a piece of a longer signal, so that its "
                             "bands are the whole signal's: the bank's memory in whole blocks")
      .def("describe", &Analyzer::Describe, py::arg("frames"), py::arg("channels"), py::arg("input_sample_format"),
           py::arg("padding"), py::arg("flush"),
           "the BandInfo fields of `frames` frames through this bank, ended by padding and flush samples")
      .def_property_readonly("band_count", &Analyzer::bandCount)
      .def_property_readonly("band_ranges", &Analyzer::ranges)
      .def_property_readonly("band_rates", &Analyzer::rates)
      .def_property_readonly("samples_per_block", &Analyzer::samplesPerBlock)
      .def_property_readonly("serial_offsets", &Analyzer::offsets)
      .def_property_readonly("bank_delay", &Analyzer::bankDelay)
      .def_property_readonly("texts", &Analyzer::texts)
      .def_property_readonly("module_path", &Analyzer::modulePath)
      .def_property_readonly("module_name", &Analyzer::moduleName)
      .def_property_readonly("module_version", &Analyzer::moduleVersion)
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
  static PyMethodDef processInto = {
      "process_into", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&AnalyzerProcessInto)),
      METH_FASTCALL | METH_KEYWORDS,
      "process_into(x, out): process(x) into arrays the caller made and keeps, out one float64 array per\n"
      "band ((samples,) or (samples, channels), as x) with room for the blocks x completes; band b of them\n"
      "goes into out[b] from its first row on. Returns the number of blocks; allocates nothing."};
  method = py::reinterpret_steal<py::object>(
      PyDescr_NewMethod(reinterpret_cast<PyTypeObject*>(analyzer.ptr()), &processInto));
  if (!method) throw py::error_already_set();
  analyzer.attr("process_into") = method;
  analyzerType = reinterpret_cast<PyTypeObject*>(analyzer.ptr());

  py::class_<Synthesizer>(m, "Synthesizer",
                          "Streaming QMF synthesis, the tool's: process(bands) takes any number of samples of\n"
                          "every band and returns the rebuilt samples the completed blocks give, advanced by the\n"
                          "bank delay (output sample n stands for input sample n); with frames=N the output ends\n"
                          "at N samples, and flush() runs on silent bands up to there. With band=b the output is\n"
                          "that band alone at the input rate (a stem): the stems of every band add up to the whole.")
      .def(py::init([](double rate, const std::string& tree, int stages, const std::string& filter, int frame,
                       const std::string& layout, std::optional<int32_t> filterValue, std::optional<int64_t> frames,
                       std::optional<std::string> module, std::optional<int> band) {
             return std::make_unique<Synthesizer>(
                 Configure(rate, tree, stages, filter, filterValue, frame, layout, module, false), frames, band);
           }),
           py::arg("rate"), Keyword(kTreeSetting), Keyword(kStagesSetting), Keyword(kFilterSetting),
           Keyword(kFrameSetting), Keyword(kLayoutSetting), py::kw_only(),
           py::arg("filter_value") = py::none(), py::arg("frames") = py::none(), py::arg("module") = py::none(),
           py::arg("band") = py::none())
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
      .def_property_readonly("written", &Synthesizer::written)
      .def_property_readonly("band", &Synthesizer::band);
}
