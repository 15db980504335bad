#!/usr/bin/python3
"""Two builds' benchmarks side by side, in one run on one core:

    bench/compare_builds.py OLD NEW [--core 13] [--rounds 9] [--bench bank_bench --bench lv2_bench]

OLD and NEW are build folders (e.g. another worktree's build/native and this one's): each holds bin/ with
the benchmark programs (each beside its own module) and lv2/ with its plug-in bundles. Every round runs
every program of both builds once, the build that goes first alternating from round to round (the one
that runs first meets a clock that has just followed another load). lv2_bench runs with LV2_PATH set to
its own build's lv2/ and /usr/lib/lv2 (the peers), so each build's plug-ins are the ones measured.

Printed per case: both medians, new/old of the medians, and the spread of the rounds' own new/old ratios
(each round's pair runs back to back); the verdict is "slower" or "faster" only where the ratios' middle
half lies wholly beyond 1 +- --noise (default 0.02, about what two runs of one build differ by). Google
Benchmark programs give real time per iteration, lv2_bench ns per input sample of run().
"""
import argparse
import json
import os
import re
import statistics
import subprocess
import sys


def run_gbench(program, args):
    cmd = [program, "--benchmark_format=json", f"--benchmark_min_time={args.min_time}"]
    if args.filter:
        cmd.append(f"--benchmark_filter={args.filter}")
    out = subprocess.run(cmd, check=True, capture_output=True, text=True).stdout
    figures = {}
    for b in json.loads(out)["benchmarks"]:
        if b.get("run_type", "iteration") == "iteration" and not b.get("error_occurred"):
            figures[f'{b["name"]} ({b["time_unit"]})'] = b["real_time"]
    return figures


ROW = re.compile(r"^\| (.+?) \|(.*)\|\s*$")
FIGURE = re.compile(r"([0-9.]+) ns")


def run_lv2(program, build, args):
    env = dict(os.environ, LV2_PATH=os.path.join(build, "lv2") + ":/usr/lib/lv2")
    out = subprocess.run([program, "1", str(args.lv2_seconds)], check=True, capture_output=True, text=True,
                         env=env).stdout
    figures = {}
    header = None
    for line in out.splitlines():
        m = ROW.match(line)
        if not m or line.startswith("|---"):
            continue
        cells = [c.strip() for c in m.group(2).split("|")]
        if m.group(1) == "plug-in":
            header = cells
            continue
        for column, cell in zip(header, cells):
            f = FIGURE.match(cell)
            if f:
                figures[f"{m.group(1)}, {column}"] = float(f.group(1))
    return figures


def quartiles(values):
    if len(values) < 4:
        return min(values), max(values)
    q = statistics.quantiles(values, n=4)
    return q[0], q[2]


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("old")
    p.add_argument("new")
    p.add_argument("--core", type=int, default=13, help="the core to pin to (taskset -c)")
    p.add_argument("--rounds", type=int, default=9)
    p.add_argument("--bench", action="append", help="programs in bin/ (default: bank_bench and lv2_bench)")
    p.add_argument("--filter", default="", help="Google Benchmark --benchmark_filter")
    p.add_argument("--min-time", type=float, default=0.3, help="Google Benchmark seconds per case")
    p.add_argument("--noise", type=float, default=0.02,
                   help="a verdict needs the rounds' middle half wholly beyond 1 +- this")
    p.add_argument("--lv2-seconds", type=float, default=1.0, help="seconds of audio per lv2_bench figure")
    args = p.parse_args()
    os.sched_setaffinity(0, {args.core})  # children inherit it: as taskset -c
    builds = {"old": os.path.abspath(args.old), "new": os.path.abspath(args.new)}
    programs = args.bench or ["bank_bench", "lv2_bench"]

    # figures[program][build][case] = one value per round
    figures = {prog: {k: {} for k in builds} for prog in programs}
    for r in range(args.rounds):
        order = ["old", "new"] if r % 2 == 0 else ["new", "old"]
        for prog in programs:
            for key in order:
                path = os.path.join(builds[key], "bin", prog)
                got = run_lv2(path, builds[key], args) if prog == "lv2_bench" else run_gbench(path, args)
                for case, value in got.items():
                    figures[prog][key].setdefault(case, []).append(value)
        print(f"round {r + 1} of {args.rounds} done", file=sys.stderr, flush=True)

    print(f"old: {builds['old']}\nnew: {builds['new']}\n"
          f"core {args.core}, {args.rounds} interleaved rounds, medians\n")
    for prog in programs:
        unit = "ns per input sample" if prog == "lv2_bench" else "real time per iteration"
        print(f"### {prog} ({unit})\n")
        print("| case | old | new | new / old | rounds' new / old: min .. max (middle half) | verdict |")
        print("|---|---|---|---|---|---|")
        old, new = figures[prog]["old"], figures[prog]["new"]
        for case in old:
            if case not in new or len(new[case]) != len(old[case]):
                continue
            mo, mn = statistics.median(old[case]), statistics.median(new[case])
            ratios = [n / o for n, o in zip(new[case], old[case])]
            lo, hi = quartiles(ratios)
            verdict = "slower" if lo > 1 + args.noise else "faster" if hi < 1 - args.noise else "same"
            print(f"| {case} | {mo:.4g} | {mn:.4g} | {mn / mo:.3f} | {min(ratios):.3f} .. {max(ratios):.3f} "
                  f"({lo:.3f} .. {hi:.3f}) | {verdict} |")
        print()


if __name__ == "__main__":
    main()
