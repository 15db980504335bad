"""Every way a call can fail: the exception type, the tool's one-line message, and nothing changed."""
import numpy as np
import pytest

import subbandizer
from conftest import bits, signal

MISSING = "/nonexistent/Subbandizer.so"

SETTING_ERRORS = [  # keyword arguments, exception, message
    (dict(frame=1000), ValueError,
     "frame=1000 is not a multiple of 2^4 = 16, which 4 stages need; choose a frame that is"),
    (dict(stages=8, frame=1024 + 128), ValueError,
     "frame=1152 is not a multiple of 2^8 = 256, which 8 stages need; choose a frame that is"),
    (dict(filter="F"), ValueError,
     "filter='F' is not one of the choices the module registered for \"QMF filter\": C, D, E, E64"),
    (dict(tree="wavelet"), ValueError,
     "tree='wavelet' is not one of the choices the module registered for \"Tree structure\": octave, uniform"),
    (dict(layout="both"), ValueError,
     "layout='both' is not one of the choices the module registered for \"Output structure\": parallel, serial"),
    (dict(stages=0), ValueError, "stages=0 is outside 1 ... 8, the stage counts the module offers"),
    (dict(stages=9), ValueError, "stages=9 is outside 1 ... 8, the stage counts the module offers"),
    (dict(frame=0), ValueError, "frame=0 is outside 1 ... 16777216 samples per block"),
    (dict(rate=0), ValueError,
     "rate=0.0 is not a sample rate the host can announce; give a positive whole number of hertz"),
    (dict(rate=44100.5), ValueError,
     "rate=44100.5 is not a sample rate the host can announce; give a positive whole number of hertz"),
    (dict(module=MISSING), OSError,
     f"cannot load module '{MISSING}': {MISSING}: cannot open shared object file: No such file or directory; "
     "check the path given as module"),
]


@pytest.mark.parametrize("kwargs,error,message", SETTING_ERRORS)
@pytest.mark.parametrize("entry", ["Analyzer", "analyze"])
def test_bad_settings_raise_with_the_tool_message(entry, kwargs, error, message):
    kwargs = dict(kwargs)
    rate = kwargs.pop("rate", 48000)
    with pytest.raises(error) as e:
        if entry == "Analyzer":
            subbandizer.Analyzer(rate, **kwargs)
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
