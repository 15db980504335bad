#!/usr/bin/python3
"""The page in headless Chromium, from file:// with the network off, against the native tool.

  test_page.py --page build/wasm/web/index.html --bench-page build/wasm/web-bench/index.html --bin build/native/bin
               --work DIR [--screenshot PNG]

Real recordings (alsa-utils' and sound-theme-freedesktop's sounds) go in through the file input; the
page's downloads are compared with what `subbandize` writes for the same file and settings.
"""
import argparse
import contextlib
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import unittest
import wave
import zipfile

import numpy as np
from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import Select, WebDriverWait

ALSA = "/usr/share/sounds/alsa"
THEME = "/usr/share/sounds/freedesktop/stereo"
ARGS = None


def slurp(path):
    with open(path, "rb") as f:
        return f.read()


def manifest(folder):
    return json.loads(slurp(os.path.join(folder, "subbands.json")))


def read_wav(path):
    """(rate, samples[frames, channels] float64) of a PCM or IEEE float WAV, plain or extensible."""
    data = slurp(path)
    assert data[:4] == b"RIFF" and data[8:12] == b"WAVE", path
    at, fmt, body = 12, None, None
    while at + 8 <= len(data):
        cid, size = data[at:at + 4], struct.unpack("<I", data[at + 4:at + 8])[0]
        chunk = data[at + 8:at + 8 + size]
        if cid == b"fmt ":
            code, channels, rate = struct.unpack("<HHI", chunk[:8])
            bits = struct.unpack("<H", chunk[14:16])[0]
            if code == 0xFFFE:
                code = struct.unpack("<H", chunk[24:26])[0]
            fmt = (code, channels, rate, bits)
        elif cid == b"data":
            body = chunk
        at += 8 + size + (size & 1)
    code, channels, rate, bits = fmt
    if code == 3 and bits == 32:
        x = np.frombuffer(body, "<f4").astype(np.float64)
    elif code == 3 and bits == 64:
        x = np.frombuffer(body, "<f8")
    elif code == 1 and bits == 16:
        x = np.frombuffer(body, "<i2") / 32768.0
    elif code == 1 and bits == 24:
        b = np.frombuffer(body, np.uint8).reshape(-1, 3).astype(np.int32)
        v = b[:, 0] | (b[:, 1] << 8) | (b[:, 2] << 16)
        x = np.where(v >= 1 << 23, v - (1 << 24), v) / 8388608.0
    else:
        raise AssertionError(f"{path}: format {code}/{bits}")
    return rate, x.reshape(-1, channels)


def as_integers(x, bits):
    """Floats as the tool's writer stores them in `bits`-bit PCM, in units of the format's step: x * 2^31
    rounded to the nearest integer (halves to even) and clipped to 32 bits, its top `bits` bits kept."""
    w = np.clip(np.rint(x * 2.0 ** 31), -2.0 ** 31, 2.0 ** 31 - 1)
    return np.floor(w / 2.0 ** (32 - bits))


def snr_db(reference, test):
    noise = np.sum((reference - test) ** 2)
    return float("inf") if noise == 0 else 10 * np.log10(np.sum(reference ** 2) / noise)


def tool(*args):
    r = subprocess.run([os.path.join(ARGS.bin, "subbandize"), "-q", *map(str, args)], capture_output=True, text=True)
    if r.returncode != 0:
        raise AssertionError(f"subbandize {' '.join(map(str, args))}: {r.stderr}")
    return r.stdout


class Page(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = ARGS.work
        shutil.rmtree(cls.work, ignore_errors=True)
        os.makedirs(cls.work)
        cls.downloads = os.path.join(cls.work, "downloads")
        os.makedirs(cls.downloads)
        cls.profile = tempfile.mkdtemp(prefix="sbz-chromium-")
        o = webdriver.ChromeOptions()
        o.binary_location = "/usr/bin/chromium"
        for flag in ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
                     "--disable-component-update", "--disable-sync", f"--user-data-dir={cls.profile}",
                     "--window-size=1200,1800", "--autoplay-policy=no-user-gesture-required",
                     # No name resolves: the page must make no network request at all.
                     "--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1"]:
            o.add_argument(flag)
        if os.geteuid() == 0:
            o.add_argument("--no-sandbox")
        o.set_capability("goog:loggingPrefs", {"browser": "ALL"})
        o.add_experimental_option("prefs", {"download.default_directory": cls.downloads, "download.prompt_for_download": False})
        cls.driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=o)
        cls.driver.get("file://" + os.path.abspath(ARGS.page))
        cls.wait_status(lambda s: "Open a recording" in s, 60)
        cls.made = {}

    @classmethod
    def tearDownClass(cls):
        cls.driver.quit()
        shutil.rmtree(cls.profile, ignore_errors=True)

    # --- driving the page ---
    @classmethod
    def status(cls):
        return cls.driver.find_element(By.CSS_SELECTOR, '[role="status"]').text

    @classmethod
    def wait_status(cls, ok, timeout=120):
        WebDriverWait(cls.driver, timeout).until(lambda d: ok(cls.status()))
        return cls.status()

    def labelled(self, name):
        return self.driver.find_element(By.CSS_SELECTOR, f'[aria-label="{name}"]')

    def by_label(self, text):
        label = self.driver.find_element(By.XPATH, f'//label[normalize-space()="{text}"]')
        return self.driver.find_element(By.ID, label.get_attribute("for"))

    def splits(self):
        return int(self.driver.find_element(By.CSS_SELECTOR, '[role="status"]').get_attribute("data-splits") or 0)

    def idle(self, timeout=300):
        s = self.driver.find_element(By.CSS_SELECTOR, '[role="status"]')
        WebDriverWait(self.driver, timeout).until(lambda d: s.get_attribute("data-busy") == "0")

    def after_split(self, act, timeout=300):
        """Runs act and waits for the split it starts to end; the status text."""
        self.idle(timeout)
        before = self.splits()
        act()
        WebDriverWait(self.driver, timeout).until(lambda d: self.splits() > before)
        self.idle(timeout)
        return self.status()

    def configure(self, tree, stages, filt, frame):
        """Sets the four settings; with a file open the last change splits it again."""
        Select(self.by_label("Tree structure")).select_by_visible_text(tree)
        Select(self.by_label("Num Stage")).select_by_visible_text(str(stages))
        Select(self.by_label("QMF filter")).select_by_visible_text(filt)
        box = self.by_label("Input block length")
        if box.get_attribute("value") != str(frame):
            box.clear()
            box.send_keys(str(frame))
            self.driver.execute_script("arguments[0].dispatchEvent(new Event('change'))", box)
        self.idle()

    def open(self, path):
        status = self.after_split(lambda: self.labelled("Open audio file").send_keys(path))
        self.assertTrue(status.endswith("ready"), status)
        return status

    def download(self, button, name):
        target = os.path.join(self.downloads, name)
        if os.path.exists(target):
            os.remove(target)
        self.driver.find_element(By.XPATH, f'//button[normalize-space()="{button}"]').click()
        deadline = time.time() + 120
        while time.time() < deadline:
            if os.path.exists(target) and not any(f.endswith(".crdownload") for f in os.listdir(self.downloads)):
                time.sleep(0.2)
                return target
            time.sleep(0.1)
        enabled = self.driver.find_element(By.XPATH, f'//button[normalize-space()="{button}"]').is_enabled()
        logs = [e["message"] for e in self.driver.get_log("browser")]
        raise AssertionError(f"{button} (enabled: {enabled}): no {name} (status: {self.status()}; console: {logs})")

    def shown(self):
        """What the page shows, plays and holds for download: the split's id on show, the split the worklet
        plays (empty until Play), the band table's rows, and the module's texts."""
        status = self.driver.find_element(By.CSS_SELECTOR, '[role="status"]')
        return {
            "split": status.get_attribute("data-shown"),
            "played": self.driver.find_element(By.ID, "play").get_attribute("data-split"),
            "rows": len(self.driver.find_elements(By.CSS_SELECTOR, "#band-table tbody tr")),
            "info": self.driver.find_element(By.ID, "info").text,
            "ranges": self.driver.find_element(By.ID, "ranges").text,
        }

    def tool_folder(self, source, tree, stages, key, frame, fmt="f32"):
        """The tool's band folder (and its JSON report) for these settings, made once."""
        folder = os.path.join(self.work, f"tool-{os.path.basename(source)}-{tree[:3]}-{stages}-{key}-{frame}-{fmt}")
        if folder not in self.made:
            self.made[folder] = json.loads(tool(
                source, "--json", "--tree", "octave" if tree.startswith("Octave") else "uniform", "--stages", stages,
                "--filter", key, "--frame", frame, "--format", fmt, "--out", folder, "--stems", folder + "-stems"))
        return folder

    def assert_folder_is_the_tools(self, page, folder, exact=False):
        """The page's band folder against the tool's: the manifest's figures, and every band file's samples."""
        mine, theirs = manifest(page), manifest(folder)
        for key in ["bank_delay", "padding", "flush", "blocks", "settings", "files", "sample_format"]:
            self.assertEqual(mine[key], theirs[key], key)
        self.assertEqual({k: mine["input"][k] for k in ["frames", "channels", "rate", "sample_format"]},
                         {k: theirs["input"][k] for k in ["frames", "channels", "rate", "sample_format"]})
        self.assertEqual([b["samples"] for b in mine["bands"]], [b["samples"] for b in theirs["bands"]])
        for b in theirs["bands"]:
            rate_a, a = read_wav(os.path.join(page, b["file"]))
            rate_b, x = read_wav(os.path.join(folder, b["file"]))
            self.assertEqual(rate_a, rate_b)
            self.assertEqual(a.shape, x.shape, b["file"])
            if exact:
                # Integer files, against the tool's within one step: the native build's FMA kernels may round
                # a band float one unit differently, which can move it across a step.
                lsb = {"pcm16": 2.0 ** -15, "pcm24": 2.0 ** -23}[theirs["sample_format"]]
                self.assertLessEqual(float(np.max(np.abs(a - x))) / lsb, 1.0, b["file"])
            else:
                peak = max(np.max(np.abs(x)), 1e-12)
                # float32 rounding of the same doubles; the native build's FMA kernels may round the doubles
                # differently, which can move a float by one unit in the last place.
                err = np.abs(a - x) / np.maximum(np.abs(x), peak * 1e-3)
                self.assertLess(float(np.max(err)), 2.5e-7, b["file"])

    def unzip(self, path):
        out = tempfile.mkdtemp(dir=self.work)
        with zipfile.ZipFile(path) as z:
            z.extractall(out)
        (folder,) = os.listdir(out)
        return os.path.join(out, folder)

    # --- fixtures ---
    def stereo24(self):
        """Two real recordings as the left and right of one 24-bit file."""
        path = os.path.join(self.work, "front-pair.wav")
        if not os.path.exists(path):
            chans = []
            for name in ["Front_Left", "Front_Right"]:
                with wave.open(os.path.join(ALSA, f"{name}.wav")) as w:
                    chans.append(np.frombuffer(w.readframes(w.getnframes()), "<i2").astype(np.int32))
            n = min(len(c) for c in chans)
            x = np.stack([c[:n] for c in chans], 1) * 256 + np.array([17, -93])  # low bits set: 24 bits really used
            b = x.astype("<i4").view(np.uint8).reshape(-1, 4)[:, :3].tobytes()
            with wave.open(path, "wb") as w:
                w.setnchannels(2)
                w.setsampwidth(3)
                w.setframerate(48000)
                w.writeframes(b)
        return path

    def flac24(self):
        """The 24-bit stereo pair as FLAC (Debian's flac encoder)."""
        path = os.path.join(self.work, "front-pair-flac.flac")
        if not os.path.exists(path):
            subprocess.run(["flac", "--silent", "--best", "-o", path, self.stereo24()], check=True)
        return path

    def long_stereo(self):
        """Ten minutes of 16-bit stereo at 48 kHz: a split long enough to show its progress."""
        path = os.path.join(self.work, "long-stereo.wav")
        if not os.path.exists(path):
            rng = np.random.default_rng(7)
            x = (rng.standard_normal((600 * 48000, 2)) * 3000).clip(-32768, 32767).astype("<i2")
            with wave.open(path, "wb") as w:
                w.setnchannels(2)
                w.setsampwidth(2)
                w.setframerate(48000)
                w.writeframes(x.tobytes())
        return path

    def half_minute(self):
        """Thirty seconds of a falling tone over noise, mono, 16-bit at 48 kHz: it plays on through a test."""
        path = os.path.join(self.work, "half-minute.wav")
        if not os.path.exists(path):
            rng = np.random.default_rng(3)
            t = np.arange(30 * 48000) / 48000
            x = 0.4 * np.sin(2 * np.pi * (4000 * t - 60 * t * t)) + 0.05 * rng.standard_normal(t.size)
            with wave.open(path, "wb") as w:
                w.setnchannels(1)
                w.setsampwidth(2)
                w.setframerate(48000)
                w.writeframes((x * 32767).clip(-32768, 32767).astype("<i2").tobytes())
        return path

    def two_sines(self):
        """1 kHz and 9 kHz at 48 kHz, mono, 16-bit, two seconds."""
        path = os.path.join(self.work, "two-sines.wav")
        if not os.path.exists(path):
            t = np.arange(2 * 48000) / 48000
            x = 0.3 * np.sin(2 * np.pi * 1000 * t) + 0.3 * np.sin(2 * np.pi * 9000 * t)
            with wave.open(path, "wb") as w:
                w.setnchannels(1)
                w.setsampwidth(2)
                w.setframerate(48000)
                w.writeframes((x * 32767).astype("<i2").tobytes())
        return path

    def strip_rows(self):
        """Per band (band 0 first), the mean luminance of each pixel row of its strip, right of its scale."""
        return self.driver.execute_script("""
            const canvas = document.getElementById("strip-canvas"), g = canvas.getContext("2d");
            const bands = document.querySelectorAll("#band-table tbody tr").length, dpr = devicePixelRatio;
            const layout = JSON.parse(canvas.dataset.layout), strip = layout.strip * dpr;
            const x0 = Math.round((layout.left + 80) * dpr), w = Math.round((layout.left + layout.columns) * dpr) - x0 - 4;
            const out = [];
            for (let b = 0; b < bands; ++b) {
              const y0 = Math.round((bands - 1 - b) * strip), h = Math.round(strip) - 2 * dpr;
              const d = g.getImageData(x0, y0, w, h).data, rows = [];
              for (let y = 0; y < h; ++y) {
                let sum = 0;
                for (let x = 0; x < w; ++x) { const i = 4 * (y * w + x); sum += 0.2126 * d[i] + 0.7152 * d[i + 1] + 0.0722 * d[i + 2]; }
                rows.push(sum / w);
              }
              out.push(rows);
            }
            return out;""")

    # --- the tests ---
    CASES = [  # tree, stages, filter label, tool's filter, frame, input
        ("Octave Spaced", 4, "32 Taps - Johnston 'C'", "C", 1024, os.path.join(ALSA, "Front_Center.wav")),
        ("Uniform Spaced", 3, "64 Taps - Johnston 'E'", "E64", 512, os.path.join(ALSA, "Noise.wav")),
        ("Octave Spaced", 5, "32 Taps - Johnston 'D'", "D", 2048, "stereo"),
        ("Uniform Spaced", 2, "32 Taps - Johnston 'E'", "E", 1024, "flac"),
    ]

    def split_case(self, case):
        tree, stages, label, key, frame, source = case
        source = self.stereo24() if source == "stereo" else self.flac24() if source == "flac" else source
        self.configure(tree, stages, label, frame)
        status = self.open(source)
        return source, self.tool_folder(source, tree, stages, key, frame), status

    def test_bands_agree_with_the_tool_and_rebuild(self):
        for case in self.CASES:
            with self.subTest(case=case[:5]):
                source, folder, _ = self.split_case(case)
                # The band table shows the tool's figures, as rounded for the page.
                rows = [[td.text for td in tr.find_elements(By.TAG_NAME, "td")]
                        for tr in self.driver.find_elements(By.CSS_SELECTOR, "#band-table tbody tr")]
                report = self.made[folder]["bands"]
                self.assertEqual(len(rows), len(report))
                for row, b in zip(rows, report):
                    self.assertEqual(row[3], str(b["samples"]))
                    self.assertEqual(row[4], f"{b['peakDbfs']:.1f}")
                    self.assertEqual(row[5], f"{b['rmsDbfs']:.1f}")
                    self.assertEqual(row[6], f"{100 * b['energyShare']:.2f} %")
                page = self.unzip(self.download("Download bands", f"{os.path.splitext(os.path.basename(source))[0]}-bands.zip"))
                self.assert_folder_is_the_tools(page, folder)
                # The page's folder rebuilds with the tool at the bank's target.
                rebuilt = os.path.join(self.work, "rebuilt.wav")
                tool("--from-bands", page, "--resynthesize", rebuilt)
                _, y = read_wav(rebuilt)
                _, x = read_wav(source if source.endswith(".wav") else self.stereo24())
                target = {"C": 60, "E64": 51, "D": None, "E": None}[case[3]]
                if target is not None:
                    self.assertGreater(snr_db(x, y[: len(x)]), target)

    def test_mix_follows_the_controls(self):
        case = self.CASES[0]
        source, folder, _ = self.split_case(case)
        stem = os.path.splitext(os.path.basename(source))[0]
        _, x = read_wav(source)
        # Nothing soloed: the input, aligned and as long, at the bank's target.
        _, mix = read_wav(self.download("Download mix", f"{stem}-mix.wav"))
        self.assertEqual(mix.shape, x.shape)
        self.assertGreater(snr_db(x, mix), 60)
        # One band soloed (and another band's gain moved, which solo silences): that band's stem.
        self.labelled("Gain band 0").send_keys("\ue012" * 10)  # arrow left: -5 dB
        self.labelled("Solo band 2").click()
        try:
            _, mix = read_wav(self.download("Download mix", f"{stem}-mix.wav"))
            theirs = manifest(folder)
            _, stem2 = read_wav(os.path.join(folder + "-stems", theirs["bands"][2]["file"]))
            self.assertEqual(mix.shape, stem2.shape)
            self.assertLess(float(np.max(np.abs(mix - stem2))), 1e-6 * max(1e-3, float(np.max(np.abs(stem2)))) + 1e-9)
            # The stems download is every band alone at unit gain, whatever the controls say.
            stems = self.unzip(self.download("Download stems", f"{stem}-stems.zip"))
            total = 0
            for b in theirs["bands"]:
                _, s = read_wav(os.path.join(stems, b["file"]))
                _, t = read_wav(os.path.join(folder + "-stems", b["file"]))
                self.assertLess(float(np.max(np.abs(s - t))), 1e-6 * max(1e-3, float(np.max(np.abs(t)))) + 1e-9, b["file"])
                total = total + s
            self.assertGreater(snr_db(x, total), 60)
        finally:
            self.labelled("Solo band 2").click()

    def test_bad_files_say_why_and_the_page_goes_on(self):
        self.configure("Octave Spaced", 4, "32 Taps - Johnston 'C'", 1024)
        good = os.path.join(ALSA, "Front_Center.wav")
        self.open(good)
        rows = len(self.driver.find_elements(By.CSS_SELECTOR, "#band-table tbody tr"))
        bad = {
            "empty.wav": (b"", "is empty"),
            "notes.wav": (b"RIFF\x10\x00\x00\x00WAVEjunkjunkjunk", "is not a WAV file this page can read"),
            "notes.txt": (b"hello, these are not samples\n" * 20, "is not a sound file this page can read"),
            "silent.wav": (slurp(good)[:44], "holds no samples"),
        }
        for name, (data, says) in bad.items():
            with self.subTest(file=name):
                path = os.path.join(self.work, name)
                with open(path, "wb") as f:
                    f.write(data)
                self.labelled("Open audio file").send_keys(path)
                status = self.wait_status(lambda s: name in s and not s.startswith("Reading"))
                self.assertIn(says, status)
                self.assertFalse(status.endswith("ready"))
                # What was shown stays.
                self.assertEqual(len(self.driver.find_elements(By.CSS_SELECTOR, "#band-table tbody tr")), rows)
        status = self.open(os.path.join(ALSA, "Noise.wav"))
        self.assertIn("Noise.wav", status)

    def check_one_split(self, source, tree, stages, label, key, frame):
        """The split shown, played (once Play has loaded it) and downloaded is the tool's for these settings,
        and the settings shown are those."""
        shown = self.shown()
        report = self.made[self.tool_folder(source, tree, stages, key, frame)]
        self.assertEqual(shown["rows"], len(report["bands"]))
        self.assertEqual(shown["info"], report["texts"]["Info ORVS"])
        self.assertEqual(shown["ranges"].strip(), report["texts"]["Subband Range"].strip())
        if shown["played"]:
            self.assertEqual(shown["played"], shown["split"])
        for name, value in [("Tree structure", tree), ("QMF filter", label)]:
            self.assertEqual(Select(self.by_label(name)).first_selected_option.text, value)
        self.assertEqual(Select(self.by_label("Num Stage")).first_selected_option.text, str(stages))
        self.assertEqual(self.by_label("Input block length").get_attribute("value"), str(frame))
        stem = os.path.splitext(os.path.basename(source))[0]
        page = self.unzip(self.download("Download bands", f"{stem}-bands.zip"))
        self.assert_folder_is_the_tools(page, self.tool_folder(source, tree, stages, key, frame))

    def playing_time(self):
        return float(self.driver.find_element(By.ID, "time").text.split()[0])

    def test_any_order_of_actions_keeps_one_split(self):
        noise, centre = self.half_minute(), os.path.join(ALSA, "Front_Center.wav")
        self.configure("Uniform Spaced", 2, "32 Taps - Johnston 'C'", 1024)
        self.open(noise)
        self.driver.find_element(By.XPATH, '//button[normalize-space()="Play"]').click()
        WebDriverWait(self.driver, 30).until(lambda d: self.playing_time() > 0.1)
        self.driver.get_log("browser")
        # Settings changed while it plays, more bands first: each split is shown, played and downloadable,
        # and playback goes on with it.
        for settings in [("Uniform Spaced", 3, "32 Taps - Johnston 'C'", "C", 1024),
                         ("Uniform Spaced", 3, "64 Taps - Johnston 'E'", "E64", 1024),
                         ("Octave Spaced", 5, "32 Taps - Johnston 'D'", "D", 512)]:
            with self.subTest(settings=settings):
                tree, stages, label, key, frame = settings
                status = self.after_split(lambda: self.configure(tree, stages, label, frame))
                self.assertTrue(status.endswith("ready"), status)
                self.check_one_split(noise, *settings)
                self.assertEqual(self.driver.find_element(By.ID, "play").text, "Pause")
                self.assertEqual(self.shown()["played"], self.shown()["split"])
        # A refused block length changes nothing and says why beside its field, in the tool's words.
        before = self.shown()
        box = self.by_label("Input block length")
        box.clear()
        box.send_keys("1000")
        self.driver.execute_script("arguments[0].dispatchEvent(new Event('change'))", box)
        status = self.wait_status(lambda s: "1000" in s)
        r = subprocess.run([os.path.join(ARGS.bin, "subbandize"), noise, "--stages", "5", "--frame", "1000"],
                           capture_output=True, text=True)
        said = r.stderr.strip().split("--frame 1000 ", 1)[1]  # "is not a multiple of 2^5 = 32, ...; the nearest valid frames are 992 and 1024."
        self.assertIn(said, self.driver.find_element(By.ID, "frame-problem").text + ".")
        self.assertIn(said[:-1], status)
        self.assertEqual(box.get_attribute("aria-invalid"), "true")
        self.assertEqual(self.shown(), before)
        page = self.unzip(self.download("Download bands", "half-minute-bands.zip"))
        self.assertEqual(manifest(page)["settings"]["frame"], 512)
        self.assert_folder_is_the_tools(page, self.tool_folder(noise, "Octave Spaced", 5, "D", 512))
        # Back to a good length: the field is cleared and the file split with it.
        status = self.after_split(lambda: self.configure("Octave Spaced", 5, "32 Taps - Johnston 'D'", 2048))
        self.assertTrue(status.endswith("ready"), status)
        self.assertIsNone(box.get_attribute("aria-invalid"))
        self.assertEqual(self.driver.find_element(By.ID, "frame-problem").text, "")
        # Pause, a solo, a file that cannot be read: the split shown stays, and so does the solo.
        self.driver.find_element(By.XPATH, '//button[normalize-space()="Pause"]').click()
        self.labelled("Solo band 1").click()
        before = self.shown()
        bad = os.path.join(self.work, "notes.txt")
        with open(bad, "wb") as f:
            f.write(b"not a sound\n" * 50)
        self.labelled("Open audio file").send_keys(bad)
        status = self.wait_status(lambda s: "notes.txt" in s and not s.startswith("Reading"))
        self.assertIn("Still shown: half-minute.wav", status)
        self.assertEqual(self.shown(), before)
        self.assertTrue(self.labelled("Solo band 1").is_selected())
        self.check_one_split(noise, "Octave Spaced", 5, "32 Taps - Johnston 'D'", "D", 2048)
        # A new file: shown and downloadable at once; Play plays it.
        self.open(centre)
        self.assertEqual(self.shown()["played"], "")
        self.driver.find_element(By.XPATH, '//button[normalize-space()="Play"]').click()
        WebDriverWait(self.driver, 30).until(lambda d: self.shown()["played"] == self.shown()["split"])
        self.check_one_split(centre, "Octave Spaced", 5, "32 Taps - Johnston 'D'", "D", 2048)
        self.driver.find_element(By.XPATH, '//button[normalize-space()="Pause"]').click()
        self.labelled("Solo band 1").click()
        self.assertEqual([e for e in self.driver.get_log("browser") if e["level"] == "SEVERE"], [])

    def test_controls_stay_while_the_bands_are_the_same(self):
        self.configure("Octave Spaced", 4, "32 Taps - Johnston 'C'", 1024)
        self.open(os.path.join(ALSA, "Front_Center.wav"))
        self.labelled("Gain band 1").send_keys("\ue012" * 10)  # arrow left: -5 dB
        self.labelled("Mute band 2").click()
        # Another filter and block length: the same five bands, the same controls.
        self.after_split(lambda: self.configure("Octave Spaced", 4, "32 Taps - Johnston 'E'", 512))
        self.assertEqual(self.labelled("Gain band 1").get_attribute("value"), "-5")
        self.assertEqual(self.driver.find_element(By.ID, "gain-text-1").text, "-5.0")
        self.assertTrue(self.labelled("Mute band 2").is_selected())
        # Another stage count: other bands, every control back at its start.
        self.after_split(lambda: self.configure("Octave Spaced", 3, "32 Taps - Johnston 'E'", 512))
        self.assertEqual(self.labelled("Gain band 1").get_attribute("value"), "0")
        self.assertFalse(self.labelled("Mute band 2").is_selected())

    def test_sample_formats_are_the_tools(self):
        source = self.stereo24()
        self.configure("Uniform Spaced", 2, "32 Taps - Johnston 'E'", 1024)
        self.open(source)
        fmt_box = Select(self.by_label("Sample format"))
        floats = self.unzip(self.download("Download bands", "front-pair-bands.zip"))
        try:
            for fmt, bits in [("pcm16", 16), ("pcm24", 24)]:
                with self.subTest(format=fmt):
                    fmt_box.select_by_value(fmt)
                    folder = self.tool_folder(source, "Uniform Spaced", 2, "E", 1024, fmt)
                    page = self.unzip(self.download("Download bands", "front-pair-bands.zip"))
                    self.assert_folder_is_the_tools(page, folder, exact=True)
                    # Bit for bit: the page's integers are its float bands stored as the tool stores samples. (The
                    # tool stores its double bands, so where a double and its float lie either side of a step
                    # the two differ by that step; the check above bounds it.)
                    for b in manifest(folder)["bands"]:
                        _, ints = read_wav(os.path.join(page, b["file"]))
                        _, x = read_wav(os.path.join(floats, b["file"]))
                        np.testing.assert_array_equal(ints * 2.0 ** (bits - 1), as_integers(x, bits), b["file"])
                    # Stems: the page rounds its rebuild to float first, so a sample may land one step away.
                    stems = self.unzip(self.download("Download stems", "front-pair-stems.zip"))
                    for b in manifest(folder)["bands"]:
                        _, s = read_wav(os.path.join(stems, b["file"]))
                        _, t = read_wav(os.path.join(folder + "-stems", b["file"]))
                        self.assertEqual(s.shape, t.shape)
                        self.assertLessEqual(float(np.max(np.abs(s - t))) * 2.0 ** (bits - 1), 1.0, b["file"])
        finally:
            fmt_box.select_by_value("f32")

    def test_a_cut_short_file_is_split_and_warned_about(self):
        path = os.path.join(self.work, "cut-short.wav")
        with open(path, "wb") as f:
            f.write(slurp(os.path.join(ALSA, "Front_Center.wav"))[:30001])  # a header for 68545 frames, 14978 and a byte here
        self.configure("Octave Spaced", 4, "32 Taps - Johnston 'C'", 1024)
        status = self.open(path)
        self.assertIn("cut-short.wav: 14978 frames", status)
        r = subprocess.run([os.path.join(ARGS.bin, "subbandize"), path, "--out", os.path.join(self.work, "cut-short-tool")],
                           capture_output=True, text=True)
        (line,) = [l for l in r.stderr.splitlines() if "cut short" in l]
        said = line.split(f"input '{path}' ", 1)[1]  # "is cut short: its header announces 68545 samples, ..."
        self.assertIn(f"cut-short.wav {said}", self.driver.find_element(By.ID, "file-warning").text)
        self.assert_folder_is_the_tools(self.unzip(self.download("Download bands", "cut-short-bands.zip")),
                                        self.tool_folder(path, "Octave Spaced", 4, "C", 1024))

    def test_a_download_too_large_is_refused_before_it_starts(self):
        self.configure("Uniform Spaced", 8, "32 Taps - Johnston 'C'", 1024)
        self.open(self.long_stereo())
        before = set(os.listdir(self.downloads))
        self.driver.find_element(By.XPATH, '//button[normalize-space()="Download stems"]').click()
        status = self.wait_status(lambda s: "stems" in s.lower() and "ready" not in s, 10)
        # 256 stems of 28.8 M stereo frames in f32, each its own WAV of 230 MB: a zip of 59 GB.
        files = 256 * (44 + 28800000 * 2 * 4)
        self.assertIn("would be a zip of 59.0 GB", status)
        size = int(status.split("GB (")[1].split(" bytes")[0])
        self.assertGreater(size, files)
        self.assertLess(size, files + 256 * 200)
        self.assertIn("Nothing was written", status)
        self.assertTrue(self.driver.find_element(By.CSS_SELECTOR, '[role="status"]').get_attribute("class") == "error")
        time.sleep(0.5)
        self.assertEqual(set(os.listdir(self.downloads)), before)
        self.assertTrue(self.driver.find_element(By.XPATH, '//button[normalize-space()="Download stems"]').is_enabled())

    def test_every_width_and_dark_mode(self):
        self.configure("Octave Spaced", 8, "32 Taps - Johnston 'C'", 1024)
        self.open(os.path.join(ALSA, "Front_Center.wav"))
        try:
            for width in [360, 1400]:
                with self.subTest(width=width):
                    self.driver.set_window_size(width, 1200)
                    WebDriverWait(self.driver, 10).until(
                        lambda d: abs(d.execute_script("return innerWidth") - width) < 20)
                    time.sleep(0.5)  # the plots redraw after the resize settles
                    self.idle()
                    WebDriverWait(self.driver, 20).until(
                        lambda d: d.find_element(By.ID, "strip-canvas").get_attribute("data-view") == "waveform")
                    inner = self.driver.execute_script("return document.documentElement.clientWidth")
                    self.assertLessEqual(self.driver.execute_script("return document.documentElement.scrollWidth"), inner)
                    # Nothing outside the window but what scrolls inside its own box.
                    outside = self.driver.execute_script("""
                        return [...document.querySelectorAll("body *")].filter((e) => !e.closest(".scroll") &&
                          e.getClientRects().length && e.getBoundingClientRect().right > document.documentElement.clientWidth + 0.5)
                          .map((e) => e.id || e.tagName);""")
                    self.assertEqual(outside, [])
                    table = self.driver.find_element(By.ID, "band-scroll")
                    wide = self.driver.execute_script("return arguments[0].scrollWidth > arguments[0].clientWidth", table)
                    self.assertEqual(wide, width == 360)
                    for plot in ["strip-canvas", "response"]:
                        canvas = self.driver.find_element(By.ID, plot)
                        ticks = json.loads(canvas.get_attribute("data-ticks"))
                        self.assertGreaterEqual(len(ticks), 3, plot)
                        w = float(canvas.get_attribute("clientWidth"))
                        for a, b in zip(ticks, ticks[1:]):
                            self.assertLess(a["right"], b["left"], f"{plot}: {a['text']} and {b['text']} overlap")
                        self.assertGreaterEqual(ticks[0]["left"], 0)
                        self.assertLessEqual(ticks[-1]["right"], w)
            # The system's dark mode: dark page, light text.
            self.driver.execute_cdp_cmd("Emulation.setEmulatedMedia", {"features": [{"name": "prefers-color-scheme", "value": "dark"}]})
            rgb = lambda prop, el: [int(v) for v in self.driver.execute_script(
                f"return getComputedStyle(arguments[0]).{prop}", el).split("(")[1].split(")")[0].split(",")[:3]]
            body = self.driver.find_element(By.TAG_NAME, "body")
            self.assertLess(sum(rgb("backgroundColor", body)), 150)
            self.assertGreater(sum(rgb("color", body)), 500)
        finally:
            self.driver.execute_cdp_cmd("Emulation.setEmulatedMedia", {"features": [{"name": "prefers-color-scheme", "value": "light"}]})
            self.driver.set_window_size(1200, 1800)

    def test_hover_readouts_zoom_and_a_seek_by_click(self):
        self.configure("Octave Spaced", 4, "32 Taps - Johnston 'C'", 1024)
        self.open(os.path.join(ALSA, "Front_Center.wav"))  # 68545 frames, 1.428 s
        canvas = self.driver.find_element(By.ID, "strip-canvas")
        layout = json.loads(canvas.get_attribute("data-layout"))
        size = canvas.size
        at = lambda x, y: ActionChains(self.driver).move_to_element_with_offset(canvas, int(x - size["width"] / 2), int(y - size["height"] / 2))
        x = layout["left"] + 0.5 * layout["columns"]
        at(x, layout["strip"] * 1.5).perform()  # the second strip from the top: band 3
        readout = self.driver.find_element(By.ID, "strip-readout")
        WebDriverWait(self.driver, 5).until(lambda d: readout.is_displayed())
        self.assertRegex(readout.text, r"^band 3 · 0\.71\d\d s · peak (-\d+\.\d dBFS|silence)$")
        # A click there seeks: the position and the time say 0.714 s.
        at(x, layout["strip"] * 1.5).click().perform()
        WebDriverWait(self.driver, 5).until(lambda d: d.find_element(By.ID, "time").text.startswith("0.71"))
        self.assertIn("0.71", self.driver.find_element(By.ID, "position").get_attribute("aria-valuetext"))
        # Zoom in twice from the keyboard, around the middle; Home shows the whole file again.
        canvas.send_keys("+")
        canvas.send_keys("+")
        WebDriverWait(self.driver, 10).until(lambda d: abs(json.loads(canvas.get_attribute("data-layout"))["frames"] - 68545 / 4) < 2)
        WebDriverWait(self.driver, 10).until(lambda d: canvas.get_attribute("data-view") == "waveform")
        ticks = json.loads(canvas.get_attribute("data-ticks"))
        self.assertGreater(float(ticks[0]["text"].split()[0]), 0.5)
        canvas.send_keys(Keys.HOME)
        WebDriverWait(self.driver, 10).until(lambda d: json.loads(canvas.get_attribute("data-layout"))["frames"] == 68545)
        # The response: the band and its level at the frequency under the pointer.
        response = self.driver.find_element(By.ID, "response")
        WebDriverWait(self.driver, 60).until(lambda d: response.get_attribute("data-state") == "drawn")
        ActionChains(self.driver).move_to_element(response).perform()
        box = self.driver.find_element(By.ID, "response-readout")
        WebDriverWait(self.driver, 5).until(lambda d: box.is_displayed())
        self.assertRegex(box.text, r"^band \d · [\d.]+ k?Hz · -?\d+\.\d dB$")

    def test_a_file_dropped_on_the_page_splits(self):
        # A 16-bit WAV made in the page and dropped on it as a user's drag would.
        status = self.after_split(lambda: self.driver.execute_script("""
            const n = 9600, rate = 16000, b = new ArrayBuffer(44 + 2 * n), v = new DataView(b);
            const tag = (o, t) => [...t].forEach((c, i) => v.setUint8(o + i, c.charCodeAt(0)));
            tag(0, "RIFF"); v.setUint32(4, 36 + 2 * n, true); tag(8, "WAVEfmt "); v.setUint32(16, 16, true);
            v.setUint16(20, 1, true); v.setUint16(22, 1, true); v.setUint32(24, rate, true); v.setUint32(28, 2 * rate, true);
            v.setUint16(32, 2, true); v.setUint16(34, 16, true); tag(36, "data"); v.setUint32(40, 2 * n, true);
            for (let i = 0; i < n; ++i) v.setInt16(44 + 2 * i, Math.round(8000 * Math.sin(i / 3)), true);
            const t = new DataTransfer();
            t.items.add(new File([b], "dropped.wav", { type: "audio/wav" }));
            document.body.dispatchEvent(new DragEvent("drop", { dataTransfer: t, bubbles: true, cancelable: true }));
        """))
        self.assertIn("dropped.wav: 9600 frames, 1 channel at 16000 Hz", status)
        self.assertTrue(status.endswith("ready"), status)

    def test_served_from_a_static_server(self):
        # The same folder over http on loopback: the worker and the worklet start from Blob URLs there.
        server = subprocess.Popen([sys.executable, "-m", "http.server", "--bind", "127.0.0.1", "0"],
                                  cwd=os.path.dirname(os.path.abspath(ARGS.page)), stdout=subprocess.PIPE,
                                  stderr=subprocess.DEVNULL, text=True)
        try:
            port = int(server.stdout.readline().split("port ")[1].split()[0])
            self.driver.get(f"http://127.0.0.1:{port}/index.html")
            self.wait_status(lambda s: "Open a recording" in s, 60)
            self.open(os.path.join(ALSA, "Front_Center.wav"))
            self.driver.find_element(By.XPATH, '//button[normalize-space()="Play"]').click()
            WebDriverWait(self.driver, 30).until(lambda d: float(d.find_element(By.ID, "time").text.split()[0]) > 0.1)
            urls = self.driver.execute_script("return performance.getEntriesByType('resource').map(e => e.name)")
            self.assertEqual([u for u in urls if not u.startswith(("blob:", "data:", f"http://127.0.0.1:{port}/"))], [])
        finally:
            server.terminate()
            server.wait()
            server.stdout.close()
            self.driver.get("file://" + os.path.abspath(ARGS.page))
            self.wait_status(lambda s: "Open a recording" in s, 60)

    def test_other_formats_through_the_browser(self):
        # Vorbis at its own rate (the header says it), so nothing is resampled.
        status = self.open(os.path.join(THEME, "bell.oga"))
        self.assertNotIn("resampled", status)
        rate = subprocess.run(["/usr/bin/python3", "-c", "import sys; b=open(sys.argv[1],'rb').read(); i=b.find(b'\\x01vorbis'); "
                               "print(int.from_bytes(b[i+12:i+16],'little'))", os.path.join(THEME, "bell.oga")],
                              capture_output=True, text=True).stdout.strip()
        self.assertIn(f"at {rate} Hz", status)

    @contextlib.contextmanager
    def bench_page(self):
        # The hooks into the page (web/bench/hook.js) are only in its bench build, never in the page that ships.
        self.assertIsNone(self.driver.execute_script("return window.subbandizerBench || null"))
        self.driver.get("file://" + os.path.abspath(ARGS.bench_page))
        self.wait_status(lambda s: "Open a recording" in s, 60)
        try:
            yield
        finally:
            self.driver.get("file://" + os.path.abspath(ARGS.page))
            self.wait_status(lambda s: "Open a recording" in s, 60)

    def test_playback_runs_and_the_playhead_follows(self):
        with self.bench_page():
            self.playback_runs_and_the_playhead_follows()

    def playback_runs_and_the_playhead_follows(self):
        self.configure("Octave Spaced", 4, "32 Taps - Johnston 'C'", 1024)
        self.open(os.path.join(ALSA, "Noise.wav"))
        play = self.driver.find_element(By.XPATH, '//button[normalize-space()="Play"]')
        play.click()
        WebDriverWait(self.driver, 30).until(lambda d: float(d.find_element(By.ID, "time").text.split()[0]) > 0.2)
        self.assertIn("721 samples (15.02 ms at 48000 Hz)", self.driver.find_element(By.ID, "latency").text)
        # Controls while it plays; then pause.
        self.labelled("Solo band 1").click()
        self.labelled("Solo band 1").click()
        self.driver.find_element(By.ID, "bypass").click()
        self.driver.find_element(By.ID, "bypass").click()
        self.driver.find_element(By.XPATH, '//button[normalize-space()="Pause"]').click()
        stats = self.driver.execute_async_script("window.subbandizerBench.workletStats().then(arguments[0])")
        self.assertGreater(stats["quanta"], 50)

    def test_a_control_moved_while_playing_does_not_click(self):
        # 1 kHz lies in band 0 of the 4-stage octave tree at 48 kHz; muting it takes the output to silence.
        with self.bench_page():
            r = self.driver.execute_script("return window.subbandizerBench.controlStep("
                                           "{tree: 1, stages: 4, filter: 0, rate: 48000, band: 0, freq: 1000, at: 0.25})")
        self.assertGreater(r["steady"], 0.05)
        # A jump to silence would change one sample by up to the sine's 0.5; the ramp keeps every change
        # within about twice the sine's own.
        self.assertLess(r["after"], 2.5 * r["steady"])
        self.assertLess(r["end"], 1e-3)

    def test_progress_rises_during_a_long_split(self):
        self.configure("Octave Spaced", 4, "32 Taps - Johnston 'C'", 1024)
        path = self.long_stereo()
        # The bar's state, sampled on the page's thread while the worker splits.
        self.driver.execute_script("""
            const p = document.getElementById("progress");
            window.progressSeen = [];
            window.progressTimer = setInterval(() => window.progressSeen.push([p.hidden, p.value, p.max]), 10);""")
        try:
            status = self.open(path)
        finally:
            seen = self.driver.execute_script("clearInterval(window.progressTimer); return window.progressSeen")
        self.assertIn("long-stereo.wav: 28800000 frames, 2 channels at 48000 Hz", status)
        shown = [value for hidden, value, _ in seen if not hidden]
        top = seen[0][2]
        self.assertGreater(len(set(shown)), 5, "the bar moved in steps while the split ran")
        self.assertEqual(shown, sorted(shown), "it never goes back")
        self.assertLess(shown[0], 0.2 * top)
        self.assertGreater(shown[-1], 0.8 * top)
        self.assertLessEqual(shown[-1], top)
        # Hidden once the split is shown.
        self.assertIsNotNone(self.driver.find_element(By.ID, "progress").get_attribute("hidden"))

    SPECTROGRAM_CASES = [  # tree, stages, {band: where the sine lies, as a fraction of the band's range}
        ("Octave Spaced", 4, {0: 1000 / 1500, 3: (9000 - 6000) / 6000}),
        ("Uniform Spaced", 2, {0: 1000 / 6000, 1: (9000 - 6000) / 6000}),
    ]

    def test_spectrogram_view_shows_each_band_over_its_own_range(self):
        self.configure(*self.SPECTROGRAM_CASES[0][:2], "32 Taps - Johnston 'C'", 1024)
        self.open(self.two_sines())
        canvas = self.driver.find_element(By.ID, "strip-canvas")
        self.assertEqual(canvas.get_attribute("data-view"), "waveform")
        self.driver.get_log("browser")  # what came before
        # Keyboard only: the arrow moves the "Strip view" choice from Waveform to Spectrogram.
        self.by_label("Waveform").send_keys(Keys.ARROW_RIGHT)
        try:
            self.assertTrue(self.by_label("Spectrogram").is_selected())
            group = self.driver.find_element(By.CSS_SELECTOR, '[role="radiogroup"]')
            self.assertEqual(self.driver.find_element(By.ID, group.get_attribute("aria-labelledby")).text, "Strip view")
            for tree, stages, sines in self.SPECTROGRAM_CASES:
                with self.subTest(tree=tree, stages=stages):
                    if (tree, stages) != self.SPECTROGRAM_CASES[0][:2]:
                        self.after_split(lambda: self.configure(tree, stages, "32 Taps - Johnston 'C'", 1024))
                    WebDriverWait(self.driver, 60).until(lambda d: canvas.get_attribute("data-view") == "spectrogram")
                    self.idle()
                    rows = self.strip_rows()
                    loudest = max(max(r) for r in rows)
                    for b, r in enumerate(rows):
                        self.assertGreater(max(r) - min(r), 5, f"band {b}: the strip is not blank")
                    for b, where in sines.items():
                        r = rows[b]
                        peak = int(np.argmax(r))
                        # Row 0 is the band's high edge, the last row its low edge.
                        self.assertAlmostEqual(1 - (peak + 0.5) / len(r), where, delta=0.08, msg=f"band {b}")
                        self.assertGreater(r[peak], 0.8 * loudest, f"band {b}")
                        self.assertGreater(r[peak] - float(np.median(r)), 60, f"band {b}: the sine stands out")
                    for b in set(range(len(rows))) - set(sines):
                        self.assertLess(max(rows[b]), 0.8 * loudest, f"band {b} holds no sine")
            self.assertEqual([e for e in self.driver.get_log("browser") if e["level"] == "SEVERE"], [])
        finally:
            self.by_label("Waveform").click()
        WebDriverWait(self.driver, 10).until(lambda d: canvas.get_attribute("data-view") == "waveform")

    def test_zz_accessible_names_and_no_errors_or_network(self):
        self.configure("Octave Spaced", 4, "32 Taps - Johnston 'C'", 1024)
        self.open(os.path.join(ALSA, "Front_Center.wav"))
        for name in ["Tree structure", "Num Stage", "QMF filter", "Input block length"]:
            self.assertTrue(self.by_label(name).is_enabled(), name)
        for name in ["Open audio file", "Solo band 0", "Mute band 0", "Gain band 0"]:
            self.labelled(name)
        for text in ["Download bands", "Download mix", "Download stems"]:
            self.driver.find_element(By.XPATH, f'//button[normalize-space()="{text}"]')
        for name in ["Sample format", "Bypass", "Waveform", "Spectrogram"]:
            self.by_label(name)
        # Every control has a name; the plots are images with a text of what they show.
        unnamed = self.driver.execute_script("""
            return [...document.querySelectorAll("input, select, button, output")].filter((e) =>
              !(e.getAttribute("aria-label") || (e.id && document.querySelector(`label[for="${e.id}"]`)) || e.textContent.trim() &&
                e.tagName === "BUTTON")).map((e) => e.outerHTML.slice(0, 80));""")
        self.assertEqual(unnamed, [])
        for plot in ["strip-canvas", "response"]:
            canvas = self.driver.find_element(By.ID, plot)
            self.assertEqual(canvas.get_attribute("role"), "img")
            self.assertIn("band", canvas.get_attribute("aria-label"))
            self.assertEqual(canvas.get_attribute("tabindex"), "0")
        self.assertRegex(self.labelled("Position").get_attribute("aria-valuetext"), r"^\d+\.\d{3} s of 1\.428 s$")
        self.assertIn("Bank delay", self.driver.find_element(By.ID, "delay-name").text)
        self.assertIn("465 samples (9.69 ms at 48000 Hz)", self.driver.find_element(By.ID, "delay").text)
        self.assertEqual(len(self.driver.find_elements(By.CSS_SELECTOR, '[role="status"]')), 1)
        urls = self.driver.execute_script("return performance.getEntriesByType('resource').map(e => e.name)")
        self.assertEqual([u for u in urls if not u.startswith(("file:", "blob:", "data:"))], [])
        errors = [e for e in self.driver.get_log("browser") if e["level"] == "SEVERE"]
        self.assertEqual(errors, [])
        if ARGS.screenshot:
            self.driver.execute_script("window.scrollTo(0, 0)")
            self.driver.save_screenshot(ARGS.screenshot)


if __name__ == "__main__":
    p = argparse.ArgumentParser()
    p.add_argument("--page", required=True)
    p.add_argument("--bench-page", required=True, help="the bench build of the page, with its hooks")
    p.add_argument("--bin", required=True)
    p.add_argument("--work", required=True)
    p.add_argument("--screenshot")
    ARGS, rest = p.parse_known_args()
    unittest.main(argv=[sys.argv[0], "-v", *rest])
