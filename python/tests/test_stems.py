"""Stems and folders on a real recording: every band alone at the input rate, from the tool and from
Python, and a file split by either face into the same bytes."""
import json
import os
import time
from pathlib import Path

import numpy as np
import pytest

import subbandizer
from conftest import bits, read_wav, support

# A voice recording Debian ships with alsa-utils: 48 kHz, 16-bit mono, 1.4 s.
RECORDING = Path("/usr/share/sounds/alsa/Front_Center.wav")
if not RECORDING.is_file():
    pytest.skip(f"{RECORDING} is missing (Debian's alsa-utils; scripts/deps test installs it)", allow_module_level=True)

BANKS = [("octave", 4, "C"), ("octave", 4, "D"), ("uniform", 3, "C"), ("uniform", 3, "E64")]


def band_edges(tree, stages, rate):
    if tree == "octave":
        e = [0.0, rate / 2 ** (stages + 1)] + [rate / 2 ** (stages - b + 1) for b in range(1, stages + 1)]
        return list(zip(e[:-1], e[1:]))
    w = rate / 2 ** (stages + 1)
    return [(b * w, (b + 1) * w) for b in range(2 ** stages)]


def transition(edge, stages, rate):
    """Half the width around a band edge where a band alone may hold its neighbour's signal: the node
    that splits at the edge runs at rate / 2^s, and a quarter of its half rate covers every design's
    transition band and the aliasing a band alone keeps there (which its neighbour cancels in a sum)."""
    if edge <= 0 or edge >= rate / 2:
        return 0.0
    m, t = round(edge / (rate / 2 ** (stages + 1))), 0
    while m % 2 == 0:
        m, t = m // 2, t + 1
    s = stages - 1 - t
    return 0.25 * rate / 2 ** (s + 1)


def stopband_db(design):
    """The prototype's stopband: its largest magnitude from 0.75 pi on, the region the transitions above
    leave, relative to DC."""
    h = support().prototype(design)
    w = np.linspace(0.75 * np.pi, np.pi, 2049)
    return 20 * np.log10(np.abs(np.exp(-1j * np.outer(w, np.arange(len(h)))) @ h).max() / abs(h.sum()))


@pytest.mark.parametrize("tree,stages,design", BANKS)
def test_stems_of_a_recording_hold_their_bands_line_up_and_add_up_to_it(tool, tmp_path, tree, stages, design):
    x, rate = subbandizer.read_audio(RECORDING)
    tool(RECORDING, "--tree", tree, "--stages", stages, "--filter", design, "--format", "f64",
         "--out", tmp_path / "bands", "--stems", tmp_path / "stems")
    bands, info = subbandizer.analyze(x, rate, tree=tree, stages=stages, filter=design)
    ours = subbandizer.stems(bands, info)
    names = [f"band{b.index:0{len(str(len(info.bands) - 1))}d}_{b.low_hz:.6g}-{b.high_hz:.6g}Hz.wav" for b in info.bands]
    assert sorted(os.listdir(tmp_path / "stems")) == sorted(names)
    spectrum = np.fft.rfftfreq(len(x), 1 / rate)
    limit = stopband_db(design) + 12  # a band's path has at most 2S <= 16 nodes, each leaking up to the stopband
    for (low, high), name, y in zip(band_edges(tree, stages, rate), names, ours):
        r, theirs = read_wav(tmp_path / "stems" / name)
        assert r == rate and np.array_equal(bits(theirs), bits(y)), name  # one rebuild under both faces
        assert y.shape == x.shape, name
        power = np.abs(np.fft.rfft(y)) ** 2
        outside = (spectrum < low - transition(low, stages, rate)) | (spectrum > high + transition(high, stages, rate))
        leak = 10 * np.log10(power[outside].sum() / power.sum())
        assert leak < limit, f"{name}: {leak:.1f} dB outside its band, the stopband allows {limit:.1f}"
        # Lined up: the stem correlates best with the input at lag 0.
        lags = range(-64, 65)
        scores = [np.dot(x[max(0, k):len(x) + min(0, k)], y[max(0, -k):len(y) - max(0, k)]) for k in lags]
        assert lags[int(np.argmax(scores))] == 0, name
    total = np.sum(ours, axis=0)
    snr = 10 * np.log10(np.sum(x ** 2) / np.sum((x - total) ** 2))
    assert snr > support().target_snr_db(design, tree == "octave", stages)


def test_stems_of_an_edited_folder_follow_the_edit(tool, tmp_path):
    tool(RECORDING, "--format", "f64", "--out", tmp_path / "bands", "--stems", tmp_path / "split-stems")
    bands, info = subbandizer.read_bands(tmp_path / "bands")
    bands[2] = np.zeros_like(bands[2])
    subbandizer.write_bands(tmp_path / "bands", (bands, info), format="f64")
    p = tool("--from-bands", tmp_path / "bands", "--stems", tmp_path / "stems", "--format", "f64", "--json")
    report = json.loads(p.stdout)
    assert report["status"] == "ok" and len(report["stems"]) == 5
    for name in sorted(os.listdir(tmp_path / "stems")):
        _, edited = read_wav(tmp_path / "stems" / name)
        _, split = read_wav(tmp_path / "split-stems" / name)
        if name.startswith("band2_"):
            assert not edited.any()
        else:
            assert np.array_equal(bits(edited), bits(split)), name


@pytest.mark.parametrize("args", [(), ("--layout", "serial", "--tree", "uniform", "--stages", "2", "--format", "pcm24",
                                       "--frame", "256")])
def test_a_file_split_by_the_tool_and_by_python_gives_the_same_bytes(tool, tmp_path, args):
    tool(RECORDING, "--out", tmp_path / "tool", *args)
    options = dict(zip(args[::2], args[1::2]))
    settings = {k[2:]: (int(v) if k in ("--stages", "--frame") else v) for k, v in options.items() if k != "--format"}
    subbandizer.split_file(RECORDING, tmp_path / "python", format=options.get("--format", "f32"), **settings)
    files = sorted(os.listdir(tmp_path / "tool"))
    assert sorted(os.listdir(tmp_path / "python")) == files and "subbands.json" in files
    for name in files:
        assert (tmp_path / "tool" / name).read_bytes() == (tmp_path / "python" / name).read_bytes(), name


def test_the_same_input_gives_the_same_bytes_on_every_run(tool, tmp_path):
    for run in ("a", "b"):
        time.sleep(1.1 if run == "b" else 0)  # a file that carried its time would now differ
        tool(RECORDING, "--out", tmp_path / run, "--stems", tmp_path / run / "stems", "--resynthesize",
             tmp_path / run / "rebuilt.wav")
    for path in sorted((tmp_path / "a").rglob("*")):
        if path.is_file():
            assert path.read_bytes() == (tmp_path / "b" / path.relative_to(tmp_path / "a")).read_bytes(), path.name


@pytest.mark.parametrize("tree,stages,design,delay", [("octave", 4, "C", 465), ("uniform", 3, "E64", 441)])
def test_a_module_whose_text_states_a_wrong_delay_gives_both_faces_the_measured_one(tool, wrong_text_module, tmp_path,
                                                                                    tree, stages, design, delay):
    settings = dict(tree=tree, stages=stages, filter=design)
    module = os.fspath(wrong_text_module)
    said = f"A/S Bank delay: {delay + 1024} samples"
    tool(RECORDING, "--out", tmp_path / "tool", "--format", "f64", "--module", module, "--tree", tree, "--stages",
         stages, "--filter", design)
    info = subbandizer.split_file(RECORDING, tmp_path / "python", format="f64", module=module, **settings)
    subbandizer.split_file(RECORDING, tmp_path / "real", format="f64", **settings)
    assert info.texts["Info ORVS"] == said and info.bank_delay == delay
    files = sorted(os.listdir(tmp_path / "tool"))
    assert "subbands.json" in files
    for folder in ("python", "real"):
        assert sorted(os.listdir(tmp_path / folder)) == files, folder
        for name in files:
            assert (tmp_path / "tool" / name).read_bytes() == (tmp_path / folder / name).read_bytes(), (folder, name)
    # analyze: the folder's bands, and a rebuild that lines up with the input.
    x, rate = subbandizer.read_audio(RECORDING)
    bands, analyzed = subbandizer.analyze(x, rate, module=module, **settings)
    folder_bands, folder_info = subbandizer.read_bands(tmp_path / "tool")
    assert analyzed.texts["Info ORVS"] == said
    for field in ("bank_delay", "padding", "flush", "blocks"):
        assert getattr(analyzed, field) == getattr(folder_info, field), field
    assert len(bands) == len(folder_bands)
    for b, (mine, theirs) in enumerate(zip(bands, folder_bands)):
        assert np.array_equal(bits(mine), bits(theirs)), b
    y = subbandizer.synthesize(bands, analyzed, module=module)
    assert y.shape == x.shape
    snr = 10 * np.log10(np.sum(x * x) / np.sum((x - y) ** 2))
    assert snr > support().target_snr_db(design, tree == "octave", stages)
