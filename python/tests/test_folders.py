"""Band folders: what subbandize writes reads in Python bit for bit, and what Python writes (edited or
not) subbandize rebuilds, with the same manifest."""
import dataclasses
import json
import os

import numpy as np
import pytest
from scipy.io import wavfile

import subbandizer
from conftest import bits, read_wav, signal, support


def tool_folder(tool, tmp_path, x, *args):
    wavfile.write(tmp_path / "in.wav", 48000, x)
    out = tmp_path / "bands"
    tool(tmp_path / "in.wav", "--format", "f64", "--out", out, *args)
    return out


@pytest.mark.parametrize("args,channels", [
    ((), None),
    (("--layout", "serial", "--tree", "uniform", "--stages", "3", "--frame", "256"), 2),
    (("--no-flush", "--filter", "E64"), 3),
])
def test_a_folder_written_by_the_tool_reads_bit_for_bit_and_writes_back_the_same(tool, rng, tmp_path, args, channels):
    x = signal(rng, 6000, channels)
    out = tool_folder(tool, tmp_path, x, *args)
    bands, info = subbandizer.read_bands(out)
    settings = info.settings()
    expected, fresh = subbandizer.analyze(x, 48000, flush="--no-flush" not in args, **settings)
    assert len(bands) == len(expected)
    for b, (u, v) in enumerate(zip(bands, expected)):
        assert u.shape == v.shape and np.array_equal(bits(u), bits(v)), f"band {b}"
    for field in ("rate", "frames", "channels", "bank_delay", "padding", "flush", "blocks", "filter_label"):
        assert getattr(info, field) == getattr(fresh, field), field
    assert [(b.low_hz, b.high_hz, b.rate, b.samples, b.samples_per_block) for b in info.bands] == \
           [(b.low_hz, b.high_hz, b.rate, b.samples, b.samples_per_block) for b in fresh.bands]
    assert (info.input_name, info.input_sample_format, info.sample_format) == ("in.wav", "DOUBLE", "f64")

    again = tmp_path / "again"
    subbandizer.write_bands(again, (bands, info), format="f64")
    theirs = json.loads((out / "subbands.json").read_text())
    assert sorted(os.listdir(again)) == sorted(theirs["files"] + ["subbands.json"])
    for name in theirs["files"] + ["subbands.json"]:  # one folder code: the same bytes, manifest included
        assert (out / name).read_bytes() == (again / name).read_bytes(), name


def test_bands_edited_in_python_rebuild_with_the_tool_as_in_python(tool, rng, tmp_path):
    x = signal(rng, 9000, 2)
    out = tool_folder(tool, tmp_path, x)
    bands, info = subbandizer.read_bands(out)
    bands[3] = np.zeros_like(bands[3])        # remove 6-12 kHz
    bands[0] = 0.5 * bands[0]                 # halve the lowest band
    edited = tmp_path / "edited"
    subbandizer.write_bands(edited, (bands, info), format="f64")
    tool("--from-bands", edited, "--resynthesize", tmp_path / "rebuilt.wav", "--format", "f64")
    _, theirs = read_wav(tmp_path / "rebuilt.wav")
    ours = subbandizer.synthesize(bands, info)
    assert ours.shape == theirs.shape == x.shape
    assert np.array_equal(bits(ours), bits(theirs))
    # The edit is heard: the rebuilt signal lost about the share of the edited bands.
    plain = subbandizer.synthesize(*subbandizer.read_bands(out))
    assert 10 * np.log10(np.sum(x ** 2) / np.sum((x - plain) ** 2)) > 55
    assert np.sum((plain - ours) ** 2) > 0.1 * np.sum(x ** 2)


@pytest.mark.parametrize("fmt,settings", [
    ("f32", dict()),
    ("pcm24", dict(layout="serial")),
    ("pcm16", dict(tree="uniform", stages=2, frame=64)),
])
def test_a_folder_written_by_python_rebuilds_with_the_tool(tool, rng, tmp_path, fmt, settings):
    x = signal(rng, 5000, 2)
    folder = tmp_path / "py"
    subbandizer.write_bands(folder, subbandizer.analyze(x, 48000, **settings), format=fmt)
    read = subbandizer.read_bands(folder)
    assert read.info.sample_format == fmt
    tool("--from-bands", folder, "--resynthesize", tmp_path / "rebuilt.wav", "--format", "f64")
    _, theirs = read_wav(tmp_path / "rebuilt.wav")
    ours = subbandizer.synthesize(*read)
    assert np.array_equal(bits(ours), bits(theirs))
    floor = {"f32": 60, "pcm24": 60, "pcm16": 40}[fmt]  # the quantization of the band files
    assert 10 * np.log10(np.sum(x ** 2) / np.sum((x - ours) ** 2)) > floor


def damage(folder, edit):
    path = folder / "subbands.json"
    m = json.loads(path.read_text())
    edit(m)
    path.write_text(json.dumps(m))


READ_ERRORS = [  # what is done to a good folder, exception, message (with {m} the manifest's path)
    (lambda f: (f / "subbands.json").unlink(), FileNotFoundError,
     "'{f}' holds no subbands.json; give a folder that subbandize wrote"),
    (lambda f: (f / "subbands.json").write_text("{ not json"), ValueError, None),
    (lambda f: damage(f, lambda m: m.update(format="something else")), ValueError,
     "'{m}' does not describe a band folder"),
    (lambda f: damage(f, lambda m: m.update(format_version=2)), ValueError,
     "'{m}' has format_version 2, which this subbandizer does not know (it reads 1)"),
    (lambda f: damage(f, lambda m: m.pop("blocks")), ValueError,
     "'{m}' lacks a key or holds a value of the wrong type (no \"blocks\")"),
    (lambda f: damage(f, lambda m: m["bands"][1].pop("samples")), ValueError,
     "'{m}' lacks a key or holds a value of the wrong type (a band without 'samples')"),
    (lambda f: (f / "band2_3000-6000Hz.wav").unlink(), FileNotFoundError,
     "cannot read '{f}/band2_3000-6000Hz.wav', which the manifest lists: no such file in the folder"),
    (lambda f: damage(f, lambda m: m["bands"][0].update(file="../../in.wav")), FileNotFoundError,
     "cannot read '{f}/../../in.wav', which the manifest lists: no such file in the folder"),
    (lambda f: wavfile.write(f / "band2_3000-6000Hz.wav", 6000, np.zeros(100)), ValueError,
     "band2_3000-6000Hz.wav has 100 frames; the manifest lists 640"),
    (lambda f: wavfile.write(f / "band2_3000-6000Hz.wav", 6000, np.zeros((640, 2))), ValueError,
     "band2_3000-6000Hz.wav has 2 channels; the manifest lists 1"),
    (lambda f: wavfile.write(f / "band2_3000-6000Hz.wav", 8000, np.zeros(640)), ValueError,
     "band2_3000-6000Hz.wav has 8000 Hz as its rate; the manifest lists 6000"),
]


@pytest.mark.parametrize("spoil,error,message", READ_ERRORS)
def test_a_damaged_folder_is_refused_with_a_message_naming_what_differs(rng, tmp_path, spoil, error, message):
    folder = tmp_path / "bands"
    subbandizer.write_bands(folder, subbandizer.analyze(signal(rng, 4000), 48000))
    spoil(folder)
    with pytest.raises(error) as e:
        subbandizer.read_bands(folder)
    if message:
        assert str(e.value) == message.format(f=folder, m=folder / "subbands.json")
    else:
        assert str(e.value).startswith(f"'{folder / 'subbands.json'}' is not valid JSON (")


def test_a_missing_folder_is_refused(tmp_path):
    with pytest.raises(NotADirectoryError) as e:
        subbandizer.read_bands(tmp_path / "nowhere")
    assert str(e.value) == f"'{tmp_path / 'nowhere'}' is not a folder; give a folder that subbandize wrote"


WRITE_ERRORS = [  # edit of (bands, info), message
    (lambda b, i: (b[:4], i), "there are 4 bands; the bank of the info has 5"),
    (lambda b, i: (b[:2] + [b[2][:-1]] + b[3:], i), "band 2 has 639 samples of 1 channels; the info lists 640 of 1"),
    (lambda b, i: (b[:1] + [b[1].astype(int)] + b[2:], i),
     "band 1 has dtype int64; pass floating-point samples (float32 or float64, scaled to +-1)"),
    (lambda b, i: (b, dataclasses.replace(i, stages="four")),
     "the info gives 'stages' a value of the wrong type (\"four\")"),
    (lambda b, i: (b, dataclasses.replace(i, files=[object()])),
     "info['files'][0] is of type object, which a band folder's manifest cannot hold"),
]


@pytest.mark.parametrize("edit,message", WRITE_ERRORS, ids=[m.split(";")[0] for _, m in WRITE_ERRORS])
def test_bands_that_do_not_fit_their_info_are_not_written(rng, tmp_path, edit, message):
    bands, info = subbandizer.analyze(signal(rng, 4000), 48000)
    with pytest.raises(ValueError) as e:
        subbandizer.write_bands(tmp_path / "out", edit(list(bands), info))
    assert str(e.value) == message
    assert not (tmp_path / "out").exists()


def test_a_folder_that_cannot_be_written_leaves_nothing_behind(rng, tmp_path):
    result = subbandizer.analyze(signal(rng, 4000), 48000)
    with pytest.raises(ValueError, match=r"^format='wav' is not one of f32, f64, pcm24, pcm16$"):
        subbandizer.write_bands(tmp_path / "out", result, format="wav")
    (tmp_path / "file").write_text("in the way")
    with pytest.raises(OSError):
        subbandizer.write_bands(tmp_path / "file" / "bands", result)
    blocked = tmp_path / "blocked"
    blocked.mkdir()
    (blocked / "subbands.json").mkdir()  # the manifest cannot take its place
    with pytest.raises(IsADirectoryError, match=r"^cannot write '.*subbands\.json': a folder of that name is in the way$"):
        subbandizer.write_bands(blocked, result)
    assert sorted(os.listdir(blocked)) == ["subbands.json"]
    assert sorted(os.listdir(tmp_path)) == ["blocked", "file"]


def test_a_folder_written_again_holds_only_the_new_run(tool, rng, tmp_path):
    x = signal(rng, 4000)
    out = tool_folder(tool, tmp_path, x)  # five band files
    (out / "notes.txt").write_text("mine")  # no manifest lists it: it stays
    subbandizer.write_bands(out, subbandizer.analyze(x, 48000, layout="serial"))
    assert sorted(os.listdir(out)) == ["all-bands.wav", "notes.txt", "subbands.json"]
    bands, info = subbandizer.read_bands(out)
    assert info.layout == "serial" and len(bands) == 5


CHECKED_BOTH_WAYS = [  # what is done to a manifest (as JSON) and to a BandInfo alike, the message after "where"
    (lambda m: m["bands"][1].update(samples_per_block=5), lambda i: setattr(i.bands[1], "samples_per_block", 5),
     "gives band 1 5 samples per block, where its settings give 64"),
    (lambda m: m["bands"][2].update(samples=9), lambda i: setattr(i.bands[2], "samples", 9),
     "gives band 2 9 samples, which is not 5 blocks of 128"),
    (lambda m: m["settings"].update(frame=1000), lambda i: setattr(i, "frame", 1000),
     "describes no bank of the Subbandizer effect"),
]


@pytest.mark.parametrize("manifest_edit,info_edit,message", CHECKED_BOTH_WAYS,
                         ids=[m.split(",")[0] for _, _, m in CHECKED_BOTH_WAYS])
def test_write_bands_refuses_what_a_reader_of_the_folder_would_refuse(rng, tmp_path, manifest_edit, info_edit,
                                                                      message):
    result = subbandizer.analyze(signal(rng, 4000), 48000)
    folder = tmp_path / "read"
    subbandizer.write_bands(folder, result)
    damage(folder, manifest_edit)
    with pytest.raises(ValueError) as read:
        subbandizer.read_bands(folder)
    assert str(read.value) == f"'{folder / 'subbands.json'}' {message}"
    bands, info = result
    info_edit(info)
    with pytest.raises(ValueError) as written:
        subbandizer.write_bands(tmp_path / "written", (bands, info))
    assert str(written.value) == f"the info {message}"
    assert not (tmp_path / "written").exists()


def test_split_file_streams_into_the_folder_and_returns_its_info(rng, tmp_path):
    x = signal(rng, 7000, 2)
    wavfile.write(tmp_path / "in.wav", 48000, np.round(x * 32767).astype(np.int16))
    info = subbandizer.split_file(tmp_path / "in.wav", tmp_path / "out", stages=3, layout="serial")
    bands, read = subbandizer.read_bands(tmp_path / "out")
    assert info.texts and set(info.texts) == {"Info ORVS", "Subband Sample Rate", "Subband Range"}
    info.texts = {}
    assert info == read  # every field of the manifest, the file list and band entries included
    assert (info.input_name, info.input_sample_format, info.sample_format) == ("in.wav", "PCM_16", "f32")
    x16, _ = subbandizer.read_audio(tmp_path / "in.wav")
    expected, fresh = subbandizer.analyze(x16, 48000, stages=3, layout="serial")
    assert (fresh.bank_delay, fresh.padding, fresh.flush, fresh.blocks) == \
           (info.bank_delay, info.padding, info.flush, info.blocks)
    for u, v in zip(bands, expected):  # the files hold f32: the bands as f32 stores them
        assert np.array_equal(u, v.astype(np.float32).astype(np.float64))


def test_band_info_holds_the_manifests_fields_and_the_module_texts():
    folder, band = support().manifest_fields()
    names = [f.name for f in dataclasses.fields(subbandizer.BandInfo)]
    assert sorted(names) == sorted(folder + ["bands", "texts"])
    assert sorted(f.name for f in dataclasses.fields(subbandizer.Band)) == sorted(band)
