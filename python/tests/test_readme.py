"""The Python page (docs/python.md) works as written: its install line is the one the tests install with, and
its example plots the bands of a file (headless, with matplotlib's Agg backend)."""
import os
import re
import subprocess
import sys

import numpy as np
from scipy.io import wavfile

from conftest import ROOT, signal


def python_section():
    text = (ROOT / "docs" / "python.md").read_text()
    return text.split("## Python:", 1)[1].split("\n## ", 1)[0]


def test_the_install_line_is_the_one_the_tests_use():
    section = python_section()
    assert "/usr/bin/python3 -m venv --system-site-packages venv && " \
           "venv/bin/pip install --no-build-isolation ./python" in section
    assert "pip\" install --quiet --no-build-isolation ./python" in (ROOT / "scripts" / "test-python").read_text()


def test_the_example_plots_the_bands_of_a_file(rng, tmp_path):
    (example,) = [b for b in re.findall(r"```python\n(.*?)```", python_section(), re.S) if "matplotlib" in b]
    assert len([line for line in example.splitlines() if line.strip()]) <= 10
    pcm = np.round(signal(rng, 48000, 2) * 32767).astype(np.int16)  # a 16-bit stereo file, 1 s
    wavfile.write(tmp_path / "song.wav", 48000, pcm)
    env = dict(os.environ, MPLBACKEND="Agg")
    subprocess.run([sys.executable, "-c", example], cwd=tmp_path, env=env, check=True, timeout=120)
    assert (tmp_path / "bands.png").read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"


def test_the_dask_example_splits_files_and_analyzes_on_a_local_cluster(rng, tmp_path):
    (example,) = [b for b in re.findall(r"```python\n(.*?)```", python_section(), re.S) if "dask" in b]
    for name in ("a.wav", "b.wav", "c.wav"):
        wavfile.write(tmp_path / name, 48000, np.round(signal(rng, 24000, 2) * 32767).astype(np.int16))
    p = subprocess.run([sys.executable, "-c", example], cwd=tmp_path, check=True, timeout=120, capture_output=True,
                       text=True)
    lines = p.stdout.splitlines()
    assert lines[:3] == [f"{n}.wav ok bands/{n} " for n in "abc"]
    for n in "abc":
        assert (tmp_path / "bands" / n / "subbands.json").is_file()
    energies = [float(e) for e in lines[3].strip("[]").split(", ")]  # the default bank's five bands
    assert len(energies) == 5 and all(e > 0 for e in energies)
