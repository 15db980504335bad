// The page: open a recording, split it in a worker with the module's effect, show its bands, play them
// through the worklet's players, and write the band folder, the mix and the stems.
import wasmBase64 from "sbz-wasm:base64";
import workerSource from "sbz-text:worker";
import workletSource from "sbz-text:worklet";
import { FLACDecoder } from "@wasm-audio-decoders/flac";
import { writeWav } from "./wav.js";
import { instantiate } from "./wasm.js";

const $ = (id) => document.getElementById(id);
const colours = ["#2f5fd0", "#d0602f", "#2f9d57", "#9b3fc4", "#c4a13f", "#3fb3c4", "#c43f7a", "#6b7a2f", "#7a4b2f"];
const colour = (b) => colours[b % colours.length];

const wasmBytes = Uint8Array.from(atob(wasmBase64), (c) => c.charCodeAt(0));
let m = null;                 // the module on the page's thread: labels and texts
let worker = null;
let sound = null;             // { name, stem, rate, frames, count, channels (until moved to the worker), format, note }
let shown = null;             // the split on show: { settings, meta, sound }
let splitId = 0;
const pending = new Map();    // request id -> { resolve, reject, progress }

// --- status ---
// The status region also carries, for scripts that drive the page, how many splits have ended
// (data-splits) and whether a file is being read or split (data-busy).
let inflight = 0;
const phases = {};  // milliseconds of the last open: read, split, show (data-phases)
function working(delta) {
  inflight += delta;
  $("status").dataset.busy = String(inflight);
}
function status(text, error = false) {
  const s = $("status");
  s.textContent = text;
  s.classList.toggle("error", error);
}

// --- the worker ---
function startWorker() {
  worker = new Worker(URL.createObjectURL(new Blob([workerSource], { type: "text/javascript" })));
  const ready = new Promise((resolve) => {
    worker.onmessage = (e) => {
      const msg = e.data;
      if (msg.type === "ready") return resolve();
      const p = pending.get(msg.id);
      if (!p) return;
      if (msg.type === "progress") p.progress && p.progress(msg.fraction);
      else if (msg.type === "response") p.response && p.response(msg);
      else if (msg.type === "error") { pending.delete(msg.id); p.reject(new Error(msg.message)); }
      else { if (msg.type !== "done") pending.delete(msg.id); p.resolve(msg); }
    };
  });
  worker.postMessage({ type: "init", wasm: wasmBytes.slice().buffer });
  return ready;
}
let requests = 0;
function ask(msg, handlers = {}) {
  const id = ++requests;
  return new Promise((resolve, reject) => {
    pending.set(id, { resolve, reject, ...handlers });
    worker.postMessage({ ...msg, id }, msg.channels ? msg.channels.map((c) => c.buffer) : []);
  });
}

// --- settings, from the module ---
function settings() {
  return { tree: Number($("tree").value), stages: Number($("stages").value), filter: Number($("filter").value),
           frame: Number($("frame").value) };
}

function fillSettings() {
  const text = (p) => m.UTF8ToString(p);
  [["tree-label", 0], ["stages-label", 1], ["filter-label", 2]].forEach(([id, k]) => { $(id).textContent = text(m._sbz_setting_name(k)); });
  const choices = (k, select) => {
    for (let c = 0, p; (p = m._sbz_choice_label(k, c)); ++c) select.add(new Option(text(p), String(m._sbz_choice_value(k, c))));
  };
  choices(0, $("tree"));
  choices(2, $("filter"));
  for (let s = m._sbz_setting_minimum(1); s <= m._sbz_setting_maximum(1); ++s) $("stages").add(new Option(String(s), String(s)));
  $("stages").value = String(m._sbz_setting_default(1));
  Object.assign($("frame"), { min: m._sbz_setting_minimum(3), max: m._sbz_setting_maximum(3), value: m._sbz_setting_default(3) });
}

// The module's own texts for the settings (at the open file's rate), and its block-length rule.
function showTexts() {
  const st = settings();
  const rate = sound ? sound.rate : 48000;
  $("frame-rule").textContent = `The module takes blocks whose length is a multiple of 2^${st.stages} = ${1 << st.stages} samples (the tool's default is 1024).`;
  const lo = m._sbz_setting_minimum(3), hi = m._sbz_setting_maximum(3);
  const ok = Number.isInteger(st.frame) && st.frame >= lo && st.frame <= hi;
  const s = ok ? m._sbz_split_new(st.tree, st.stages, st.filter, st.frame, rate) : 0;
  if (!s) {
    $("info").textContent = "";
    $("rates").textContent = "";
    $("ranges").textContent = "";
    return `"Input block length" must be a whole number from ${lo} to ${hi}`;
  }
  const [info, rates, ranges] = [0, 1, 2].map((k) => m.UTF8ToString(m._sbz_split_text(s, k)));
  m._sbz_split_free(s);
  $("info").textContent = info;
  $("rates").textContent = rates;
  $("ranges").textContent = ranges;
  return info.startsWith("Bad Length") ? `"Info ORVS": ${info}` : null;
}

// --- opening ---
function stemOf(name) { return name.replace(/\.[^.]*$/, "") || "sound"; }

// The rate an Ogg (Vorbis or Opus) or MP3 file was made at, when its first header says; none otherwise.
function nativeRate(bytes) {
  const str = (o, n) => String.fromCharCode(...bytes.subarray(o, o + n));
  if (str(0, 4) === "OggS") {
    for (let i = 0; i + 16 < Math.min(bytes.length, 4096); ++i) {
      if (bytes[i] === 1 && str(i + 1, 6) === "vorbis") return bytes[i + 12] | (bytes[i + 13] << 8) | (bytes[i + 14] << 16) | (bytes[i + 15] << 24);
      if (str(i, 8) === "OpusHead") return 48000;  // Opus always decodes at 48 kHz
    }
    return null;
  }
  let at = 0;
  if (str(0, 3) === "ID3") at = 10 + ((bytes[6] << 21) | (bytes[7] << 14) | (bytes[8] << 7) | bytes[9]);
  if (bytes[at] === 0xff && (bytes[at + 1] & 0xe0) === 0xe0) {
    const version = (bytes[at + 1] >> 3) & 3, index = (bytes[at + 2] >> 2) & 3;
    const base = [11025, 0, 22050, 44100][version];
    if (base && index < 3) return [base, base * 48000 / 44100, base * 32000 / 44100][index];
  }
  return null;
}

async function decode(file) {
  if (file.size === 0) throw new Error(`${file.name} is empty: there is no sound in it`);
  const head = String.fromCharCode(...new Uint8Array(await file.slice(0, 4).arrayBuffer()));
  if (head === "RIFF") {
    // Read and parsed in the worker, where the channels stay: the page's thread only hears what they are.
    let r;
    try {
      r = await ask({ type: "read", file });
    } catch (e) {
      throw new Error(`${file.name} is not a WAV file this page can read: ${e.message}`);
    }
    if (!r.frames) throw new Error(`${file.name} holds no samples`);
    return { name: file.name, stem: stemOf(file.name), rate: r.rate, frames: r.frames, count: r.count, format: r.format,
             channels: null, readId: r.readId, note: "" };
  }
  const buffer = await file.arrayBuffer();
  const bytes = new Uint8Array(buffer);
  let out;
  if (head === "fLaC") {
    const decoder = new FLACDecoder();
    await decoder.ready;
    const r = await decoder.decodeFile(bytes);
    decoder.free();
    if (r.errors && r.errors.length && !r.samplesDecoded) throw new Error(`${file.name} is not a FLAC file this page can read`);
    // The decoder scales by 2^(bits-1) - 1; back to its integers, then scaled as libsndfile (and the tool) do.
    const full = 2 ** (r.bitDepth - 1);
    const channels = r.channelData.map((c) => {
      const x = c.slice(0, r.samplesDecoded);
      for (let i = 0; i < x.length; ++i) x[i] = Math.round(x[i] * (full - 1)) / full;
      return x;
    });
    out = { rate: r.sampleRate, channels, format: `PCM_${r.bitDepth}`, note: "" };
  } else {
    const rate = nativeRate(bytes);
    let audio;
    try {
      audio = await new OfflineAudioContext(1, 1, rate || 48000).decodeAudioData(buffer);
    } catch {
      throw new Error(`${file.name} is not a sound file this page can read (WAV, FLAC, or a format the browser decodes)`);
    }
    out = { rate: audio.sampleRate, channels: Array.from({ length: audio.numberOfChannels }, (_, c) => audio.getChannelData(c).slice()),
            format: head === "OggS" ? "VORBIS" : "FLOAT",
            note: rate ? "" : ` (decoded by the browser at ${audio.sampleRate} Hz: resampled, unless that was its own rate, which its header does not tell this page)` };
  }
  if (!out.channels.length || !out.channels[0].length) throw new Error(`${file.name} holds no samples`);
  // The channels go to the worker with the first split (moved, not copied): frames and count stay here.
  return { name: file.name, stem: stemOf(file.name), frames: out.channels[0].length, count: out.channels.length, ...out };
}

async function open(file) {
  working(1);
  try {
    await openFile(file);
  } finally {
    working(-1);
  }
}

async function openFile(file) {
  const id = ++splitId;
  status(`Reading ${file.name}…`);
  let next;
  const t0 = performance.now();
  try {
    next = await decode(file);
    phases.read = performance.now() - t0;
  } catch (e) {
    if (id === splitId) status(e.message, true);
    return;
  }
  if (id !== splitId) return;
  const previous = sound;
  sound = next;
  if (!(await split(id))) sound = previous;  // a file that cannot be split leaves the page as it was
}

// --- splitting ---
async function split(id = ++splitId) {
  working(1);
  try {
    return await splitNow(id);
  } finally {
    working(-1);
  }
}

async function splitNow(id) {
  if (!sound) return false;
  const problem = showTexts();
  if (problem) {
    status(problem, true);
    return false;
  }
  const st = settings();
  const progress = $("progress");
  progress.value = 0;
  const long = sound.frames > 10 * sound.rate;
  progress.hidden = !long;
  status(`Splitting ${sound.name}…`);
  let response = null;
  const t0 = performance.now();
  try {
    const msg = { type: "split", rate: sound.rate, settings: st, columns: stripColumns() };
    if (sound.channels) msg.channels = sound.channels;  // decoded here: moved to the worker
    else if (sound.readId) msg.readId = sound.readId;    // read by the worker: those channels
    sound.channels = null;
    sound.readId = 0;
    const done = await ask(msg, {
      progress: (f) => { progress.value = f; },
      response: (r) => { response = r; if (shown && shown.id === id) drawResponse(r); },
    });
    if (id !== splitId) return true;
    phases.split = performance.now() - t0;
    phases.worker = done.meta.timing;
    shown = { id, settings: st, meta: done.meta, sound };
    audio.configure();
    showBands();
    if (response) drawResponse(response);
    progress.hidden = true;
    for (const b of ["download-bands", "download-mix", "download-stems"]) $(b).disabled = false;
    const most = m._sbz_player_max_stages(st.tree);
    $("play").disabled = st.stages > most;
    if (st.stages > most) $("latency").textContent = `Playback takes this tree up to ${most} stages; the downloads take every setting.`;
    $("position").disabled = false;
    const C = sound.count, B = done.meta.bandInfo.length;
    phases.show = performance.now() - t0 - phases.split;
    $("status").dataset.phases = JSON.stringify(phases);
    $("status").dataset.splits = String(Number($("status").dataset.splits || 0) + 1);
    status(`${sound.name}: ${sound.frames} frames, ${C} channel${C > 1 ? "s" : ""} at ${sound.rate} Hz${sound.note}, split into ${B} bands — ready`);
    return true;
  } catch (e) {
    progress.hidden = true;
    if (id === splitId) status(`${sound.name} could not be split: ${e.message}`, true);
    return false;
  }
}

// --- seeing ---
const db = (v) => (v > 0 ? (20 * Math.log10(v)).toFixed(1) : "-inf");

function showBands() {
  const { meta } = shown;
  const body = $("band-table").tBodies[0];
  body.replaceChildren();
  for (const info of meta.bandInfo) {
    const b = info.index, st = meta.stats[b];
    const tr = body.insertRow();
    const cell = (text) => { const td = tr.insertCell(); td.textContent = text; return td; };
    const first = cell(String(b));
    const sw = document.createElement("span");
    sw.className = "swatch";
    sw.style.background = colour(b);
    first.prepend(sw);
    cell(`${fmt(info.low)}–${fmt(info.high)}`);
    cell(fmt(info.rate));
    cell(String(info.samples));
    cell(db(st.peak));
    cell(db(st.rms));
    cell(`${(100 * st.share).toFixed(2)} %`);
    const gain = document.createElement("input");
    Object.assign(gain, { type: "range", min: m._sbz_gain_min_db(), max: m._sbz_gain_max_db(), step: 0.5, value: 0 });
    gain.setAttribute("aria-label", `Gain band ${b}`);
    gain.dataset.band = b;
    const gainText = document.createElement("output");
    gainText.textContent = "0.0";
    gain.addEventListener("input", () => { gainText.textContent = Number(gain.value).toFixed(1); audio.band(b); });
    tr.insertCell().append(gain, " ", gainText);
    for (const kind of ["Mute", "Solo"]) {
      const box = document.createElement("input");
      box.type = "checkbox";
      box.setAttribute("aria-label", `${kind} band ${b}`);
      box.addEventListener("change", () => audio.band(b));
      tr.insertCell().append(box);
    }
  }
  drawStrips();
}

function fmt(hz) { return Number(hz.toPrecision(6)).toString(); }

// Linear gains per band from the controls: mute wins; while any band is soloed only soloed bands sound.
function controls() {
  const B = shown.meta.bandInfo.length;
  const get = (kind, b) => document.querySelector(`[aria-label="${kind} band ${b}"]`);
  const anySolo = Array.from({ length: B }, (_, b) => get("Solo", b).checked).some(Boolean);
  return Array.from({ length: B }, (_, b) => {
    const gainDb = Number(get("Gain", b).value), mute = get("Mute", b).checked, solo = get("Solo", b).checked;
    return { gainDb, mute, solo, linear: mute || (anySolo && !solo) ? 0 : Math.pow(10, gainDb / 20) };
  });
}

// One strip per band over the input's time axis: band sample i stands for input time
// (i * decimation - path delay) / rate, so a transient lines up from band to band.
function drawStrips() {
  const canvas = $("strip-canvas");
  const { meta, sound: s } = shown;
  // The playhead reads back the pixels it covers at every move.
  const B = meta.bandInfo.length;
  const width = meta.envelopes[0].env.length / 2;
  const strip = B > 32 ? 12 : B > 12 ? 24 : 48;
  const axis = 22;
  canvas.width = width * devicePixelRatio;
  canvas.height = (B * strip + axis) * devicePixelRatio;
  canvas.style.height = `${B * strip + axis}px`;
  const g = canvas.getContext("2d", { willReadFrequently: true });
  g.scale(devicePixelRatio, devicePixelRatio);
  g.clearRect(0, 0, width, B * strip + axis);
  const duration = s.frames / s.rate;
  const view = stripView();
  const sgram = view === "spectrogram" ? shown.spectrogram : null;
  if (view === "spectrogram" && !sgram) askSpectrogram();
  const range = sgram ? spectrogramRange(sgram) : null;
  for (let k = 0; k < B; ++k) {
    const b = B - 1 - k;  // highest band on top
    const y0 = k * strip, mid = y0 + strip / 2;
    if (sgram) {
      drawSpectrogram(g, sgram[b], range, y0, width, strip);
      const info = meta.bandInfo[b];
      const label = `band ${b}  ${fmt(info.low)}–${fmt(info.high)} Hz`;
      g.font = "10px system-ui";
      g.fillStyle = "rgba(255, 255, 255, 0.8)";
      g.fillRect(2, y0 + 1, g.measureText(label).width + 4, 13);
      g.fillStyle = "#1d2330";
      g.fillText(label, 4, y0 + 11);
    } else if (view === "waveform") {
      const { env, peak } = meta.envelopes[b];
      const scale = peak > 0 ? (strip / 2 - 1) / peak : 0;
      g.fillStyle = colour(b);
      for (let x = 0; x < width; ++x) {
        const lo = env[2 * x], hi = env[2 * x + 1];
        g.fillRect(x, mid - hi * scale, 1, Math.max(1, (hi - lo) * scale));
      }
    }
    if (!sgram) {
      g.fillStyle = "#5b6475";
      g.font = "10px system-ui";
      g.fillText(`band ${b}`, 4, y0 + 11);
    }
    g.strokeStyle = "#d5dae3";
    g.beginPath();
    g.moveTo(0, y0 + strip - 0.5);
    g.lineTo(width, y0 + strip - 0.5);
    g.stroke();
  }
  // The time axis, in seconds of the input.
  const ya = B * strip;
  g.fillStyle = "#5b6475";
  const step = niceStep(duration / 8);
  for (let t = 0; t <= duration; t += step) {
    const x = (t / duration) * width;
    g.fillRect(x, ya, 1, 5);
    g.fillText(`${+t.toFixed(3)} s`, Math.min(x + 2, width - 40), ya + 16);
  }
  canvas.style.width = `${width}px`;
  // What the strips show (for scripts): "waveform", "spectrogram", or "pending" while it is computed.
  canvas.dataset.view = sgram ? "spectrogram" : view === "waveform" ? "waveform" : "pending";
  canvas.setAttribute("aria-label", view === "waveform" ? "Each band's waveform over time, on one time axis"
    : "Each band's spectrogram over time, on one time axis, from its low edge (bottom) to its high edge (top)");
  $("strip-view-hint").textContent = !sgram ? (view === "waveform" ? "" : "Computing the spectrogram…")
    : `Each band from its low edge (bottom) to its high edge (top); ${range.top.toFixed(0)} to ${range.floor.toFixed(0)} dB of a full-scale sine.`;
  shown.strip = { width, height: B * strip, duration };
  playheadImage = null;  // what it covered was on the canvas before this drawing
  drawPlayhead(audio.position);
}

function stripView() { return $("view-spectrogram").checked ? "spectrogram" : "waveform"; }

// The spectrogram of the split on show, computed by the worker from its bands the first time the view
// is shown; a split made meanwhile has its own.
async function askSpectrogram() {
  const s = shown;
  if (!s || s.spectrogramAsked) return;
  s.spectrogramAsked = true;
  working(1);
  try {
    const r = await ask({ type: "spectrogram", columns: s.meta.envelopes[0].env.length / 2 });
    if (shown !== s || r.split !== s.meta.split) return;
    s.spectrogram = r.bands;
    drawStrips();
  } catch (e) {
    s.spectrogramAsked = false;
    if (shown === s) status(`The spectrogram could not be computed: ${e.message}`, true);
  } finally {
    working(-1);
  }
}

// One colour scale for every band, so that bands compare: 90 dB down from the loudest bin of any.
const kSpectrogramSpanDb = 90;
function spectrogramRange(sgram) {
  let top = -Infinity;
  for (const { db } of sgram) for (let i = 0; i < db.length; ++i) if (db[i] > top) top = db[i];
  top = Math.ceil(Math.min(top, 10));
  return { top, floor: top - kSpectrogramSpanDb };
}

// Dark to light, brightness rising with the level throughout.
const ramp = [[0, 0, 4], [40, 11, 84], [101, 21, 110], [159, 42, 99], [212, 72, 66], [245, 125, 21], [250, 193, 39], [252, 255, 164]];
function rampColour(t, out, at) {
  const u = Math.max(0, Math.min(1, t)) * (ramp.length - 1), i = Math.min(ramp.length - 2, Math.floor(u)), f = u - i;
  for (let c = 0; c < 3; ++c) out[at + c] = ramp[i][c] + f * (ramp[i + 1][c] - ramp[i][c]);
  out[at + 3] = 255;
}

// A band's rows (bin 0, its low edge, at the bottom) stretched over its strip.
function drawSpectrogram(g, { rows, columns, db }, { top, floor }, y0, width, strip) {
  const image = new ImageData(columns, rows);
  for (let r = 0; r < rows; ++r) {
    const line = (rows - 1 - r) * columns;
    for (let x = 0; x < columns; ++x) rampColour((db[r * columns + x] - floor) / (top - floor), image.data, 4 * (line + x));
  }
  const tile = document.createElement("canvas");
  tile.width = columns;
  tile.height = rows;
  tile.getContext("2d").putImageData(image, 0, 0);
  g.imageSmoothingEnabled = true;
  g.drawImage(tile, 0, y0, width, strip - 1);
}

// Columns of the strips: the canvas's width in CSS pixels.
function stripColumns() { return Math.max(200, Math.round($("strips").clientWidth || 900)); }

function niceStep(x) {
  const e = Math.pow(10, Math.floor(Math.log10(x || 1)));
  return [1, 2, 5, 10].map((k) => k * e).find((v) => v >= x) || e;
}

let playheadImage = null;  // the strip pixels under the playhead, put back when it moves
function drawPlayhead(frame) {
  if (!shown || !shown.strip) return;
  const canvas = $("strip-canvas");
  const g = canvas.getContext("2d", { willReadFrequently: true });
  const { width, height } = shown.strip;
  const frames = shown.sound.frames;
  if (playheadImage) g.putImageData(playheadImage.data, playheadImage.x, 0);
  const x = Math.round((Math.max(0, Math.min(frame, frames)) / frames) * width * devicePixelRatio);
  playheadImage = { data: g.getImageData(x, 0, 2, height * devicePixelRatio), x };
  g.save();
  g.setTransform(1, 0, 0, 1, 0, 0);
  g.fillStyle = "#c23b3b";
  g.fillRect(x, 0, 2, height * devicePixelRatio);
  g.restore();
}

// As the tool draws it: each band's power for a sine against frequency (log for the octave tree).
function drawResponse({ freqs, gainDb }) {
  const canvas = $("response");
  const width = canvas.clientWidth || 900, height = 320;
  canvas.width = width * devicePixelRatio;
  canvas.height = height * devicePixelRatio;
  canvas.style.height = `${height}px`;
  const g = canvas.getContext("2d");
  g.scale(devicePixelRatio, devicePixelRatio);
  const left = 48, right = 10, top = 10, bottom = 30;
  const octave = shown.settings.tree === 1;
  const f0 = freqs[0], f1 = freqs[freqs.length - 1];
  const X = (f) => left + (width - left - right) * (octave ? Math.log(f / f0) / Math.log(f1 / f0) : (f - f0) / (f1 - f0));
  const lo = -100, hi = 5;
  const Y = (d) => top + (height - top - bottom) * (hi - Math.max(lo, Math.min(hi, d))) / (hi - lo);
  g.clearRect(0, 0, width, height);
  g.strokeStyle = "#d5dae3";
  g.fillStyle = "#5b6475";
  g.font = "10px system-ui";
  for (let d = 0; d >= lo; d -= 20) {
    g.beginPath(); g.moveTo(left, Y(d)); g.lineTo(width - right, Y(d)); g.stroke();
    g.fillText(`${d} dB`, 4, Y(d) + 3);
  }
  const ticks = octave ? [20, 50, 100, 200, 500, 1000, 2000, 5000, 10000, 20000, 50000].filter((f) => f >= f0 && f <= f1)
                       : Array.from({ length: 6 }, (_, i) => f0 + ((f1 - f0) * i) / 5);
  for (const f of ticks) {
    g.beginPath(); g.moveTo(X(f), top); g.lineTo(X(f), height - bottom); g.stroke();
    g.fillText(f >= 1000 ? `${+(f / 1000).toFixed(1)} kHz` : `${Math.round(f)} Hz`, X(f) - 14, height - bottom + 14);
  }
  gainDb.forEach((row, b) => {
    g.strokeStyle = colour(b);
    g.lineWidth = 1.5;
    g.beginPath();
    row.forEach((d, i) => (i ? g.lineTo(X(freqs[i]), Y(d)) : g.moveTo(X(freqs[i]), Y(d))));
    g.stroke();
  });
  g.lineWidth = 1;
  g.fillStyle = "#1d2330";
  g.fillText(`${octave ? "octave" : "uniform"} tree, ${shown.settings.stages} stages, ${$("filter").selectedOptions[0].text}, frame ${shown.settings.frame}, fs ${shown.sound.rate} Hz`, left, height - 4);
}

// --- hearing ---
// The worklet's module: a Blob URL, except on a file:// page, where Chromium refuses a worklet from a
// blob:null URL and takes the same script as a data: URL.
function workletUrl() {
  if (location.protocol !== "file:") return URL.createObjectURL(new Blob([workletSource], { type: "text/javascript" }));
  const bytes = new TextEncoder().encode(workletSource);
  let binary = "";
  for (let i = 0; i < bytes.length; i += 0x8000) binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return `data:text/javascript;base64,${btoa(binary)}`;
}

const audio = {
  context: null, node: null, rate: 0, position: 0, playing: false, latency: 0,
  async ensure(rate) {
    if (this.context && this.rate === rate) return;
    if (this.context) await this.context.close();
    this.context = new AudioContext({ sampleRate: rate, latencyHint: "interactive" });
    this.rate = rate;
    await this.context.audioWorklet.addModule(workletUrl());
    this.node = new AudioWorkletNode(this.context, "subbandizer-player", { numberOfInputs: 0, outputChannelCount: [2] });
    this.node.connect(this.context.destination);
    await new Promise((resolve) => {
      this.node.port.onmessage = (e) => { if (e.data.type === "ready") resolve(); };
      this.node.port.postMessage({ type: "init", wasm: wasmBytes.slice().buffer });
    });
    this.node.port.onmessage = (e) => this.message(e.data);
  },
  message(msg) {
    if (msg.type === "position") this.show(msg.frame);
    else if (msg.type === "ended") this.stop(true);
    else if (msg.type === "latency") {
      this.latency = msg.latency;
      $("latency").textContent = `Playback latency ${msg.latency} samples (${(1000 * msg.latency / this.rate).toFixed(1)} ms), compensated: the playhead shows what is heard.`;
    } else if (msg.type === "load-stats" && this.onStats) this.onStats(msg);
  },
  // After every split: the worklet plays the new settings, from the start. The sound itself goes to the
  // worklet with the first Play.
  configure() {
    if (this.playing) this.stop(false);
    if (this.node && this.sound === shown.sound) this.select();
    this.show(0);
  },
  select() {
    const st = shown.settings;
    this.node.port.postMessage({ type: "select", tree: st.tree, stages: st.stages, filter: st.filter });
    this.node.port.postMessage({ type: "bypass", on: $("bypass").checked });
    controls().forEach((c, b) => this.node.port.postMessage({ type: "band", band: b, gainDb: c.gainDb, mute: c.mute, solo: c.solo }));
    this.seek(0);
  },
  async load() {
    const s = shown.sound;
    await this.ensure(s.rate);
    const r = await ask({ type: "source" });
    this.node.port.postMessage({ type: "load", channels: r.channels, rate: s.rate }, r.channels.map((c) => c.buffer));
    this.sound = s;
    this.select();
  },
  band(b) {
    if (!this.node || !shown) return;
    const c = controls()[b];
    this.node.port.postMessage({ type: "band", band: b, gainDb: c.gainDb, mute: c.mute, solo: c.solo });
    const all = controls();  // a solo changes every band's gain
    all.forEach((c, k) => k !== b && this.node.port.postMessage({ type: "band", band: k, gainDb: c.gainDb, mute: c.mute, solo: c.solo }));
  },
  async toggle() {
    if (!shown) return;
    if (!this.node || this.sound !== shown.sound || this.rate !== shown.sound.rate) await this.load();
    await this.context.resume();
    this.playing = !this.playing;
    this.node.port.postMessage({ type: "play", on: this.playing });
    $("play").textContent = this.playing ? "Pause" : "Play";
  },
  stop(ended) {
    this.playing = false;
    if (this.node) this.node.port.postMessage({ type: "play", on: false });
    $("play").textContent = "Play";
    if (ended) this.seek(0);
  },
  seek(frame) {
    if (this.node) this.node.port.postMessage({ type: "seek", frame });
    this.show(frame);
  },
  show(frame) {
    this.position = frame;
    if (!shown) return;
    const frames = shown.sound.frames;
    $("position").value = String(Math.max(0, Math.min(1, frame / frames)));
    $("time").textContent = `${(Math.max(0, frame) / shown.sound.rate).toFixed(3)} s`;
    drawPlayhead(frame);
  },
};

// --- taking home ---
function save(bytes, name, type) {
  const a = document.createElement("a");
  a.href = URL.createObjectURL(new Blob([bytes], { type }));
  a.download = name;
  document.body.append(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(a.href), 60000);
}

// The band folder's manifest, as the tool writes it; the worker adds the band files and zips them.
function manifest() {
  const { meta, settings: st, sound: s } = shown;
  const version = m.UTF8ToString(m._sbz_version());
  return {
    format: "subbandize band folder", format_version: 1,
    tool: { name: "subbandize", version },
    module: { name: m.UTF8ToString(m._sbz_effect_name()), version },
    settings: { tree: st.tree === 1 ? "octave" : "uniform", stages: st.stages, filter: meta.filterKey,
                filter_label: $("filter").selectedOptions[0].text, filter_value: st.filter, layout: "parallel", frame: st.frame },
    input: { name: s.name, frames: s.frames, channels: s.count, rate: s.rate, sample_format: s.format },
    bank_delay: meta.delay, padding: meta.padding, flush: meta.flush, blocks: meta.blocks, sign_rule: "per-block",
    sample_format: "f32", files: meta.bandInfo.map((b) => b.file),
    bands: meta.bandInfo.map((b) => ({ index: b.index, file: b.file, low_hz: b.low, high_hz: b.high, rate: b.rate, samples: b.samples,
                                       samples_per_block: b.samplesPerBlock, offset: 0 })),
  };
}

async function busy(button, what, job) {
  const b = $(button);
  b.disabled = true;
  status(`${what}…`);
  try {
    await job();
    status(`${what}: done — ready`);
  } catch (e) {
    status(`${what} failed: ${e.message}`, true);
  } finally {
    b.disabled = false;
  }
}

// --- wiring ---
async function main() {
  const compiled = await WebAssembly.compile(wasmBytes);
  m = await instantiate(compiled);
  fillSettings();
  showTexts();
  await startWorker();
  $("file").addEventListener("change", () => {
    const f = $("file").files[0];
    $("file").value = "";  // so that the same file can be opened again
    if (f) open(f);
  });
  for (const id of ["tree", "stages", "filter", "frame"])
    $(id).addEventListener("change", () => { if (sound) split(); else { const p = showTexts(); if (p) status(p, true); } });
  document.addEventListener("dragover", (e) => { e.preventDefault(); $("open").classList.add("over"); });
  document.addEventListener("dragleave", () => $("open").classList.remove("over"));
  document.addEventListener("drop", (e) => {
    e.preventDefault();
    $("open").classList.remove("over");
    const f = e.dataTransfer && e.dataTransfer.files[0];
    if (f) open(f);
  });
  $("play").addEventListener("click", () => audio.toggle());
  $("position").addEventListener("input", () => shown && audio.seek(Number($("position").value) * shown.sound.frames));
  $("bypass").addEventListener("change", () => audio.node && audio.node.port.postMessage({ type: "bypass", on: $("bypass").checked }));
  $("download-bands").addEventListener("click", () => busy("download-bands", "Writing the band folder", async () => {
    const r = await ask({ type: "folder", manifest: manifest(), stem: shown.sound.stem });
    save(r.bytes, `${shown.sound.stem}-bands.zip`, "application/zip");
  }));
  $("download-mix").addEventListener("click", () => busy("download-mix", "Writing the mix", async () => {
    const r = await ask({ type: "mix", gains: controls().map((c) => c.linear) });
    save(writeWav(r.channels, shown.sound.rate), `${shown.sound.stem}-mix.wav`, "audio/wav");
  }));
  $("download-stems").addEventListener("click", () => busy("download-stems", "Writing the stems", async () => {
    const r = await ask({ type: "stems", stem: `${shown.sound.stem}-stems` });
    save(r.bytes, `${shown.sound.stem}-stems.zip`, "application/zip");
  }));
  window.addEventListener("resize", () => shown && drawStrips());
  for (const id of ["view-waveform", "view-spectrogram"]) $(id).addEventListener("change", () => shown && drawStrips());
  status("Open a recording to split it.");
}

// For the bench script: the playback player's cost per render quantum, on this thread (the same
// WebAssembly code the worklet runs), over a noise input.
window.subbandizerBench = {
  playerLoad({ tree, stages, filter, rate, quanta }) {
    const p = m._sbz_player_new(rate);
    try {
      if (!m._sbz_player_select(p, tree, stages, filter)) throw new Error("no such configuration");
      const bands = tree === 1 ? stages + 1 : 1 << stages;
      let seed = 1;
      const run = (n) => {
        for (let q = 0; q < n; ++q) {
          const x = new Float32Array(m.HEAPU8.buffer, m._sbz_player_in(p), 128);
          for (let i = 0; i < 128; ++i) x[i] = ((seed = (seed * 1103515245 + 12345) >>> 0) / 2 ** 32 - 0.5) * 0.5;
          m._sbz_player_process(p, 128);
        }
      };
      run(1000);  // warm
      const t0 = performance.now();
      run(quanta);
      const ms = (performance.now() - t0) / quanta;
      return { bands, msPerQuantum: ms, quantumMs: (1000 * 128) / rate };
    } finally {
      m._sbz_player_free(p);
    }
  },
  // A sine through the player, band `band` muted at `at` seconds: the largest change from one output sample
  // to the next before the mute (the sine's own) and after it.
  controlStep({ tree, stages, filter, rate, band, freq, at }) {
    const p = m._sbz_player_new(rate);
    try {
      if (!m._sbz_player_select(p, tree, stages, filter)) throw new Error("no such configuration");
      const quanta = Math.ceil((2 * at * rate) / 128), switchAt = Math.round((at * rate) / 128);
      let steady = 0, after = 0, last = 0;
      for (let q = 0; q < quanta; ++q) {
        if (q === switchAt) m._sbz_player_band(p, band, 0, 1, 0);
        const x = new Float32Array(m.HEAPU8.buffer, m._sbz_player_in(p), 128);
        for (let i = 0; i < 128; ++i) x[i] = 0.5 * Math.sin((2 * Math.PI * freq * (q * 128 + i)) / rate);
        m._sbz_player_process(p, 128);
        const y = new Float32Array(m.HEAPU8.buffer, m._sbz_player_out(p), 128);
        for (let i = 0; i < 128; ++i) {
          const d = Math.abs(y[i] - last);
          last = y[i];
          if (q < switchAt && q > switchAt / 2) steady = Math.max(steady, d);
          else if (q >= switchAt) after = Math.max(after, d);
        }
      }
      return { steady, after, end: Math.abs(last) };
    } finally {
      m._sbz_player_free(p);
    }
  },
  workletStats() {
    return new Promise((resolve) => {
      if (!audio.node) return resolve(null);
      audio.onStats = (s) => resolve({ ...s, state: audio.context.state });
      audio.node.port.postMessage({ type: "load-stats" });
    });
  },
};

main().catch((e) => status(`The page could not start: ${e.message}`, true));
