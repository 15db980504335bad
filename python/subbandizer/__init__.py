"""The Subbandizer sub-band analysis effect on NumPy arrays.

The effect runs exactly as the Orvex host runs it: the package loads the module it was built with
(Subbandizer.so, installed beside it) through the reference host and drives it like the subbandize tool,
one effect per channel, so every band sample is the host's and the tool's. Band folders are read and
written by the tool's own code, so a folder is the same file whichever of the two wrote it.

    Analyzer      streaming analysis: process() any number of samples, flush() at the end
    analyze       the one-shot form: the bands and a BandInfo
    Synthesizer   streaming inverse (the tool's QMF synthesis), aligned with the input
    synthesize    the one-shot inverse, as long as the input
    stems         every band alone, back at the input rate and as long as the input: they add up to it
    read_bands    a band folder written by subbandize (or write_bands), with its manifest subbands.json
    write_bands   the same folder format, which subbandize --from-bands rebuilds
    split_file    a sound file into a band folder, the same bytes subbandize writes
    read_audio    a sound file as the tool reads it
    split_files   many sound files into their band folders at once, on a Dask cluster or local processes
    analyze_dask  analyze on a dask array chunked along time, the bands as dask arrays, bit for bit the same

Samples are float arrays scaled to +-1: (frames,) for one channel, (frames, channels) for several;
bands come back in the same layout, band 0 the lowest. Errors are ValueError (a setting or an array that
cannot work) or OSError (the module, a file); a message names the keyword, not the tool's option.
"""
# Under private names: the module's namespace is its API.
import dataclasses as _dataclasses
import os as _os
from typing import Dict as _Dict, List as _List, NamedTuple as _NamedTuple, Optional as _Optional

import numpy as _np

from . import _core
from ._core import Analyzer, Synthesizer

__version__ = _core.version
__all__ = ["Analyzer", "Synthesizer", "Analysis", "BandInfo", "Band", "analyze", "synthesize", "stems",
           "read_bands", "write_bands", "split_file", "read_audio", "split_files", "SplitResult", "analyze_dask"]

_SETTINGS = ("tree", "stages", "filter", "frame", "layout")


@_dataclasses.dataclass
class Band:
    """One band of a bank: its range and exact rate in Hz, and its samples per channel."""
    index: int
    low_hz: float
    high_hz: float
    rate: float
    samples: int
    samples_per_block: int
    offset: int = 0  # serial layout: offset inside each block of all-bands.wav
    file: _Optional[str] = None  # in a folder; before one is written, the name it will get


@_dataclasses.dataclass
class BandInfo:
    """What the bands are: the bank's settings, the input they came from and how it was blocked.

    frames is the input's length per channel; the bands cover padding zeros to complete the last
    block and then flush zeros that bring the bank delay out, blocks blocks of frame samples in all.
    """
    rate: int
    frames: int
    channels: int
    tree: str
    stages: int
    filter: _Optional[str]  # "C", "D", "E", "E64"; None for a raw filter_value outside the designs
    filter_label: str
    filter_value: int
    frame: int
    layout: str
    bank_delay: int
    padding: int
    flush: int
    blocks: int
    bands: _List[Band]
    texts: _Dict[str, str] = _dataclasses.field(default_factory=dict)
    input_name: str = "array"
    input_sample_format: str = "DOUBLE"
    sample_format: _Optional[str] = None  # of the band files, when read from a folder
    sign_rule: str = _core.sign_rule()  # the highpass sign rule, as the pipeline states it
    files: _List[str] = _dataclasses.field(default_factory=list)
    module_name: str = "Subbandizer"          # as the module names itself
    module_version: _Optional[str] = None     # the version the module's file carries; None when none

    def settings(self) -> dict:
        """The keyword arguments that make this bank again (Analyzer, Synthesizer, analyze, synthesize)."""
        s = {k: getattr(self, k) for k in _SETTINGS}
        if self.filter is None:
            del s["filter"]
            s["filter_value"] = self.filter_value
        return s


class Analysis(_NamedTuple):
    """The bands (one array per band, ascending) and what they are; unpacks as bands, info."""
    bands: _List[_np.ndarray]
    info: BandInfo


def _info(fields) -> BandInfo:
    """A BandInfo of the extension's fields (those of a folder's manifest), its bands as Band."""
    fields["bands"] = [Band(**b) for b in fields["bands"]]
    return BandInfo(**fields)


def _check_samples(x):
    if x.ndim in (1, 2) and x.shape[0] == 0:
        raise ValueError("x holds no samples; give a signal with audio in it")


def _band_info(a, frames, channels, dtype, padding, flush) -> BandInfo:
    """The BandInfo of frames input frames through Analyzer a's bank, ended by padding and flush samples."""
    return _info(a.describe(frames, channels, "FLOAT" if dtype in (_np.float32, _np.float16) else "DOUBLE",
                            padding, flush))


_DEFAULT = {s["keyword"]: s["default"] for s in _core.settings()}  # the settings table's defaults


def analyze(x, rate, *, tree=_DEFAULT["tree"], stages=_DEFAULT["stages"], filter=_DEFAULT["filter"],
            frame=_DEFAULT["frame"], layout=_DEFAULT["layout"], filter_value=None, module=None,
            flush=_DEFAULT["flush"], check_pins=False) -> Analysis:
    """Splits x into bands as subbandize does: blocks of frame samples, the last one zero-padded, then
    (flush=True) zero blocks until the bank delay has come out. Returns Analysis(bands, info).
    check_pins=True runs the blocks through guarded pin copies as subbandize does (see Analyzer)."""
    a = Analyzer(rate, tree, stages, filter, frame, layout, filter_value=filter_value, module=module,
                 check_pins=check_pins)
    samples = _np.asarray(x)
    _check_samples(samples)
    body = a.process(samples)
    tail = a.flush(flush)
    bands = [_np.concatenate([u, v]) for u, v in zip(body, tail)]
    info = _band_info(a, samples.shape[0], samples.shape[1] if samples.ndim == 2 else 1, samples.dtype,
                      a.last_padding, a.last_flush)
    return Analysis(bands, info)


def synthesize(bands, info=None, *, rate=48000, frames=None, module=None, band=None, **settings):
    """Rebuilds the signal from its bands with the tool's QMF synthesis: output sample n stands for input
    sample n (the bank delay is taken out), frames samples long. With info (from analyze or read_bands)
    the bank, rate and length are its own; otherwise give the bank's settings as keywords (tree, stages,
    filter, frame) and frames, or get everything the bands stand for. With band=b, that band alone."""
    if info is not None:
        settings = {**info.settings(), **settings}
        rate = info.rate
        frames = info.frames if frames is None else frames
    s = Synthesizer(rate, frames=frames, module=module, band=band, **settings)
    return _np.concatenate([s.process(bands), s.flush()])


def stems(bands, info, *, module=None) -> _List[_np.ndarray]:
    """Every band alone, rebuilt at the input rate, lined up with the input and as long as it, as
    subbandize --stems writes them: one array per band, in the input's layout, that add up to the input
    (within the bank's SNR). bands, info as analyze() or read_bands() return them."""
    return [synthesize(bands, info, module=module, band=b) for b in range(len(info.bands))]


def read_audio(path):
    """Any file libsndfile reads (WAV, FLAC, AIFF, Ogg, ...) as the tool reads it: (samples, rate), the
    samples float64 scaled to +-1, (frames,) for one channel and (frames, channels) for more."""
    x, rate, _ = _core.read_sound(_os.fspath(path))
    return (x[:, 0] if x.shape[1] == 1 else x), rate


def write_bands(folder, result, format="f32"):
    """Writes a band folder as subbandize does: one WAV file per band at its own rate (serial layout: the
    single pin as all-bands.wav), all channels, and the manifest subbands.json. result is (bands, info)
    as analyze() or read_bands() return it; an edited band keeps its length and channels. Every file is
    written under a temporary name and renamed only when all are complete; the files of an earlier
    folder's manifest that this one does not write are removed then, as subbandize replaces a folder."""
    bands, info = result
    _core.write_bands(_os.fspath(folder), list(bands), _dataclasses.asdict(info), format)


def read_bands(folder) -> Analysis:
    """Reads a band folder written by subbandize or write_bands: Analysis(bands, info), each band
    (samples,) for one channel or (samples, channels). A band file whose rate, length or channels differ
    from the manifest is an error naming the file."""
    bands, fields = _core.read_bands(_os.fspath(folder))
    return Analysis(bands, _info(fields))


def split_file(path, out, *, format="f32", flush=True, **settings) -> BandInfo:
    """Splits a sound file into the band folder out, as subbandize PATH --out OUT does (the same files,
    byte for byte): settings as for analyze. The file streams through the bank a block at a time into the
    band files, so memory stays flat however long it is. Returns the folder's BandInfo (with the module's
    texts); read_bands(out) gives the bands."""
    return _info(_core.split_sound(_os.fspath(path), _os.fspath(out), format=format, flush=flush, **settings))


from .cluster import SplitResult, analyze_dask, split_files  # noqa: E402 (they build on the above)
