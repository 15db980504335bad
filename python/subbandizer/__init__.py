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
from ._core import Analyzer

__version__ = _core.version
__all__ = ["Analyzer", "Synthesizer", "Analysis", "BandInfo", "Band", "analyze", "synthesize", "read_bands",
           "write_bands"]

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
            module=None, flush=True) -> Analysis:
    """Splits x into bands as subbandize does: blocks of frame samples, the last one zero-padded, then
    (flush=True) zero blocks until the bank delay has come out. Returns Analysis(bands, info)."""
    a = Analyzer(rate, tree, stages, filter, frame, layout, filter_value=filter_value, module=module)
    samples = np.asarray(x)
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
