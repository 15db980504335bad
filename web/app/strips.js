// The strips: every band over the input's time axis, as a waveform or a spectrogram, and the playhead.
import { $, shown } from "./state.js";
import { colour, fmt, niceStep } from "./format.js";
import { status, working } from "./status.js";
import { ask } from "./messages.js";
import { audio } from "./audio.js";

// (i * decimation - path delay) / rate, so a transient lines up from band to band.
export function drawStrips() {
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
export function stripColumns() { return Math.max(200, Math.round($("strips").clientWidth || 900)); }


let playheadImage = null;  // the strip pixels under the playhead, put back when it moves
export function drawPlayhead(frame) {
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
