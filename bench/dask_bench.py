#!/usr/bin/python3
"""subbandizer on a Dask LocalCluster beside the subbandize tool and the one-process analyze, in one run.

Files: a corpus of 64 one-minute files (noise and tones, 48 kHz, 16-bit, mono) split by
subbandizer.split_files on a LocalCluster of N single-threaded worker processes and by
`subbandize --jobs N`, for every N given, interleaved: each round runs every N, the tool and the cluster
in turn (the order alternating between rounds), so that a busy spell on a shared machine falls on both
sides. Both sides run on the same N cores (taskset for the tool, the workers' affinity for the cluster);
the clusters are started before the rounds. Files per second are medians over the rounds; the ratio is
the median of the per-round ratios.

Signal: one hour of audio (the same noise and tones, float64) through analyze_dask on N workers, the
hour in the workers' memory in chunks of 2880 blocks (61.44 s) and the bands kept there (persist),
against analyze on one core, interleaved the same way; the speed-up is analyze's time over
analyze_dask's.

  VENV/bin/python bench/dask_bench.py build/native/bin/subbandize [--workers 1 4 15] [--rounds 3]

with VENV a virtual environment holding the package and Debian's python3-dask and python3-distributed.
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

import numpy as np

RATE = 48000
TONES = (110.0, 440.0, 1000.0, 2100.0, 4200.0, 8500.0, 17000.0)


def noise_and_tones(seed, start, frames):
    """Frames [start, start + frames) of a signal: seeded noise at -20 dBFS and seven tones at -24 dBFS
    each, the tones continuous across pieces."""
    t = (start + np.arange(frames)) / RATE
    x = 0.1 * np.random.default_rng((seed, start)).uniform(-1, 1, frames)
    for f in TONES:
        x += 0.063 * np.sin(2 * np.pi * f * t)
    return x


def corpus(folder, files, seconds):
    from scipy.io import wavfile
    paths = []
    for i in range(files):
        path = os.path.join(folder, f"take{i:02d}.wav")
        wavfile.write(path, RATE, (noise_and_tones(i, 0, seconds * RATE) * 32767).astype(np.int16))
        paths.append(path)
    return paths


def pin(client, cores):
    client.run(lambda: os.sched_setaffinity(0, cores))


def timed(run):
    start = time.perf_counter()
    run()
    return time.perf_counter() - start


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("subbandize", help="build/native/bin/subbandize")
    ap.add_argument("--workers", type=int, nargs="+", default=[1, 4, os.cpu_count()])
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--files", type=int, default=64)
    ap.add_argument("--seconds", type=int, default=60, help="per file")
    ap.add_argument("--hours", type=float, default=1.0, help="of audio through analyze_dask")
    ap.add_argument("--scratch", default=None, help="folder for the corpus and the band folders")
    a = ap.parse_args()

    import dask
    import dask.array as da
    import distributed
    import subbandizer

    scratch = tempfile.mkdtemp(prefix="dask-bench-", dir=a.scratch)
    try:
        inputs = corpus(scratch, a.files, a.seconds)
        out = os.path.join(scratch, "out")
        clusters = {}
        for n in a.workers:
            c = distributed.LocalCluster(n_workers=n, threads_per_worker=1, processes=True, dashboard_address=":0")
            clusters[n] = (c, distributed.Client(c, set_as_default=False))
            pin(clusters[n][1], set(range(n)))

        def tool(n):
            subprocess.run(["taskset", "-c", f"0-{n - 1}", a.subbandize, "--quiet", *inputs, "--out", out,
                            "--jobs", str(n)], check=True, stdout=subprocess.DEVNULL)

        def cluster(n):
            results = subbandizer.split_files(inputs, out, client=clusters[n][1])
            assert all(r.status == "ok" for r in results), results

        files = {(n, side): [] for n in a.workers for side in ("tool", "dask")}
        ratio = {n: [] for n in a.workers}
        for r in range(a.rounds):
            for n in a.workers:
                got = {}
                for side in (("tool", "dask") if r % 2 == 0 else ("dask", "tool")):
                    shutil.rmtree(out, ignore_errors=True)
                    got[side] = a.files / timed(lambda: (tool if side == "tool" else cluster)(n))
                    files[n, side].append(got[side])
                ratio[n].append(got["dask"] / got["tool"])
        shutil.rmtree(out, ignore_errors=True)

        # The hour, made on the workers of each cluster, chunk by chunk.
        frames = int(a.hours * 3600 * RATE)
        chunk = 2880 * 1024  # 61.44 s: whole blocks, which analyze_dask takes as they are
        starts = list(range(0, frames, chunk))

        def hour():
            pieces = [da.from_delayed(dask.delayed(noise_and_tones)(99, s, min(chunk, frames - s)),
                                      (min(chunk, frames - s),), dtype=np.float64) for s in starts]
            return da.concatenate(pieces)

        whole = np.concatenate([noise_and_tones(99, s, min(chunk, frames - s)) for s in starts])

        def one_process():
            mask = os.sched_getaffinity(0)
            os.sched_setaffinity(0, {0})
            try:
                subbandizer.analyze(whole, RATE)
            finally:
                os.sched_setaffinity(0, mask)

        def on_cluster(client, x):
            bands, _ = subbandizer.analyze_dask(x, RATE)
            kept = client.persist(bands)
            with client.as_current():
                distributed.wait(kept)
            del kept

        seconds = {n: [] for n in a.workers}
        single = {n: [] for n in a.workers}
        speedup = {n: [] for n in a.workers}
        for n in a.workers:  # one hour in one cluster's memory at a time
            client = clusters[n][1]
            x = client.persist(hour())
            with client.as_current():
                distributed.wait(x)
            for r in range(a.rounds):
                if r % 2 == 0:
                    s, d = timed(one_process), timed(lambda: on_cluster(client, x))
                else:
                    d, s = timed(lambda: on_cluster(client, x)), timed(one_process)
                seconds[n].append(d)
                single[n].append(s)
                speedup[n].append(s / d)
            if n == a.workers[-1]:
                # The check that makes the figures mean something: the cluster's bands are analyze's.
                bands, _ = subbandizer.analyze_dask(x, RATE)
                expected, _ = subbandizer.analyze(whole, RATE)
                assert all(np.array_equal(u, v) for u, v in zip(client.gather(client.compute(list(bands))), expected))
                del bands, expected
            del x

        med = statistics.median
        print(f"{a.rounds} rounds, interleaved; medians; {os.cpu_count()} cores\n")
        print(f"Files: {a.files} files of {a.seconds} s (48 kHz, 16-bit, mono), default bank, f32 band files\n")
        print("| N | subbandize --jobs N | split_files, LocalCluster of N | cluster / tool |")
        print("|---|---|---|---|")
        for n in a.workers:
            print(f"| {n} | {med(files[n, 'tool']):.1f} files/s | {med(files[n, 'dask']):.1f} files/s "
                  f"| {med(ratio[n]):.2f} |")
        print(f"\nSignal: {a.hours:g} h at 48 kHz (float64, mono) in chunks of 61.44 s (2880 blocks), default bank\n")
        print("| N | analyze, one core | analyze_dask, N workers | speed-up | speed-up / N |")
        print("|---|---|---|---|---|")
        for n in a.workers:
            s = med(speedup[n])
            print(f"| {n} | {med(single[n]):.2f} s | {med(seconds[n]):.2f} s | {s:.2f} | {s / n:.2f} |")
        for c, client in clusters.values():
            client.close()
            c.close()
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
