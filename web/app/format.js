// How bands and numbers look wherever they are shown, and what the plots share: the theme's colours,
// ticks that never overlap, a canvas sized to its box.
const colours = ["#2f5fd0", "#d0602f", "#2f9d57", "#9b3fc4", "#c4a13f", "#3fb3c4", "#c43f7a", "#6b7a2f", "#7a4b2f"];
const darkColours = ["#7ea2ff", "#ff9a66", "#5fd08a", "#c58bf0", "#e8c95f", "#66d6e6", "#f07aa9", "#b5c45f", "#d49a70"];
export const dark = () => window.matchMedia && window.matchMedia("(prefers-color-scheme: dark)").matches;
export const colour = (b) => (dark() ? darkColours : colours)[b % colours.length];

export const db = (v) => (v > 0 ? (20 * Math.log10(v)).toFixed(1) : "-inf");

export function fmt(hz) { return Number(hz.toPrecision(6)).toString(); }

export function niceStep(x) {
  const e = Math.pow(10, Math.floor(Math.log10(x || 1)));
  return [1, 2, 5, 10].map((k) => k * e).find((v) => v >= x) || e;
}

// A frequency with its unit: "500 Hz", "1.5 kHz", "21.9 kHz".
export function hzText(f) {
  return f >= 1000 ? `${+(f / 1000).toPrecision(3)} kHz` : `${+f.toPrecision(3)} Hz`;
}

// A CSS custom property of the page's theme.
export function theme(name) {
  return getComputedStyle(document.documentElement).getPropertyValue(name).trim() || "#888";
}

// The canvas at its box's width (CSS pixels) and this height, its context scaled to CSS pixels.
export function sizeCanvas(canvas, height, options) {
  const width = Math.max(1, Math.floor(canvas.parentElement.clientWidth || 600));
  canvas.width = Math.round(width * devicePixelRatio);
  canvas.height = Math.round(height * devicePixelRatio);
  canvas.style.width = `${width}px`;
  canvas.style.height = `${height}px`;
  const g = canvas.getContext("2d", options);
  g.setTransform(devicePixelRatio, 0, 0, devicePixelRatio, 0, 0);
  return { g, width, height };
}

// Tick labels along an axis from `lo` to `hi` pixels: each candidate [x, text] is drawn centred on x,
// kept inside the axis, and left out when it would touch the one before. The kept ones, with the span
// each label takes: { x, left, right, text }.
export function drawTicks(g, candidates, lo, hi, y, gap = 8) {
  const kept = [];
  let end = -Infinity;
  for (const [x, text] of candidates) {
    const w = g.measureText(text).width;
    const left = Math.max(lo, Math.min(hi - w, x - w / 2));
    if (left < end + gap) continue;
    g.fillText(text, left, y);
    end = left + w;
    kept.push({ x, left, right: left + w, text });
  }
  return kept;
}
