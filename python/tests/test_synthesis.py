"""Synthesis: the tool's inverse, aligned with the input and as long as it, streaming or in one call."""
import threading

import numpy as np
import pytest
from scipy.io import wavfile

import subbandizer
from conftest import bits, read_wav, signal, support


def snr_db(x, y):
    return 10 * np.log10(np.sum(x ** 2) / np.sum((x - y) ** 2))


# The banks the tool states a resynthesis target for on its built-in signal.
TARGETS = [
    dict(filter="C"), dict(filter="D"), dict(filter="E"), dict(filter="E64"),
    dict(tree="uniform", stages=3, filter="C"),
]


@pytest.mark.parametrize("settings", TARGETS, ids=lambda s: "-".join(map(str, s.values())))
def test_round_trip_of_the_built_in_signal_meets_the_tool_target(settings):
    x = support().built_in_signal()
    bands, info = subbandizer.analyze(x, 48000, **settings)
    y = subbandizer.synthesize(bands, info)
    assert y.shape == x.shape
    target = support().target_snr_db(settings["filter"], settings.get("tree", "octave") == "octave",
                                 settings.get("stages", 4))
    assert target is not None and snr_db(x, y) >= target


@pytest.mark.parametrize("settings,channels", [
    (dict(), 2),
    (dict(tree="uniform", stages=2, frame=64, filter="D"), None),
    (dict(stages=4, frame=48, layout="serial"), 3),  # 3 samples per block in the last stage
])
def test_streaming_synthesis_in_random_chunks_equals_one_shot(rng, settings, channels):
    x = signal(rng, 9000, channels)
    bands, info = subbandizer.analyze(x, 48000, **settings)
    whole = subbandizer.synthesize(bands, info)
    assert whole.shape == x.shape
    # Every band in chunks of its own random length (none to several blocks), as a stream would
    # deliver them: the synthesis runs on the blocks all bands have completed.
    s = subbandizer.Synthesizer(48000, frames=info.frames, **info.settings())
    pos = [0] * len(bands)
    got = []
    while any(p < len(y) for p, y in zip(pos, bands)):
        chunk = []
        for b, y in enumerate(bands):
            n = int(rng.integers(0, 3 * info.bands[b].samples_per_block + 2))
            chunk.append(y[pos[b]:pos[b] + n])
            pos[b] = min(pos[b] + n, len(y))
        got.append(s.process(chunk))
    got.append(s.flush())
    joined = np.concatenate(got)
    assert joined.shape == whole.shape and np.array_equal(bits(joined), bits(whole))


def test_without_a_length_the_synthesis_gives_everything_the_bands_stand_for(rng):
    x = signal(rng, 3000)
    bands, info = subbandizer.analyze(x, 48000)
    y = subbandizer.synthesize(bands, tree=info.tree, stages=info.stages, filter=info.filter, frame=info.frame)
    assert len(y) == info.blocks * info.frame
    assert np.array_equal(bits(y[:len(x)]), bits(subbandizer.synthesize(bands, info)))
    assert np.max(np.abs(y[len(x):])) < 1e-3  # the padding and flush zeros, rebuilt


def test_bands_without_flush_rebuild_all_but_the_last_bank_delay_samples(rng):
    x = signal(rng, 4096 + 100)
    full = subbandizer.synthesize(*subbandizer.analyze(x, 48000))
    bands, info = subbandizer.analyze(x, 48000, flush=False)
    assert info.flush == 0
    y = subbandizer.synthesize(bands, info)
    assert len(y) == len(x)
    d = info.bank_delay
    assert np.array_equal(bits(y[:-d]), bits(full[:-d]))  # the same samples, bit for bit
    assert snr_db(x[:-d], y[:-d]) > 55


def test_synthesis_equals_the_tool_rebuild_bit_for_bit(tool, rng, tmp_path):
    x = signal(rng, 7000, 2)
    wavfile.write(tmp_path / "in.wav", 48000, x)
    tool(tmp_path / "in.wav", "--format", "f64", "--out", tmp_path / "bands")
    tool("--from-bands", tmp_path / "bands", "--resynthesize", tmp_path / "rebuilt.wav", "--format", "f64")
    _, theirs = read_wav(tmp_path / "rebuilt.wav")
    ours = subbandizer.synthesize(*subbandizer.read_bands(tmp_path / "bands"))
    assert ours.shape == theirs.shape == x.shape
    assert np.array_equal(bits(ours), bits(theirs))


def test_synthesizers_in_parallel_threads_give_the_sequential_signals(rng):
    results = [subbandizer.analyze(signal(rng, 30_000 + 1000 * k, 2), 48000) for k in range(4)]
    expected = [subbandizer.synthesize(*r) for r in results]
    got = [None] * len(results)

    def work(k):
        got[k] = subbandizer.synthesize(*results[k])
    threads = [threading.Thread(target=work, args=(k,)) for k in range(len(results))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for e, g in zip(expected, got):
        assert np.array_equal(bits(e), bits(g))
