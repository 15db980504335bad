// The response plot: each band's measured power for a sine against frequency (log for the octave tree),
// of the bank shown; "measuring" until the worker has measured it. Below it, what the bank reaches: how
// flat the bands' sum is and how far each band is down outside its range.
import { $, shown } from "./state.js";
import { colour, hzText, theme, sizeCanvas, drawTicks } from "./format.js";
import { samplesAndMs } from "./settings.js";

let plot = null;  // what is drawn: { split, freqs, gainDb, X, Y, layout }
const kLo = -100, kHi = 5;  // dB of the level axis

export function clearResponse() {
  plot = null;
  const canvas = $("response");
  sizeCanvas(canvas, 40);
  canvas.dataset.state = "none";
  $("response-legend").replaceChildren();
  $("response-text").textContent = "";
}

const caption = () => shown.meta.description;

// Until the response of the bank shown comes: an empty frame that says so.
export function responsePending() {
  plot = null;
  const canvas = $("response");
  const { g, width, height } = sizeCanvas(canvas, 120);
  g.fillStyle = theme("--muted");
  g.font = "13px system-ui";
  g.fillText(`Measuring the response of the bank shown (${caption()})…`, 8, height / 2, width - 16);
  canvas.dataset.state = "measuring";
  canvas.setAttribute("aria-label", "The bank's response: being measured");
  $("response-legend").replaceChildren();
  $("response-text").textContent = "";
}

// What the bank reaches, from its response: the bands' summed power (flat for a bank that rebuilds its
// input), and each band's highest level at least half its width beyond its edges.
function figures(freqs, gainDb) {
  const bands = shown.meta.bandInfo;
  let sumLo = Infinity, sumHi = -Infinity, stop = -Infinity;
  const half = shown.sound.rate / 2;
  freqs.forEach((f, i) => {
    if (f < bands[0].high / 4 || f > 0.99 * half) return;  // the ends, where a sine reaches no steady power
    let p = 0;
    for (const row of gainDb) p += Math.pow(10, row[i] / 10);
    const d = 10 * Math.log10(p);
    sumLo = Math.min(sumLo, d);
    sumHi = Math.max(sumHi, d);
  });
  bands.forEach((b, k) => {
    const w = (b.high - b.low) / 2;
    freqs.forEach((f, i) => { if (f < b.low - w || f > b.high + w) stop = Math.max(stop, gainDb[k][i]); });
  });
  return { ripple: (sumHi - sumLo) / 2, stop };
}

export function drawResponse({ freqs, gainDb }) {
  if (!shown) return;
  const canvas = $("response");
  const narrow = (canvas.parentElement.clientWidth || 900) < 560;
  const { g, width, height } = sizeCanvas(canvas, narrow ? 260 : 320);
  const left = 46, right = 10, top = 10, bottom = 40;
  const octave = shown.meta.octave;
  const f0 = freqs[0], f1 = freqs[freqs.length - 1];
  const pw = width - left - right, ph = height - top - bottom;
  const X = (f) => left + pw * (octave ? Math.log(f / f0) / Math.log(f1 / f0) : (f - f0) / (f1 - f0));
  const Y = (d) => top + (ph * (kHi - Math.max(kLo, Math.min(kHi, d)))) / (kHi - kLo);
  const fg = theme("--fg"), muted = theme("--muted"), line = theme("--line");
  g.clearRect(0, 0, width, height);
  g.strokeStyle = line;
  g.fillStyle = muted;
  g.font = "10px system-ui";
  for (let d = 0; d >= kLo; d -= 20) {
    g.beginPath(); g.moveTo(left, Y(d)); g.lineTo(width - right, Y(d)); g.stroke();
    const t = `${d}`;
    g.fillText(t, left - 6 - g.measureText(t).width, Y(d) + 3);
  }
  let candidates;
  if (octave) {
    const all = [];
    for (let e = 1; e <= 5; ++e) for (const k of [1, 2, 5]) all.push(k * 10 ** e);
    candidates = all.filter((f) => f >= f0 && f <= f1);
  } else {
    const span = f1 - f0, step = [1, 2, 2.5, 5, 10].map((k) => k * 10 ** Math.floor(Math.log10(span / 4))).find((s) => span / s <= Math.max(2, pw / 70));
    candidates = [];
    for (let f = Math.ceil(f0 / step) * step; f <= f1; f += step) candidates.push(f);
  }
  const kept = drawTicks(g, candidates.map((f) => [X(f), hzText(f)]), left, width - right, height - bottom + 14);
  for (const { x } of kept) { g.beginPath(); g.moveTo(x, top); g.lineTo(x, height - bottom); g.stroke(); }
  canvas.dataset.ticks = JSON.stringify(kept);
  g.fillStyle = fg;
  g.fillText(`Frequency${octave ? " (log scale)" : ""}`, left, height - 6);
  g.save();
  g.translate(11, top + ph / 2);
  g.rotate(-Math.PI / 2);
  g.textAlign = "center";
  g.fillText("Level (dB)", 0, 0);
  g.restore();
  gainDb.forEach((row, b) => {
    g.strokeStyle = colour(b);
    g.lineWidth = 1.5;
    g.beginPath();
    row.forEach((d, i) => (i ? g.lineTo(X(freqs[i]), Y(d)) : g.moveTo(X(freqs[i]), Y(d))));
    g.stroke();
  });
  g.lineWidth = 1;
  plot = { split: shown.id, freqs, gainDb, X, Y, left, right, top, bottom, width, height };
  canvas.dataset.state = "drawn";
  canvas.dataset.split = String(shown.meta.split);
  // The legend, as HTML beside the plot: it wraps on a narrow screen and never covers a curve.
  const legend = $("response-legend");
  legend.replaceChildren();
  const B = gainDb.length;
  if (B <= 32) {
    for (let b = 0; b < B; ++b) {
      const item = document.createElement("span");
      const sw = document.createElement("span");
      sw.className = "swatch";
      sw.style.background = colour(b);
      item.append(sw, `band ${b}`);
      legend.append(item);
    }
  } else {
    legend.textContent = `${B} bands, coloured as in the table (the colours repeat every 9); hover for a band's name.`;
  }
  const { ripple, stop } = figures(freqs, gainDb);
  const { meta, sound: s } = shown;
  const text = `The bank shown (${caption()}): the bands' summed power is flat within ±${ripple.toFixed(3)} dB; every band is at least ` +
    `${(-stop).toFixed(1)} dB down half its width beyond its edges; bank delay ${samplesAndMs(meta.delay, s.rate)}.`;
  $("response-text").textContent = text;
  canvas.setAttribute("aria-label", `The bank's response: each band's power for a sine against frequency, ${B} bands. ${text}`);
}

function nearest(x, y) {
  if (!plot) return null;
  const { freqs, gainDb, X, Y } = plot;
  if (x < plot.left || x > plot.width - plot.right || y < plot.top || y > plot.height - plot.bottom) return null;
  let i = 0;
  for (let k = 1; k < freqs.length; ++k) if (Math.abs(X(freqs[k]) - x) < Math.abs(X(freqs[i]) - x)) i = k;
  let band = 0;
  for (let b = 1; b < gainDb.length; ++b) if (Math.abs(Y(gainDb[b][i]) - y) < Math.abs(Y(gainDb[band][i]) - y)) band = b;
  return { i, band, f: freqs[i], d: gainDb[band][i] };
}

// Hover: the nearest band's level at the nearest frequency measured.
export function wireResponse() {
  const canvas = $("response"), box = $("response-readout");
  canvas.addEventListener("pointermove", (e) => {
    const r = canvas.getBoundingClientRect();
    const x = e.clientX - r.left, y = e.clientY - r.top;
    const p = nearest(x, y);
    if (!p) { box.hidden = true; return; }
    box.textContent = `band ${p.band} · ${hzText(p.f)} · ${p.d.toFixed(1)} dB`;
    box.hidden = false;
    const W = canvas.parentElement.clientWidth;
    box.style.left = `${Math.max(0, Math.min(W - box.offsetWidth, x + 12))}px`;
    box.style.top = `${Math.max(0, y - box.offsetHeight - 8)}px`;
  });
  canvas.addEventListener("pointerleave", () => { box.hidden = true; });
}

// Drawn again at a new width, for the bank still shown.
export function redrawResponse() {
  if (plot && shown && plot.split === shown.id) drawResponse({ freqs: plot.freqs, gainDb: plot.gainDb });
}
