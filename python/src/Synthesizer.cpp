// Synthesizer: the streaming inverse, the pipeline's rebuild.
#include "python/src/Synthesizer.h"

#include "python/src/NumPy.h"
#include <pybind11/stl.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pipeline/Rebuild.h"
#include "pipeline/Settings.h"
#include "pipeline/Synthesis.h"
#include "python/src/Arrays.h"
#include "python/src/Bank.h"
#include "python/src/SettingsTable.h"
#include "python/src/Threads.h"

namespace core {

namespace {

// Streaming synthesis through the pipeline's rebuild: band samples in (any amount, buffered to whole
// blocks), the rebuilt signal out, advanced by the bank delay so that output sample n stands for input
// sample n. With `frames` the output ends at that many samples, as the tool's rebuild does; flush() runs
// the synthesis on silent bands up to there (or, without `frames`, until the bank delay has come out).
// With `band`, that band alone is rebuilt, every other band silent.
class Synthesizer : public Bank {
 public:
  // The Bank base is built first, so the checks below can read its settings and band count. All of
  // them run before any stream exists.
  Synthesizer(Configured c, std::optional<int64_t> frames, std::optional<int> band)
      : Bank(std::move(c)), frames_(frames), band_(band) {
    // Begin dereferences the prototype for its h0 taps, so a filter without one is refused here
    // rather than at the first chunk.
    if (!settings().prototype)
      ValueError("\"" + std::string(pipeline::kFilterProperty) + "\" is " + filterLabel() + ", " + pipeline::NoDesign());
    if (frames_ && *frames_ < 0) ValueError("frames=" + std::to_string(*frames_) + " is negative");
    // Bands count from 0: a bank of 8 takes band 0 to 7, and 8 is refused.
    if (band_ && (*band_ < 0 || *band_ >= BandCount()))
      ValueError("band=" + std::to_string(*band_) + " is outside 0 ... " + std::to_string(BandCount() - 1) +
                 ", the bands of this bank");
  }

  // Checks every band against the bank, band 0 and the open stream before any member of the stream
  // changes, so a refused chunk leaves the stream as it was. The first accepted chunk opens the
  // stream through Begin.
  py::array Process(const py::sequence& bands) {
    // Taken before anything else, because ThreadsAllowed below gives up the GIL and another thread
    // could then enter this object. That thread gets a RuntimeError, and the flag clears on every
    // way out, exceptions included.
    Exclusive use(busy_, "Synthesizer");
    const int B = BandCount();
    if (static_cast<int>(py::len(bands)) != B)
      ValueError("there are " + std::to_string(py::len(bands)) + " bands; this bank has " + std::to_string(B));
    // Holds a reference to each array, so the raw pointers taken below stay valid while the GIL is
    // released.
    std::vector<py::array> arrays;
    int channels = 0;
    bool twoD = false;
    for (int b = 0; b < B; ++b) {
      const std::string name = "band " + std::to_string(b);
      arrays.push_back(Samples(bands[static_cast<size_t>(b)], name.c_str()));
      const auto& a = arrays.back();
      const int ch = a.ndim() == 2 ? static_cast<int>(a.shape(1)) : 1;
      // Zero must not get through: channels_ uses 0 for "no stream", and Rebuilt divides by the
      // channel count.
      if (ch < 1) ValueError(name + " has 0 channels; pass (samples, channels) with at least one channel");
      CheckChannels(name, ch);
      // Band 0 sets the layout that the others must match, dimensions included: (512,) beside
      // (512, 1) is refused although both hold one channel.
      if (b == 0) channels = ch, twoD = a.ndim() == 2;
      if (ch != channels || (a.ndim() == 2) != twoD)
        ValueError(name + " has another channel layout than band 0; give every band the same channels");
    }
    // The channel count is fixed from the first chunk until Flush. The number of dimensions is
    // not: a mono stream may go from (n,) to (n, 1), and the output takes the shape of the latest
    // chunk.
    if (channels_ != 0 && channels != channels_)
      ValueError("the bands have " + std::to_string(channels) + " channels, but this stream has " +
                 std::to_string(channels_) + "; feed every chunk of a stream with the same channels");
    if (channels_ == 0) Begin(channels);
    twoD_ = twoD;
    std::vector<const double*> pointers;
    // One length per band, since bands may bring different amounts; the rebuilder buffers what
    // does not yet complete a block.
    std::vector<int64_t> samples;
    for (const auto& a : arrays) {
      pointers.push_back(static_cast<const double*>(a.data()));
      samples.push_back(a.shape(0));
    }
    std::vector<double> rebuilt;
    {
      // The inner scope ends before Rebuilt makes its NumPy array, which needs the GIL back.
      const ThreadsAllowed release;
      rebuilder_->Add(pointers.data(), samples.data(), &rebuilt);
    }
    return Rebuilt(rebuilt);
  }

  // Ends the stream and returns its remaining samples. The next Process call then starts a new
  // stream, which may have another channel count.
  py::array Flush() {
    Exclusive use(busy_, "Synthesizer");
    // With no stream open there is no rebuilder to finish, so the result is an empty array of one
    // channel.
    if (channels_ == 0) return NewBand(0, 1, twoD_);
    // Leftover samples are refused before Finish runs. The stream stays open, so the caller can
    // pass the missing samples to Process and flush again.
    for (int b = 0; b < BandCount(); ++b)
      if (rebuilder_->Held(b) > 0)
        ValueError("band " + std::to_string(b) + " holds " + std::to_string(rebuilder_->Held(b)) +
                   " samples past the last block all bands complete; give every band whole blocks");
    std::vector<double> rebuilt;
    {
      const ThreadsAllowed release;
      rebuilder_->Finish(&rebuilt);
    }
    py::array out = Rebuilt(rebuilt);
    // Cleared only after Rebuilt, which divides by it. The rebuilder itself stays, so written()
    // still gives the finished stream's count until the next Begin.
    channels_ = 0;
    return out;
  }

  std::optional<int64_t> framesLimit() const { return frames_; }
  int64_t written() const { return rebuilder_ ? rebuilder_->written() : 0; }
  std::optional<int> band() const { return band_; }

 private:
  // Replaces any earlier rebuilder, which drops its buffers and its count. channels_ is set last,
  // so if the construction throws, no stream counts as open.
  void Begin(int channels) {
    rebuilder_.emplace(shape(), settings().prototype->h0, channels, bankDelay(), frames_, band_);
    channels_ = channels;
  }

  // The rebuilt samples are interleaved by channel: 12 values at 2 channels become 6 rows of 2.
  // channels_ must not be 0 here.
  py::array Rebuilt(const std::vector<double>& rebuilt) const {
    py::array out = NewBand(static_cast<int64_t>(rebuilt.size()) / channels_, channels_, twoD_);
    std::copy(rebuilt.begin(), rebuilt.end(), static_cast<double*>(PyArray_DATA(reinterpret_cast<PyArrayObject*>(out.ptr()))));
    return out;
  }

  std::optional<int64_t> frames_;
  std::optional<int> band_;
  std::optional<pipeline::Rebuilder> rebuilder_;
  // 0 while no stream is open; otherwise the channel count every chunk must have.
  int channels_ = 0;
  bool twoD_ = false;
  std::atomic<bool> busy_{false};
};

}  // namespace

void BindSynthesizer(py::module_& m) {
  using pipeline::kFilterSetting, pipeline::kFlushSetting, pipeline::kFormatSetting, pipeline::kFrameSetting,
      pipeline::kLayoutSetting, pipeline::kStagesSetting, pipeline::kTreeSetting;
  py::class_<Synthesizer>(m, "Synthesizer",
                          "Streaming QMF synthesis, the tool's: process(bands) takes any number of samples of\n"
                          "every band and returns the rebuilt samples the completed blocks give, advanced by the\n"
                          "bank delay (output sample n stands for input sample n); with frames=N the output ends\n"
                          "at N samples, and flush() runs on silent bands up to there. With band=b the output is\n"
                          "that band alone at the input rate (a stem): the stems of every band add up to the whole.")
      .def(py::init([](double rate, const std::string& tree, int stages, const std::string& filter, int frame,
                       const std::string& layout, std::optional<int32_t> filterValue, std::optional<int64_t> frames,
                       std::optional<std::string> module, std::optional<int> band) {
             // Configure takes filterValue right after filter, unlike the Python signature, where
             // it is keyword-only. The final false leaves the pin check off.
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
      .def_property_readonly("tree", &Synthesizer::Tree)
      .def_property_readonly("stages", &Synthesizer::stages)
      .def_property_readonly("filter", &Synthesizer::Filter)
      .def_property_readonly("frame", &Synthesizer::frame)
      .def_property_readonly("layout", &Synthesizer::Layout)
      .def_property_readonly("band_count", &Synthesizer::BandCount)
      .def_property_readonly("samples_per_block", &Synthesizer::samplesPerBlock)
      .def_property_readonly("bank_delay", &Synthesizer::bankDelay)
      .def_property_readonly("frames", &Synthesizer::framesLimit)
      .def_property_readonly("written", &Synthesizer::written)
      .def_property_readonly("band", &Synthesizer::band);
}

}  // namespace core
