#!/usr/bin/python3
"""The filter bank beside its peers, measured in one run on one machine.

Runs bank_bench (Google Benchmark, JSON), bank_outside_bench beside it (the same effect over a FIR that
does no filtering: the bank's own work alone) and three Python peers over the same configurations, and
prints the markdown tables of docs/performance.md: input samples per second, real-time factor at 48 kHz,
the share of ProcessBlock spent outside FirFilter, and the ratios the bank is held to.

Peers:
  scipy   the same bank with scipy.signal.lfilter, each node's lowpass and highpass state carried from
          block to block, decimation and the sign rule as the effect does them, block by block;
  wavedec pywt.wavedec at level 4 with the 32-tap 'C' pair as a custom wavelet, over one long signal
          (it computes only the kept outputs);
  packet  pywt.WaveletPacket at level 8 with the 64-tap 'E' pair, every level-8 node, one long signal.

usage: /usr/bin/python3 bench/bank_peers.py build/native/bin/bank_bench [build/linux-x86/bin/bank_bench]
           [--rounds 7] [--min-time 0.3] [--seconds 0.3]
"""
import argparse
import json
import os
import statistics
import subprocess
import sys
import time

import numpy as np
import pywt
from scipy.signal import lfilter

RATE = 48000.0

UPPER = {
    0: [0.4664053, 0.1285579, -0.09980243, -0.03934878, 0.05294745, 0.01456844, -0.03123862,
        -0.004187483, 0.01798145, -0.0001303859, -0.009458318, 0.001414246, 0.004234195,
        -0.001268303, -0.001403793, 0.0006910579],
    3: [0.4572579, 0.142022, -0.09608954, -0.05544315, 0.05497444, 0.03133146, -0.03844987,
        -0.01983016, 0.02912872, 0.01306204, -0.02292564, -0.008630004, 0.01835077, 0.005559824,
        -0.01477212, -0.003382441, 0.0118655, 0.001816576, -0.009445686, -0.0007081612, 0.007416155,
        -0.00005760834, -0.005704768, 0.0005511253, 0.004262906, -0.0008447482, -0.003064472,
        0.0009834275, 0.002074592, -0.001019671, -0.001257778, 0.001079806],
}

CONFIGS = [  # tree (1 octave, 0 uniform), stages, filter, L
    (1, 4, 0, 1024),
    (1, 8, 3, 4096),
    (0, 4, 0, 1024),
    (0, 8, 3, 4096),
]


def prototype(filter_type):
    upper = np.array(UPPER[filter_type])
    low = np.concatenate([upper[::-1], upper])
    high = low * np.where(np.arange(low.size) % 2 == 0, 1.0, -1.0)
    return low, high


class ScipyBank:
    """The effect's bank in scipy: one lfilter per filter per block, state carried in zi."""

    def __init__(self, tree, stages, filter_type, length):
        self.tree, self.stages, self.length = tree, stages, length
        self.low, self.high = prototype(filter_type)
        nodes = [1 if tree == 1 else 1 << s for s in range(stages)]
        zeros = np.zeros(self.low.size - 1)
        self.state = [[[zeros.copy(), zeros.copy()] for _ in range(n)] for n in nodes]

    def split(self, s, j, x):
        zl, zh = self.state[s][j]
        lo, self.state[s][j][0] = lfilter(self.low, 1.0, x, zi=zl)
        hi, self.state[s][j][1] = lfilter(self.high, 1.0, x, zi=zh)
        hi = hi[::2]
        hi[1::2] *= -1.0  # the sign sequence restarts in every block
        return lo[::2], hi

    def process(self, block):
        bands = []
        outputs = [block[: 2 * (self.length // 2)]]
        for s in range(self.stages):
            n = self.length >> (s + 1)
            nxt = []
            for j in range(len(self.state[s])):
                src = outputs[0 if self.tree == 1 else j][: 2 * n]
                lo, hi = self.split(s, j, src)
                nxt += [lo, hi]
            if self.tree == 1:
                bands.append(nxt[1])
            outputs = nxt
        return outputs + bands if self.tree == 1 else outputs


def rate_of(run, samples_per_call, seconds):
    """Input samples per second of run(), called until `seconds` have passed (after one warm-up)."""
    run()
    calls, start = 0, time.perf_counter()
    while True:
        run()
        calls += 1
        elapsed = time.perf_counter() - start
        if elapsed >= seconds:
            return calls * samples_per_call / elapsed


def scipy_rate(config, seconds):
    tree, stages, filter_type, length = config
    bank = ScipyBank(tree, stages, filter_type, length)
    block = np.random.default_rng(1).uniform(-1, 1, length)
    return rate_of(lambda: bank.process(block), length, seconds)


def wavelet(filter_type):
    low, high = prototype(filter_type)
    # Decomposition filters as given; pywt convolves with them directly.
    return pywt.Wavelet(f"johnston{filter_type}", filter_bank=[low, high, low[::-1], high[::-1]])


def wavedec_rate(seconds, n=1 << 20):
    w = wavelet(0)
    x = np.random.default_rng(2).uniform(-1, 1, n)
    return rate_of(lambda: pywt.wavedec(x, w, mode="zero", level=4), n, seconds)


def packet_rate(seconds, n=1 << 18):
    w = wavelet(3)
    x = np.random.default_rng(3).uniform(-1, 1, n)

    def run():
        wp = pywt.WaveletPacket(x, w, mode="zero", maxlevel=8)
        wp.get_level(8, order="natural")

    return rate_of(run, n, seconds)


def bench(binary, min_time):
    """One pass of bank_bench, its benchmarks in random order: {(name, config): result}."""
    out = subprocess.run([binary, "--benchmark_format=json", f"--benchmark_min_time={min_time}",
                          "--benchmark_enable_random_interleaving=true"],
                         check=True, capture_output=True, text=True).stdout
    results = {}
    for b in json.loads(out)["benchmarks"]:
        name, *args = b.get("run_name", b["name"]).split("/")
        key = tuple(int(a.split(":")[1]) for a in args)
        results[(name, key)] = b
    return results


def measure(binaries, rounds, min_time, seconds):
    """Rounds that each measure every peer and every binary once, so that a busy spell on this shared
    machine falls on both sides of a ratio. Every figure is the median over the rounds; the share outside
    FirFilter is the median of the per-round shares (bank_outside_bench runs right after bank_bench)."""
    runs = {"scipy": {c: [] for c in CONFIGS}, "wavedec": [], "packet": [],
            "bank": {b: {c: [] for c in CONFIGS} for b in binaries},
            "outside": {b: {c: [] for c in CONFIGS} for b in binaries}}
    for _ in range(rounds):
        for c in CONFIGS:
            runs["scipy"][c].append(scipy_rate(c, seconds))
        runs["wavedec"].append(wavedec_rate(seconds))
        runs["packet"].append(packet_rate(seconds))
        for b in binaries:
            r = bench(b, min_time)
            o = bench(os.path.join(os.path.dirname(b), "bank_outside_bench"), min_time)
            for c in CONFIGS:
                bank, outside = r[("BM_Bank", c)], o[("BM_Bank", c)]
                runs["bank"][b][c].append(bank["items_per_second"])
                runs["outside"][b][c].append(outside["real_time"] / bank["real_time"])
    med = statistics.median
    return ({c: med(v) for c, v in runs["scipy"].items()}, med(runs["wavedec"]), med(runs["packet"]),
            {b: {c: (med(runs["bank"][b][c]), med(runs["outside"][b][c])) for c in CONFIGS} for b in binaries})


def table(label, figures, scipy, wavedec, packet):
    print(f"{label}\n")
    print("| configuration | bank, input samples/s | real-time factor at 48 kHz | outside FirFilter "
          "| scipy lfilter bank | bank / scipy | peer | bank / peer |")
    print("|---|---|---|---|---|---|---|---|")
    targets = []
    for c in CONFIGS:
        rate, outside = figures[c]
        tree, stages, filter_type, length = c
        name = f"{'octave' if tree == 1 else 'uniform'} S={stages} {64 if filter_type == 3 else 32} taps L={length}"
        peer, peer_rate = "", None
        if c == (1, 4, 0, 1024):
            peer, peer_rate = f"pywt.wavedec level 4: {wavedec / 1e6:.2f} M/s", wavedec
            targets += [("default vs scipy >= 20 x", rate / scipy[c] >= 20),
                        ("default vs wavedec >= 1.5 x", rate / wavedec >= 1.5)]
        if c == (0, 8, 3, 4096):
            peer, peer_rate = f"pywt.WaveletPacket level 8: {packet / 1e6:.2f} M/s", packet
            targets.append(("uniform S=8 vs WaveletPacket >= 3 x", rate / packet >= 3))
        targets.append((f"{name}: outside FirFilter <= 15 %", outside <= 0.15))
        print(f"| {name} | {rate / 1e6:.2f} M | {rate / RATE:.0f} | {100 * outside:.1f} % "
              f"| {scipy[c] / 1e6:.3f} M/s | {rate / scipy[c]:.1f} x | {peer} "
              f"| {f'{rate / peer_rate:.2f} x' if peer_rate else ''} |")
    print()
    for what, ok in targets:
        print(f"- {what}: {'met' if ok else 'NOT met'}")
    print()


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("bank_bench", nargs="+", help="bank_bench binaries (native, i686), bank_outside_bench beside each")
    ap.add_argument("--rounds", type=int, default=7)
    ap.add_argument("--min-time", default="0.3", help="per benchmark and round")
    ap.add_argument("--seconds", type=float, default=0.3, help="per Python peer measurement and round")
    a = ap.parse_args()

    scipy, wavedec, packet, figures = measure(a.bank_bench, a.rounds, a.min_time, a.seconds)
    for binary in a.bank_bench:
        table(f"`{binary}`", figures[binary], scipy, wavedec, packet)
    return 0


if __name__ == "__main__":
    sys.exit(main())
