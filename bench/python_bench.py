#!/usr/bin/python3
"""subbandizer.Analyzer.process beside the C++ bank benchmark and PyWavelets, in one run on one machine.

Each round runs, for each of bank_bench's four configurations, bank_bench (ProcessBlock through the
reference host, Google Benchmark), Analyzer.process on 1024-sample chunks of the same configuration
twice, and bank_bench again; then the PyWavelets peers on the
same taps: pywt.wavedec at level 4 with the 32-tap 'C' pair, pywt.WaveletPacket at level 8 with the
64-tap 'E' pair (every level-8 node), each over one long signal. Figures are medians over the rounds, so
that a busy spell on a shared machine falls on both sides of a ratio. Pin it to one core:

  taskset -c 3 VENV/bin/python bench/python_bench.py build/native/bin/bank_bench [--rounds 7]

with VENV a virtual environment holding the package (pip install --no-build-isolation ./python).
"""
import argparse
import json
import statistics
import subprocess
import sys
import time

import numpy as np
import pywt

import subbandizer
from subbandizer import _core

CHUNK = 1024
CONFIGS = [  # tree (1 octave, 0 uniform), stages, filter choice (0 'C', 3 'E64'), L: bank_bench's
    (1, 4, 0, 1024),
    (1, 8, 3, 4096),
    (0, 4, 0, 1024),
    (0, 8, 3, 4096),
]
FILTERS = {0: "C", 3: "E64"}


def rate_of(run, samples_per_call, seconds, *args):
    """Input samples per second of run(*args), called until `seconds` of this thread's CPU time have passed
    (after a warm-up): CPU time, as Google Benchmark counts it, so that a core shared with another
    program slows neither side of a ratio."""
    for _ in range(8):
        run(*args)
    calls, start = 0, time.thread_time()
    while True:
        for _ in range(16):
            run(*args)
        calls += 16
        elapsed = time.thread_time() - start
        if elapsed >= seconds:
            return calls * samples_per_call / elapsed


def analyzer_rate(config, seconds):
    tree, stages, filter_type, length = config
    a = subbandizer.Analyzer(48000, tree="octave" if tree == 1 else "uniform", stages=stages,
                             filter=FILTERS[filter_type], frame=length)
    chunk = np.random.default_rng(1).uniform(-1, 1, CHUNK)
    return rate_of(a.process, CHUNK, seconds, chunk)


def wavelet(name):
    low = _core.prototype(name)
    high = low * np.where(np.arange(low.size) % 2 == 0, 1.0, -1.0)
    return pywt.Wavelet(f"johnston-{name}", filter_bank=[low, high, low[::-1], high[::-1]])


def wavedec_rate(seconds, n=1 << 20):
    w, x = wavelet("C"), np.random.default_rng(2).uniform(-1, 1, n)
    return rate_of(lambda: pywt.wavedec(x, w, mode="zero", level=4), n, seconds)


def packet_rate(seconds, n=1 << 18):
    w, x = wavelet("E64"), np.random.default_rng(3).uniform(-1, 1, n)
    return rate_of(lambda: pywt.WaveletPacket(x, w, mode="zero", maxlevel=8).get_level(8, order="natural"), n,
                   seconds)


def bank_bench(binary, config, min_time):
    tree, stages, filter_type, length = config
    name = f"BM_Bank/tree:{tree}/stages:{stages}/filter:{filter_type}/L:{length}$"
    out = subprocess.run([binary, f"--benchmark_filter={name}", "--benchmark_format=json",
                          f"--benchmark_min_time={min_time}"], check=True, capture_output=True, text=True).stdout
    (b,) = json.loads(out)["benchmarks"]
    return b["items_per_second"]


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("bank_bench", help="build/native/bin/bank_bench")
    ap.add_argument("--rounds", type=int, default=7)
    ap.add_argument("--min-time", default="0.3", help="per C++ benchmark and round")
    ap.add_argument("--seconds", type=float, default=0.3, help="per Python measurement and round")
    a = ap.parse_args()

    cpp = {c: [] for c in CONFIGS}
    py = {c: [] for c in CONFIGS}
    ratio = {c: [] for c in CONFIGS}
    wavedec, packet = [], []
    for _ in range(a.rounds):
        for c in CONFIGS:
            # C++, Python, Python, C++: a load that rises or falls during the round falls on both sides.
            c1 = bank_bench(a.bank_bench, c, a.min_time)
            p1, p2 = analyzer_rate(c, a.seconds), analyzer_rate(c, a.seconds)
            c2 = bank_bench(a.bank_bench, c, a.min_time)
            cpp[c].append((c1 + c2) / 2)
            py[c].append((p1 + p2) / 2)
            ratio[c].append((p1 + p2) / (c1 + c2))
        wavedec.append(wavedec_rate(a.seconds))
        packet.append(packet_rate(a.seconds))
    med = statistics.median
    peers = {(1, 4, 0, 1024): ("pywt.wavedec level 4", med(wavedec)),
             (0, 8, 3, 4096): ("pywt.WaveletPacket level 8", med(packet))}
    print(f"{a.rounds} rounds; medians; input samples per second; Python / C++ is the median of the "
          "per-round ratios\n")
    print("| configuration | bank_bench (C++) | Analyzer.process, 1024-sample chunks | Python / C++ "
          "| peer | Analyzer / peer |")
    print("|---|---|---|---|---|---|")
    met = True
    for c in CONFIGS:
        tree, stages, filter_type, length = c
        name = f"{'octave' if tree == 1 else 'uniform'} S={stages} {64 if filter_type == 3 else 32} taps L={length}"
        r = med(ratio[c])
        met = met and r >= 0.9
        peer = peers.get(c)
        print(f"| {name} | {med(cpp[c]) / 1e6:.1f} M | {med(py[c]) / 1e6:.1f} M | {100 * r:.1f} % "
              f"| {f'{peer[0]}: {peer[1] / 1e6:.2f} M' if peer else ''} "
              f"| {f'{med(py[c]) / peer[1]:.2f} x' if peer else ''} |")
    print(f"\n- Analyzer.process >= 90 % of bank_bench on every configuration: {'met' if met else 'NOT met'}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
