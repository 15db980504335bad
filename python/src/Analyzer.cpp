// Analyzer: the streaming analysis, and its two per-chunk methods as plain CPython entries.
#include "python/src/Analyzer.h"

#include "python/src/NumPy.h"
#include <pybind11/stl.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "pipeline/Failure.h"
#include "pipeline/Settings.h"
#include "python/src/Arrays.h"
#include "python/src/Bank.h"
#include "python/src/Errors.h"
#include "python/src/SettingsTable.h"
#include "python/src/Threads.h"

namespace core {

namespace {

using pipeline::Failure;

// Streaming analysis: any number of samples in, the band samples of every block they complete out,
// through the pipeline's splitter (one effect per channel, as the tool runs a file).
// By default a block is read from the caller's array in place (one channel, the block whole in the
// chunk) and the module writes its bands straight into the arrays returned (one channel, one pin per
// band); with check_pins every block goes through guarded pin copies instead, as subbandize runs it, and
// a module that writes past a pin is reported. The tests hold both ways to the same bits.
class Analyzer : public Bank {
 public:
  Analyzer(Configured c, bool checkPins) : Bank(std::move(c)), checkPins_(checkPins) {}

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
    if (given != BandCount())
      ValueError("out holds " + std::to_string(given) + " arrays; this bank has " + std::to_string(BandCount()) +
                 " bands");
    const py::array a = Chunk(x);
    const int64_t n = a.shape(0);
    const int64_t blocks = splitter().BlocksFor(n);
    const bool twoD = a.ndim() == 2;
    const int64_t channels = twoD ? a.shape(1) : 1;
    dest_.resize(static_cast<size_t>(BandCount()));
    for (int b = 0; b < BandCount() && blocks > 0; ++b) {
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
      for (int b = 0; b < BandCount(); ++b) out.append(NewBand(0, channels ? channels : 1, twoD_));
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
    const int bands = BandCount();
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
    dest_.assign(static_cast<size_t>(BandCount()), nullptr);
    auto& cached = empty_[twoD_ ? 1 : 0];
    if (!cached || (twoD_ && PyArray_DIM(reinterpret_cast<PyArrayObject*>(PyList_GET_ITEM(cached.ptr(), 0)), 1) !=
                                 channels)) {
      py::list l(static_cast<size_t>(BandCount()));
      for (int b = 0; b < BandCount(); ++b) {
        py::array a = NewBand(0, channels, twoD_);
        PyArray_CLEARFLAGS(reinterpret_cast<PyArrayObject*>(a.ptr()), NPY_ARRAY_WRITEABLE);
        PyList_SET_ITEM(l.ptr(), b, a.release().ptr());
      }
      cached = std::move(l);
    }
    return py::reinterpret_steal<py::list>(PyList_GetSlice(cached.ptr(), 0, BandCount()));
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

void BindAnalyzer(py::module_& m) {
  using pipeline::kFilterSetting, pipeline::kFlushSetting, pipeline::kFormatSetting, pipeline::kFrameSetting,
      pipeline::kLayoutSetting, pipeline::kStagesSetting, pipeline::kTreeSetting;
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
      .def_property_readonly("tree", &Analyzer::Tree)
      .def_property_readonly("stages", &Analyzer::stages)
      .def_property_readonly("filter", &Analyzer::Filter)
      .def_property_readonly("filter_label", &Analyzer::filterLabel)
      .def_property_readonly("filter_value", &Analyzer::filterValue)
      .def_property_readonly("frame", &Analyzer::frame)
      .def_property_readonly("layout", &Analyzer::Layout)
      .def_property_readonly("taps", &Analyzer::taps)
      .def_property_readonly("warm_up", &Analyzer::WarmUp,
                             "input samples a fresh Analyzer runs before a piece of a longer signal, so that its "
                             "bands are the whole signal's: the bank's memory in whole blocks")
      .def("describe", &Analyzer::Describe, py::arg("frames"), py::arg("channels"), py::arg("input_sample_format"),
           py::arg("padding"), py::arg("flush"),
           "the BandInfo fields of `frames` frames through this bank, ended by padding and flush samples")
      .def_property_readonly("band_count", &Analyzer::BandCount)
      .def_property_readonly("band_ranges", &Analyzer::Ranges)
      .def_property_readonly("band_rates", &Analyzer::Rates)
      .def_property_readonly("samples_per_block", &Analyzer::samplesPerBlock)
      .def_property_readonly("serial_offsets", &Analyzer::offsets)
      .def_property_readonly("bank_delay", &Analyzer::bankDelay)
      .def_property_readonly("texts", &Analyzer::Texts)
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
}

}  // namespace core
