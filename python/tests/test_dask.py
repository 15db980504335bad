"""Many files and long signals on a Dask cluster: split_files writes the tool's batch, analyze_dask gives
analyze's bits whatever the chunks, and a worker killed in the middle of a file leaves nothing behind."""
import json
import os
import signal as signals
import sys
import threading

import numpy as np
import pytest
from scipy.io import wavfile

import subbandizer
from conftest import bits, signal

dask = pytest.importorskip("dask")
da = pytest.importorskip("dask.array")
distributed = pytest.importorskip("distributed")
cloudpickle = pytest.importorskip("cloudpickle")


@pytest.fixture(scope="module")
def client():
    # One retry after a worker dies, so that an input that kills every worker is given up on quickly.
    with dask.config.set({"distributed.scheduler.allowed-failures": 1}):
        with distributed.LocalCluster(n_workers=2, processes=True, threads_per_worker=1, dashboard_address=":0") as c:
            with distributed.Client(c, set_as_default=False) as cl:  # split_files uses the client it is given
                yield cl


def files(tmp_path, names, seconds=0.3, channels=None):
    rng = np.random.default_rng(7)
    paths = []
    for n in names:
        path = tmp_path / n
        if n.startswith("broken"):
            path.write_text("not a sound file\n")
        else:
            x = signal(rng, int(48000 * seconds), channels)
            wavfile.write(path, 48000, (x * 32767).astype(np.int16))
        paths.append(path)
    return paths


def folder_bytes(folder):
    return {name: (folder / name).read_bytes() for name in sorted(os.listdir(folder))}


@pytest.mark.parametrize("where", ["cluster", "local processes"])
@pytest.mark.parametrize("args", [(), ("--tree", "uniform", "--stages", "3", "--frame", "256", "--format", "pcm24",
                                       "--no-flush"), ("--layout", "serial", "--filter", "E64", "--format", "f64")])
def test_split_files_writes_the_tools_batch_byte_for_byte(tool, client, tmp_path, where, args):
    inputs = files(tmp_path, ["a.wav", "b.wav", "c.wav", "broken.wav"], channels=2)
    p = tool(*inputs, "--out", tmp_path / "tool", "--json", *args, check=False)
    assert p.returncode == 1
    theirs = json.loads(p.stdout)["inputs"]
    options = dict(zip(args[::2], args[1::2]))
    settings = {k[2:]: (int(v) if k in ("--stages", "--frame") else v) for k, v in options.items()}
    if "--no-flush" in args:
        settings["flush"] = False
    results = subbandizer.split_files(inputs, tmp_path / "python", client=client if where == "cluster" else None,
                                      **settings)
    assert [r.input for r in results] == [str(i) for i in inputs]
    assert [r.folder for r in results] == [str(tmp_path / "python" / i.stem) for i in inputs]
    assert [(r.status, r.message) for r in results] == [(t["status"], t.get("message")) for t in theirs]
    assert theirs[3]["message"].startswith(f"cannot read input '{inputs[3]}'")
    assert sorted(os.listdir(tmp_path / "python")) == ["a", "b", "c"]
    for name in "abc":
        assert folder_bytes(tmp_path / "python" / name) == folder_bytes(tmp_path / "tool" / name), name


def test_inputs_with_one_stem_and_bad_settings_are_refused_before_any_work(client, tmp_path):
    inputs = files(tmp_path, ["a.wav", "b.wav"])
    (tmp_path / "x").mkdir()
    other = files(tmp_path / "x", ["a.wav"])[0]
    out = tmp_path / "out"
    with pytest.raises(ValueError) as e:
        subbandizer.split_files([*inputs, other], out, client=client)
    assert str(e.value) == \
        f"inputs '{inputs[0]}' and '{other}' share the name a, so both would write {out / 'a'}; rename one"
    with pytest.raises(ValueError, match=r"^frame=1000 is not a multiple of 2\^4 = 16"):
        subbandizer.split_files(inputs, out, client=client, frame=1000)
    assert not out.exists()


class Killer(distributed.WorkerPlugin):
    """On every worker (those restarted after a kill too) the streaming split changes: an input named
    killed-once* makes its worker SIGKILL itself while its band files are being written, the first time
    it is run (a marker file remembers); one named killed-always* does it every time."""
    name = "subbandizer-killer"

    def __init__(self, marks):
        self.marks = marks

    def setup(self, worker):
        split = getattr(subbandizer._core.split_sound, "original", subbandizer._core.split_sound)
        marks = self.marks

        def split_sound(path, out, **settings):
            name = os.path.basename(path)
            mark = os.path.join(marks, name)
            if name.startswith("killed-always") or (name.startswith("killed-once") and not os.path.exists(mark)):
                open(mark, "w").close()
                t = threading.Thread(target=split, args=(path, out), kwargs=settings, daemon=True)
                t.start()
                while t.is_alive():  # the writing runs without the GIL
                    if os.path.isdir(out) and any(n.endswith(".partial") for n in os.listdir(out)):
                        os.kill(os.getpid(), signals.SIGKILL)
                raise AssertionError(f"{name} was written before the worker could be killed; make it longer")
            return split(path, out, **settings)

        split_sound.original = split
        subbandizer._core.split_sound = split_sound


def test_a_worker_killed_mid_file_leaves_no_partial_folder_and_its_input_is_retried_or_reported(client, tmp_path):
    cloudpickle.register_pickle_by_value(sys.modules[__name__])
    (tmp_path / "marks").mkdir()
    client.register_worker_plugin(Killer(str(tmp_path / "marks")))
    inputs = files(tmp_path, ["killed-once.wav", "plain.wav", "killed-always.wav"], seconds=20)
    # Apart: a task waiting on a worker that dies counts that death too, which would give up on a bystander.
    results = subbandizer.split_files(inputs[:2], tmp_path / "out", client=client, format="f64")
    assert [(r.status, r.message) for r in results] == [("ok", None), ("ok", None)]
    subbandizer.split_file(inputs[0], tmp_path / "alone", format="f64")
    assert folder_bytes(tmp_path / "out" / "killed-once") == folder_bytes(tmp_path / "alone")  # no temporaries
    (given_up,) = subbandizer.split_files(inputs[2:], tmp_path / "out", client=client, format="f64")
    assert given_up.status == "error" and "KilledWorker" in given_up.message
    assert sorted(os.listdir(tmp_path / "out")) == ["killed-once", "plain"]  # nothing of the given-up input


BANKS = [  # tree, stages, filter, frame, channels
    ("octave", 4, "C", 64, None),    # a 512-sample warm-up: 8 blocks, longer than most chunks below
    ("octave", 2, "E64", 16, 2),
    ("uniform", 3, "C", 1024, None),
    ("uniform", 2, "D", 32, 3),
]


@pytest.mark.parametrize("tree,stages,filt,frame,channels", BANKS)
@pytest.mark.parametrize("flush", [True, False])
def test_analyze_dask_over_uneven_chunks_equals_analyze_bit_for_bit(client, rng, tree, stages, filt, frame, channels,
                                                                    flush):
    x = signal(rng, 9000, channels)
    settings = dict(tree=tree, stages=stages, filter=filt, frame=frame)
    expected, info = subbandizer.analyze(x, 48000, flush=flush, **settings)
    sizes, left = [], len(x)
    while left:  # shorter than a block, than the warm-up, and several blocks, in no order
        sizes.append(min(left, int(rng.choice([1, frame // 2, frame + 3, 5 * frame, 37, 2500]))))
        left -= sizes[-1]
    chunks = (tuple(sizes),) if channels is None else (tuple(sizes), (1,) * channels)
    bands, dinfo = subbandizer.analyze_dask(da.from_array(x, chunks=chunks), 48000, flush=flush, **settings)
    assert dinfo == info
    assert [b.shape for b in bands] == [y.shape for y in expected]
    for b, (got, y) in enumerate(zip(client.gather(client.compute(bands)), expected)):
        assert np.array_equal(bits(got), bits(y)), f"band {b}"


@pytest.mark.parametrize("tree,stages,filt,frame", [("octave", 4, "C", 16), ("uniform", 3, "E64", 8),
                                                    ("octave", 8, "D", 256)])
def test_the_warm_up_is_the_bank_memory_in_whole_blocks_and_no_block_less(rng, tree, stages, filt, frame):
    settings = dict(tree=tree, stages=stages, filter=filt, frame=frame)
    a = subbandizer.Analyzer(48000, **settings)
    memory = (a.taps - 1) * (2 ** stages - 1)
    assert memory == a.bank_delay
    warm = subbandizer.cluster.warm_up(a)
    assert warm == -(-memory // frame) * frame
    x = signal(rng, warm + 3 * memory + 40 * frame)
    whole = subbandizer.Analyzer(48000, **settings).process(x)
    start = warm + 2 * frame

    def piece(w):
        return subbandizer.cluster.analyze_piece(x[start - w:start], x[start:], 48000, False, True, settings)

    def tail(bands):
        return [bits(y[len(y) - len(p):]) for y, p in zip(whole, bands)]

    assert all(np.array_equal(u, bits(v)) for u, v in zip(tail(piece(warm)), piece(warm)))
    short = piece(warm - frame)
    assert not all(np.array_equal(u, bits(v)) for u, v in zip(tail(short), short))
