#!/usr/bin/python3
"""The filter bank beside its baseline and its peers, measured in one run on one pinned core.

Rounds, each running every measurement once (so a busy spell on this shared machine falls on both sides
of a ratio); every figure is the median over the rounds:
  bank_bench (Google Benchmark) of the x86-64 and the i386 build: the module's ProcessBlock through the
          reference host, the full-rate bank it replaced (the same tree filtered at the full rate by the
          FIR component, then decimated), liquid-dsp's firdecim tree (x86-64 only) and the FMA peak;
  bank_rounds of the x86-64, the i386 and the Windows build (the DLL under wine): the module timed by
          one plain program on all three targets, for the 32-bit ratios and the subnormal inputs;
  scipy   the same bank with scipy.signal.lfilter, each node's lowpass and highpass state carried from
          block to block, decimation and the sign rule as the effect does them, block by block;
  before  (with --before-native/--before-i386) bank_bench's BM_BankBefore: the module as it was before
          its split computed only the kept samples, built from that commit, driven the same way;
  pywt    pywt.wavedec (octave trees) or pywt.WaveletPacket (uniform trees) with the prototype pair as
          a custom wavelet, over one long signal (both compute only the kept outputs).
The FMA bound of a shape is the x86-64 FMA peak over the multiply-adds the split needs per input sample:
N (1 - 2^-S) for an octave tree, N S / 2 for a uniform one.

Prints the markdown tables of docs/performance.md. Run through scripts/bench-bank, which builds the
three presets and pins the run to one core.

usage: /usr/bin/python3 bench/bank_peers.py [--native build/native] [--i386 build/linux-x86]
           [--windows build/windows-x86] [--before-native SO] [--before-i386 SO] [--rounds 7]
           [--min-time 0.2] [--seconds 0.3]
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

CONFIGS = [  # tree (1 octave, 0 uniform), stages, filter, L: the bench table
    (1, 4, 0, 1024),
    (1, 4, 0, 256),
    (0, 8, 3, 4096),
    (1, 8, 0, 8192),
    (1, 8, 3, 8192),
]
SIGNAL_CONFIGS = [(1, 4, 0, 1024), (0, 8, 3, 4096)]
SIGNALS = {1: "noise x 1e-310", 2: "tone fading into silence"}


def taps(filter_type):
    return 64 if filter_type == 3 else 32


def name(c):
    tree, stages, filter_type, length = c
    return f"{'octave' if tree == 1 else 'uniform'} S={stages} {taps(filter_type)} taps L={length}"


def prototype(filter_type):
    upper = np.array(UPPER[filter_type])
    low = np.concatenate([upper[::-1], upper])
    high = low * np.where(np.arange(low.size) % 2 == 0, 1.0, -1.0)
    return low, high


def macs_per_sample(c):
    tree, stages, filter_type, _ = c
    n = taps(filter_type)
    return n * (1 - 2.0 ** -stages) if tree == 1 else n * stages / 2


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


def scipy_rate(c, seconds):
    bank = ScipyBank(*c)
    block = np.random.default_rng(1).uniform(-1, 1, c[3])
    return rate_of(lambda: bank.process(block), c[3], seconds)


def pywt_rate(c, seconds):
    tree, stages, filter_type, _ = c
    low, high = prototype(filter_type)
    w = pywt.Wavelet(f"johnston{filter_type}", filter_bank=[low, high, low[::-1], high[::-1]])
    n = 1 << (20 if tree == 1 else 18)
    x = np.random.default_rng(2).uniform(-1, 1, n)
    if tree == 1:
        return rate_of(lambda: pywt.wavedec(x, w, mode="zero", level=stages), n, seconds)

    def run():
        pywt.WaveletPacket(x, w, mode="zero", maxlevel=stages).get_level(stages, order="natural")

    return rate_of(run, n, seconds)


def run_bank_bench(binary, min_time, before):
    """One pass of bank_bench, its benchmarks in random order: {(name, args): items per second}."""
    env = dict(os.environ, SBZ_BANK_BEFORE=os.path.abspath(before)) if before else None
    out = subprocess.run([binary, "--benchmark_format=json", f"--benchmark_min_time={min_time}",
                          "--benchmark_enable_random_interleaving=true"],
                         check=True, capture_output=True, text=True, env=env).stdout
    results = {}
    for b in json.loads(out)["benchmarks"]:
        bench, *args = b.get("run_name", b["name"]).split("/")
        results[(bench, tuple(int(a.split(":")[1]) for a in args))] = b["items_per_second"]
    return results


def run_bank_rounds(command, seconds, env):
    """One pass of bank_rounds: {(tree, stages, filter, L, signal): ns per input sample}."""
    out = subprocess.run(command + [str(seconds)], check=True, capture_output=True, text=True,
                         env=env).stdout
    results = {}
    for line in out.splitlines():
        *key, ns = line.split()
        results[tuple(int(k) for k in key)] = float(ns)
    return results


def rotated(named, r):
    """The (name, value) pairs of a dict, starting at the r-th (mod its size)."""
    items = list(named.items())
    k = r % len(items)
    return items[k:] + items[:k]


def measure(a):
    benches = {"x86-64": os.path.join(a.native, "bin", "bank_bench"),
               "i386": os.path.join(a.i386, "bin", "bank_bench")}
    befores = {"x86-64": a.before_native, "i386": a.before_i386}
    env = dict(os.environ, WINEPREFIX=os.path.abspath(os.path.join(a.windows, "wineprefix")), WINEDEBUG="-all")
    rounds_commands = {"x86-64": [os.path.join(a.native, "bin", "bank_rounds")],
                       "i386": [os.path.join(a.i386, "bin", "bank_rounds")],
                       "DLL": ["wine", os.path.join(a.windows, "bin", "bank_rounds.exe")]}
    runs = {"bench": {t: [] for t in benches}, "rounds": {t: [] for t in rounds_commands},
            "scipy": {c: [] for c in CONFIGS}, "pywt": {c: [] for c in CONFIGS}}
    for r in range(a.rounds):
        print(f"round {r + 1} of {a.rounds}", file=sys.stderr)
        for c in CONFIGS:
            runs["scipy"][c].append(scipy_rate(c, a.seconds))
            runs["pywt"][c].append(pywt_rate(c, a.seconds))
        # Each round starts from another build: whichever runs first in a round runs on a core whose clock
        # has just followed the Python peers' load, which moved single ratios by up to 10 %.
        for t, b in rotated(benches, r):
            runs["bench"][t].append(run_bank_bench(b, a.min_time, befores[t]))
        for t, command in rotated(rounds_commands, r):
            runs["rounds"][t].append(run_bank_rounds(command, a.min_time, env))
    med = statistics.median
    figures = {"scipy": {c: med(v) for c, v in runs["scipy"].items()},
               "pywt": {c: med(v) for c, v in runs["pywt"].items()}}
    for kind in ("bench", "rounds"):
        figures[kind] = {}
        for t, passes in runs[kind].items():
            figures[kind][t] = {k: med(p[k] for p in passes) for k in passes[0]}
    # Ratios between builds and between inputs: the median of the ratios taken within each round.
    passes = runs["rounds"]

    def ratio(num, den, key_num, key_den):
        return med(a[key_num] / b[key_den] for a, b in zip(passes[num], passes[den]))

    figures["ratio"] = ratio
    return figures


def bank_table(target, f):
    bench = f["bench"][target]
    peak = f["bench"]["x86-64"][("BM_FmaPeak", ())]
    liquid = f["bench"]["x86-64"]
    print(f"{target}: `bank_bench`, input samples per second (M/s), ratios of the new bank to each\n")
    print("| configuration | new bank | real-time factor at 48 kHz | bank before | new / before | full-rate bank "
          "| new / full-rate | liquid-dsp firdecim | new / liquid | pywt | new / pywt | scipy lfilter | new / scipy "
          "| FMA bound | new / bound |")
    print("|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|")
    for c in CONFIGS:
        new = bench[("BM_Bank", c)]
        full = bench[("BM_FullRateBank", c)]
        before = bench.get(("BM_BankBefore", c))
        liq = liquid.get(("BM_Liquid", c))
        py, sp = f["pywt"][c], f["scipy"][c]
        bound = peak / macs_per_sample(c)
        cells = [name(c), f"{new / 1e6:.1f}", f"{new / RATE:.0f}",
                 f"{before / 1e6:.1f}" if before else "", f"{new / before:.2f} x" if before else "",
                 f"{full / 1e6:.1f}", f"{new / full:.2f} x",
                 f"{liq / 1e6:.2f}" if liq else "", f"{new / liq:.1f} x" if liq else "",
                 f"{py / 1e6:.2f}", f"{new / py:.1f} x", f"{sp / 1e6:.3f}", f"{new / sp:.0f} x",
                 f"{bound / 1e6:.0f}", f"{100 * new / bound:.0f} %"]
        print("| " + " | ".join(cells) + " |")
    print()


def targets_table(f):
    rounds = f["rounds"]
    print("`bank_rounds` on the three builds, ns per input sample (noise, medians), and the ratios of the 32-bit "
          "builds (medians of the ratios within each round)\n")
    print("| configuration | x86-64 | i386 | DLL under wine | i386 / x86-64 | DLL / x86-64 | DLL / i386 |")
    print("|---|---|---|---|---|---|---|")
    ratio = f["ratio"]
    for c in CONFIGS:
        k = c + (0,)
        x, i, d = rounds["x86-64"][k], rounds["i386"][k], rounds["DLL"][k]
        print(f"| {name(c)} | {x:.3f} | {i:.3f} | {d:.3f} | {ratio('i386', 'x86-64', k, k):.2f} "
              f"| {ratio('DLL', 'x86-64', k, k):.2f} | {ratio('DLL', 'i386', k, k):.2f} |")
    print()
    print("Subnormal-driving inputs: time per input sample over the time on ordinary noise, same build, same run\n")
    print("| configuration | input | x86-64 | i386 | DLL under wine |")
    print("|---|---|---|---|---|")
    for c in SIGNAL_CONFIGS:
        for s, what in SIGNALS.items():
            cells = [f"{ratio(t, t, c + (s,), c + (0,)):.2f}" for t in ("x86-64", "i386", "DLL")]
            print(f"| {name(c)} | {what} | " + " | ".join(cells) + " |")
    print()
    peak = f["bench"]["x86-64"][("BM_FmaPeak", ())]
    print(f"x86-64 FMA peak: {peak / 1e9:.1f} G multiply-adds per second ({2 * peak / 1e9:.1f} GFLOP/s)\n")


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--native", default="build/native")
    ap.add_argument("--i386", default="build/linux-x86")
    ap.add_argument("--windows", default="build/windows-x86")
    ap.add_argument("--before-native", help="x86-64 module of the bank before the split, for BM_BankBefore")
    ap.add_argument("--before-i386", help="its i386 module")
    ap.add_argument("--rounds", type=int, default=7)
    ap.add_argument("--min-time", default="0.2", help="seconds per benchmark and round")
    ap.add_argument("--seconds", type=float, default=0.3, help="per Python peer measurement and round")
    a = ap.parse_args()
    f = measure(a)
    bank_table("x86-64", f)
    bank_table("i386", f)
    targets_table(f)
    return 0


if __name__ == "__main__":
    sys.exit(main())
