// The strips: every band over the input's time axis, as a waveform or a spectrogram, and the playhead.
// Band sample i stands for input time (i * decimation - path delay) / rate, so a transient lines up from
// band to band. The strips show a window of the input's frames [from, from + frames): the whole file
// first; zoom and pan move it, and the worker draws each band's envelope (or spectrogram) anew for it.
import { $, shown } from "./state.js";
import { colour, fmt, hzText, niceStep, theme, sizeCanvas, drawTicks } from "./format.js";
import { status, working } from "./status.js";
import { ask } from "./messages.js";
import { audio } from "./audio.js";

const kAxis = 40;        // the time axis under the strips: ticks, their labels and its title
const kMinFrames = 256;  // the narrowest window

// What the strips show now: the window, the data drawn for it and where it was drawn.
let view = null;  // { split, from, frames, envelopes, sgram, layout }
let playheadImage = null;  // the strip pixels under the playhead, put back when it moves

// The label gutter left of the data (the band names and amplitude scales sit there, clear of the data).
function gutter(width) { return width < 560 ? 70 : 128; }
function stripHeight(bands) { return bands > 32 ? 12 : bands > 12 ? 24 : 48; }

// Columns of the strips' data: the canvas's width in CSS pixels less the gutter.
export function stripColumns() {
  const width = Math.round($("strips").clientWidth || 900);
  return Math.max(100, width - gutter(width) - 8);
}

function stripView() { return $("view-spectrogram").checked ? "spectrogram" : "waveform"; }

export function clearStrips() {
  view = null;
  playheadImage = null;
  const canvas = $("strip-canvas");
  canvas.width = canvas.width;  // cleared
  canvas.style.height = "10px";
  canvas.dataset.view = "none";
  $("strip-view-hint").textContent = "";
  $("strip-window").textContent = "";
  $("colour-bar").hidden = true;
}

// The window of the split on show, kept across redraws of the same split.
function windowOf() {
  const frames = shown.sound.frames;
  if (!view || view.split !== shown.meta.split) {
    view = { split: shown.meta.split, from: 0, frames, envelopes: null, sgram: null, columns: 0, asked: {} };
  }
  return view;
}

// The window moved to [from, from + frames), held inside the file.
function moveWindow(from, frames) {
  if (!shown) return;
  const total = shown.sound.frames;
  const w = windowOf();
  frames = Math.round(Math.max(Math.min(kMinFrames, total), Math.min(total, frames)));
  from = Math.round(Math.max(0, Math.min(total - frames, from)));
  if (from === w.from && frames === w.frames) return;
  w.from = from;
  w.frames = frames;
  w.envelopes = null;
  w.sgram = null;
  w.asked = {};
  drawStrips();
}

export function zoom(factor, centre) {
  if (!shown) return;
  const w = windowOf();
  const c = centre === undefined ? w.from + w.frames / 2 : centre;
  const frames = w.frames / factor;
  moveWindow(c - (c - w.from) / factor, frames);
}
export function pan(fraction) {
  if (!shown) return;
  const w = windowOf();
  moveWindow(w.from + fraction * w.frames, w.frames);
}
export function wholeFile() { if (shown) moveWindow(0, shown.sound.frames); }

// The data for the window at these columns: the split's own envelopes for the whole file, else asked
// of the worker (the strips are drawn again when they come).
function dataFor(w, columns, kind) {
  const whole = w.from === 0 && w.frames === shown.sound.frames;
  if (kind === "waveform") {
    if (w.envelopes && w.columns === columns) return w.envelopes;
    if (whole && shown.meta.envelopes[0].env.length / 2 === columns) {
      w.envelopes = shown.meta.envelopes;  // the split's own, drawn for the whole file at these columns
      w.columns = columns;
      return w.envelopes;
    }
  } else if (w.sgram && w.sgramColumns === columns) {
    return w.sgram;
  }
  const key = `${kind}:${columns}:${w.from}:${w.frames}`;
  if (w.asked[key]) return null;
  w.asked[key] = true;
  const s = shown;
  working(1);
  ask({ type: kind === "waveform" ? "strips" : "spectrogram", columns, from: w.from, frames: w.frames, split: s.meta.split })
    .then((r) => {
      if (shown !== s || view !== w || r.split !== s.meta.split || `${kind}:${columns}:${w.from}:${w.frames}` !== key) return;
      if (kind === "waveform") { w.envelopes = r.envelopes; w.columns = columns; }
      else { w.sgram = r.bands; w.sgramColumns = columns; }
      drawStrips();
    })
    .catch((e) => { if (shown === s) status(`The strips could not be drawn: ${e.message}`, true); })
    .finally(() => working(-1));
  return null;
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
function drawSpectrogram(g, { rows, columns, db }, { top, floor }, x0, y0, width, strip) {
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
  g.drawImage(tile, x0, y0, width, strip - 1);
}

// The colour bar beside the view choice: the ramp from the floor to the top, in dB of a full-scale sine.
function drawColourBar({ top, floor }) {
  const bar = $("colour-bar");
  bar.hidden = false;
  const { g, width, height } = sizeCanvas(bar, 24, undefined, 260);
  const w = width - 8;
  const image = new ImageData(Math.max(1, Math.round(w)), 1);
  for (let x = 0; x < image.width; ++x) rampColour(x / (image.width - 1), image.data, 4 * x);
  const tile = document.createElement("canvas");
  tile.width = image.width;
  tile.height = 1;
  tile.getContext("2d").putImageData(image, 0, 0);
  g.imageSmoothingEnabled = false;
  g.drawImage(tile, 4, 0, w, 10);
  g.fillStyle = theme("--fg");
  g.font = "10px system-ui";
  const step = 30;
  const ticks = [];
  for (let d = Math.ceil(floor / step) * step; d <= top; d += step) ticks.push([4 + (w * (d - floor)) / (top - floor), `${d} dB`]);
  drawTicks(g, ticks, 0, width, height - 2);
  bar.setAttribute("aria-label", `Colour bar: dark is ${floor} dB, light is ${top} dB of a full-scale sine`);
}

function timeText(t, step) {
  const digits = Math.max(0, Math.min(6, -Math.floor(Math.log10(step) + 1e-9)));
  return `${t.toFixed(digits)} s`;
}

// Every band's waveform into one image of the data area, in device pixels: per column a bar from its
// lowest to its highest sample, each strip scaled to +- its band's peak (a few million pixels written
// here cost less than a canvas call per column and band).
function drawWaveforms(g, data, meta, left, columns, strip) {
  const B = meta.bandInfo.length, dpr = devicePixelRatio;
  const W = Math.round(columns * dpr), H = Math.round(B * strip * dpr);
  const image = g.createImageData(W, H), px = new Uint32Array(image.data.buffer);
  const little = new Uint8Array(new Uint32Array([1]).buffer)[0] === 1;
  for (let k = 0; k < B; ++k) {
    const b = B - 1 - k;
    const hex = colour(b), rgb = [1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16));
    const word = little ? (255 << 24) | (rgb[2] << 16) | (rgb[1] << 8) | rgb[0] : (rgb[0] << 24) | (rgb[1] << 16) | (rgb[2] << 8) | 255;
    const { env } = data[b], peak = meta.envelopes[b].peak;
    const scale = peak > 0 ? (strip / 2 - 1) / peak : 0, mid = k * strip + strip / 2;
    for (let x = 0; x < columns; ++x) {
      const top = mid - env[2 * x + 1] * scale, height = Math.max(1, (env[2 * x + 1] - env[2 * x]) * scale);
      const r0 = Math.max(0, Math.floor(top * dpr)), r1 = Math.min(H, Math.max(r0 + 1, Math.ceil((top + height) * dpr)));
      const c0 = Math.floor(x * dpr), c1 = Math.max(c0 + 1, Math.floor((x + 1) * dpr));
      for (let r = r0; r < r1; ++r) px.fill(word, r * W + c0, r * W + Math.min(W, c1));
    }
  }
  g.putImageData(image, Math.round(left * dpr), 0);
}

export function drawStrips() {
  if (!shown) return;
  const canvas = $("strip-canvas");
  const { meta, sound: s } = shown;
  const B = meta.bandInfo.length;
  const strip = stripHeight(B);
  const kind = stripView();
  const w = windowOf();
  const full = Math.round($("strips").clientWidth || 900);
  const left = gutter(full), columns = stripColumns();
  const data = dataFor(w, columns, kind);
  const { g, width } = sizeCanvas(canvas, B * strip + kAxis, { willReadFrequently: true });
  const fg = theme("--fg"), muted = theme("--muted"), line = theme("--line");
  g.clearRect(0, 0, width, B * strip + kAxis);
  const range = kind === "spectrogram" && data ? spectrogramRange(data) : null;
  if (data && !range) drawWaveforms(g, data, meta, left, columns, strip);
  for (let k = 0; k < B; ++k) {
    const b = B - 1 - k;  // highest band on top
    const y0 = k * strip, mid = y0 + strip / 2;
    const info = meta.bandInfo[b], peak = meta.envelopes[b].peak;
    if (data && range) {
      drawSpectrogram(g, data[b], range, left, y0, columns, strip);
    }
    // The gutter: the band, its range, and the amplitude scale (the strip spans +-peak, the band's
    // largest sample in the whole file; a spectrogram strip spans the band's range).
    g.fillStyle = colour(b);
    g.fillRect(0, y0 + 2, 3, strip - 4);
    g.fillStyle = fg;
    g.font = strip >= 24 ? "11px system-ui" : "9px system-ui";
    const scaleText = range ? `${hzText(info.low)}–${hzText(info.high)}` : `±${peak > 0 ? peak.toPrecision(2) : "0"}`;
    if (strip >= 48) {
      g.fillText(`band ${b}`, 6, y0 + 13);
      g.fillStyle = muted;
      g.font = "10px system-ui";
      g.fillText(range ? "" : `${fmt(info.low)}–${fmt(info.high)} Hz`, 6, y0 + 27, left - 10);
      g.fillText(range ? scaleText : `scale ${scaleText}`, 6, y0 + 41, left - 10);
    } else if (strip >= 24) {
      g.fillText(`band ${b}`, 6, y0 + 11);
      g.fillStyle = muted;
      g.font = "9px system-ui";
      g.fillText(scaleText, 6, y0 + 21, left - 10);
    } else {
      g.fillText(`${b}`, 6, y0 + 9);
    }
    if (!range && strip >= 24) {  // the scale's marks at the strip's edge
      g.fillStyle = muted;
      g.fillRect(left - 4, y0 + 1, 3, 1);
      g.fillRect(left - 4, mid, 3, 1);
      g.fillRect(left - 4, y0 + strip - 2, 3, 1);
    }
    g.strokeStyle = line;
    g.beginPath();
    g.moveTo(left, y0 + strip - 0.5);
    g.lineTo(left + columns, y0 + strip - 0.5);
    g.stroke();
  }
  // The time axis, in seconds of the input, for the window.
  const ya = B * strip;
  const t0 = w.from / s.rate, span = w.frames / s.rate;
  g.fillStyle = muted;
  g.font = "10px system-ui";
  const step = niceStep(span / Math.max(2, Math.floor(columns / 70)));
  const ticks = [];
  for (let t = Math.ceil(t0 / step) * step; t <= t0 + span + 1e-9; t += step) ticks.push([left + ((t - t0) / span) * columns, timeText(t, step)]);
  const kept = drawTicks(g, ticks, left, left + columns, ya + 16);
  for (const { x } of kept) g.fillRect(x, ya, 1, 5);
  canvas.dataset.ticks = JSON.stringify(kept);
  g.fillStyle = fg;
  g.fillText("Time (s) of the input", left, ya + 33);
  // What the strips show (for scripts): "waveform", "spectrogram", or "pending" while it is computed.
  canvas.dataset.view = !data ? "pending" : range ? "spectrogram" : "waveform";
  canvas.dataset.layout = JSON.stringify({ left, columns, strip, axis: kAxis, bands: B, from: w.from, frames: w.frames });
  const where = w.frames === s.frames ? "the whole file" : `${t0.toFixed(3)} s to ${(t0 + span).toFixed(3)} s`;
  canvas.setAttribute("aria-label", (kind === "waveform"
    ? `Each band's waveform over time, ${B} strips from band ${B - 1} (top) to band 0, showing ${where}`
    : `Each band's spectrogram over time, ${B} strips from band ${B - 1} (top) to band 0, each from its low edge (bottom) to its high edge (top), showing ${where}`));
  $("strip-window").textContent = `Showing ${where}.`;
  if (range) drawColourBar(range);
  else $("colour-bar").hidden = true;
  $("strip-view-hint").textContent = kind === "waveform" ? "Each strip spans ± its band's largest sample (its scale, left)."
    : !range ? "Computing the spectrogram…"
    : `Each band from its low edge (bottom) to its high edge (top); ${range.top.toFixed(0)} to ${range.floor.toFixed(0)} dB of a full-scale sine.`;
  w.layout = { left, columns, strip, bands: B, range, data };
  playheadImage = null;  // what it covered was on the canvas before this drawing
  drawPlayhead(audio.position);
}

export function drawPlayhead(frame) {
  if (!shown || !view || !view.layout) return;
  const canvas = $("strip-canvas");
  const g = canvas.getContext("2d", { willReadFrequently: true });
  const { left, columns, strip, bands } = view.layout;
  const height = Math.round(bands * strip * devicePixelRatio);
  if (playheadImage) g.putImageData(playheadImage.data, playheadImage.x, 0);
  playheadImage = null;
  const u = (frame - view.from) / view.frames;
  if (u < 0 || u > 1) return;
  const x = Math.round((left + u * columns) * devicePixelRatio);
  playheadImage = { data: g.getImageData(x, 0, 2, height), x };
  g.save();
  g.setTransform(1, 0, 0, 1, 0, 0);
  g.fillStyle = theme("--playhead");
  g.fillRect(x, 0, 2, height);
  g.restore();
}

// Where a point of the canvas (CSS pixels) lies: the band, the input frame, and the column; null off
// the data.
function pointAt(x, y) {
  if (!shown || !view || !view.layout) return null;
  const { left, columns, strip, bands } = view.layout;
  if (x < left || x >= left + columns || y < 0 || y >= bands * strip) return null;
  const k = Math.floor(y / strip), column = Math.floor(x - left);
  return { band: bands - 1 - k, column, frame: view.from + ((x - left) / columns) * view.frames, yIn: (y - k * strip) / strip };
}

function readout(p) {
  const { meta, sound: s } = shown;
  const info = meta.bandInfo[p.band];
  const t = `${(p.frame / s.rate).toFixed(4)} s`;
  const { data, range } = view.layout;
  if (!data) return `band ${p.band} · ${t}`;
  if (range) {
    const { rows, columns, db } = data[p.band];
    const row = Math.max(0, Math.min(rows - 1, Math.floor((1 - p.yIn) * rows)));
    const f = info.low + ((row + 0.5) / rows) * (info.high - info.low);
    const level = db[row * columns + Math.min(columns - 1, p.column)];
    return `band ${p.band} · ${t} · ${hzText(f)} · ${level.toFixed(1)} dB`;
  }
  const { env } = data[p.band];
  const lo = env[2 * p.column], hi = env[2 * p.column + 1];
  const a = Math.max(Math.abs(lo), Math.abs(hi));
  return `band ${p.band} · ${t} · peak ${a > 0 ? `${(20 * Math.log10(a)).toFixed(1)} dBFS` : "silence"}`;
}

function place(box, container, x, y) {
  box.hidden = false;
  const w = box.offsetWidth, h = box.offsetHeight, W = container.clientWidth;
  box.style.left = `${Math.max(0, Math.min(W - w, x + 12))}px`;
  box.style.top = `${Math.max(0, y - h - 8)}px`;
}

// Hover, click to seek, drag to pan, wheel and keys to zoom.
export function wireStrips() {
  const canvas = $("strip-canvas"), box = $("strip-readout"), container = $("strips");
  let drag = null;
  const local = (e) => { const r = canvas.getBoundingClientRect(); return [e.clientX - r.left, e.clientY - r.top]; };
  canvas.addEventListener("pointermove", (e) => {
    const [x, y] = local(e);
    if (drag) {
      const dx = x - drag.x;
      if (Math.abs(dx) > 3) drag.moved = true;
      if (drag.moved && view && view.layout) {
        moveWindow(drag.from - (dx / view.layout.columns) * view.frames, view.frames);
      }
      return;
    }
    const p = pointAt(x, y);
    if (!p) { box.hidden = true; return; }
    box.textContent = readout(p);
    place(box, container, x, y);
  });
  canvas.addEventListener("pointerleave", () => { box.hidden = true; });
  canvas.addEventListener("pointerdown", (e) => {
    if (!view) return;
    const [x] = local(e);
    drag = { x, from: view.from, moved: false };
    canvas.setPointerCapture(e.pointerId);
  });
  canvas.addEventListener("pointerup", (e) => {
    const d = drag;
    drag = null;
    if (!d || d.moved) return;
    const p = pointAt(...local(e));
    if (p) audio.seek(Math.round(p.frame));
  });
  canvas.addEventListener("wheel", (e) => {
    if (!view || !view.layout) return;
    const p = pointAt(...local(e));
    if (!p) return;
    e.preventDefault();
    zoom(e.deltaY < 0 ? 1.5 : 1 / 1.5, p.frame);
  }, { passive: false });
  canvas.addEventListener("keydown", (e) => {
    const keys = { ArrowLeft: () => pan(-0.2), ArrowRight: () => pan(0.2), "+": () => zoom(2), "=": () => zoom(2), "-": () => zoom(0.5),
                   Home: () => wholeFile() };
    if (keys[e.key]) { e.preventDefault(); keys[e.key](); }
  });
  $("zoom-in").addEventListener("click", () => zoom(2));
  $("zoom-out").addEventListener("click", () => zoom(0.5));
  $("zoom-all").addEventListener("click", () => wholeFile());
}
