"""The Subbandizer sub-band analysis effect on NumPy arrays.

The effect runs exactly as the Orvex host runs it: the package loads the module it was built with
(Subbandizer.so, installed beside it) through the reference host and drives it like the subbandize tool,
one effect per channel, so every band sample is the host's and the tool's.

    Analyzer      streaming analysis: process() any number of samples, flush() at the end
    analyze       the one-shot form: the bands and a BandInfo
    Synthesizer   streaming inverse (the tool's QMF synthesis), aligned with the input
    synthesize    the one-shot inverse, as long as the input
    read_bands    a band folder written by subbandize (or write_bands), with its manifest subbands.json
    write_bands   the same folder format, which subbandize --from-bands rebuilds
    read_audio    a sound file as the tool reads it

Samples are float arrays scaled to +-1: (frames,) for one channel, (frames, channels) for several;
bands come back in the same layout, band 0 the lowest. Errors are ValueError (a setting or an array that
cannot work) or OSError (the module, a file), with the tool's messages.
"""
import dataclasses
import json
import os
from typing import Dict, List, NamedTuple, Optional, Sequence

import numpy as np

from . import _core
from ._core import Analyzer, Synthesizer

__version__ = _core.version
__all__ = ["Analyzer", "Synthesizer", "Analysis", "BandInfo", "Band", "analyze", "synthesize", "read_bands",
           "write_bands", "read_audio"]

MANIFEST = "subbands.json"
FORMAT = "subbandize band folder"
FORMAT_VERSION = 1
SAMPLE_FORMATS = ("f32", "f64", "pcm24", "pcm16")
SETTINGS = ("tree", "stages", "filter", "frame", "layout")


@dataclasses.dataclass
class Band:
    """One band of a bank: its range and exact rate in Hz, and its samples per channel."""
    index: int
    low_hz: float
    high_hz: float
    rate: float
    samples: int
    samples_per_block: int
    offset: int = 0  # serial layout: offset inside each block of all-bands.wav
    file: Optional[str] = None


@dataclasses.dataclass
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
    filter: Optional[str]  # "C", "D", "E", "E64"; None for a raw filter_value outside the designs
    filter_label: str
    filter_value: int
    frame: int
    layout: str
    bank_delay: int
    padding: int
    flush: int
    blocks: int
    bands: List[Band]
    texts: Dict[str, str] = dataclasses.field(default_factory=dict)
    input_name: str = "array"
    input_sample_format: str = "DOUBLE"
    sample_format: Optional[str] = None  # of the band files, when read from a folder
    sign_rule: str = "per-block"
    files: List[str] = dataclasses.field(default_factory=list)

    def settings(self) -> dict:
        """The keyword arguments that make this bank again (Analyzer, Synthesizer, analyze, synthesize)."""
        s = {k: getattr(self, k) for k in SETTINGS}
        if self.filter is None:
            del s["filter"]
            s["filter_value"] = self.filter_value
        return s


class Analysis(NamedTuple):
    """The bands (one array per band, ascending) and what they are; unpacks as bands, info."""
    bands: List[np.ndarray]
    info: BandInfo


def _bands_of(bank, samples: Sequence[int]) -> List[Band]:
    return [Band(index=b, low_hz=lo, high_hz=hi, rate=r, samples=n, samples_per_block=m,
                 offset=o if bank.layout == "serial" else 0)
            for b, ((lo, hi), r, n, m, o) in enumerate(zip(bank.band_ranges, bank.band_rates, samples,
                                                           bank.samples_per_block, bank.serial_offsets))]


def analyze(x, rate, *, tree="octave", stages=4, filter="C", frame=1024, layout="parallel", filter_value=None,
            module=None, flush=True, check_pins=False) -> Analysis:
    """Splits x into bands as subbandize does: blocks of frame samples, the last one zero-padded, then
    (flush=True) zero blocks until the bank delay has come out. Returns Analysis(bands, info).
    check_pins=True runs the blocks through guarded pin copies as subbandize does (see Analyzer)."""
    a = Analyzer(rate, tree, stages, filter, frame, layout, filter_value=filter_value, module=module,
                 check_pins=check_pins)
    samples = np.asarray(x)
    if samples.ndim in (1, 2) and samples.shape[0] == 0:
        raise ValueError("x holds no samples; give a signal with audio in it")
    body = a.process(samples)
    tail = a.flush(flush)
    bands = [np.concatenate([u, v]) for u, v in zip(body, tail)]
    frames = samples.shape[0]
    blocks = (frames + a.last_padding + a.last_flush) // a.frame
    info = BandInfo(rate=a.rate, frames=frames, channels=samples.shape[1] if samples.ndim == 2 else 1,
                    tree=a.tree, stages=a.stages, filter=a.filter, filter_label=a.filter_label,
                    filter_value=a.filter_value, frame=a.frame, layout=a.layout, bank_delay=a.bank_delay,
                    padding=a.last_padding, flush=a.last_flush, blocks=blocks,
                    bands=_bands_of(a, [len(b) for b in bands]), texts=a.texts,
                    input_sample_format="FLOAT" if samples.dtype in (np.float32, np.float16) else "DOUBLE")
    return Analysis(bands, info)


def synthesize(bands, info=None, *, rate=48000, frames=None, module=None, **settings):
    """Rebuilds the signal from its bands with the tool's QMF synthesis: output sample n stands for input
    sample n (the bank delay is taken out), frames samples long. With info (from analyze or read_bands)
    the bank, rate and length are its own; otherwise give the bank's settings as keywords (tree, stages,
    filter, frame) and frames, or get everything the bands stand for."""
    if info is not None:
        settings = {**info.settings(), **settings}
        rate = info.rate
        frames = info.frames if frames is None else frames
    s = Synthesizer(rate, frames=frames, module=module, **settings)
    return np.concatenate([s.process(bands), s.flush()])


def read_audio(path):
    """Any file libsndfile reads (WAV, FLAC, AIFF, Ogg, ...) as the tool reads it: (samples, rate), the
    samples float64 scaled to +-1, (frames,) for one channel and (frames, channels) for more."""
    x, rate, _ = _core.read_sound(os.fspath(path))
    return (x[:, 0] if x.shape[1] == 1 else x), rate


def _file_name(band, count):
    digits = len(str(count - 1))
    return f"band{band.index:0{digits}d}_{'%.6g' % band.low_hz}-{'%.6g' % band.high_hz}Hz.wav"


def _as_frames(y, what):
    y = np.asarray(y)
    if y.dtype.kind != "f":
        raise ValueError(f"{what} has dtype {y.dtype}; pass floating-point samples (float32 or float64, scaled to +-1)")
    if y.ndim not in (1, 2):
        raise ValueError(f"{what} has {y.ndim} dimensions; pass (samples,) for one channel or (samples, channels)")
    return np.ascontiguousarray(y.reshape(len(y), -1), dtype=np.float64)


def write_bands(folder, result, format="f32"):
    """Writes a band folder as subbandize does: one WAV file per band at its own rate (serial layout: the
    single pin as all-bands.wav), all channels, and the manifest subbands.json. result is (bands, info)
    as analyze() or read_bands() return it; an edited band keeps its length and channels. Every file is
    written under a temporary name and renamed only when all are complete; the files of an earlier
    folder's manifest that this one does not write are removed then, as subbandize replaces a folder."""
    bands, info = result
    if format not in SAMPLE_FORMATS:
        raise ValueError(f"format={format!r} is not one of {', '.join(SAMPLE_FORMATS)}")
    if len(bands) != len(info.bands):
        raise ValueError(f"there are {len(bands)} bands; the bank of the info has {len(info.bands)}")
    frames = []
    for spec, y in zip(info.bands, bands):
        y = _as_frames(y, f"band {spec.index}")
        if y.shape != (spec.samples, info.channels):
            raise ValueError(f"band {spec.index} has {y.shape[0]} samples of {y.shape[1]} channels; "
                             f"the info lists {spec.samples} of {info.channels}")
        if spec.samples != info.blocks * spec.samples_per_block:
            raise ValueError(f"band {spec.index} lists {spec.samples} samples, which is not {info.blocks} blocks "
                             f"of {spec.samples_per_block}")
        frames.append(y)
    folder = os.fspath(folder)
    specs = [dataclasses.replace(b) for b in info.bands]
    if info.layout == "serial":
        pin = np.empty((info.blocks, info.frame, info.channels))
        for spec, y in zip(specs, frames):
            pin[:, spec.offset:spec.offset + spec.samples_per_block] = y.reshape(info.blocks, -1, info.channels)
            spec.file = "all-bands.wav"
        sounds = [(os.path.join(folder, "all-bands.wav"), float(info.rate), pin.reshape(-1, info.channels), format)]
    else:
        sounds = []
        for spec, y in zip(specs, frames):
            spec.file = _file_name(spec, len(specs))
            spec.offset = 0
            sounds.append((os.path.join(folder, spec.file), float(spec.rate), y, format))
    files = [os.path.basename(s[0]) for s in sounds]
    manifest = {
        "format": FORMAT,
        "format_version": FORMAT_VERSION,
        "tool": {"name": "subbandizer", "version": __version__},
        "module": {"name": "Subbandizer", "version": __version__},
        "settings": {"tree": info.tree, "stages": info.stages, "filter": info.filter,
                     "filter_label": info.filter_label, "filter_value": info.filter_value,
                     "layout": info.layout, "frame": info.frame},
        "input": {"name": info.input_name, "frames": info.frames, "channels": info.channels, "rate": info.rate,
                  "sample_format": info.input_sample_format},
        "bank_delay": info.bank_delay,
        "padding": info.padding,
        "flush": info.flush,
        "blocks": info.blocks,
        "sign_rule": info.sign_rule,
        "sample_format": format,
        "files": files,
        "bands": [{"index": b.index, "file": b.file, "low_hz": b.low_hz, "high_hz": b.high_hz, "rate": b.rate,
                   "samples": b.samples, "samples_per_block": b.samples_per_block, "offset": b.offset}
                  for b in specs],
    }
    text = json.dumps(manifest, indent=2) + "\n"
    # A folder in a file's place would stop the renames half way; refuse before anything is written.
    for target in [s[0] for s in sounds] + [os.path.join(folder, MANIFEST)]:
        if os.path.isdir(target):
            raise IsADirectoryError(f"cannot write '{target}': a folder of that name is in the way")
    _core.write_files(sounds, [(os.path.join(folder, MANIFEST), text)], folder)


def _field(manifest, where, *keys):
    value = manifest
    for k in keys:
        if not isinstance(value, dict) or k not in value:
            raise ValueError(f"{where} lacks a key or holds a value of the wrong type (no \"{'.'.join(keys)}\")")
        value = value[k]
    return value


def read_bands(folder) -> Analysis:
    """Reads a band folder written by subbandize or write_bands: Analysis(bands, info), each band
    (samples,) for one channel or (samples, channels). A band file whose rate, length or channels differ
    from the manifest is an error naming the file."""
    folder = os.fspath(folder)
    path = os.path.join(folder, MANIFEST)
    where = f"'{path}'"
    if not os.path.isdir(folder):
        raise NotADirectoryError(f"'{folder}' is not a folder; give a folder that subbandize wrote")
    if not os.path.exists(path):
        raise FileNotFoundError(f"'{folder}' holds no {MANIFEST}; give a folder that subbandize wrote")
    try:
        with open(path, encoding="utf-8") as f:
            text = f.read()
    except (OSError, UnicodeDecodeError) as e:
        raise OSError(f"cannot read {where}: {getattr(e, 'strerror', None) or e}") from None
    try:
        m = json.loads(text)
    except ValueError as e:
        raise ValueError(f"{where} is not valid JSON ({e})") from None
    if not isinstance(m, dict) or m.get("format") != FORMAT:
        raise ValueError(f"{where} does not describe a band folder")
    if m.get("format_version") != FORMAT_VERSION:
        raise ValueError(f"{where} has format_version {m.get('format_version')}, which this subbandizer does not "
                         f"know (it reads {FORMAT_VERSION})")
    s = lambda *k: _field(m, where, *k)  # noqa: E731
    try:
        specs = [Band(index=b["index"], low_hz=b["low_hz"], high_hz=b["high_hz"], rate=b["rate"],
                      samples=b["samples"], samples_per_block=b["samples_per_block"], offset=b.get("offset", 0),
                      file=b["file"]) for b in s("bands")]
    except (KeyError, TypeError) as e:
        raise ValueError(f"{where} lacks a key or holds a value of the wrong type (a band without {e})") from None
    channels = s("input", "channels")
    blocks, frame = s("blocks"), s("settings", "frame")
    serial = s("settings", "layout") == "serial"
    loaded = {}
    for spec in specs:
        if spec.file in loaded:
            continue
        file = os.path.join(folder, spec.file)
        if os.path.basename(spec.file) != spec.file or not os.path.isfile(file):
            raise FileNotFoundError(f"cannot read '{file}', which the manifest lists: no such file in the folder")
        y, rate, _ = _core.read_sound(file)
        want_rate = round(s("input", "rate") if serial else spec.rate)
        want_frames = blocks * frame if serial else spec.samples
        for what, has, listed in (("channels", y.shape[1], channels), ("Hz as its rate", rate, want_rate),
                                  ("frames", y.shape[0], want_frames)):
            if has != listed:
                raise ValueError(f"{spec.file} has {has} {what}; the manifest lists {listed}")
        loaded[spec.file] = y
    bands = []
    for spec in specs:
        y = loaded[spec.file]
        if serial:
            y = y.reshape(blocks, frame, channels)[:, spec.offset:spec.offset + spec.samples_per_block]
            y = np.ascontiguousarray(y.reshape(-1, channels))
        bands.append(y[:, 0].copy() if channels == 1 else y)
    info = BandInfo(rate=s("input", "rate"), frames=s("input", "frames"), channels=channels,
                    tree=s("settings", "tree"), stages=s("settings", "stages"), filter=s("settings", "filter"),
                    filter_label=s("settings", "filter_label"), filter_value=s("settings", "filter_value"),
                    frame=frame, layout=s("settings", "layout"), bank_delay=s("bank_delay"),
                    padding=s("padding"), flush=s("flush"), blocks=blocks, bands=specs,
                    input_name=s("input", "name"), input_sample_format=s("input", "sample_format"),
                    sample_format=s("sample_format"), sign_rule=m.get("sign_rule", "per-block"),
                    files=list(m.get("files", [])))
    return Analysis(bands, info)
