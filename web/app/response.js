// The response plot: each band's measured power for a sine against frequency.
import { $, shown } from "./state.js";
import { colour } from "./format.js";

// As the tool draws it: each band's power for a sine against frequency (log for the octave tree).
export function drawResponse({ freqs, gainDb }) {
  const canvas = $("response");
  const width = canvas.clientWidth || 900, height = 320;
  canvas.width = width * devicePixelRatio;
  canvas.height = height * devicePixelRatio;
  canvas.style.height = `${height}px`;
  const g = canvas.getContext("2d");
  g.scale(devicePixelRatio, devicePixelRatio);
  const left = 48, right = 10, top = 10, bottom = 30;
  const octave = shown.meta.octave;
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
  g.fillText(shown.meta.description, left, height - 4);
}
