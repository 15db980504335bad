#!/usr/bin/python3
"""subbandizer.Analyzer.process beside the C++ bank benchmark and PyWavelets, in one run on one machine.

Each round runs, for each of bank_bench's BM_Bank configurations, bank_bench (ProcessBlock through the
reference host, Google Benchmark), Analyzer.process and Analyzer.process_into (into arrays kept across
calls) on 1024-sample chunks of the same configuration, each twice, and bank_bench again; then the PyWavelets peer on the same taps: pywt.wavedec at level S for an
octave tree, pywt.WaveletPacket at level S (every level-S node) for a uniform one, each over one long
signal. Figures are medians over the rounds, so that a busy spell on a shared machine falls on both
sides of a ratio. Pin it to one core:

  taskset -c 9 VENV/bin/python bench/python_bench.py build/native/bin/bank_bench [--rounds 7]

with VENV a virtual environment holding the package (pip install --no-build-isolation ./python); the
PyWavelets peer takes the designs' taps from subbandizer_testing, built beside bank_bench.
"""
import argparse
import json
import os
import statistics
import subprocess
import sys
import time

import numpy as np

CHUNK = 1024
CONFIGS = [  # tree (1 octave, 0 uniform), stages, filter choice (0 'C', 3 'E64'), L: bank_bench's BM_Bank
    (1, 4, 0, 1024),
    (1, 4, 0, 256),
    (0, 8, 3, 4096),
    (1, 8, 0, 8192),
    (1, 8, 3, 8192),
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
    import subbandizer
    tree, stages, filter_type, length = config
    a = subbandizer.Analyzer(48000, tree="octave" if tree == 1 else "uniform", stages=stages,
                             filter=FILTERS[filter_type], frame=length)
    chunk = np.random.default_rng(1).uniform(-1, 1, CHUNK)
    return rate_of(a.process, CHUNK, seconds, chunk)


def analyzer_into_rate(config, seconds):
    import subbandizer
    tree, stages, filter_type, length = config
    a = subbandizer.Analyzer(48000, tree="octave" if tree == 1 else "uniform", stages=stages,
                             filter=FILTERS[filter_type], frame=length)
    chunk = np.random.default_rng(1).uniform(-1, 1, CHUNK)
    blocks = -(-CHUNK // length)  # the most one chunk completes
    out = [np.empty(blocks * m) for m in a.samples_per_block]
    return rate_of(a.process_into, CHUNK, seconds, chunk, out)


def wavelet(name):
    import pywt
    import subbandizer_testing  # the tests' helper extension, beside bank_bench (main puts it on the path)
    low = subbandizer_testing.prototype(name)
    high = low * np.where(np.arange(low.size) % 2 == 0, 1.0, -1.0)
    return pywt.Wavelet(f"johnston-{name}", filter_bank=[low, high, low[::-1], high[::-1]])


def peer_rate(config, seconds):
    """pywt on the configuration's taps and depth: wavedec for an octave tree, every node of a
    WaveletPacket for a uniform one."""
    import pywt
    tree, stages, filter_type, _ = config
    w = wavelet(FILTERS[filter_type])
    if tree == 1:
        x = np.random.default_rng(2).uniform(-1, 1, 1 << 20)
        return rate_of(lambda: pywt.wavedec(x, w, mode="zero", level=stages), x.size, seconds)
    x = np.random.default_rng(3).uniform(-1, 1, 1 << 18)
    return rate_of(lambda: pywt.WaveletPacket(x, w, mode="zero", maxlevel=stages).get_level(stages, order="natural"),
                   x.size, seconds)


def peer_name(config):
    tree, stages, _, _ = config
    return f"pywt.wavedec level {stages}" if tree == 1 else f"pywt.WaveletPacket level {stages}"


def bench_name(config):
    tree, stages, filter_type, length = config
    return f"BM_Bank/tree:{tree}/stages:{stages}/filter:{filter_type}/L:{length}"


def bank_bench(binary, config, min_time):
    out = subprocess.run([binary, f"--benchmark_filter=^{bench_name(config)}$", "--benchmark_format=json",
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
    sys.path.append(os.path.dirname(os.path.abspath(a.bank_bench)))
    names = subprocess.run([a.bank_bench, "--benchmark_list_tests"], check=True, capture_output=True,
                           text=True).stdout.split()
    missing = [bench_name(c) for c in CONFIGS if bench_name(c) not in names]
    if missing:
        sys.exit(f"{a.bank_bench} has no {', '.join(missing)}; rebuild it from this checkout")

    cpp = {c: [] for c in CONFIGS}
    py = {c: [] for c in CONFIGS}
    ratio = {c: [] for c in CONFIGS}
    into = {c: [] for c in CONFIGS}
    into_ratio = {c: [] for c in CONFIGS}
    peer = {c: [] for c in CONFIGS}
    for _ in range(a.rounds):
        for c in CONFIGS:
            # C++, Python, Python, C++: a load that rises or falls during the round falls on both sides.
            c1 = bank_bench(a.bank_bench, c, a.min_time)
            p1, i1 = analyzer_rate(c, a.seconds), analyzer_into_rate(c, a.seconds)
            i2, p2 = analyzer_into_rate(c, a.seconds), analyzer_rate(c, a.seconds)
            c2 = bank_bench(a.bank_bench, c, a.min_time)
            cpp[c].append((c1 + c2) / 2)
            py[c].append((p1 + p2) / 2)
            ratio[c].append((p1 + p2) / (c1 + c2))
            into[c].append((i1 + i2) / 2)
            into_ratio[c].append((i1 + i2) / (c1 + c2))
            peer[c].append(peer_rate(c, a.seconds))
    med = statistics.median
    print(f"{a.rounds} rounds; medians; input samples per second; Python / C++ is the median of the "
          "per-round ratios\n")
    print("| configuration | bank_bench (C++) | Analyzer.process, 1024-sample chunks | Python / C++ "
          "| process_into | process_into / C++ | peer | Analyzer / peer |")
    print("|---|---|---|---|---|---|---|---|")
    met = True
    for c in CONFIGS:
        tree, stages, filter_type, length = c
        name = f"{'octave' if tree == 1 else 'uniform'} S={stages} {64 if filter_type == 3 else 32} taps L={length}"
        r, ri = med(ratio[c]), med(into_ratio[c])
        met = met and ri >= 0.9
        p = med(peer[c])
        print(f"| {name} | {med(cpp[c]) / 1e6:.1f} M | {med(py[c]) / 1e6:.1f} M | {100 * r:.1f} % "
              f"| {med(into[c]) / 1e6:.1f} M | {100 * ri:.1f} % "
              f"| {peer_name(c)}: {p / 1e6:.2f} M | {med(py[c]) / p:.2f} x |")
    print(f"\n- Analyzer.process_into >= 90 % of bank_bench on every configuration: {'met' if met else 'NOT met'}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
