"""Analysis: the bands are the tool's, whatever the chunking, dtype or memory layout of the input."""
import json
import threading

import numpy as np
import pytest
from scipy.io import wavfile

import subbandizer
from conftest import bits, read_wav, signal

# tree, stages, filter, frame, layout, channels: the default bank, a uniform tree, the 64-tap design
# with a long frame on the serial pin, and 3 samples per block in the last stage (the per-block sign
# rule differs from a running one there).
TOOL_CASES = [
    ("octave", 4, "C", 1024, "parallel", 1),
    ("uniform", 3, "D", 512, "parallel", 2),
    ("octave", 8, "E64", 4096, "serial", 1),
    ("octave", 4, "E", 48, "parallel", 3),
]


@pytest.mark.parametrize("tree,stages,filt,frame,layout,channels", TOOL_CASES)
def test_bands_equal_the_tool_band_files_bit_for_bit(tool, rng, tmp_path, tree, stages, filt, frame, layout,
                                                    channels):
    x = signal(rng, 10_000, channels if channels > 1 else None)
    wavfile.write(tmp_path / "in.wav", 48000, x)
    out = tmp_path / "bands"
    tool(tmp_path / "in.wav", "--tree", tree, "--stages", stages, "--filter", filt, "--frame", frame,
         "--layout", layout, "--format", "f64", "--out", out)
    bands, info = subbandizer.analyze(x, 48000, tree=tree, stages=stages, filter=filt, frame=frame, layout=layout)
    # The tool's own way, through guarded pin copies, gives the same bits.
    guarded, _ = subbandizer.analyze(x, 48000, tree=tree, stages=stages, filter=filt, frame=frame, layout=layout,
                                     check_pins=True)
    manifest = json.loads((out / "subbands.json").read_text())
    assert (info.bank_delay, info.padding, info.flush, info.blocks) == (
        manifest["bank_delay"], manifest["padding"], manifest["flush"], manifest["blocks"])
    if layout == "serial":
        rate, pin = read_wav(out / "all-bands.wav")
        assert rate == 48000
        pin = pin.reshape(-1, frame, *pin.shape[1:])
        files = [pin[:, b.offset:b.offset + b.samples_per_block].reshape(-1, *pin.shape[2:]) for b in info.bands]
    else:
        files = []
        for b in info.bands:
            (path,) = out.glob(f"band{b.index}_*Hz.wav")
            rate, y = read_wav(path)
            assert rate == round(b.rate)
            files.append(y)
    assert len(files) == len(bands) == len(info.bands)
    for b, (ours, checked, theirs) in enumerate(zip(bands, guarded, files)):
        assert ours.shape == checked.shape == theirs.shape, f"band {b}"
        assert np.array_equal(bits(ours), bits(theirs)), f"band {b} differs from the tool's"
        assert np.array_equal(bits(checked), bits(theirs)), f"band {b} (check_pins) differs from the tool's"


CHUNK_CASES = [  # tree, stages, filter, frame, layout, channels
    ("octave", 4, "C", 1024, "parallel", None),
    ("octave", 4, "C", 48, "serial", 2),
    ("uniform", 2, "E", 64, "parallel", 3),
    ("octave", 1, "D", 2, "parallel", None),
]


@pytest.mark.parametrize("tree,stages,filt,frame,layout,channels", CHUNK_CASES)
def test_streaming_in_random_chunks_equals_one_shot(rng, tree, stages, filt, frame, layout, channels):
    x = signal(rng, 6 * frame + 37, channels)
    settings = dict(tree=tree, stages=stages, filter=filt, frame=frame, layout=layout)
    # One-shot through the guarded pins; the stream mixes blocks read in place and assembled ones.
    whole, info = subbandizer.analyze(x, 48000, check_pins=True, **settings)
    a = subbandizer.Analyzer(48000, **settings)
    got = [[] for _ in whole]
    at = 0
    while at < len(x):
        n = int(rng.integers(1, 3 * frame + 2))  # from one sample to several blocks
        for band, y in zip(got, a.process(x[at:at + n])):
            band.append(y)
        at = min(at + n, len(x))
        assert a.pending == at % frame
    for band, y in zip(got, a.flush()):
        band.append(y)
    for b, (parts, y) in enumerate(zip(got, whole)):
        joined = np.concatenate(parts)
        assert joined.shape == y.shape and np.array_equal(bits(joined), bits(y)), f"band {b}"
    # Every band holds whole blocks: the input, its padding and the flush that brings the rest of the
    # delay out.
    padding = -len(x) % frame
    blocks = -(-len(x) // frame) + -(-max(0, info.bank_delay - padding) // frame)
    assert (info.padding, info.blocks) == (padding, blocks)
    assert [len(y) for y in whole] == [blocks * b.samples_per_block for b in info.bands]


@pytest.mark.parametrize("tree,stages,filt,frame,layout,channels", CHUNK_CASES)
def test_process_into_arrays_kept_across_calls_gives_the_bits_of_process(rng, tree, stages, filt, frame, layout,
                                                                         channels):
    x = signal(rng, 6 * frame + 37, channels)
    settings = dict(tree=tree, stages=stages, filter=filt, frame=frame, layout=layout)
    a, b = subbandizer.Analyzer(48000, **settings), subbandizer.Analyzer(48000, **settings)
    most = 4  # blocks a chunk of up to 3 frames + 1 samples can complete
    out = [np.full((most * m,) + x.shape[1:], np.nan) for m in a.samples_per_block]
    at = 0
    while at < len(x):
        n = int(rng.integers(1, 3 * frame + 2))
        chunk = x[at:at + n]
        blocks = a.process_into(chunk, out)
        expected = b.process(chunk)
        assert blocks == len(expected[0]) // b.samples_per_block[0]
        for k, (y, m) in enumerate(zip(expected, a.samples_per_block)):
            assert np.array_equal(bits(out[k][:blocks * m]), bits(y)), f"band {k}"
        at += n
    assert a.pending == b.pending


OUT_ERRORS = [  # what out is made of, given (samples per block, channels, blocks of the call); message
    (lambda m, c, k: "bands", TypeError, "out is not a list or tuple of arrays; pass one float64 array per band"),
    (lambda m, c, k: [np.zeros((k * n, c)) for n in m][:-1], ValueError, "out holds 4 arrays; this bank has 5 bands"),
    (lambda m, c, k: [np.zeros((k * n, c)) for n in m[:-1]] + [[0.0] * k * m[-1]], ValueError,
     "out[4] is not a NumPy array; pass one float64 array per band"),
    (lambda m, c, k: tuple(np.zeros((k * n, c), np.float32) for n in m), ValueError,
     "out[0] is not float64; the bands are written as float64"),
    (lambda m, c, k: [np.zeros((c, k * n)).T for n in m], ValueError, "out[0] is not a writable C-contiguous array"),
    (lambda m, c, k: [np.zeros(k * n * c) for n in m], ValueError,
     "out[0] has shape (128,); x of this call has 2 channels, so pass (samples, 2)"),
    (lambda m, c, k: [np.zeros((k * n - (b == 2), c)) for b, n in enumerate(m)], ValueError,
     "out[2] has room for 127 samples; this call gives band 2 128"),
]


@pytest.mark.parametrize("make,error,message", OUT_ERRORS, ids=[m.split(";")[0] for _, _, m in OUT_ERRORS])
def test_process_into_unfit_arrays_raise_and_leave_the_stream_as_it_was(rng, make, error, message):
    a, b = subbandizer.Analyzer(48000, frame=256), subbandizer.Analyzer(48000, frame=256)
    first, second = signal(rng, 700, 2), signal(rng, 900, 2)
    ya = [a.process(first)]
    blocks = (a.pending + len(second)) // 256
    with pytest.raises(error) as e:
        a.process_into(second, make(a.samples_per_block, 2, blocks))
    assert str(e.value) == message
    ya += [a.process(second), a.flush()]
    yb = [b.process(first), b.process(second), b.flush()]
    for u, v in zip(zip(*ya), zip(*yb)):
        assert np.array_equal(bits(np.concatenate(u)), bits(np.concatenate(v)))


def test_flush_ends_the_stream_and_the_next_starts_afresh(rng):
    x = signal(rng, 3000)
    a = subbandizer.Analyzer(48000)
    first = [np.concatenate(p) for p in zip(a.process(x), a.flush())]
    assert a.channels is None and a.frames == 0 and a.pending == 0
    assert (a.last_padding, a.last_flush) == (72, 1024)
    again = [np.concatenate(p) for p in zip(a.process(x), a.flush())]
    for u, v in zip(first, again):
        assert np.array_equal(bits(u), bits(v))
    # Without the delay: the padded last block only.
    short = [np.concatenate(p) for p in zip(a.process(x), a.flush(delay=False))]
    assert a.last_flush == 0
    for u, v in zip(first, short):
        assert np.array_equal(bits(u[:len(v)]), bits(v)) and len(v) == 3 * len(u) // 4


@pytest.mark.parametrize("convert", [
    lambda x: x.astype(np.float32),
    lambda x: x.astype(">f8"),                        # big-endian
    lambda x: np.asfortranarray(x),                   # column-major (frames, channels)
    lambda x: np.repeat(x, 2, axis=0)[::2],           # strided view
    lambda x: x.astype(np.longdouble),
    lambda x: x.tolist(),                             # plain Python floats
], ids=["float32", "big-endian", "fortran", "strided", "longdouble", "list"])
def test_any_float_dtype_and_layout_gives_the_bands_of_its_float64_values(rng, convert):
    x = signal(rng, 2500, 2)
    given = convert(x)
    before = np.array(given, copy=True)
    expected = subbandize_bands(np.asarray(given, dtype=np.float64))
    got = subbandize_bands(given)
    for u, v in zip(expected, got):
        assert np.array_equal(bits(u), bits(v))
    assert np.array_equal(np.asarray(given), before), "the input was modified"


def test_the_input_is_read_in_place_and_never_written(rng):
    # A float64 C-order chunk is the module's input pin itself: read-only memory works, the chunk is
    # never written, and the partial block it leaves is held as a copy (zeroing the chunk afterwards
    # changes nothing).
    x = signal(rng, 3 * 1024 + 100)
    rest = signal(rng, 2000)
    x.flags.writeable = False
    z = x.copy()
    a, b = subbandizer.Analyzer(48000), subbandizer.Analyzer(48000, check_pins=True)
    assert (a.check_pins, b.check_pins) == (False, True)
    got = [a.process(x=z)]
    assert np.array_equal(bits(z), bits(x))
    z[:] = 0
    got += [a.process(rest), a.flush()]
    want = [b.process(x), b.process(rest), b.flush()]
    for u, v in zip(zip(*got), zip(*want)):
        assert np.array_equal(bits(np.concatenate(u)), bits(np.concatenate(v)))
    assert [len(y) for y in subbandizer.Analyzer(48000).process(x)] == [192, 192, 384, 768, 1536]
    with pytest.raises(TypeError, match=r"^process\(\) takes one argument, x$"):
        a.process(x, x)
    with pytest.raises(TypeError, match=r"^process\(\) takes one argument, x$"):
        a.process(samples=x)


def subbandize_bands(x):
    return subbandizer.analyze(x, 48000, frame=512).bands


def test_bands_keep_the_channel_layout_of_the_input(rng):
    mono = signal(rng, 2048)
    one, _ = subbandizer.analyze(mono, 48000)
    column, _ = subbandizer.analyze(mono[:, None], 48000)
    stereo, _ = subbandizer.analyze(np.stack([mono, -mono], axis=1), 48000)
    for a, b, c in zip(one, column, stereo):
        assert a.ndim == 1 and b.shape == (len(a), 1) and c.shape == (len(a), 2)
        assert np.array_equal(bits(a), bits(b[:, 0]))
        assert np.array_equal(bits(a), bits(c[:, 0])) and np.array_equal(-a, c[:, 1])  # -0.0 == 0.0


@pytest.mark.parametrize("settings,delay,rates,ranges", [
    ({}, 465, [3000, 3000, 6000, 12000, 24000],
     [(0, 1500), (1500, 3000), (3000, 6000), (6000, 12000), (12000, 24000)]),
    ({"filter": "E64"}, 945, [3000, 3000, 6000, 12000, 24000], None),
    ({"tree": "uniform", "stages": 2, "frame": 64}, 93, [12000] * 4,
     [(0, 6000), (6000, 12000), (12000, 18000), (18000, 24000)]),
    ({"stages": 8, "frame": 256}, 7905, [187.5, 187.5, 375, 750, 1500, 3000, 6000, 12000, 24000], None),
])
def test_properties_describe_the_bank(settings, delay, rates, ranges):
    a = subbandizer.Analyzer(48000, **settings)
    assert a.bank_delay == delay
    assert a.texts["Info ORVS"] == f"A/S Bank delay: {delay} samples"
    assert set(a.texts) == {"Info ORVS", "Subband Sample Rate", "Subband Range"}
    assert a.band_rates == rates
    assert a.band_count == len(rates)
    assert sum(a.samples_per_block) == a.frame
    if ranges:
        assert a.band_ranges == ranges


def test_the_default_texts_are_the_module_s():
    a = subbandizer.Analyzer(48000)
    assert a.texts["Subband Sample Rate"] == "  3000.0  |  3000.0  |  6000.0  |  12000.0  |  24000.0  [Hz]"
    assert a.texts["Subband Range"] == "  0-1.50 | 1.50-3.00 | 3.00-6.00 | 6.00-12.00 | 12.0-24.0  [kHz]"
    assert (a.filter, a.filter_label, a.filter_value) == ("C", "32 Taps - Johnston 'C'", 0)


def test_instances_in_parallel_threads_give_the_sequential_bands(rng):
    inputs = [signal(rng, 20_000 + 999 * k, 1 + k % 2) for k in range(6)]
    expected = [subbandizer.analyze(x, 48000).bands for x in inputs]
    got = [None] * len(inputs)

    def work(k):
        a = subbandizer.Analyzer(48000)
        parts = [a.process(inputs[k][i:i + 700]) for i in range(0, len(inputs[k]), 700)] + [a.flush()]
        got[k] = [np.concatenate(p) for p in zip(*parts)]
    threads = [threading.Thread(target=work, args=(k,)) for k in range(len(inputs))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for e, g in zip(expected, got):
        for u, v in zip(e, g):
            assert np.array_equal(bits(u), bits(v))


def test_processing_releases_the_gil_and_a_second_thread_is_refused(rng):
    # While one thread is inside process() on a long signal, this thread runs Python (so the GIL was
    # released) and its own call on the same instance is refused instead of racing.
    a = subbandizer.Analyzer(48000)
    x = rng.uniform(-1, 1, 4_000_000)
    done = threading.Event()
    t = threading.Thread(target=lambda: (a.process(x), done.set()))
    refused = None
    t.start()
    while not done.is_set() and refused is None:
        try:
            a.process(x[:10])
        except RuntimeError as e:
            refused = str(e)
    t.join()
    assert refused == "this Analyzer is in use by another thread; give every thread its own instance"


def test_the_namespace_holds_the_api_and_nothing_it_was_built_with():
    public = {n for n in dir(subbandizer) if not n.startswith("_")}
    assert public == set(subbandizer.__all__) | {"cluster"}  # the submodule of split_files and analyze_dask
    for name in ("Dict", "List", "Optional", "NamedTuple", "Sequence", "np", "os", "dataclasses", "MANIFEST",
                 "SETTINGS"):
        assert name not in public, name
