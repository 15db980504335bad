"""Every way a call can fail: the exception type, the tool's one-line message, and nothing changed."""
import numpy as np
import pytest

import subbandizer
from conftest import bits, signal

MISSING = "/nonexistent/Subbandizer.so"

SETTING_ERRORS = [  # keyword arguments, exception, message
    (dict(frame=1000), ValueError,
     "frame=1000 is not a multiple of 2^4 = 16, which 4 stages need; the nearest valid frames are 992 and 1008"),
    (dict(stages=8, frame=1024 + 128), ValueError,
     "frame=1152 is not a multiple of 2^8 = 256, which 8 stages need; the nearest valid frames are 1024 and 1280"),
    (dict(filter="F"), ValueError,
     "filter='F' is not one of the choices the module registered for \"QMF filter\": C, D, E, E64"),
    (dict(tree="wavelet"), ValueError,
     "tree='wavelet' is not one of the choices the module registered for \"Tree structure\": octave, uniform"),
    (dict(layout="both"), ValueError,
     "layout='both' is not one of the choices the module registered for \"Output structure\": parallel, serial"),
    (dict(stages=0), ValueError, "stages=0 is outside 1 to 8, the stage counts the module offers"),
    (dict(stages=9), ValueError, "stages=9 is outside 1 to 8, the stage counts the module offers"),
    (dict(frame=0), ValueError, "frame=0 is outside 1 to 65536, the samples per block Subbandizer accepts"),
    (dict(frame=1 << 17), ValueError, "frame=131072 is outside 1 to 65536, the samples per block Subbandizer accepts"),
    (dict(rate=0), ValueError,
     "rate=0.0 is not a sample rate the host can announce; give a positive whole number of hertz"),
    (dict(rate=44100.5), ValueError,
     "rate=44100.5 is not a sample rate the host can announce; give a positive whole number of hertz"),
    (dict(module=MISSING), OSError,
     f"cannot load module '{MISSING}': {MISSING}: cannot open shared object file: No such file or directory; "
     "check the path given as module"),
]


@pytest.mark.parametrize("kwargs,error,message", SETTING_ERRORS)
@pytest.mark.parametrize("entry", ["Analyzer", "analyze", "Synthesizer"])
def test_bad_settings_raise_with_the_tool_message(entry, kwargs, error, message):
    kwargs = dict(kwargs)
    rate = kwargs.pop("rate", 48000)
    with pytest.raises(error) as e:
        if entry == "Analyzer":
            subbandizer.Analyzer(rate, **kwargs)
        elif entry == "Synthesizer":
            subbandizer.Synthesizer(rate, **kwargs)
        else:
            subbandizer.analyze(np.zeros(100), rate, **kwargs)
    assert str(e.value) == message


def test_a_file_that_is_no_module_or_no_subbandizer_module_is_an_oserror(tmp_path):
    junk = tmp_path / "junk.so"
    junk.write_bytes(b"not a library")
    with pytest.raises(OSError, match=r"^cannot load module '.*junk\.so': .*; check the path given as module$"):
        subbandizer.Analyzer(48000, module=str(junk))
    other = subbandizer._core.__file__  # loads fine, exports nothing of an effect
    with pytest.raises(OSError, match=r"^module '.*' does not export LoadEffect; is it a Subbandizer module\?"):
        subbandizer.Analyzer(48000, module=other)


SAMPLE_ERRORS = [  # x, message
    (np.zeros(10, dtype=np.int16),
     "x has dtype int16; pass floating-point samples (float32 or float64, scaled to +-1)"),
    (np.zeros(10, dtype=np.complex128),
     "x has dtype complex128; pass floating-point samples (float32 or float64, scaled to +-1)"),
    (np.zeros(10, dtype=bool), "x has dtype bool; pass floating-point samples (float32 or float64, scaled to +-1)"),
    (np.array(["a", "b"]), "x has dtype <U1; pass floating-point samples (float32 or float64, scaled to +-1)"),
    (np.float64(0.5), "x has 0 dimensions; pass (frames,) for one channel or (frames, channels)"),
    (np.zeros((4, 2, 2)), "x has 3 dimensions; pass (frames,) for one channel or (frames, channels)"),
    (np.zeros((4, 0)), "x has 0 channels; pass (frames, channels) with at least one channel"),
    (np.zeros((2, 4800)),
     "x has 4800 channels, more than the 1024 a sound file holds; pass (frames, channels), not (channels, frames)"),
    (np.zeros((4, 3)),
     "x has 3 channels, but this stream has 2; feed every chunk of a stream with the same channels "
     "(flush() ends a stream)"),
]


@pytest.mark.parametrize("x,message", SAMPLE_ERRORS, ids=[m.split(";")[0] for _, m in SAMPLE_ERRORS])
def test_bad_samples_raise_and_leave_the_stream_as_it_was(rng, x, message):
    a, b = subbandizer.Analyzer(48000, frame=256), subbandizer.Analyzer(48000, frame=256)
    first, second = signal(rng, 700, 2), signal(rng, 900, 2)
    ya = [a.process(first)]
    with pytest.raises(ValueError) as e:
        a.process(x)
    assert str(e.value) == message
    ya += [a.process(second), a.flush()]
    yb = [b.process(first), b.process(second), b.flush()]
    for u, v in zip(zip(*ya), zip(*yb)):
        assert np.array_equal(bits(np.concatenate(u)), bits(np.concatenate(v)))


def test_analyze_of_nothing_is_refused_and_an_empty_stream_flushes_nothing():
    with pytest.raises(ValueError, match=r"^x holds no samples; give a signal with audio in it$"):
        subbandizer.analyze(np.zeros(0), 48000)
    a = subbandizer.Analyzer(48000)
    assert [len(y) for y in a.flush()] == [0] * 5
    a.process(np.zeros((0, 2)))
    assert [y.shape for y in a.flush()] == [(0, 2)] * 5


def test_a_filter_value_outside_the_designs_analyzes_but_does_not_synthesize(rng):
    x = signal(rng, 2048)
    bands, info = subbandizer.analyze(x, 48000, filter_value=7)
    assert info.filter is None and info.filter_value == 7 and info.settings()["filter_value"] == 7
    message = ("\"QMF filter\" is filter value 7, none of the designs the synthesis can invert "
               "(C, D, E, E64)")
    with pytest.raises(ValueError) as e:
        subbandizer.synthesize(bands, info)
    assert str(e.value) == message


SYNTHESIS_ERRORS = [  # bands (for the default bank), message
    (lambda b: b[:4], "there are 4 bands; this bank has 5"),
    (lambda b: b[:2] + [b[2].astype(np.int32)] + b[3:],
     "band 2 has dtype int32; pass floating-point samples (float32 or float64, scaled to +-1)"),
    (lambda b: b[:1] + [np.stack([b[1], b[1]], axis=1)] + b[2:],
     "band 1 has another channel layout than band 0; give every band the same channels"),
]


@pytest.mark.parametrize("edit,message", SYNTHESIS_ERRORS, ids=[m.split(";")[0] for _, m in SYNTHESIS_ERRORS])
def test_bad_bands_for_the_synthesis_raise_and_leave_the_stream_as_it_was(rng, edit, message):
    bands, info = subbandizer.analyze(signal(rng, 5000), 48000)
    expected = subbandizer.synthesize(bands, info)
    s = subbandizer.Synthesizer(48000, frames=info.frames)
    head = [y[:128 * b.samples_per_block // 64] for y, b in zip(bands, info.bands)]
    tail = [y[128 * b.samples_per_block // 64:] for y, b in zip(bands, info.bands)]
    got = [s.process(head)]
    with pytest.raises(ValueError) as e:
        s.process(edit(list(tail)))
    assert str(e.value) == message
    got += [s.process(tail), s.flush()]
    assert np.array_equal(bits(np.concatenate(got)), bits(expected))


def test_bands_that_end_inside_a_block_cannot_be_flushed(rng):
    bands, info = subbandizer.analyze(signal(rng, 3000), 48000)
    s = subbandizer.Synthesizer(48000)
    s.process([y[:-1] if b == 3 else y for b, y in enumerate(bands)])
    with pytest.raises(ValueError, match=r"^band 0 holds 64 samples past the last block all bands complete; "
                                         r"give every band whole blocks$"):
        s.flush()
