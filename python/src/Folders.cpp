// Sound files and band folders: read, written and split through the pipeline's folder code, as the tool
// reads and writes them.
#include "python/src/Folders.h"

#include "python/src/NumPy.h"
#include <pybind11/stl.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pipeline/Audio.h"
#include "pipeline/BandFolder.h"
#include "pipeline/Batch.h"
#include "pipeline/Cleanup.h"
#include "pipeline/Settings.h"
#include "pipeline/Splitter.h"
#include "python/src/Arrays.h"
#include "python/src/Bank.h"
#include "python/src/SettingsTable.h"
#include "python/src/Threads.h"
#include "python/src/Values.h"

namespace fs = std::filesystem;

namespace core {

namespace {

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

}  // namespace

void BindFolders(py::module_& m) {
  using pipeline::kFilterSetting, pipeline::kFlushSetting, pipeline::kFormatSetting, pipeline::kFrameSetting,
      pipeline::kLayoutSetting, pipeline::kStagesSetting, pipeline::kTreeSetting;
  m.def("read_sound", &ReadSound, py::arg("path"));
  m.def("write_bands", &WriteBands, py::arg("folder"), py::arg("bands"), py::arg("info"), py::arg("format"));
  m.def("read_bands", &ReadBands, py::arg("folder"));
  m.def("split_sound", &SplitSound, py::arg("path"), py::arg("folder"), Keyword(kTreeSetting),
        Keyword(kStagesSetting), Keyword(kFilterSetting), py::arg("filter_value") = py::none(),
        Keyword(kFrameSetting), Keyword(kLayoutSetting), py::arg("module") = py::none(),
        py::arg("check_pins") = false, Keyword(kFormatSetting), Keyword(kFlushSetting));
  // The highpass sign rule the pipeline's band folders state (a BandInfo made by hand takes it).
  m.def("sign_rule", [] { return pipeline::BandFolder{}.signRule; });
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
}

}  // namespace core
