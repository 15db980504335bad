"""Fixtures shared by the package's tests: the subbandize tool to compare with, and seeded signals.

The tool is build/native/bin/subbandize of this checkout, or the one named by SUBBANDIZE, with the test
modules of its build beside it: among them subbandizer_testing (python/tests/support), the extension
that gives the tests the pipeline's own numbers the package does not ship. Tests that need them are
skipped when they are missing, unless SUBBANDIZER_REQUIRE_TOOL=1 (scripts/test-all sets it), which
makes a missing one a failure.
"""
import importlib
import os
import sys
import subprocess
import warnings
from pathlib import Path

import numpy as np
import pytest
from scipy.io import wavfile

ROOT = Path(__file__).resolve().parents[2]


def _tool_path():
    return Path(os.environ.get("SUBBANDIZE", ROOT / "build" / "native" / "bin" / "subbandize"))


def _tool():
    path = _tool_path()
    if path.is_file() and os.access(path, os.X_OK):
        return path
    if os.environ.get("SUBBANDIZER_REQUIRE_TOOL") == "1":
        pytest.fail(f"subbandize not found at {path}; build the native preset or set SUBBANDIZE")
    pytest.skip(f"subbandize not found at {path} (build the native preset or set SUBBANDIZE)")


def support():
    """The helper extension subbandizer_testing from beside the tool: the built-in signal, the SNR
    targets, the manifest's field names and each face's stage range, as the pipeline has them. Callable
    while a test module is collected."""
    path = _tool_path().parent
    if str(path) not in sys.path:
        sys.path.append(str(path))
    try:
        return importlib.import_module("subbandizer_testing")
    except ImportError as e:
        message = f"subbandizer_testing is missing from {path} (build the native preset): {e}"
        if os.environ.get("SUBBANDIZER_REQUIRE_TOOL") == "1":
            pytest.fail(message, pytrace=False)
        pytest.skip(message, allow_module_level=True)


@pytest.fixture
def tool():
    """Runs subbandize with the given arguments; returns the completed process (output captured)."""
    path = _tool()

    def run(*args, check=True):
        p = subprocess.run([str(path), "--quiet", *map(str, args)], capture_output=True, text=True)
        if check and p.returncode != 0:
            raise AssertionError(f"subbandize {' '.join(map(str, args))} failed ({p.returncode}): {p.stderr}")
        return p
    return run


@pytest.fixture
def wrong_text_module():
    """The path of the test module built beside the tool: the real effect, its "Info ORVS" text 1024
    samples past its bank's delay."""
    path = _tool().parent / "sbz_wrong_delay_text.so"
    if not path.is_file():
        message = f"{path} is missing (build the native preset: its target sbz_wrong_delay_text)"
        if os.environ.get("SUBBANDIZER_REQUIRE_TOOL") == "1":
            pytest.fail(message)
        pytest.skip(message)
    return path


@pytest.fixture
def rng():
    """A generator seeded from SUBBANDIZER_SEED (default 1), so a failure can be repeated."""
    return np.random.default_rng(int(os.environ.get("SUBBANDIZER_SEED", "1")))


def signal(rng, frames, channels=None, rate=48000):
    """Noise plus a sweep, at most -3 dBFS: every band carries something."""
    t = np.arange(frames) / rate
    sweep = 0.4 * np.sin(2 * np.pi * (20 * t + (rate / 4 - 20) * t * t / (2 * max(t[-1], 1e-9))))
    shape = (frames,) if channels is None else (frames, channels)
    noise = 0.3 * rng.uniform(-1, 1, shape)
    return noise + (sweep if channels is None else sweep[:, None])


def bits(a):
    """The array's samples as integers, so that equality means bit for bit (signed zeros and all)."""
    return np.ascontiguousarray(a, dtype=np.float64).view(np.int64)


def read_wav(path):
    """(rate, samples) of a WAV file, read by scipy rather than by the package under test."""
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", wavfile.WavFileWarning)  # libsndfile's PEAK chunk
        return wavfile.read(path)
