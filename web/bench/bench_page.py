#!/usr/bin/python3
"""Speed and size of the page, side by side with the native tool, for docs/performance.md.

  web/bench/bench_page.py [--page build/wasm/web/index.html] [--bin build/native/bin] [--core 3] [--rounds 5]

Every process (the tool, Chromium and its driver) runs pinned to one core. Rounds interleave the page
and the tool on the same file; the medians and their ratio are printed as Markdown.
  - split: the page from choosing the file to "ready" (read, split, band table) against
    `subbandize FILE --out DIR` (read, split, band files written), on a recording and on a generated
    10-minute stereo signal;
  - spectrogram: the strips' "Spectrogram" view of the 10-minute split, from choosing it to drawn (the
    worker works it out from the bands then), against that split;
  - playback: the player's cost per 128-frame render quantum for 9 bands (octave tree, 8 stages) at
    48 kHz, against the quantum's own duration;
  - size: index.html and app.js, the WebAssembly module inside.
"""
import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests"))
import test_page  # noqa: E402  (the same Chromium setup as the tests)
from selenium import webdriver  # noqa: E402
from selenium.webdriver.chrome.service import Service  # noqa: E402
from selenium.webdriver.common.by import By  # noqa: E402
from selenium.webdriver.support.ui import WebDriverWait  # noqa: E402


def ten_minutes(path):
    """A 10-minute stereo float WAV at 48 kHz: chirps and noise bursts, different in each channel."""
    rate, n = 48000, 48000 * 600
    t = np.arange(n) / rate
    rng = np.random.default_rng(7)
    left = 0.3 * np.sin(2 * np.pi * (50 * t + 15 * t * (t % 20)))
    right = 0.2 * np.sin(2 * np.pi * 440 * t) * (1 + np.sin(2 * np.pi * 0.1 * t)) / 2
    bursts = (t % 3) < 0.05
    left[bursts] += 0.4 * rng.standard_normal(int(bursts.sum()))
    x = np.stack([left, right], 1).astype("<f4")
    with open(path, "wb") as f:
        data = x.tobytes()
        f.write(b"RIFF" + (36 + len(data)).to_bytes(4, "little") + b"WAVEfmt " + (16).to_bytes(4, "little"))
        f.write((3).to_bytes(2, "little") + (2).to_bytes(2, "little") + rate.to_bytes(4, "little"))
        f.write((rate * 8).to_bytes(4, "little") + (8).to_bytes(2, "little") + (32).to_bytes(2, "little"))
        f.write(b"data" + len(data).to_bytes(4, "little") + data)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    root = os.path.normpath(os.path.join(here, "..", ".."))
    p = argparse.ArgumentParser()
    p.add_argument("--page", default=os.path.join(root, "build/wasm/web/index.html"))
    p.add_argument("--bench-page", default=os.path.join(root, "build/wasm/web-bench/index.html"),
                   help="the bench build of the page, with the hooks (web/bench/hook.js) the player's figures need")
    p.add_argument("--bin", default=os.path.join(root, "build/native/bin"))
    p.add_argument("--core", type=int, default=3)
    p.add_argument("--rounds", type=int, default=5)
    a = p.parse_args()
    os.sched_setaffinity(0, {a.core})  # Chromium, its driver and the tool inherit the one core
    work = tempfile.mkdtemp(prefix="sbz-bench-")
    long_file = os.path.join(work, "ten-minutes.wav")
    ten_minutes(long_file)
    files = [("Front_Center.wav (1.4 s, mono)", os.path.join(test_page.ALSA, "Front_Center.wav")),
             ("10-minute stereo, generated", long_file)]

    o = webdriver.ChromeOptions()
    o.binary_location = "/usr/bin/chromium"
    for flag in ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
                 "--disable-component-update", "--disable-sync", f"--user-data-dir={tempfile.mkdtemp(dir=work)}",
                 "--window-size=1200,1800", "--autoplay-policy=no-user-gesture-required"]:
        o.add_argument(flag)
    if os.geteuid() == 0:
        o.add_argument("--no-sandbox")
    d = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=o)
    d.get("file://" + os.path.abspath(a.page))
    status = lambda: d.find_element(By.CSS_SELECTOR, '[role="status"]')  # noqa: E731
    WebDriverWait(d, 60).until(lambda _: "Open a recording" in status().text)

    longest = []  # the longest task on the page's thread during each split of the long file
    phases = []  # the page's own marks (data-phases) of each split of the long file
    spectrograms = []  # (the spectrogram view's time, the split's) after each split of the long file

    def spectrogram_view():
        ms = d.execute_async_script("""
            const done = arguments[0], c = document.getElementById("strip-canvas"), t0 = performance.now();
            new MutationObserver((_, o) => { if (c.dataset.view === "spectrogram") { o.disconnect(); done(performance.now() - t0); } })
              .observe(c, { attributes: true });
            document.getElementById("view-spectrogram").click();""")
        d.find_element(By.ID, "view-waveform").click()  # the next split draws no spectrogram
        return ms / 1000

    def page_split(path):
        d.execute_script("window.sbzLongest = 0; if (!window.sbzObserver) { window.sbzObserver = new PerformanceObserver("
                         "(l) => l.getEntries().forEach((e) => { window.sbzLongest = Math.max(window.sbzLongest, e.duration); }));"
                         " window.sbzObserver.observe({ type: 'longtask' }); }")
        before = int(status().get_attribute("data-splits"))
        t0 = time.perf_counter()
        d.find_element(By.CSS_SELECTOR, '[aria-label="Open audio file"]').send_keys(path)
        WebDriverWait(d, 600, poll_frequency=0.02).until(lambda _: int(status().get_attribute("data-splits")) > before)
        elapsed = time.perf_counter() - t0
        if path == long_file:
            longest.append(d.execute_script("return window.sbzLongest"))
            phases.append(json.loads(status().get_attribute("data-phases")))
        return elapsed

    def tool_split(path):
        out = tempfile.mkdtemp(dir=work)
        t0 = time.perf_counter()
        subprocess.run([os.path.join(a.bin, "subbandize"), "-q", path, "--out", out], check=True, capture_output=True)
        elapsed = time.perf_counter() - t0
        shutil.rmtree(out)  # rounds of 10-minute band folders would pile up gigabytes
        return elapsed

    rows = []
    for name, path in files:
        pages, tools = [], []
        for _ in range(a.rounds):
            pages.append(page_split(path))
            if path == long_file:
                spectrograms.append((spectrogram_view(), pages[-1]))
            tools.append(tool_split(path))
        pm, tm = statistics.median(pages), statistics.median(tools)
        rows.append((name, pm, tm))

    d.get("file://" + os.path.abspath(a.bench_page))  # the split above ran on the page that ships
    WebDriverWait(d, 60).until(lambda _: "Open a recording" in status().text)
    load = d.execute_script("return window.subbandizerBench.playerLoad({tree: 1, stages: 8, filter: 0, rate: 48000, quanta: 20000})")
    d.quit()
    shutil.rmtree(work, ignore_errors=True)
    size = sum(os.path.getsize(os.path.join(os.path.dirname(a.page), f)) for f in ["index.html", "app.js"])
    wasm = os.path.getsize(os.path.join(os.path.dirname(a.page), "module", "subbandizer.wasm"))

    print(f"Pinned to core {a.core}; {a.rounds} interleaved rounds, medians.\n")
    print("| split (default settings: octave, 4 stages, 'C', frame 1024) | page | native subbandize | page / native |")
    print("|---|---|---|---|")
    for name, pm, tm in rows:
        print(f"| {name} | {pm:.3f} s | {tm:.3f} s | {pm / tm:.2f} |")
    med = lambda f: statistics.median(f(p) for p in phases)  # noqa: E731
    print(f"\nWhere the page's 10-minute split goes (medians, ms): the file read {med(lambda p: p['read']):.0f}, the"
          f" worker's split {med(lambda p: p['worker']['split']):.0f}, its statistics {med(lambda p: p['worker']['stats']):.0f}"
          f" and strips {med(lambda p: p['worker']['envelopes']):.0f}, the split's round trip to the worker in all"
          f" {med(lambda p: p['split']):.0f}, the table and strips shown {med(lambda p: p['show']):.0f}.")
    print(f"\nThe page's thread during the 10-minute split: its longest task {statistics.median(longest):.0f} ms (median"
          " over the rounds; a task over 50 ms is a 'long task'): the split itself runs in the worker.\n")
    sm, ss = statistics.median(s for s, _ in spectrograms), statistics.median(t for _, t in spectrograms)
    print("| the strips' spectrogram view, 10-minute stereo, 5 bands | view | the split before it | view / split |")
    print("|---|---|---|---|")
    print(f"| from choosing \"Spectrogram\" to drawn | {sm:.3f} s | {ss:.3f} s | {sm / ss:.2f} |\n")
    print("| playback, 9 bands (octave, 8 stages, 'C') at 48 kHz | per 128-frame quantum | quantum | share |")
    print("|---|---|---|---|")
    print(f"| the player (the worklet's WebAssembly code) | {1000 * load['msPerQuantum']:.1f} µs | "
          f"{1000 * load['quantumMs']:.1f} µs | {100 * load['msPerQuantum'] / load['quantumMs']:.1f} % |")
    print()
    print(f"| page size | bytes |\n|---|---|\n| index.html + app.js (everything the page loads) | {size} ({size / 2**20:.2f} MiB) |"
          f"\n| of which the WebAssembly module (base64 inside app.js) | {wasm} raw |")


if __name__ == "__main__":
    main()
